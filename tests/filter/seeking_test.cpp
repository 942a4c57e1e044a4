// SeekStream and IsSeekable on a scripted reader: the seek-master rule, the
// start limited to the cached duration, the seekability test, the mirror
// into the other pin and the end flags.
#include <gtest/gtest.h>

#include <limits>

#include "tests/support/scripted_filter.h"

namespace {

using vxtest::AudioStream;
using vxtest::kAudio;
using vxtest::kSecond;
using vxtest::kVideo;
using vxtest::ReaderCall;
using vxtest::ReaderMethod;
using vxtest::ReaderScript;
using vxtest::VideoStream;

ReaderScript BothStreams() {
  ReaderScript script;
  script.video = VideoStream(vxtest::MakeRegularReads(4, {}));
  script.audio = AudioStream(vxtest::MakeRegularReads(4, {}));
  return script;
}

class SeekingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    f_.Release();
    leaks_.Verify();
  }
  void Open(ReaderScript script) { ASSERT_EQ(f_.Open(std::move(script)), S_OK); }

  std::vector<ReaderCall> Positions() {
    std::vector<ReaderCall> out;
    for (const ReaderCall& call : f_.reader->Calls()) {
      if (call.method == ReaderMethod::SetCurrentPosition) out.push_back(call);
    }
    return out;
  }
  REFERENCE_TIME PinStart(DWORD stream) {
    return VXSourcePinTestAccess(f_.Pin(stream)).Start().load();
  }
  REFERENCE_TIME PinStop(DWORD stream) {
    return VXSourcePinTestAccess(f_.Pin(stream)).Stop().load();
  }
  void SetPinSegment(DWORD stream, REFERENCE_TIME start, REFERENCE_TIME stop) {
    VXSourcePinTestAccess(f_.Pin(stream)).SetSegment(start, stop);
  }

  vxtest::LeakCheck leaks_;
  vxtest::ScriptedFilter f_;
};

TEST_F(SeekingTest, FirstRequestDecidesTheSeekMaster) {
  Open(BothStreams());
  ASSERT_EQ(f_.Access().SeekStream(), 0u);

  ASSERT_EQ(f_.filter->SeekStream(kAudio, 2 * kSecond, 5 * kSecond), S_OK);
  EXPECT_EQ(f_.Access().SeekStream(), kAudio);
  EXPECT_EQ(f_.Access().SeekStart(), 2 * kSecond);
  EXPECT_EQ(f_.Access().SeekStop(), 5 * kSecond);
  ASSERT_EQ(Positions().size(), 1u);
  EXPECT_EQ(PinStart(kVideo), 2 * kSecond);
  EXPECT_EQ(PinStop(kVideo), 5 * kSecond);

  // The other pin's requests are accepted and change nothing at all: not
  // the reader, the segment, the end flags, nor the master's own segment
  // (which a mirror of this request would overwrite).
  f_.reader->ClearCalls();
  f_.Access().VideoDone() = TRUE;
  SetPinSegment(kAudio, 2 * kSecond, 5 * kSecond);
  EXPECT_EQ(f_.filter->SeekStream(kVideo, 7 * kSecond, 9 * kSecond), S_OK);
  EXPECT_TRUE(f_.reader->Calls().empty());
  EXPECT_EQ(f_.Access().SeekStream(), kAudio);
  EXPECT_EQ(f_.Access().SeekStart(), 2 * kSecond);
  EXPECT_EQ(f_.Access().SeekStop(), 5 * kSecond);
  EXPECT_EQ(PinStart(kVideo), 2 * kSecond);
  EXPECT_EQ(PinStart(kAudio), 2 * kSecond);
  EXPECT_EQ(PinStop(kAudio), 5 * kSecond);
  EXPECT_EQ(f_.Access().VideoDone(), TRUE);

  // The master's own requests go on moving the reader.
  EXPECT_EQ(f_.filter->SeekStream(kAudio, 1 * kSecond, 3 * kSecond), S_OK);
  ASSERT_EQ(Positions().size(), 1u);
  EXPECT_EQ(Positions()[0].position, 1 * kSecond);
  EXPECT_EQ(f_.Access().VideoDone(), FALSE);
}

// Without a reader nothing is decided, so the first request that finds one
// still chooses the master.
TEST_F(SeekingTest, NoReaderLeavesTheMasterUndecided) {
  HRESULT hr = S_OK;
  CUnknown* unknown = VXSourceReader::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ComPtr<IBaseFilter> ref;
  ASSERT_EQ(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, ref.put_void()), S_OK);
  auto* filter = static_cast<VXSourceReader*>(unknown);
  VXSourceReaderTestAccess access(filter);

  EXPECT_EQ(filter->SeekStream(kAudio, kSecond, 2 * kSecond), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(access.SeekStream(), 0u);
  EXPECT_EQ(access.SeekStart(), 0);
  EXPECT_EQ(access.SeekStop(), std::numeric_limits<REFERENCE_TIME>::max());
  BOOL seekable = 7;
  EXPECT_EQ(filter->IsSeekable(&seekable), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(seekable, 7);

  auto reader = vxtest::ScriptedReader::Create(BothStreams());
  {
    vxtest::ScopedReaderFactory factory(reader.get());
    ASSERT_EQ(filter->Load(u"clip.mp4", nullptr), S_OK);
  }
  EXPECT_EQ(filter->SeekStream(kVideo, kSecond, 2 * kSecond), S_OK);
  EXPECT_EQ(access.SeekStream(), kVideo);
  ref.reset();
  reader.reset();
}

// The reader is never sent past the cached duration; m_rtSeekStart keeps
// the request, and the other pin gets the position actually used.
TEST_F(SeekingTest, StartLimitedToTheCachedDuration) {
  struct Case {
    const char* name;
    REFERENCE_TIME duration;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    REFERENCE_TIME expectedPosition;
  };
  const Case cases[] = {
      {"beyond the duration", 60 * kSecond, 70 * kSecond, 80 * kSecond, 60 * kSecond},
      {"equal to the duration", 60 * kSecond, 60 * kSecond, 80 * kSecond, 60 * kSecond},
      {"inside", 60 * kSecond, 30 * kSecond, 80 * kSecond, 30 * kSecond},
      {"unknown duration", 0, 70 * kSecond, 80 * kSecond, 70 * kSecond},
      {"negative start is not limited", 60 * kSecond, -kSecond, 80 * kSecond, -kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(BothStreams());
    f_.Access().FileDuration() = c.duration;
    SetPinSegment(kVideo, c.start, c.stop);  // as SetPositions would have

    EXPECT_EQ(f_.filter->SeekStream(kVideo, c.start, c.stop), S_OK);
    const auto positions = Positions();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_TRUE(positions[0].timeFormat == GUID_NULL);
    EXPECT_EQ(positions[0].positionType, VT_I8);
    EXPECT_EQ(positions[0].position, c.expectedPosition);
    EXPECT_EQ(f_.Access().SeekStart(), c.start);
    EXPECT_EQ(f_.Access().SeekStop(), c.stop);
    EXPECT_EQ(PinStart(kAudio), c.expectedPosition);
    EXPECT_EQ(PinStop(kAudio), c.stop);
    // The requesting pin's segment is its own business.
    EXPECT_EQ(PinStart(kVideo), c.start);
    // The duration is the cache's; the reader is not asked for it.
    EXPECT_EQ(f_.reader->CountCalls(ReaderMethod::GetPresentationAttribute), 1u);
    f_.Release();
  }
}

// Only a source that can seek, and not slowly, moves. Otherwise the request
// is still the segment, and the reader, the other pin and the end flags stay.
TEST_F(SeekingTest, Seekability) {
  struct Case {
    const char* name;
    HRESULT characteristicsHr;
    VARTYPE type;
    LONGLONG characteristics;
    HRESULT expectedHr;
    BOOL expectedSeekable;
  };
  const Case cases[] = {
      {"can seek alone", S_OK, VT_UI4, MFMEDIASOURCE_CAN_SEEK, S_OK, TRUE},
      {"can seek, other bits ignored", S_OK, VT_UI4,
       MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_IS_LIVE | MFMEDIASOURCE_CAN_PAUSE | 0x100, S_OK,
       TRUE},
      {"slow seek", S_OK, VT_UI4, MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_HAS_SLOW_SEEK, S_OK,
       FALSE},
      {"cannot seek", S_OK, VT_UI4, MFMEDIASOURCE_CAN_PAUSE, S_OK, FALSE},
      {"as a 64-bit value", S_OK, VT_UI8, MFMEDIASOURCE_CAN_SEEK, S_OK, TRUE},
      {"unreadable", MF_E_ATTRIBUTENOTFOUND, VT_UI4, MFMEDIASOURCE_CAN_SEEK, MF_E_ATTRIBUTENOTFOUND,
       FALSE},
      {"does not fit 32 bits", S_OK, VT_UI8, 0x100000002LL,
       HRESULT_FROM_WIN32(534 /* ERROR_ARITHMETIC_OVERFLOW */), FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderScript script = BothStreams();
    script.characteristicsHr = c.characteristicsHr;
    script.characteristicsType = c.type;
    script.characteristics = c.characteristics;
    Open(script);

    BOOL seekable = 7;
    EXPECT_EQ(f_.filter->IsSeekable(&seekable), c.expectedHr);
    EXPECT_EQ(seekable, c.expectedSeekable);  // FALSE is written before the query

    SetPinSegment(kVideo, 4 * kSecond, 9 * kSecond);
    f_.Access().VideoDone() = TRUE;
    f_.Access().AudioDone() = TRUE;
    EXPECT_EQ(f_.filter->SeekStream(kAudio, 3 * kSecond, 8 * kSecond), c.expectedHr);
    EXPECT_EQ(f_.Access().SeekStream(), kAudio);
    EXPECT_EQ(f_.Access().SeekStart(), 3 * kSecond);
    EXPECT_EQ(f_.Access().SeekStop(), 8 * kSecond);
    const bool moved = c.expectedSeekable == TRUE;
    EXPECT_EQ(Positions().size(), moved ? 1u : 0u);
    EXPECT_EQ(PinStart(kVideo), moved ? 3 * kSecond : 4 * kSecond);
    EXPECT_EQ(PinStop(kVideo), moved ? 8 * kSecond : 9 * kSecond);
    EXPECT_EQ(f_.Access().VideoDone(), moved ? FALSE : TRUE);
    EXPECT_EQ(f_.Access().AudioDone(), moved ? FALSE : TRUE);
    f_.Release();
  }
}

TEST_F(SeekingTest, RepositionFailureKeepsTheOtherPinAndTheEndFlags) {
  ReaderScript script = BothStreams();
  script.setPositionHr = MF_E_INVALIDREQUEST;
  Open(script);
  SetPinSegment(kAudio, 4 * kSecond, 9 * kSecond);
  f_.Access().VideoDone() = TRUE;
  f_.Access().AudioDone() = TRUE;

  EXPECT_EQ(f_.filter->SeekStream(kVideo, 3 * kSecond, 8 * kSecond), MF_E_INVALIDREQUEST);
  EXPECT_EQ(f_.Access().SeekStart(), 3 * kSecond);
  EXPECT_EQ(f_.Access().SeekStop(), 8 * kSecond);
  EXPECT_EQ(f_.Access().SeekStream(), kVideo);
  EXPECT_EQ(PinStart(kAudio), 4 * kSecond);
  EXPECT_EQ(PinStop(kAudio), 9 * kSecond);
  EXPECT_EQ(f_.Access().VideoDone(), TRUE);
  EXPECT_EQ(f_.Access().AudioDone(), TRUE);
  EXPECT_FALSE(f_.reader->LastPosition().has_value());
}

TEST_F(SeekingTest, OnlyAVideoPinClearsBothEndFlags) {
  ReaderScript script;
  script.video = VideoStream(vxtest::MakeRegularReads(4, {}));
  Open(script);
  ASSERT_EQ(f_.AudioPin(), nullptr);
  f_.Access().VideoDone() = TRUE;
  f_.Access().AudioDone() = TRUE;

  EXPECT_EQ(f_.filter->SeekStream(kVideo, 2 * kSecond, 8 * kSecond), S_OK);
  EXPECT_EQ(f_.reader->LastPosition(), std::optional<LONGLONG>(2 * kSecond));
  EXPECT_EQ(f_.Access().VideoDone(), FALSE);
  EXPECT_EQ(f_.Access().AudioDone(), FALSE);
}

}  // namespace
