// VXSourcePin as an object and in negotiation: construction from the file's
// duration, interface lookup, the offered type and its cache, the type
// check, buffer sizing, the mirrored segment, and the whole connection path
// in a graph with recording sinks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/recording_sink.h"
#include "tests/support/filter_test_access.h"
#include "tests/support/granting_allocator.h"
#include "tests/support/interface_table.h"
#include "tests/support/scripted_reader.h"
#include "tests/support/source_filter_fixture.h"

namespace {

using vxtest::kAudio;
using vxtest::kVideo;
using vxtest::LeakCheckedTest;
using vxtest::OwnedFilter;
using vxtest::ReaderMethod;
using vxtest::ReaderScript;
using vxtest::ScopedReaderFactory;
using vxtest::ScriptedReader;
using vxtest::ScriptedStream;

// Reference times count 100 ns units, so 100,000,000 is 10 s.
constexpr REFERENCE_TIME kTenSeconds = 100000000;

// Each stream offers a single native type. A test that needs samples to flow adds the reads
// itself, and one that needs other attributes or results changes its script before or after
// loading.
ReaderScript TwoStreams() {
  ReaderScript script;
  script.video = ScriptedStream{
      {vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240, 400000, {0, 0, 0, 1, 0x67})}, {}};
  script.audio = ScriptedStream{{vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16)}, {}};
  script.duration = kTenSeconds;
  return script;
}

// Every test starts with a filter that has loaded the two-stream script and a reader whose call
// record is empty, so a call count in a test covers only what the test caused.
class SourcePinTest : public LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    Load(TwoStreams());
  }
  // May be called again within a test, but the loops that do so call Renew first, so each load
  // starts on a fresh filter. The ASSERT leaves only this helper, not the test that called it.
  void Load(const ReaderScript& script) {
    m_reader = ScriptedReader::Create(script);
    m_factory.SetReader(m_reader.get());
    ASSERT_EQ(m_filter->Load(u"clip.mp4", nullptr), S_OK);
    // Loading asks the reader questions of its own. Without this line they would be added to the
    // exact counts that the tests expect.
    m_reader->ClearCalls();
  }
  void TearDown() override {
    // A result of 0 proves that the test gave back every reference, including those taken through
    // a pin, since pins count on the filter. The filter goes first, then the factory's hold on the
    // reader, then the fixture's own, and the base class comes last, once nothing is held.
    EXPECT_EQ(m_filter.Release(), 0u);
    m_factory.SetFailure(MF_E_INVALIDREQUEST);  // lets go of the reader
    m_reader = nullptr;
    LeakCheckedTest::TearDown();
  }
  // Pin 0 is the video pin and pin 1 the audio pin. The pointer is borrowed and looked up at each
  // call, so the loops fetch it again after Renew instead of keeping an old one.
  VXSourcePin* Video() { return m_filter.Pin(0); }
  VXSourcePin* Audio() { return m_filter.Pin(1); }

  // Starts out failing, so no reader can be created until Load has put one in.
  ScopedReaderFactory m_factory{MF_E_INVALIDREQUEST};
  OwnedFilter m_filter;
  ComPtr<ScriptedReader> m_reader;
};

// An unreadable duration does not fail the load: both pins then get kMaxReferenceTime as duration
// and stop, which leaves the segment open-ended.
TEST_F(SourcePinTest, ConstructionTakesTheFileDurationAsStop) {
  struct Case {
    const char* name;
    HRESULT durationHr;
    REFERENCE_TIME expected;
  };
  const Case cases[] = {
      {"duration known", S_OK, kTenSeconds},
      {"duration unreadable", MF_E_ATTRIBUTENOTFOUND, kMaxReferenceTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These values are set when the pins are constructed, so each row needs a new filter rather
    // than a second look at the old one.
    m_filter.Renew();
    ReaderScript script = TwoStreams();
    script.durationHr = c.durationHr;
    Load(script);
    for (VXSourcePin* pin : {Video(), Audio()}) {
      ASSERT_NE(pin, nullptr);
      VXSourcePinTestAccess access(pin);
      EXPECT_EQ(access.Duration().load(), c.expected);
      EXPECT_EQ(access.Stop().load(), c.expected);
      EXPECT_EQ(access.Start().load(), 0);
      EXPECT_EQ(access.Rate().load(), 1.0);
      EXPECT_EQ(access.LastSampleTime().load(), 0);
      EXPECT_EQ(access.Filter(), m_filter.get());
      // Loading does not fill the type cache. It stays empty until the first GetMediaType, which
      // the negotiation tests below rely on.
      EXPECT_TRUE(IsEqualGUID(access.StreamType().majortype, GUID_NULL));
      EXPECT_FALSE(access.WorkerExists());
    }
    EXPECT_EQ(Video()->StreamIndex(), kVideo);
    EXPECT_EQ(Audio()->StreamIndex(), kAudio);
  }
}

TEST_F(SourcePinTest, PinAndItsSeekingAreOneObjectCountedOnTheFilter) {
  IPin* pin = Video();
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  IPin* back = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
  // Going from IPin to IMediaSeeking and back must give the very same pointer.
  EXPECT_EQ(back, pin);
  IUnknown* unknownFromPin = nullptr;
  IUnknown* unknownFromSeeking = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknownFromPin)), S_OK);
  ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknownFromSeeking)),
            S_OK);
  // COM identity: two interface pointers belong to one object exactly when their IUnknown pointers
  // are equal. The IPin and IMediaSeeking pointers themselves may differ.
  EXPECT_EQ(unknownFromPin, unknownFromSeeking);

  // Sharing the filter's reference count does not mean sharing its interfaces: the filter's own
  // IBaseFilter and IFileSourceFilter cannot be reached from a pin.
  vxtest::ExpectInterfaceTable(
      [&](REFIID iid, void** out) { return pin->QueryInterface(iid, out); },
      {
          {"IQualityControl", &IID_IQualityControl, S_OK},
          {"IFileSourceFilter", &IID_IFileSourceFilter, E_NOINTERFACE},
          {"IBaseFilter", &IID_IBaseFilter, E_NOINTERFACE},
          {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE},
      });
  EXPECT_EQ(pin->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);

  // Every reference taken through the pin is a reference on the filter.
  const ULONG filterCount = m_filter->AddRef();
  // One counter behind three pointers: if the filter's AddRef returned 6, the pin's returns 7, the
  // seeking interface's 8, and the filter's Release goes back to 7. The two releases that follow
  // undo the rest.
  EXPECT_EQ(pin->AddRef(), filterCount + 1);
  EXPECT_EQ(seeking->AddRef(), filterCount + 2);
  EXPECT_EQ(m_filter->Release(), filterCount + 1);
  seeking->Release();
  pin->Release();

  // These four releases match the four successful QueryInterface calls above. One left out would
  // make the filter's final count in TearDown nonzero.
  unknownFromSeeking->Release();
  unknownFromPin->Release();
  back->Release();
  seeking->Release();
}

TEST_F(SourcePinTest, OffersOneTypeAskedFromTheReaderOnce) {
  CMediaType out;
  // A marker type, to show that positions past the end leave the caller's type untouched.
  out.SetType(&MEDIATYPE_Stream);
  EXPECT_EQ(Video()->GetMediaType(-1, &out), E_INVALIDARG);
  for (int position : {1, 2}) {
    // VFW_S_NO_MORE_ITEMS is a success code, so a caller that tests only with FAILED would take
    // the untouched type for an answer.
    EXPECT_EQ(Video()->GetMediaType(position, &out), VFW_S_NO_MORE_ITEMS);
    EXPECT_TRUE(IsEqualGUID(out.majortype, MEDIATYPE_Stream));
  }
  // Positions other than 0 are turned down without asking the reader.
  EXPECT_EQ(m_reader->Calls().size(), 0u);

  CMediaType first;
  CMediaType second;
  ASSERT_EQ(Video()->GetMediaType(0, &first), S_OK);
  ASSERT_EQ(Video()->GetMediaType(0, &second), S_OK);
  EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, kVideo), 1u);
  EXPECT_EQ(m_reader->Calls().size(), 1u);

  CMediaType& cached = VXSourcePinTestAccess(Video()).StreamType();
  EXPECT_TRUE(IsEqualGUID(first.majortype, MFMediaType_Video));
  EXPECT_TRUE(IsEqualGUID(first.subtype, MFVideoFormat_H264));
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(first == cached);
  // Without a format block there would be no pointers to tell apart below.
  ASSERT_GT(first.cbFormat, 0u);
  // The contents are equal but each copy owns its block. A shared one would be freed by more than
  // one CMediaType.
  EXPECT_NE(first.pbFormat, second.pbFormat);
  EXPECT_NE(first.pbFormat, cached.pbFormat);
  EXPECT_NE(second.pbFormat, cached.pbFormat);

  // The audio pin keeps a type of its own.
  CMediaType audio;
  ASSERT_EQ(Audio()->GetMediaType(0, &audio), S_OK);
  EXPECT_TRUE(IsEqualGUID(audio.majortype, MFMediaType_Audio));
  EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, kAudio), 1u);
}

// A failed or empty answer is not cached: the next call asks again.
TEST_F(SourcePinTest, TypeIsAskedAgainUntilARealOneCameBack) {
  struct Case {
    const char* name;
    std::function<void(ReaderScript&)> change;
    HRESULT expected;
  };
  const Case cases[] = {
      {"native type fails", [](ReaderScript& s) { s.video->nativeTypeHr = MF_E_INVALIDMEDIATYPE; },
       MF_E_INVALIDMEDIATYPE},
      {"no representation",
       [](ReaderScript& s) { s.video->nativeTypes[0].representation.present = false; }, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_filter.Renew();
    Load(TwoStreams());
    // Changed after loading, so that the load itself succeeds and only the later type request
    // meets the altered answer.
    m_reader->Update(c.change);

    CMediaType out;
    out.SetType(&MEDIATYPE_Stream);
    // A second marker beside the major type: on failure the caller's format block must survive as
    // well, still 4 bytes long.
    out.SetFormat(reinterpret_cast<const BYTE*>("keep"), 4);
    EXPECT_EQ(Video()->GetMediaType(0, &out), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_TRUE(IsEqualGUID(out.majortype, MEDIATYPE_Stream));
      EXPECT_EQ(out.cbFormat, 4u);
    } else {
      // A success hands out what is cached, here the empty type.
      EXPECT_TRUE(out == CMediaType());
      // Checked separately because comparing two media types looks at the GUIDs and the format
      // block, not at the sample size. A freshly constructed CMediaType has 1 here, not 0.
      EXPECT_EQ(out.lSampleSize, 1u);
    }
    EXPECT_TRUE(IsEqualGUID(VXSourcePinTestAccess(Video()).StreamType().majortype, GUID_NULL));

    m_reader->Update([](ReaderScript& s) { s = TwoStreams(); });
    EXPECT_EQ(Video()->GetMediaType(0, &out), S_OK);
    EXPECT_TRUE(IsEqualGUID(out.majortype, MFMediaType_Video));
    // Two questions in all: the one that brought nothing usable and the one after the script was
    // restored. A count of 1 would mean the empty answer had been cached.
    EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, kVideo), 2u);
  }
}

TEST_F(SourcePinTest, CheckMediaTypeComparesMajorAndSubtypeOfTheCachedType) {
  CMediaType h264(&MFMediaType_Video);
  h264.SetSubtype(&MFVideoFormat_H264);

  // Nothing cached yet: no real type is accepted, and checking fills nothing.
  EXPECT_EQ(Video()->CheckMediaType(&h264), E_FAIL);
  EXPECT_TRUE(IsEqualGUID(VXSourcePinTestAccess(Video()).StreamType().majortype, GUID_NULL));
  EXPECT_EQ(m_reader->Calls().size(), 0u);

  CMediaType offered;
  // Fills the cache that every row below is compared with.
  ASSERT_EQ(Video()->GetMediaType(0, &offered), S_OK);

  // Differs from the offered type in format type, format block and sample size, and is still
  // accepted, because only the major type and subtype count.
  CMediaType otherFormat(&MFMediaType_Video);
  otherFormat.SetSubtype(&MFVideoFormat_H264);
  otherFormat.SetFormatType(&FORMAT_MPEG2Video);
  otherFormat.SetFormat(reinterpret_cast<const BYTE*>("different"), 9);
  otherFormat.SetSampleSize(12345);
  CMediaType otherSubtype(&MFMediaType_Video);
  otherSubtype.SetSubtype(&MFVideoFormat_HEVC);
  // Keeps the H.264 subtype so that the major type alone causes the refusal.
  CMediaType otherMajor(&MFMediaType_Audio);
  otherMajor.SetSubtype(&MFVideoFormat_H264);
  struct Case {
    const char* name;
    const CMediaType* type;
    HRESULT expected;
  };
  const Case cases[] = {
      {"the offered type", &offered, S_OK},
      {"same kinds, other format", &otherFormat, S_OK},
      {"other subtype", &otherSubtype, E_FAIL},
      {"other major type", &otherMajor, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Video()->CheckMediaType(c.type), c.expected);
  }
}

// The number of buffers is a wish, their size a requirement: video asks for 2 buffers of 4,194,304
// bytes and accepts 1 of them, but fails with E_FAIL at 4,194,303 bytes. An error from the
// allocator is passed on unchanged.
TEST_F(SourcePinTest, DecideBufferSizeAsksFixedSizesAndNeedsTheWholeSize) {
  struct Case {
    const char* name;
    bool video;
    GrantPolicy policy;
    HRESULT expected;
  };
  const Case cases[] = {
      {"video granted as asked", true, {}, S_OK},
      {"video fewer buffers", true, {1, 0, S_OK}, S_OK},
      {"video a byte less", true, {0, 1, S_OK}, E_FAIL},
      {"audio granted as asked", false, {}, S_OK},
      {"audio a byte less", false, {0, 1, S_OK}, E_FAIL},
      {"allocator refuses", true, {0, 0, VFW_E_ALREADY_COMMITTED}, VFW_E_ALREADY_COMMITTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMemAllocator> allocator;
    GrantingAllocator* record = nullptr;
    ASSERT_EQ(GrantingAllocator::Create(c.policy, &allocator, &record), S_OK);
    // Alignment 1: the allocator behind the fake rounds sizes up to it.
    ALLOCATOR_PROPERTIES request{7, 9, 1, 8};
    VXSourcePin* pin = c.video ? Video() : Audio();
    EXPECT_EQ(pin->DecideBufferSize(allocator.get(), &request), c.expected);
    const auto calls = record->SetPropertiesCalls();
    // One request per call, also when the grant falls short: the pin does not try again with other
    // numbers.
    ASSERT_EQ(calls.size(), 1u);
    // The incoming 7 buffers of 9 bytes are replaced by the pin's own figures, while alignment and
    // prefix pass through as the caller set them.
    EXPECT_EQ(calls[0].request.cBuffers, c.video ? 2 : 1);
    EXPECT_EQ(calls[0].request.cbBuffer, c.video ? 4194304 : 1048576);
    EXPECT_EQ(calls[0].request.cbAlign, 1);
    EXPECT_EQ(calls[0].request.cbPrefix, 8);
  }

  ComPtr<IMemAllocator> allocator;
  GrantingAllocator* record = nullptr;
  ASSERT_EQ(GrantingAllocator::Create({}, &allocator, &record), S_OK);
  ALLOCATOR_PROPERTIES request{7, 9, 16, 8};
  EXPECT_EQ(Video()->DecideBufferSize(nullptr, &request), E_INVALIDARG);
  // A null allocator is rejected before the request is written to, so the caller's 7 and 9 are
  // still there.
  EXPECT_EQ(request.cBuffers, 7);
  EXPECT_EQ(request.cbBuffer, 9);
  EXPECT_EQ(Video()->DecideBufferSize(allocator.get(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(record->SetPropertiesCalls().empty());
}

// A stream whose largest sample is known to exceed the default gets buffers
// that hold it, up to 256 MiB; a smaller or unknown figure keeps the default.
// The figure comes with the type, so the reader is still asked once.
TEST_F(SourcePinTest, DecideBufferSizeMakesRoomForTheLargestKnownSample) {
  using Attributes = std::vector<std::pair<GUID, UINT32>>;
  struct Case {
    const char* name;
    bool video;
    Attributes attributes;
    LONG expectedSize;
  };
  const Case cases[] = {
      {"video, nothing known", true, {}, 4194304},
      {"video, a smaller largest sample", true, {{VX_MT_LARGEST_SAMPLE_SIZE, 1000}}, 4194304},
      {"video, a 6 MiB largest sample", true, {{VX_MT_LARGEST_SAMPLE_SIZE, 6291456}}, 6291456},
      {"video, fixed 25 MB raw frames",
       true,
       {{MF_MT_FIXED_SIZE_SAMPLES, 1}, {MF_MT_SAMPLE_SIZE, 24883200}},
       24883200},
      {"video, a sample size that is not fixed", true, {{MF_MT_SAMPLE_SIZE, 24883200}}, 4194304},
      {"video, a claim beyond the bound",
       true,
       {{VX_MT_LARGEST_SAMPLE_SIZE, 0xFFFFFFFF}},
       0x10000000},
      {"audio, a 3 MiB largest sample", false, {{VX_MT_LARGEST_SAMPLE_SIZE, 3145728}}, 3145728},
  };
  // The size asked for is the larger of the default and the known figure, capped at 0x10000000
  // (268,435,456). So 1000 gives 4,194,304 and 6,291,456 gives itself, while 0xFFFFFFFF, which
  // does not fit a positive LONG, gives the cap. MF_MT_SAMPLE_SIZE counts only together with
  // MF_MT_FIXED_SIZE_SAMPLES.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_filter.Renew();
    ReaderScript script = TwoStreams();
    (c.video ? script.video : script.audio)->nativeTypes[0].uint32Attributes = c.attributes;
    Load(script);
    ComPtr<IMemAllocator> allocator;
    GrantingAllocator* record = nullptr;
    ASSERT_EQ(GrantingAllocator::Create({}, &allocator, &record), S_OK);
    ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
    VXSourcePin* pin = c.video ? Video() : Audio();
    // A connection always asks for the type before the buffers.
    CMediaType offered;
    ASSERT_EQ(pin->GetMediaType(0, &offered), S_OK);
    EXPECT_EQ(pin->DecideBufferSize(allocator.get(), &request), S_OK);
    const auto calls = record->SetPropertiesCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.cbBuffer, c.expectedSize);
    // A larger sample changes the buffer size only, never the count.
    EXPECT_EQ(calls[0].request.cBuffers, c.video ? 2 : 1);
    EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, c.video ? kVideo : kAudio),
              1u);
  }
}

// The filter mirrors a seek of the other pin into this one; IMediaSeeking
// then reports that segment.
TEST_F(SourcePinTest, SetSegmentReplacesStartAndStop) {
  // 60 s to 80 s lies wholly beyond the 10 s file. The segment is stored as given, not clipped to
  // the duration, and GetPositions reports it unchanged.
  VXSourcePinTestAccess(Audio()).SetSegment(600000000, 800000000);
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(Audio()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  LONGLONG start = -1;
  LONGLONG stop = -1;
  EXPECT_EQ(seeking->GetPositions(&start, &stop), S_OK);
  EXPECT_EQ(start, 600000000);
  EXPECT_EQ(stop, 800000000);
  seeking->Release();
  // The other pin keeps its own.
  EXPECT_EQ(VXSourcePinTestAccess(Video()).Start().load(), 0);
  EXPECT_EQ(VXSourcePinTestAccess(Video()).Stop().load(), kTenSeconds);
}

// The mirror is the filter's to make, with m_csReader held: a caller that
// forgets the lock is stopped in every build with assertions.
using SourcePinDeathTest = SourcePinTest;
TEST_F(SourcePinDeathTest, MirroringASegmentWithoutTheReaderLockStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  // The threadsafe style runs the test binary again for each death statement, instead of going on
  // in a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern must match the text of the failed assertion, so renaming the lock check breaks
  // this test even when the check still works.
  EXPECT_DEATH(Audio()->SetSegment(0, kTenSeconds), "IsOwnedByCurrentThread");
  EXPECT_DEATH(Audio()->SetSegmentStop(kTenSeconds), "IsOwnedByCurrentThread");
#endif
}

// Adds a graph with one recording sink per pin, index 0 for video and 1 for audio. Pins are left
// unconnected; each test connects those it needs.
class SourcePinGraphTest : public SourcePinTest {
 protected:
  void SetUp() override {
    SourcePinTest::SetUp();
    m_graph = FilterGraph::Create();
    ASSERT_EQ(m_graph->AddFilter(m_filter.get(), u"source"), S_OK);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CreateRecordingSink(&m_sinkFilters[i], &m_sinks[i]), S_OK);
      ASSERT_EQ(m_graph->AddFilter(m_sinkFilters[i].get(), i == 0 ? u"video" : u"audio"), S_OK);
    }
  }
  void TearDown() override {
    // The graph must go before the base TearDown, which expects the filter's last reference to be
    // the fixture's own.
    m_graph = nullptr;  // stops, disconnects and lets go of every filter
    for (auto& sink : m_sinkFilters) sink = nullptr;
    SourcePinTest::TearDown();
  }
  // ConnectionMediaType hands the caller a format block to free. The assignment copies it into the
  // CMediaType first, so the result stays valid after FreeMediaType.
  static CMediaType ConnectionType(IPin* pin) {
    AM_MEDIA_TYPE mt;
    CMediaType copy;
    EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
    copy = mt;
    FreeMediaType(mt);
    return copy;
  }

  ComPtr<FilterGraph> m_graph;
  ComPtr<IBaseFilter> m_sinkFilters[2];
  // Borrowed pointers into the sink filters above, usable only while m_sinkFilters holds those
  // filters.
  RecordingSink* m_sinks[2] = {};
};

TEST_F(SourcePinGraphTest, ConnectsDisconnectsAndReconnectsWithTheCachedType) {
  VXSourcePin* pins[2] = {Video(), Audio()};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "connect" : "reconnect");
    for (int i = 0; i < 2; ++i) {
      // No type is given, so the pins must agree on one themselves, and the only candidate is the
      // source pin's offer.
      ASSERT_EQ(m_graph->ConnectDirect(pins[i], m_sinks[i]->InputPin(), nullptr), S_OK);
      CMediaType offered;
      ASSERT_EQ(pins[i]->GetMediaType(0, &offered), S_OK);
      EXPECT_TRUE(ConnectionType(pins[i]) == offered);
      EXPECT_TRUE(ConnectionType(m_sinks[i]->InputPin()) == offered);
    }
    for (int i = 0; i < 2; ++i) {
      // Disconnecting through a graph breaks one end only, so both pins of a connection have to be
      // named.
      EXPECT_EQ(m_graph->Disconnect(pins[i]), S_OK);
      EXPECT_EQ(m_graph->Disconnect(m_sinks[i]->InputPin()), S_OK);
      EXPECT_FALSE(pins[i]->IsConnected());
    }
  }
  // Two connections per pin, one question to the reader per pin.
  EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, kVideo), 1u);
  EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, kAudio), 1u);
}

// A downstream allocator that cannot give whole buffers is replaced by the
// pin's own: the connection stands and the samples that flow come from the
// pin's allocator, none from the small one.
TEST_F(SourcePinGraphTest, SmallDownstreamAllocatorFallsBackToThePinsOwn) {
  // Three samples, then the end of the stream. Only the video pin is connected in this test.
  m_reader->Update([](ReaderScript& s) { s.video->reads = vxtest::MakeRegularReads(3, {}); });
  ComPtr<IMemAllocator> small;
  GrantingAllocator* record = nullptr;
  // Grants one byte less than asked, 4,194,303 instead of 4,194,304, the smallest shortfall that
  // DecideBufferSize rejects.
  ASSERT_EQ(GrantingAllocator::Create({0, 1, S_OK}, &small, &record), S_OK);
  m_sinks[0]->OfferAllocator(small.get());
  ASSERT_EQ(m_graph->ConnectDirect(Video(), m_sinks[0]->InputPin(), nullptr), S_OK);
  // Shows that the offered allocator really was tried, with the full size, before the pin turned
  // to its own. Otherwise the zero at the end would prove nothing.
  ASSERT_EQ(record->SetPropertiesCalls().size(), 1u);
  EXPECT_EQ(record->SetPropertiesCalls()[0].request.cbBuffer, 4194304);

  ASSERT_EQ(m_graph->Run(), S_OK);
  // Waits for end-of-stream, which follows the last sample, so the count below is complete before
  // the graph is stopped.
  ASSERT_TRUE(m_sinks[0]->WaitForCalls(RecordedCall::kEndOfStream, 1, std::chrono::seconds(10)));
  ASSERT_EQ(m_graph->Stop(), S_OK);
  size_t samples = 0;
  for (const RecordedCall& call : m_sinks[0]->Calls()) {
    if (call.kind == RecordedCall::kSample) ++samples;
  }
  EXPECT_EQ(samples, 3u);
  EXPECT_EQ(record->BuffersHandedOut(), 0u);
  // Withdraws the offer while the allocator is still held here, since the sink lives on until
  // TearDown.
  m_sinks[0]->OfferAllocator(nullptr);
}

}  // namespace
