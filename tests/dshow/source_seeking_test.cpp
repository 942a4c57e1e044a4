// CSourceSeeking: capabilities, time formats, positions and rate as a source
// pin's default IMediaSeeking gives them, and SetPositions' argument rules
// with the order of the change hooks it calls.
#include "platform/dshow/source_seeking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/leak_check.h"

namespace {

// Records each hook with the fields it saw, and whether the lock was held.
class RecordingSeeking : public CSourceSeeking {
 public:
  // No outer object is given, so the tests count references through the NonDelegating methods on
  // the object itself.
  RecordingSeeking() : CSourceSeeking("RecordingSeeking", nullptr, &m_hr, &m_lock) {}

  HRESULT ChangeStart() override { return Record("start", startAnswer); }
  HRESULT ChangeStop() override { return Record("stop", stopAnswer); }
  HRESULT ChangeRate() override { return Record("rate", S_OK); }

  // Writes the fields directly and bypasses SetPositions, so no hook runs and nothing is added to
  // calls.
  void SetFields(REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME duration) {
    m_rtStart = start;
    m_rtStop = stop;
    m_rtDuration = duration;
  }

  std::vector<std::string> calls;
  bool lockHeldInHook = false;
  REFERENCE_TIME startSeen = 0, stopSeen = 0;
  HRESULT startAnswer = S_OK;
  HRESULT stopAnswer = S_OK;

 private:
  HRESULT Record(const char* what, HRESULT answer) {
    calls.push_back(what);
    // Once set, the flag stays set: with two hooks in one call, a clean second one cannot hide
    // that the first ran under the lock.
    lockHeldInHook = lockHeldInHook || m_lock.IsOwnedByCurrentThread();
    // Each hook overwrites these, so after a call they show what the last hook saw.
    startSeen = m_rtStart;
    stopSeen = m_rtStop;
    return answer;
  }

  HRESULT m_hr = S_OK;
  CCritSec m_lock;
};

class SourceSeekingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seeking_ = new RecordingSeeking;
    // A new object starts with no references. This one is the fixture's, and the zero expected in
    // TearDown proves that the test body gave back its own.
    seeking_->NonDelegatingAddRef();
  }
  void TearDown() override {
    EXPECT_EQ(seeking_->NonDelegatingRelease(), 0u);
    leaks_.Verify();
  }
  vxtest::LeakCheck leaks_;
  RecordingSeeking* seeking_ = nullptr;
};

TEST_F(SourceSeekingTest, InitialFieldsAndPlainQueries) {
  IMediaSeeking* ms = nullptr;
  ASSERT_EQ(seeking_->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&ms)),
            S_OK);
  EXPECT_EQ(seeking_->NonDelegatingQueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  // Values no query should return, so each check below also proves that the output was written.
  LONGLONG start = -1, stop = -1, duration = -1, earliest = -1, latest = -1, preroll = -1;
  double rate = 0;
  EXPECT_EQ(ms->GetPositions(&start, &stop), S_OK);
  EXPECT_EQ(start, 0);
  // Until a source sets its length, stop and duration both hold the largest reference time.
  EXPECT_EQ(stop, kMaxReferenceTime);
  EXPECT_EQ(ms->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, kMaxReferenceTime);
  EXPECT_EQ(ms->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, kMaxReferenceTime);
  EXPECT_EQ(ms->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(ms->GetPreroll(&preroll), S_OK);
  EXPECT_EQ(preroll, 0);

  // Three different values tell the fields apart: the available range runs from 0, not from the
  // start at 5, to the duration of 90, not to the stop at 70.
  seeking_->SetFields(5, 70, 90);
  EXPECT_EQ(ms->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 90);
  start = stop = -1;
  // Either output may be null when the caller wants only the other, unlike the single-value
  // queries below, which answer E_POINTER.
  EXPECT_EQ(ms->GetPositions(nullptr, &stop), S_OK);
  EXPECT_EQ(stop, 70);
  EXPECT_EQ(ms->GetPositions(&start, nullptr), S_OK);
  EXPECT_EQ(start, 5);

  EXPECT_EQ(ms->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(ms->GetStopPosition(nullptr), E_POINTER);
  EXPECT_EQ(ms->GetRate(nullptr), E_POINTER);
  EXPECT_EQ(ms->GetPreroll(nullptr), E_POINTER);
  EXPECT_EQ(ms->GetCapabilities(nullptr), E_POINTER);
  EXPECT_EQ(ms->CheckCapabilities(nullptr), E_POINTER);
  // Gives back the reference from the query above; otherwise the count in TearDown would not reach
  // zero.
  ms->Release();
}

TEST_F(SourceSeekingTest, CapabilitiesAreThe0x37Set) {
  DWORD caps = 0;
  EXPECT_EQ(seeking_->GetCapabilities(&caps), S_OK);
  // 0x37 is 0x01, 0x02, 0x04, 0x10 and 0x20: seeking absolutely, forwards and backwards, and
  // reading stop position and duration. The missing 0x08 is reading the current position.
  EXPECT_EQ(caps, 0x37u);
  struct Case {
    DWORD asked;
    HRESULT expected;
    DWORD present;
  };
  // The answer is the request masked with 0x37, and S_OK only if the mask removed nothing. Current
  // position with forwards is 0x0A, which leaves 0x02 and gives S_FALSE; an empty request loses
  // nothing and gives S_OK.
  const Case cases[] = {
      {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK,
       AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration},
      {0x37, S_OK, 0x37},
      {AM_SEEKING_CanGetCurrentPos, S_FALSE, 0},
      {AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanSeekForwards, S_FALSE,
       AM_SEEKING_CanSeekForwards},
      {AM_SEEKING_CanPlayBackwards | AM_SEEKING_CanDoSegments, S_FALSE, 0},
      {0, S_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // CheckCapabilities overwrites its argument, so the constant case is copied first.
    DWORD asked = c.asked;
    EXPECT_EQ(seeking_->CheckCapabilities(&asked), c.expected);
    EXPECT_EQ(asked, c.present);
  }
}

TEST_F(SourceSeekingTest, OnlyMediaTimeIsSpoken) {
  const GUID others[] = {TIME_FORMAT_FRAME, TIME_FORMAT_BYTE, TIME_FORMAT_SAMPLE, TIME_FORMAT_FIELD,
                         TIME_FORMAT_NONE};
  EXPECT_EQ(seeking_->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking_->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  for (const GUID& g : others) {
    SCOPED_TRACE(g.Data1);
    EXPECT_EQ(seeking_->IsFormatSupported(&g), S_FALSE);
    EXPECT_EQ(seeking_->IsUsingTimeFormat(&g), S_FALSE);
    // Asking about a foreign format is a valid question answered with S_FALSE, but selecting one
    // is an error.
    EXPECT_EQ(seeking_->SetTimeFormat(&g), E_INVALIDARG);
  }
  GUID format = GUID_NULL;
  EXPECT_EQ(seeking_->GetTimeFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
  // Cleared again so that the second query cannot pass on the first one's result.
  format = GUID_NULL;
  EXPECT_EQ(seeking_->QueryPreferredFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
  EXPECT_EQ(seeking_->IsFormatSupported(nullptr), E_POINTER);
  EXPECT_EQ(seeking_->GetTimeFormat(nullptr), E_POINTER);
}

TEST_F(SourceSeekingTest, ConvertTimeFormatCopiesMediaTimeOnly) {
  struct Case {
    const GUID* target;
    const GUID* source;
    HRESULT expected;
  };
  // A null format stands for the current one, which is media time, so the four combinations of
  // null and media time copy the value. A foreign format on either side is refused.
  const Case cases[] = {
      {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, S_OK},
      {nullptr, &TIME_FORMAT_MEDIA_TIME, S_OK},
      {&TIME_FORMAT_MEDIA_TIME, nullptr, S_OK},
      {nullptr, nullptr, S_OK},
      {&TIME_FORMAT_FRAME, &TIME_FORMAT_MEDIA_TIME, E_INVALIDARG},
      {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_SAMPLE, E_INVALIDARG},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    LONGLONG target = -1;
    EXPECT_EQ(seeking_->ConvertTimeFormat(&target, cases[i].target, 123456, cases[i].source),
              cases[i].expected);
    // A refused conversion leaves the target at its starting -1.
    EXPECT_EQ(target, cases[i].expected == S_OK ? 123456 : -1);
  }
  EXPECT_EQ(seeking_->ConvertTimeFormat(nullptr, nullptr, 1, nullptr), E_POINTER);
}

TEST_F(SourceSeekingTest, SetPositionsArgumentRulesAndHooks) {
  // Declared before the table because the cases hold their addresses; the loop loads each case's
  // values into them.
  LONGLONG cur = 0, stp = 0;
  struct Case {
    const char* name;
    LONGLONG* current;
    DWORD currentFlags;
    LONGLONG currentValue;
    LONGLONG* stop;
    DWORD stopFlags;
    LONGLONG stopValue;
    HRESULT expected;
    REFERENCE_TIME start;  // fields afterwards, from 100 / 500
    REFERENCE_TIME end;
    std::vector<std::string> calls;
  };
  // The low two flag bits choose the mode: 1 absolute, 2 relative to the field's old value, 3
  // incremental, which is valid for the stop only and counts from the new start. From 100 and 500,
  // a relative start of -30 gives 70 and a relative stop of -50 gives 450. Start 1000 with
  // incremental stop 25 gives 1025, not 125. Stop arguments are checked before current ones, and a
  // refused call changes no field. Extra bits pass on the start but not on the stop.
  const Case cases[] = {
      {"nothing", nullptr, 0, 0, nullptr, 0, 0, S_OK, 100, 500, {}},
      {"null stop with flags", nullptr, 0, 0, nullptr, 1, 0, E_POINTER, 100, 500, {}},
      {"stop bits outside the mask",
       nullptr,
       0,
       0,
       &stp,
       1 | AM_SEEKING_ReturnTime,
       7,
       E_INVALIDARG,
       100,
       500,
       {}},
      {"null current with flags", nullptr, 1, 0, nullptr, 0, 0, E_POINTER, 100, 500, {}},
      {"incremental start", &cur, 3, 7, nullptr, 0, 0, E_INVALIDARG, 100, 500, {}},
      {"current flags without positioning",
       &cur,
       AM_SEEKING_SeekToKeyFrame,
       7,
       nullptr,
       0,
       0,
       E_INVALIDARG,
       100,
       500,
       {}},
      {"stop checked first", nullptr, 1, 0, &stp, 4, 0, E_INVALIDARG, 100, 500, {}},
      {"absolute start", &cur, 1, 40, nullptr, 0, 0, S_OK, 40, 500, {"start"}},
      {"relative start", &cur, 2, -30, nullptr, 0, 0, S_OK, 70, 500, {"start"}},
      {"start with extra bits",
       &cur,
       1 | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_ReturnTime,
       40,
       nullptr,
       0,
       0,
       S_OK,
       40,
       500,
       {"start"}},
      {"absolute stop", nullptr, 0, 0, &stp, 1, 900, S_OK, 100, 900, {"stop"}},
      {"relative stop", nullptr, 0, 0, &stp, 2, -50, S_OK, 100, 450, {"stop"}},
      {"incremental stop from the new start",
       &cur,
       1,
       1000,
       &stp,
       3,
       25,
       S_OK,
       1000,
       1025,
       {"stop", "start"}},
      {"both absolute", &cur, 1, 10, &stp, 1, 20, S_OK, 10, 20, {"stop", "start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields, calls and the lock flag are reset for each case, so no result depends on the case
    // before it. Positions are not held to the duration of 1000: one case ends at 1025.
    seeking_->SetFields(100, 500, 1000);
    seeking_->calls.clear();
    seeking_->lockHeldInHook = false;
    cur = c.currentValue;
    stp = c.stopValue;
    EXPECT_EQ(seeking_->SetPositions(c.current, c.currentFlags, c.stop, c.stopFlags), c.expected);
    LONGLONG start = -1, stop = -1;
    seeking_->GetPositions(&start, &stop);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(stop, c.end);
    EXPECT_EQ(seeking_->calls, c.calls);
    // The hooks run after the lock is released, so an override can wait for a worker that needs
    // the same lock without a deadlock.
    EXPECT_FALSE(seeking_->lockHeldInHook);
    if (!c.calls.empty()) {
      // The hooks see the fields already stored.
      EXPECT_EQ(seeking_->startSeen, c.start);
      EXPECT_EQ(seeking_->stopSeen, c.end);
    }
    // Positions are not written back to the caller.
    EXPECT_EQ(cur, c.currentValue);
    EXPECT_EQ(stp, c.stopValue);
  }
}

TEST_F(SourceSeekingTest, SetPositionsAnswersWithTheLastHookThatRan) {
  LONGLONG cur = 10, stp = 20;
  seeking_->startAnswer = E_ABORT;
  seeking_->stopAnswer = E_UNEXPECTED;
  // The stop hook runs first and its error does not keep the start hook from running, whose answer
  // then replaces it. With the stop alone, as in the next call, its own answer comes through.
  EXPECT_EQ(seeking_->SetPositions(&cur, 1, &stp, 1), E_ABORT);
  EXPECT_EQ(seeking_->SetPositions(nullptr, 0, &stp, 1), E_UNEXPECTED);
  seeking_->startAnswer = S_FALSE;
  // The later answer wins even when it is a success code: S_FALSE replaces the stop hook's
  // E_UNEXPECTED.
  EXPECT_EQ(seeking_->SetPositions(&cur, 1, &stp, 1), S_FALSE);
  EXPECT_EQ(seeking_->SetPositions(&cur, 1, nullptr, 0), S_FALSE);
}

// A source that takes both positions as one change (ChangePositions) gets
// one call per SetPositions that moves either, told which moved, with both
// fields already stored; its answer is SetPositions'.
// The two single hooks are not called.
class OneChangeSeeking : public RecordingSeeking {
 public:
  // Copies the fields at the time of the call, so the test can check that both were stored before
  // the source was told.
  HRESULT ChangePositions(bool bStartMoved, bool bStopMoved) override {
    changes.push_back({bStartMoved, bStopMoved, m_rtStart.load(), m_rtStop.load()});
    return answer;
  }
  struct Change {
    bool start, stop;
    REFERENCE_TIME startSeen, stopSeen;
  };
  std::vector<Change> changes;
  // Differs from the S_OK of a call that moves nothing, so the test can tell the source's answer
  // from the default.
  HRESULT answer = S_FALSE;
};

TEST(SourceSeekingOneChange, BothPositionsReachTheSourceInOneCall) {
  vxtest::LeakCheck leaks;
  struct Case {
    const char* name;
    DWORD currentFlags, stopFlags;
    bool calls, start, stop;
  };
  const Case cases[] = {
      {"start and stop", AM_SEEKING_AbsolutePositioning, AM_SEEKING_AbsolutePositioning, true, true,
       true},
      {"start alone", AM_SEEKING_AbsolutePositioning, 0, true, true, false},
      {"stop alone", 0, AM_SEEKING_AbsolutePositioning, true, false, true},
      {"neither", 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case starts at 0 and kMaxReferenceTime, the values expected of a
    // position that did not move.
    auto* seeking = new OneChangeSeeking;
    seeking->NonDelegatingAddRef();
    LONGLONG cur = 10, stp = 20;
    // Both pointers are passed even when their flags are 0; the values 10 and 20 must then be
    // ignored.
    EXPECT_EQ(seeking->SetPositions(&cur, c.currentFlags, &stp, c.stopFlags),
              c.calls ? S_FALSE : S_OK);
    EXPECT_TRUE(seeking->calls.empty());
    // Stops the test on a wrong count, because the checks below index the first entry.
    ASSERT_EQ(seeking->changes.size(), c.calls ? 1u : 0u);
    if (c.calls) {
      EXPECT_EQ(seeking->changes[0].start, c.start);
      EXPECT_EQ(seeking->changes[0].stop, c.stop);
      EXPECT_EQ(seeking->changes[0].startSeen, c.start ? 10 : 0);
      EXPECT_EQ(seeking->changes[0].stopSeen, c.stop ? 20 : kMaxReferenceTime);
    }
    EXPECT_EQ(seeking->NonDelegatingRelease(), 0u);
  }
  leaks.Verify();
}

TEST_F(SourceSeekingTest, SetRateStoresThenCallsChangeRate) {
  EXPECT_EQ(seeking_->SetRate(2.5), S_OK);
  double rate = 0;
  EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.5);
  // One entry means that the rate hook ran once and neither position hook was called.
  EXPECT_EQ(seeking_->calls, std::vector<std::string>{"rate"});
  EXPECT_FALSE(seeking_->lockHeldInHook);
}

}  // namespace
