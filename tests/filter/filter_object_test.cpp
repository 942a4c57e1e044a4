// VXSourceReader as an object: creation and the Media Foundation version
// word, start-up failure, aggregation refused, the interface table, a fresh
// filter, and the duration cache.
#include <gtest/gtest.h>

#include <cstring>

#include "graph/filter_graph.h"
#include "graph/recording_sink.h"
#include "platform/dshow/class_factory.h"
#include "platform/win32/os_version.h"
#include "tests/support/filter_test_access.h"
#include "tests/support/interface_table.h"
#include "tests/support/scripted_reader.h"
#include "tests/support/source_filter_fixture.h"

// This test program stands in for the module: its class table holds the
// filter, so the framework's class factory creates it as the module would.
CFactoryTemplate g_Templates[] = {
    {kVXSourceReaderName, &CLSID_VXSourceReader, VXSourceReader::CreateInstance, nullptr, nullptr},
};
// This count has to match the entries in g_Templates, because the DirectShow base classes search
// the table by it.
int g_cTemplates = 1;

namespace {

// A failure is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function that
// returns a value. The returned pointer may then be empty.
ComPtr<IClassFactory> FilterFactory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(VxDllGetClassObject(CLSID_VXSourceReader, IID_IClassFactory, factory.put_void()), S_OK);
  return factory;
}

using vxtest::LeakCheckedTest;
using vxtest::OwnedFilter;

class FilterObjectTest : public LeakCheckedTest {
 protected:
  // The reported OS version and the startup result are set through free functions and outlive any
  // one filter, so both are put back here before a later test creates one.
  void TearDown() override {
    VxResetOsVersion();
    VxSetMFStartupResult(S_OK);
    LeakCheckedTest::TearDown();
  }
};

TEST_F(FilterObjectTest, VersionWordFollowsTheReportedOsVersion) {
  struct Case {
    const char* name;
    DWORD major;
    DWORD minor;
    bool fail;
    ULONG expected;
  };
  // The rows with 0x10070 are 6.0 and 10.0. 10.0 goes with 6.0 and not with 6.3, and 5.0 shows
  // that a minor version of 0 is not enough by itself. The last row reports 6.0 but fails the
  // call, so 0x20070 there proves that the failure decides and not the reported numbers.
  const Case cases[] = {
      {"6.0", 6, 0, false, 0x10070},   {"6.1", 6, 1, false, 0x20070},
      {"6.2", 6, 2, false, 0x20070},   {"6.3", 6, 3, false, 0x20070},
      {"10.0", 10, 0, false, 0x10070}, {"5.1", 5, 1, false, 0x20070},
      {"5.0", 5, 0, false, 0x20070},   {"call fails", 6, 0, true, 0x20070},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxResetOsVersion();
    VxSetReportedOsVersion(c.major, c.minor);
    VxFailGetVersionEx(c.fail);
    // The counters run on from row to row, so every check is made against this snapshot and not
    // against fixed totals.
    const VxMFStartupStats before = VxGetMFStartupStats();
    {
      OwnedFilter filter;
      const VxMFStartupStats during = VxGetMFStartupStats();
      EXPECT_EQ(during.startupCalls, before.startupCalls + 1);
      EXPECT_EQ(during.lastVersion, c.expected);
      EXPECT_EQ(during.lastFlags, MFSTARTUP_FULL);
      EXPECT_EQ(during.outstanding, before.outstanding + 1);
      // A count of 0 means this was the last reference. The filter is gone before the snapshot
      // below, which can therefore expect its shutdown.
      EXPECT_EQ(filter.Release(), 0u);
    }
    const VxMFStartupStats after = VxGetMFStartupStats();
    EXPECT_EQ(after.shutdownCalls, before.shutdownCalls + 1);
    EXPECT_EQ(after.outstanding, before.outstanding);
  }
}

// The class factory deletes an object whose status is a failure and hands
// the failure on; the object's destructor still shuts down exactly once.
TEST_F(FilterObjectTest, StartupFailureReachesTheCreatorAndStillShutsDownOnce) {
  constexpr HRESULT kFailure = MF_E_BAD_STARTUP_VERSION;
  ComPtr<IClassFactory> factory = FilterFactory();
  ASSERT_TRUE(factory);
  // The failure is set only after the factory exists, so that creating the filter is the step that
  // meets it.
  VxSetMFStartupResult(kFailure);
  const VxMFStartupStats before = VxGetMFStartupStats();

  // A non-null start value shows that the failed creation clears the pointer itself.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), kFailure);
  EXPECT_EQ(out, nullptr);

  const VxMFStartupStats after = VxGetMFStartupStats();
  EXPECT_EQ(after.startupCalls, before.startupCalls + 1);
  EXPECT_EQ(after.shutdownCalls, before.shutdownCalls + 1);
  EXPECT_EQ(after.outstanding, before.outstanding);
}

// An IUnknown that counts every call, standing in for an aggregating outer
// object.
class CountingOuter final : public IUnknown {
 public:
  // Clears the result and refuses, so a query forwarded here would show up twice: in the count and
  // as a failed query in the test.
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    ++calls;
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The reference counts are fixed numbers and nothing is ever deleted, which lets the object live
  // on the test's stack.
  STDMETHODIMP_(ULONG) AddRef() override {
    ++calls;
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ++calls;
    return 1;
  }
  int calls = 0;
};

// A creator asking for an aggregated object gets a stand-alone filter: its
// interfaces never call the outer object.
TEST_F(FilterObjectTest, OuterUnknownIsNeverDelegatedTo) {
  ComPtr<IClassFactory> factory = FilterFactory();
  ASSERT_TRUE(factory);
  CountingOuter outer;
  ComPtr<IUnknown> inner;
  // COM allows only IUnknown to be requested when an outer object is passed, so the other
  // interfaces are reached from it in later queries.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);

  ComPtr<IBaseFilter> base;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, base.put_void()), S_OK);
  ComPtr<IFileSourceFilter> source;
  ASSERT_EQ(base->QueryInterface(IID_IFileSourceFilter, source.put_void()), S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(source->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  // The chain IUnknown, IBaseFilter, IFileSourceFilter and back to IUnknown must end at the
  // pointer it began with. Delegation would have sent the later queries to the outer object, which
  // answers E_NOINTERFACE.
  EXPECT_EQ(identity.get(), inner.get());
  EXPECT_EQ(outer.calls, 0);
  identity = nullptr;
  source = nullptr;
  base = nullptr;
  // The other pointers are cleared first so that this is the last reference. detach gives it up
  // without releasing it, which leaves the count returned by Release to be checked.
  EXPECT_EQ(inner.detach()->Release(), 0u);
}

// The whole way a player takes: the class factory, Load, both pins to
// recording sinks, disconnect, and connect again.
TEST_F(FilterObjectTest, FactoryMadeFilterConnectsInAGraph) {
  vxtest::ReaderScript script;
  script.video = vxtest::ScriptedStream{{vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240)}, {}};
  script.audio =
      vxtest::ScriptedStream{{vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 44100, 16)}, {}};
  // Media Foundation durations are in 100 ns units, so 50000000 is 5 seconds.
  script.duration = 50000000;
  auto reader = vxtest::ScriptedReader::Create(script);
  {
    // Declared first in this block, so it is destroyed after the filter and the other pointers,
    // while the outer `reader` still holds its reference.
    vxtest::ScopedReaderFactory readers(reader.get());
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(FilterFactory()->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    ComPtr<IFileSourceFilter> source;
    ASSERT_EQ(filter.As(&source), S_OK);
    ASSERT_EQ(source->Load(u"clip.mp4", nullptr), S_OK);

    ComPtr<FilterGraph> graph = FilterGraph::Create();
    ASSERT_EQ(graph->AddFilter(filter.get(), u"source"), S_OK);
    ComPtr<IBaseFilter> sinkFilters[2];
    // These plain pointers are not released here; the references are held by sinkFilters, which
    // must live as long as they are used.
    RecordingSink* sinks[2] = {};
    ComPtr<IPin> pins[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CreateRecordingSink(&sinkFilters[i], &sinks[i]), S_OK);
      ASSERT_EQ(graph->AddFilter(sinkFilters[i].get(), i == 0 ? u"video" : u"audio"), S_OK);
      ASSERT_EQ(filter->FindPin(i == 0 ? u"1" : u"2", pins[i].put()), S_OK);
    }
    // The second round shows that a disconnect leaves both pins ready to be connected again.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(graph->ConnectDirect(pins[i].get(), sinks[i]->InputPin(), nullptr), S_OK);
        AM_MEDIA_TYPE mt;
        ASSERT_EQ(sinks[i]->InputPin()->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, i == 0 ? MFMediaType_Video : MFMediaType_Audio));
        // ConnectionMediaType hands the caller its own copy, format block included, so it has to
        // be freed on each pass.
        FreeMediaType(mt);
      }
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(graph->Disconnect(pins[i].get()), S_OK);
        // IFilterGraph::Disconnect breaks only the pin it is given, so each end of the connection
        // needs its own call.
        EXPECT_EQ(graph->Disconnect(sinks[i]->InputPin()), S_OK);
      }
    }
    // The pins and the graph are let go before the filters' own pointers run out of scope.
    for (auto& pin : pins) pin = nullptr;
    graph = nullptr;
  }
  reader = nullptr;
}

TEST_F(FilterObjectTest, AnswersItsInterfacesAndNoOthers) {
  OwnedFilter filter;
  // The non-delegating query is called directly, so the table tests the filter's own answers. The
  // refused entries include the pin interfaces, which belong to pins and not to the filter.
  vxtest::ExpectInterfaceTable(
      [&](REFIID iid, void** out) { return filter->NonDelegatingQueryInterface(iid, out); },
      {
          {"IFileSourceFilter", &IID_IFileSourceFilter, S_OK},
          {"IBaseFilter", &IID_IBaseFilter, S_OK},
          {"IMediaFilter", &IID_IMediaFilter, S_OK},
          {"IPersist", &IID_IPersist, S_OK},
          {"IAMovieSetup", &IID_IAMovieSetup, S_OK},
          {"IUnknown", &IID_IUnknown, S_OK},
          {"IMediaSeeking", &IID_IMediaSeeking, E_NOINTERFACE},
          {"IPin", &IID_IPin, E_NOINTERFACE},
          {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE},
      });
  EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IFileSourceFilter, nullptr), E_POINTER);

  // IUnknown through either interface is the same object.
  IFileSourceFilter* source = nullptr;
  IBaseFilter* base = nullptr;
  ASSERT_EQ(
      filter->NonDelegatingQueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source)),
      S_OK);
  ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)),
            S_OK);
  IUnknown* fromSource = nullptr;
  IUnknown* fromBase = nullptr;
  ASSERT_EQ(source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromSource)), S_OK);
  ASSERT_EQ(base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromBase)), S_OK);
  EXPECT_EQ(fromSource, fromBase);
  // With no outer object, the filter's own non-delegating unknown serves as its COM identity.
  EXPECT_EQ(fromSource, filter->NonDelegatingUnknown());

  CLSID clsid = GUID_NULL;
  EXPECT_EQ(base->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_VXSourceReader));

  // The filter has no setup data of its own: registration is the module's.
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(base->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  // S_FALSE is a success code: the base class returns it when there is no setup data and so
  // nothing to do.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  setup->Release();

  // These references were taken through plain pointers and must be given back by hand, or the
  // final count would not reach 0.
  fromSource->Release();
  fromBase->Release();
  base->Release();
  source->Release();
  EXPECT_EQ(filter.Release(), 0u);
}

TEST_F(FilterObjectTest, FreshFilterHasNoPinsNoFileAndNoReader) {
  OwnedFilter filter;
  VXSourceReaderTestAccess access(filter.get());
  EXPECT_EQ(filter->GetPinCount(), 0);
  EXPECT_EQ(filter->GetPin(0), nullptr);
  // Starts non-null to show that a failed FindPin clears the pointer.
  IPin* pin = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(filter->FindPin(u"1", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(access.Reader(), nullptr);
  EXPECT_EQ(access.FileDuration().load(), 0);
  EXPECT_EQ(access.SeekStream(), 0u);
  EXPECT_EQ(filter->VideoStream(), MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  EXPECT_EQ(filter->AudioStream(), MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  EXPECT_FALSE(access.DVVideo());
  EXPECT_TRUE(IsEqualGUID(access.FileMediaType().majortype, GUID_NULL));
  // A sample size of 1 with fixed-size samples is what an empty CMediaType starts with, so this
  // type has not been filled in yet.
  EXPECT_EQ(access.FileMediaType().lSampleSize, 1u);
  EXPECT_TRUE(access.FileMediaType().bFixedSizeSamples);

  REFERENCE_TIME duration = -7;
  EXPECT_EQ(filter->GetFileDuration(&duration), MF_E_NOT_INITIALIZED);
  // The odd start value proves that a failed call does not write its result.
  EXPECT_EQ(duration, -7);
  EXPECT_EQ(filter.Release(), 0u);
}

// The duration cache, with the scripted reader handed straight to the filter.
class DurationCacheTest : public LeakCheckedTest {
 protected:
  // Gives the filter a reader reporting `duration` (or failing with `hr`).
  void Open(HRESULT hr, UINT64 duration) {
    vxtest::ReaderScript script;
    script.durationHr = hr;
    script.duration = duration;
    m_reader = vxtest::ScriptedReader::Create(script);
    // Takes a second reference for the filter to own, while m_reader keeps the fixture's. The test
    // can then still read the recorded calls, and each side releases its own reference.
    ComPtr<vxtest::ScriptedReader> held = m_reader;
    VXSourceReaderTestAccess(m_filter.get()).Reader() = held.detach();
  }
  // Counts the attribute reads only, and checks that each one asked the media source for its
  // duration. It needs Open first, since it reads from m_reader.
  size_t DurationQueries() const {
    size_t n = 0;
    for (const vxtest::ReaderCall& call : m_reader->Calls()) {
      if (call.method != vxtest::ReaderMethod::GetPresentationAttribute) continue;
      EXPECT_EQ(call.stream, MF_SOURCE_READER_MEDIASOURCE);
      EXPECT_TRUE(IsEqualGUID(call.attribute, MF_PD_DURATION));
      ++n;
    }
    return n;
  }
  void TearDown() override {
    // Members are destroyed only after TearDown has returned, so the filter and then the reader
    // are released by hand before the base class runs.
    m_filter.Release();
    m_reader = nullptr;
    LeakCheckedTest::TearDown();
  }

  OwnedFilter m_filter;
  ComPtr<vxtest::ScriptedReader> m_reader;
};

TEST_F(DurationCacheTest, KnownDurationIsAskedOnceThenCached) {
  Open(S_OK, 600000000);
  REFERENCE_TIME duration = -1;
  EXPECT_EQ(m_filter->GetFileDuration(&duration), S_OK);
  EXPECT_EQ(duration, 600000000);
  EXPECT_EQ(VXSourceReaderTestAccess(m_filter.get()).FileDuration().load(), 600000000);
  // Reset so that the second call has to write the value again, this time from the cache.
  duration = -1;
  EXPECT_EQ(m_filter->GetFileDuration(&duration), S_OK);
  EXPECT_EQ(duration, 600000000);
  EXPECT_EQ(DurationQueries(), 1u);
}

TEST_F(DurationCacheTest, CachedValueAnswersWithoutTheReader) {
  // The reader's 5 differs from the cached 123456789, so the value returned tells which of the two
  // answered.
  Open(S_OK, 5);
  VXSourceReaderTestAccess(m_filter.get()).FileDuration() = 123456789;
  REFERENCE_TIME duration = -1;
  EXPECT_EQ(m_filter->GetFileDuration(&duration), S_OK);
  EXPECT_EQ(duration, 123456789);
  EXPECT_EQ(DurationQueries(), 0u);
}

TEST_F(DurationCacheTest, ZeroDurationIsNotCachedSoTheReaderIsAskedAgain) {
  Open(S_OK, 0);
  for (int i = 0; i < 2; ++i) {
    REFERENCE_TIME duration = -1;
    EXPECT_EQ(m_filter->GetFileDuration(&duration), S_OK);
    EXPECT_EQ(duration, 0);
  }
  // A cached 0 means that no duration is known, so a real duration of 0 cannot be told from an
  // empty cache and costs one query per call.
  EXPECT_EQ(DurationQueries(), 2u);
  EXPECT_EQ(VXSourceReaderTestAccess(m_filter.get()).FileDuration().load(), 0);
}

TEST_F(DurationCacheTest, FailedQueryIsPassedOnAndLeavesEverythingUnwritten) {
  constexpr HRESULT kFailure = MF_E_ATTRIBUTENOTFOUND;
  Open(kFailure, 99);
  for (int i = 0; i < 2; ++i) {
    REFERENCE_TIME duration = -1;
    EXPECT_EQ(m_filter->GetFileDuration(&duration), kFailure);
    EXPECT_EQ(duration, -1);
    // Reset so that QueryDuration is checked separately from the call before it.
    duration = -1;
    EXPECT_EQ(m_filter->QueryDuration(&duration), kFailure);
    EXPECT_EQ(duration, -1);
  }
  // Two rounds of two calls make 4 queries: a failure is not remembered, and both methods go to
  // the reader.
  EXPECT_EQ(DurationQueries(), 4u);
  EXPECT_EQ(VXSourceReaderTestAccess(m_filter.get()).FileDuration().load(), 0);
}

TEST_F(DurationCacheTest, NoReaderMeansNotInitializedEvenWithACachedValue) {
  // Open is not called, so the filter has no reader. The cached 42 must not come back, which means
  // the reader is checked before the cache.
  VXSourceReaderTestAccess(m_filter.get()).FileDuration() = 42;
  REFERENCE_TIME duration = -1;
  EXPECT_EQ(m_filter->GetFileDuration(&duration), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(m_filter->QueryDuration(&duration), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(duration, -1);
}

}  // namespace
