// CBaseFilter and CSource: interfaces, the pin list and its identifiers,
// graph links and events, registration without setup data, and the
// destructor deleting the pins it still lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win32/registry.h"
#include "tests/dshow/dshow_fakes.h"
#include "tests/support/interface_table.h"
#include "tests/support/leak_check.h"

namespace {

using vx_test::EventGraph;
using vx_test::ScriptedSourcePin;

// Exercises a CSource through its COM interfaces and its C++ methods: pin numbering, enumeration,
// graph links, states and registration. The fixture owns the filter through the counted reference
// in filter_, while source_ is a plain pointer to the same object for calls IBaseFilter lacks.
// Pins enter the filter's list from their constructor and share its reference count, so the last
// Release deletes filter and listed pins together. Leaks are verified after that point, so a
// reference left over by a test body surfaces there. Registration with setup data runs outside the
// fixture, against a registry file in its own temporary directory.
class SourceFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = new CSource("TestSource", nullptr, vx_test::CLSID_TestSource);
    filter_ = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source_));
  }
  // The filter must be released before Verify, since until then the filter and its pins are still
  // alive. source_ owns nothing, so clearing it only drops a pointer that is about to dangle.
  void TearDown() override {
    source_ = nullptr;
    filter_ = nullptr;
    leaks_.Verify();
  }
  // The returned pointer is borrowed: the pin has put itself on the filter's list and is deleted
  // with the filter. A test may delete it sooner, which takes it off the list.
  ScriptedSourcePin* AddPin(LPCWSTR name) {
    // Starts as a failure, so the check below passes only if the constructor really stores its
    // result.
    HRESULT hr = E_FAIL;
    auto* pin = new ScriptedSourcePin(&hr, source_, name);
    EXPECT_EQ(hr, S_OK);
    return pin;
  }

  vxtest::LeakCheck leaks_;
  CSource* source_ = nullptr;
  ComPtr<IBaseFilter> filter_;
};

TEST_F(SourceFilterTest, AnswersTheFilterInterfaces) {
  vxtest::ExpectInterfaceTable(
      [&](REFIID iid, void** out) { return filter_->QueryInterface(iid, out); },
      {
          {"IBaseFilter", &IID_IBaseFilter, S_OK},
          {"IMediaFilter", &IID_IMediaFilter, S_OK},
          {"IPersist", &IID_IPersist, S_OK},
          {"IAMovieSetup", &IID_IAMovieSetup, S_OK},
          {"IUnknown", &IID_IUnknown, S_OK},
          {"IPin", &IID_IPin, E_NOINTERFACE},
          {"IMediaSeeking", &IID_IMediaSeeking, E_NOINTERFACE},
      });
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(filter_->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, vx_test::CLSID_TestSource));

  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter_.As(&setup), S_OK);
  // A plain CSource supplies no setup data, so there is nothing to write. S_FALSE still counts as
  // success for a caller that tests with SUCCEEDED.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST_F(SourceFilterTest, PinsAreListedInCreationOrderAndFoundByNumber) {
  ScriptedSourcePin* video = AddPin(u"VideoOut");
  ScriptedSourcePin* audio = AddPin(u"AudioOut");
  EXPECT_EQ(source_->GetPinCount(), 2);
  EXPECT_EQ(source_->GetPin(0), video);
  EXPECT_EQ(source_->GetPin(1), audio);
  EXPECT_EQ(source_->GetPin(2), nullptr);
  EXPECT_EQ(source_->GetPin(-1), nullptr);
  EXPECT_EQ(source_->FindPinNumber(audio), 1);

  struct Case {
    std::u16string id;
    CBasePin* pin;
  };
  // An identifier is the decimal 1-based position, so "1" is GetPin(0). The leading zero of "01"
  // is accepted, but zero, negative numbers, trailing characters, pin names and a value too large
  // for 32 bits must find nothing.
  const Case cases[] = {{u"1", video},    {u"2", audio},
                        {u"01", video},   {u"0", nullptr},
                        {u"3", nullptr},  {u"-1", nullptr},
                        {u"", nullptr},   {u"VideoOut", nullptr},
                        {u"1x", nullptr}, {u"99999999999", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id.begin(), c.id.end()));
    // A non-null start value proves that a failed FindPin clears the output itself.
    IPin* found = reinterpret_cast<IPin*>(0x1);
    const HRESULT hr = filter_->FindPin(c.id.c_str(), &found);
    if (c.pin) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(found, static_cast<IPin*>(c.pin));
      // FindPin hands out a counted reference, and pins count on the filter, so keeping it would
      // keep the whole filter alive past TearDown.
      if (found) found->Release();
    } else {
      EXPECT_EQ(hr, VFW_E_NOT_FOUND);
      EXPECT_EQ(found, nullptr);
    }
  }
  IPin* found = nullptr;
  EXPECT_EQ(filter_->FindPin(nullptr, &found), E_POINTER);
  EXPECT_EQ(filter_->FindPin(u"1", nullptr), E_POINTER);

  // QueryId gives the 1-based position; FindPin takes it back.
  for (CBasePin* pin : {static_cast<CBasePin*>(video), static_cast<CBasePin*>(audio)}) {
    // QueryId allocates the string and the caller frees it with CoTaskMemFree.
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    IPin* back = nullptr;
    EXPECT_EQ(filter_->FindPin(id, &back), S_OK);
    EXPECT_EQ(back, static_cast<IPin*>(pin));
    if (back) back->Release();
    CoTaskMemFree(id);
  }
  LPWSTR id = nullptr;
  ASSERT_EQ(audio->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"2");
  CoTaskMemFree(id);

  // Removing the first pin renumbers the second.
  delete video;
  // The pin's destructor took it off the list, so identifiers are positions of the moment and not
  // lasting names: audio goes from "2" to "1".
  EXPECT_EQ(source_->GetPinCount(), 1);
  ASSERT_EQ(audio->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"1");
  CoTaskMemFree(id);
  EXPECT_EQ(source_->RemovePin(video), S_FALSE);
}

TEST_F(SourceFilterTest, AFailedAddPinReportsAndListsNothing) {
  VxFailNextAddPin();
  // Starts as success, the reverse of AddPin, so that the error must come from the constructor.
  HRESULT hr = S_OK;
  auto* pin = new ScriptedSourcePin(&hr, source_, u"VideoOut");
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(source_->GetPinCount(), 0);
  EXPECT_EQ(source_->FindPinNumber(pin), -1);
  // The filter never listed this pin and so will not delete it; the test has to.
  delete pin;
  // The seam fails one call only.
  AddPin(u"AudioOut");
  EXPECT_EQ(source_->GetPinCount(), 1);
}

TEST_F(SourceFilterTest, PinReferencesAreTheFilters) {
  ScriptedSourcePin* pin = AddPin(u"VideoOut");
  const LONG objects = CBaseObject::ObjectsActive();
  IPin* ipin = static_cast<IPin*>(pin);
  // The count goes 1 to 2 here, back to 1 when filter_ is cleared, to 2 and back to 1 around
  // QueryPinInfo, and to 0 at the last Release.
  ipin->AddRef();
  // Releasing the filter's own reference keeps it alive through the pin's.
  filter_ = nullptr;
  EXPECT_EQ(CBaseObject::ObjectsActive(), objects);
  PIN_INFO info{};
  ASSERT_EQ(ipin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source_));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(std::u16string(info.achName), u"VideoOut");
  // QueryPinInfo adds a reference to the filter it reports. Without this Release the final count
  // below would be 1.
  info.pFilter->Release();
  // The last reference, through the pin, deletes the filter and its pins.
  EXPECT_EQ(ipin->Release(), 0u);
  source_ = nullptr;
}

TEST_F(SourceFilterTest, EnumPinsWalksTheListAndNoticesChanges) {
  ScriptedSourcePin* video = AddPin(u"VideoOut");
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter_->EnumPins(pins.put()), S_OK);
  IPin* got[2] = {nullptr, nullptr};
  ULONG fetched = 7;
  // Two pins are asked for and one exists, so the answer is S_FALSE with a count of 1, and only
  // got[0] holds a reference to release.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], static_cast<IPin*>(video));
  got[0]->Release();

  AddPin(u"AudioOut");
  // The enumerator was made when the list had one pin, and it refuses to go on over a changed list
  // until Reset brings it up to date.
  EXPECT_EQ(pins->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);
  ComPtr<IEnumPins> clone;
  // The clone takes over the position after Skip(1), so its first pin is number 1. Reading from it
  // does not move the original.
  ASSERT_EQ(pins->Clone(clone.put()), S_OK);
  EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0], static_cast<IPin*>(source_->GetPin(1)));
  got[0]->Release();
  EXPECT_EQ(pins->Skip(5), S_FALSE);
  // With more than one pin requested, a null count would leave the caller unable to tell how many
  // arrived.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER);
}

TEST_F(SourceFilterTest, JoinFilterGraphKeepsWeakLinksAndNotifyEventUsesThem) {
  EXPECT_EQ(source_->NotifyEvent(EC_ERRORABORT, E_FAIL, 0), E_NOTIMPL);
  EventGraph graph;
  ASSERT_EQ(filter_->JoinFilterGraph(&graph, u"Source One"), S_OK);
  // The filter holds the graph without counting it; a counted link back would form a cycle with a
  // graph that owns its filters.
  EXPECT_EQ(graph.refs, 0);

  FILTER_INFO info{};
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Source One");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  // Unlike the filter's own link, the pointer in FILTER_INFO is counted and belongs to the caller.
  info.pGraph->Release();
  EXPECT_EQ(graph.refs, 0);

  EXPECT_EQ(source_->NotifyEvent(EC_ERRORABORT, E_FAIL, 0), S_OK);
  EXPECT_EQ(source_->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  const auto events = graph.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, E_FAIL);
  EXPECT_EQ(events[1].code, EC_COMPLETE);
  // A completion names the filter that completed.
  EXPECT_EQ(events[1].param2, reinterpret_cast<LONG_PTR>(filter_.get()));

  // The graph lives on this test's stack and dies before TearDown releases the filter, so the
  // uncounted link must be cut here.
  ASSERT_EQ(filter_->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(source_->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(SourceFilterTest, LongNamesAreCutToFit) {
  const std::u16string longName(300, u'n');
  ASSERT_EQ(filter_->JoinFilterGraph(nullptr, longName.c_str()), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(filter_->QueryFilterInfo(&info), S_OK);
  // One place of the MAX_FILTER_NAME array is kept for the terminator.
  EXPECT_EQ(std::u16string(info.achName), longName.substr(0, MAX_FILTER_NAME - 1));
}

TEST_F(SourceFilterTest, StatesWithoutConnectedPinsStartNoWorker) {
  ScriptedSourcePin* pin = AddPin(u"VideoOut");
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(filter_->Pause(), S_OK);
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_FALSE(pin->ThreadExists());
  EXPECT_EQ(filter_->Run(0), S_OK);
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_FALSE(pin->ThreadExists());
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // ThreadExists shows only the moment it is called; these counters also rule out a worker that
  // started and ended in between.
  EXPECT_EQ(pin->creates, 0);
  EXPECT_EQ(pin->filled, 0);
  EXPECT_EQ(filter_->GetState(0, nullptr), E_POINTER);
}

// A source that describes itself for registration.
class SetupSource : public CSource {
 public:
  SetupSource() : CSource("SetupSource", nullptr, vx_test::CLSID_TestSource) {}
  // The returned record points into further tables, so they are static and outlive the call.
  const AMOVIESETUP_FILTER* GetSetupData() override {
    static const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
    static const AMOVIESETUP_PIN kPins[] = {
        {nullptr, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes}};
    static const AMOVIESETUP_FILTER kFilter = {&vx_test::CLSID_TestSource, u"Setup Source",
                                               MERIT_DO_NOT_USE, 1, kPins};
    return &kFilter;
  }
};

// Writes *merit only when the test's CLSID is found; otherwise the caller's value stays.
bool IsRegistered(DWORD* merit) {
  std::vector<VxRegisteredFilter> filters;
  EXPECT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  for (const VxRegisteredFilter& f : filters) {
    if (IsEqualGUID(f.clsid, vx_test::CLSID_TestSource)) {
      *merit = f.merit;
      return true;
    }
  }
  return false;
}

TEST(SourceFilterSetupTest, RegisterWritesTheSetupDataThroughTheFilterMapper) {
  const vxtest::LeakCheck leaks;
  // A directory of the test's own: a store directly in /tmp, where others
  // may write, is refused.
  std::string pattern = (std::filesystem::temp_directory_path() / "vx_dshow_setup_XXXXXX").string();
  // mkdtemp replaces the X's in place and creates the directory, so dir may be built from pattern
  // only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::filesystem::path registry = dir / "registry.db";
  // Set before the first registry access, so that the test's entries go to this file.
  VxSetRegistryPath(registry.string());
  {
    // The enclosing block releases the filter before the directory is removed and the leaks are
    // verified.
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(new SetupSource));
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(filter.As(&setup), S_OK);
    DWORD merit = 0;
    EXPECT_FALSE(IsRegistered(&merit));
    EXPECT_EQ(setup->Register(), S_OK);
    EXPECT_TRUE(IsRegistered(&merit));
    EXPECT_EQ(merit, MERIT_DO_NOT_USE);
    EXPECT_EQ(setup->Unregister(), S_OK);
    EXPECT_FALSE(IsRegistered(&merit));
    // Unregistering what is not there is no failure.
    EXPECT_EQ(setup->Unregister(), S_OK);
  }
  VxSetRegistryPath("");
  std::filesystem::remove_all(dir);
  leaks.Verify();
}

}  // namespace
