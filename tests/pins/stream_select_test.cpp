// IAMStreamSelect on the filter: the list of the file's streams and the
// switch of a pin to another stream of its kind, stopped, paused and
// running. After a switch the pin delivers the new stream's samples from
// where the delivered samples of the old one ended, each once and in
// order, the first with a discontinuity (and the new type where it
// differs); the other pin is not touched.
#include <gtest/gtest.h>

#include <string>

#include "tests/pins/streaming_graph.h"

namespace {

using vxtest::kAudio;
using vxtest::kVideo;
using vxtest::kWait;
using vxtest::ReaderScript;
using vxtest::ScriptedStream;

constexpr size_t kCount = 200;                 // samples per stream
constexpr REFERENCE_TIME kInterval = 400'000;  // 40 ms, each lasting as long
constexpr size_t kBytes = 8;
// Seeds of the streams' bytes: video, then the audio streams by list entry.
constexpr BYTE kVideoSeed = 1;
constexpr BYTE kAudioSeed[3] = {10, 20, 30};

ScriptedStream Stream(vxtest::ScriptedMediaType type, BYTE seed) {
  return ScriptedStream{{std::move(type)}, vxtest::Regular(kCount, kBytes, seed)};
}

// A video stream and three audio streams: English AAC (the default),
// German AAC at another rate with a title, French MP3.
ReaderScript ThreeAudioTracks() {
  ReaderScript script;
  script.duration = kCount * kInterval;
  script.video = Stream(vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240), kVideoSeed);
  script.audio = Stream(vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16), kAudioSeed[0]);
  script.moreAudio.push_back(
      Stream(vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 44100, 16), kAudioSeed[1]));
  script.moreAudio.push_back(
      Stream(vxtest::MakeAudioType(MFAudioFormat_MP3, 2, 48000, 16), kAudioSeed[2]));
  script.streamInfo = {
      {1, u"en", u"", true}, {2, u"de", u"Commentary", false}, {3, u"fr", u"", false}};
  return script;
}

IAMStreamSelect* Select(vxtest::StreamingGraph& g) {
  return static_cast<IAMStreamSelect*>(g.f.filter);
}

DWORD FlagsOf(IAMStreamSelect* select, LONG index) {
  DWORD flags = 0xDEAD;
  EXPECT_EQ(select->Info(index, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr),
            S_OK);
  return flags;
}

// Which stream (by its seed) and which of its samples a recorded sample is.
struct Identity {
  int audioEntry;  // index into kAudioSeed, -1 when the bytes match none
  size_t index;
};
Identity Identify(const RecordedCall& call) {
  const size_t index = static_cast<size_t>(call.start / kInterval);
  for (int e = 0; e < 3; ++e) {
    if (call.bytes == vxtest::ScriptedBytes(index, kBytes, kAudioSeed[e])) return {e, index};
  }
  return {-1, index};
}

TEST(StreamSelect, CountAndInfoListEveryStreamWithTheServedOnesEnabled) {
  vxtest::StreamingGraph g;
  ASSERT_EQ(g.Build(ThreeAudioTracks()), S_OK);
  IAMStreamSelect* select = Select(g);

  ComPtr<IAMStreamSelect> queried;
  ASSERT_EQ(g.f.ref->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(queried.put())),
            S_OK);
  EXPECT_EQ(queried.get(), select);

  DWORD count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(select->Count(nullptr), E_POINTER);

  struct Row {
    DWORD group;
    DWORD flags;
    LCID lcid;
    std::u16string name;
    GUID subtype;
  };
  const Row rows[] = {
      {0, AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE, 0, u"Video 0: H264",
       MFVideoFormat_H264},
      {1, AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE, 0x0009,
       u"Audio 1: AAC, en, default", MFAudioFormat_AAC},
      {1, 0, 0x0007, u"Audio 2: AAC, de, \"Commentary\"", MFAudioFormat_AAC},
      {1, 0, 0x000C, u"Audio 3: MP3, fr", MFAudioFormat_MP3},
  };
  for (LONG i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    DWORD flags = 0xDEAD;
    LCID lcid = 0xDEAD;
    DWORD group = 0xDEAD;
    WCHAR* name = reinterpret_cast<WCHAR*>(1);
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    IUnknown* unk = reinterpret_cast<IUnknown*>(1);
    ASSERT_EQ(select->Info(i, &pmt, &flags, &lcid, &group, &name, &object, &unk), S_OK);
    EXPECT_EQ(group, rows[i].group);
    EXPECT_EQ(flags, rows[i].flags);
    EXPECT_EQ(lcid, rows[i].lcid);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), rows[i].name);
    ASSERT_NE(pmt, nullptr);
    EXPECT_TRUE(IsEqualGUID(pmt->subtype, rows[i].subtype));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(unk, nullptr);
    DeleteMediaType(pmt);
    CoTaskMemFree(name);
  }

  AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(select->Info(4, &pmt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(pmt, nullptr);
  EXPECT_EQ(select->Info(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);

  // One stream per pin: neither all of a group nor none of it.
  EXPECT_EQ(select->Enable(4, AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);
  EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLEALL), E_NOTIMPL);
  EXPECT_EQ(select->Enable(2, 0), E_NOTIMPL);
  // The stream served already: nothing to do, and the reader is not asked.
  g.f.reader->ClearCalls();
  EXPECT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  EXPECT_EQ(g.f.reader->CountCalls(vxtest::ReaderMethod::SetStreamSelection), 0u);
  EXPECT_EQ(FlagsOf(select, 2), 0u);
}

// A stream the reader gives no type for (a subtitle, say) is left out, and
// the numbering runs on past it.
TEST(StreamSelect, AStreamWithoutATypeIsLeftOutAndTheOnesAfterItListed) {
  vxtest::StreamingGraph g;
  ReaderScript script = ThreeAudioTracks();
  script.moreAudio[0].nativeTypeHr = MF_E_NO_MORE_TYPES;
  ASSERT_EQ(g.Build(std::move(script)), S_OK);
  IAMStreamSelect* select = Select(g);
  DWORD count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  ASSERT_EQ(count, 3u);
  WCHAR* name = nullptr;
  ASSERT_EQ(select->Info(2, nullptr, nullptr, nullptr, nullptr, &name, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"Audio 3: MP3, fr");
  CoTaskMemFree(name);
}

TEST(StreamSelect, ASwitchWhileStoppedServesTheNewStreamFromTheStart) {
  vxtest::StreamingGraph g;
  ASSERT_EQ(g.Build(ThreeAudioTracks()), S_OK);
  IAMStreamSelect* select = Select(g);
  ASSERT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  EXPECT_EQ(FlagsOf(select, 1), 0u);
  EXPECT_EQ(FlagsOf(select, 3), AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE);

  // The pin now offers, and is connected with, the new stream's type.
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(g.OutPin(kAudio)->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(IsEqualGUID(connected.subtype, MFAudioFormat_MP3));
  FreeMediaType(connected);

  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.WaitForEndOfStream(kAudio));
  ASSERT_TRUE(g.WaitForEndOfStream(kVideo));
  const std::vector<RecordedCall> samples = g.Calls(kAudio, RecordedCall::kSample);
  ASSERT_EQ(samples.size(), kCount);
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const Identity id = Identify(samples[i]);
    EXPECT_EQ(id.audioEntry, 2);
    EXPECT_EQ(id.index, i);
  }
  EXPECT_EQ(g.Calls(kVideo, RecordedCall::kSample).size(), kCount);
}

// Switches while the graph plays (or is paused with the audio renderer
// holding a sample): each switch lands after the samples delivered so far.
TEST(StreamSelect, ASwitchWhilePlayingGoesOnFromTheDeliveredEndOnThatPinAlone) {
  struct Step {
    size_t afterSamples;  // audio samples recorded before the switch
    LONG entry;           // the stream list entry enabled
  };
  struct Case {
    const char* name;
    bool paused;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"running, to the second track", false, {{30, 2}}},
      {"paused, to the third track", true, {{12, 3}}},
      {"running, back and forth", false, {{20, 2}, {50, 1}, {90, 3}, {120, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::StreamingGraph g;
    ASSERT_EQ(g.Build(ThreeAudioTracks()), S_OK);
    IAMStreamSelect* select = Select(g);
    RecordingSink* audio = g.Sink(kAudio);

    audio->BlockReceiveAfter(c.steps[0].afterSamples);
    ASSERT_EQ(c.paused ? g.graph->Pause() : g.graph->Run(), S_OK);
    // The samples recorded when each switch came: the renderer holds the
    // next one, so the count stands still meanwhile.
    std::vector<size_t> recordedAtSwitch;
    for (size_t s = 0; s < c.steps.size(); ++s) {
      ASSERT_TRUE(audio->WaitUntilBlocked(kWait));
      recordedAtSwitch.push_back(g.Calls(kAudio, RecordedCall::kSample).size());
      ASSERT_EQ(select->Enable(c.steps[s].entry, AMSTREAMSELECTENABLE_ENABLE), S_OK);
      // The renderer keeps blocking: the new stream's first sample waits
      // until the block moves on to the next step's count.
      if (s + 1 < c.steps.size()) {
        audio->ReblockReceiveAfter(c.steps[s + 1].afterSamples);
      } else {
        audio->UnblockReceive();
      }
      if (s == 0 && c.paused) {
        ASSERT_EQ(g.graph->Run(), S_OK);
      }
    }
    ASSERT_TRUE(g.WaitForEndOfStream(kAudio));
    ASSERT_TRUE(g.WaitForEndOfStream(kVideo));

    // Audio: the first track up to the first switch, then after each
    // switch a flush, a new segment and the new track from the first
    // sample that ends after the last one delivered.
    const std::vector<RecordedCall> calls = audio->Calls();
    int entry = 0;  // index into kAudioSeed of the stream being served
    size_t next = 0;
    size_t step = 0;
    size_t samples = 0;
    bool expectSwitchMarks = false;
    for (size_t i = 0; i < calls.size(); ++i) {
      const RecordedCall& call = calls[i];
      if (call.kind == RecordedCall::kBeginFlush) {
        ASSERT_LT(step, c.steps.size()) << "a flush with no switch";
        EXPECT_EQ(samples, recordedAtSwitch[step]);
        EXPECT_EQ(samples, c.steps[step].afterSamples);
        entry = c.steps[step].entry - 1;
        ++step;
        expectSwitchMarks = true;
        continue;
      }
      if (call.kind != RecordedCall::kSample) continue;
      SCOPED_TRACE(samples);
      const Identity id = Identify(call);
      EXPECT_EQ(id.audioEntry, entry);
      EXPECT_EQ(id.index, next) << "a sample lost or repeated";
      if (expectSwitchMarks) {
        EXPECT_TRUE(call.discontinuity);
        // Every track differs from the others in codec or rate: the first
        // sample says so.
        EXPECT_TRUE(call.typeChanged);
        expectSwitchMarks = false;
      }
      next = id.index + 1;
      ++samples;
    }
    EXPECT_EQ(step, c.steps.size());
    EXPECT_EQ(next, kCount);

    // Video: never flushed, every sample once.
    EXPECT_TRUE(g.Calls(kVideo, RecordedCall::kBeginFlush).empty());
    const std::vector<RecordedCall> video = g.Calls(kVideo, RecordedCall::kSample);
    ASSERT_EQ(video.size(), kCount);
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i].bytes, vxtest::ScriptedBytes(i, kBytes, kVideoSeed));
    }
  }
}

TEST(StreamSelect, ATypeTheConnectedPinRefusesLeavesTheStreamAsItWas) {
  vxtest::StreamingGraph g;
  ReaderScript script = ThreeAudioTracks();
  ASSERT_EQ(g.f.Open(std::move(script)), S_OK);
  g.graph = FilterGraph::Create();
  ASSERT_EQ(g.graph->AddFilter(g.f.ref.get(), u"Source"), S_OK);
  // An audio renderer that takes AAC only.
  ASSERT_EQ(CreateRecordingSink(
                &g.audioSinkFilter, &g.audioSink,
                [](const AM_MEDIA_TYPE& mt) { return IsEqualGUID(mt.subtype, MFAudioFormat_AAC); }),
            S_OK);
  ASSERT_EQ(g.graph->AddFilter(g.audioSinkFilter.get(), u"Audio sink"), S_OK);
  ASSERT_EQ(g.graph->ConnectDirect(g.OutPin(kAudio), g.audioSink->InputPin(), nullptr), S_OK);
  IAMStreamSelect* select = Select(g);

  EXPECT_EQ(select->Enable(3, AMSTREAMSELECTENABLE_ENABLE), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(FlagsOf(select, 1), AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE);
  EXPECT_EQ(FlagsOf(select, 3), 0u);
  // Another AAC track is taken.
  EXPECT_EQ(select->Enable(2, AMSTREAMSELECTENABLE_ENABLE), S_OK);

  ASSERT_EQ(g.graph->Run(), S_OK);
  ASSERT_TRUE(g.WaitForEndOfStream(kAudio));
  const std::vector<RecordedCall> samples = g.Calls(kAudio, RecordedCall::kSample);
  ASSERT_EQ(samples.size(), kCount);
  EXPECT_EQ(Identify(samples.front()).audioEntry, 1);
  EXPECT_EQ(Identify(samples.back()).audioEntry, 1);
}

}  // namespace
