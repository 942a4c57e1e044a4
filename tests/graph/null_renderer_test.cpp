// NullRenderer in a graph: what it counts and checks, its trace observer,
// and real-time presentation against the graph clock.
#include "graph/null_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "graph/reference_clock.h"
#include "tests/graph/graph_fixture.h"

namespace vxgraphtest {
namespace {

class NullRendererTest : public GraphTest {
 protected:
  NullRenderer* AddRenderer(TestSourcePin* pin, IBaseFilter** ppFilter = nullptr) {
    ComPtr<IBaseFilter> filter;
    NullRenderer* renderer = nullptr;
    EXPECT_EQ(CreateNullRenderer(&filter, &renderer), S_OK);
    EXPECT_EQ(graph->AddFilter(filter.get(), u"Null"), S_OK);
    m_renderers.push_back(filter);
    EXPECT_EQ(graph->ConnectDirect(pin->AsPin(), renderer->InputPin(), nullptr), S_OK);
    if (ppFilter) *ppFilter = filter.get();  // held by the fixture
    return renderer;
  }
  void TearDown() override {
    graph = nullptr;
    m_renderers.clear();
    GraphTest::TearDown();
  }

 private:
  std::vector<ComPtr<IBaseFilter>> m_renderers;
};

struct TraceObserver final : NullRendererObserver {
  void OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { Add("segment"); }
  void OnSample(IMediaSample*, bool typeChanged) override {
    Add(typeChanged ? "sample+type" : "sample");
  }
  void OnBeginFlush() override { Add("begin-flush"); }
  void OnEndFlush() override { Add("end-flush"); }
  void OnEndOfStream() override { Add("end"); }
  void Add(const char* what) {
    std::lock_guard<std::mutex> lock(mutex);
    trace.push_back(what);
  }
  std::vector<std::string> Trace() {
    std::lock_guard<std::mutex> lock(mutex);
    return trace;
  }
  std::mutex mutex;
  std::vector<std::string> trace;
};

TEST_F(NullRendererTest, CountsAndChecksEverySample) {
  std::vector<FillAnswer> script;
  FillAnswer a = SampleAnswer(0, 10, {1, 2, 3});
  a.syncPoint = true;
  script.push_back(a);
  FillAnswer b = SampleAnswer(20, 30, {4, 5});
  b.discontinuity = true;
  b.type = VideoType(kSubtypeA);
  script.push_back(b);
  FillAnswer c = SampleAnswer(15, 25, {6});  // earlier than the one before it
  c.preroll = true;
  script.push_back(c);
  FillAnswer d = SampleAnswer(0, 0, {7, 8});
  d.hasTime = false;
  script.push_back(d);

  TestSourceFilter* source = AddSource({VideoPin(script)});
  NullRenderer* renderer = AddRenderer(source->Pin(0));
  TraceObserver observer;
  renderer->SetObserver(&observer);
  ASSERT_EQ(graph->Run(), S_OK);
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);

  const NullRendererStats stats = renderer->Stats();
  EXPECT_EQ(stats.samples, 4u);
  EXPECT_EQ(stats.bytes, 8u);
  EXPECT_EQ(stats.syncPoints, 1u);
  EXPECT_EQ(stats.discontinuities, 1u);
  EXPECT_EQ(stats.prerolls, 1u);
  EXPECT_EQ(stats.typeChanges, 1u);
  EXPECT_EQ(stats.segments, 1u);
  EXPECT_EQ(stats.segmentSamples, 4u);
  EXPECT_EQ(stats.outOfOrder, 1u);
  EXPECT_TRUE(stats.endOfStream);
  EXPECT_TRUE(stats.hasFirstStart);
  EXPECT_EQ(stats.firstStart, 0);
  EXPECT_TRUE(stats.hasLastStart);
  EXPECT_EQ(stats.lastStart, 15);  // the untimed sample leaves it alone
  const BYTE all[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(stats.checksum, NullRendererChecksum(0, all, sizeof all));
  EXPECT_NE(stats.checksum, 0u);
  EXPECT_EQ(observer.Trace(), (std::vector<std::string>{"segment", "sample", "sample+type",
                                                        "sample", "sample", "end"}));
  ASSERT_EQ(graph->Stop(), S_OK);
  renderer->SetObserver(nullptr);
}

// With the graph clock and real time on, a sample waits for its start time:
// three samples 100 ms apart cannot all arrive in less than 200 ms.

// With the checksum off the bytes are counted, not read.
TEST_F(NullRendererTest, ChecksumOffStillCountsTheBytes) {
  TestSourceFilter* source =
      AddSource({VideoPin({SampleAnswer(0, 10, {1, 2, 3}), SampleAnswer(10, 20, {4, 5})})});
  NullRenderer* renderer = AddRenderer(source->Pin(0));
  renderer->SetChecksum(false);
  ASSERT_EQ(graph->Run(), S_OK);
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  const NullRendererStats stats = renderer->Stats();
  EXPECT_EQ(stats.samples, 2u);
  EXPECT_EQ(stats.bytes, 5u);
  EXPECT_EQ(stats.checksum, 0u);
  ASSERT_EQ(graph->Stop(), S_OK);
}
TEST_F(NullRendererTest, RealtimePresentsByTheGraphClock) {
  constexpr REFERENCE_TIME kMs = 10000;
  std::vector<FillAnswer> script = {SampleAnswer(0, 100 * kMs, {1}),
                                    SampleAnswer(100 * kMs, 200 * kMs, {2}),
                                    SampleAnswer(200 * kMs, 300 * kMs, {3})};
  TestSourceFilter* source = AddSource({VideoPin(script)});
  NullRenderer* renderer = AddRenderer(source->Pin(0));
  renderer->SetRealtime(true);
  ASSERT_EQ(graph->UseRealtimeClock(true), S_OK);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(graph->Run(), S_OK);
  EXPECT_EQ(graph->UseRealtimeClock(false), VFW_E_NOT_STOPPED);
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(200));
  EXPECT_EQ(renderer->Stats().samples, 3u);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// A reference clock that stands where the test puts it, on the time base of
// the graph's own clock (the monotonic clock in 100 ns).
class SetClock final : public IReferenceClock {
 public:
  static ComPtr<SetClock> Create() {
    ComPtr<SetClock> clock;
    clock.attach(new SetClock());
    clock->AddRef();
    return clock;
  }
  void Set(REFERENCE_TIME now) { m_now.store(now); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IReferenceClock)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    *pTime = m_now.load();
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  SetClock() = default;
  ~SetClock() = default;
  std::atomic<ULONG> m_refs{0};
  std::atomic<REFERENCE_TIME> m_now{0};
};

REFERENCE_TIME GraphClockNow() {
  REFERENCE_TIME now = 0;
  CreateRealtimeClock()->GetTime(&now);
  return now;
}

// A segment at rate 2 presents the sample at stream time t at t / 2: with
// the clock 15 s into the run, the sample at 20 s has been presented and
// the one at 40 s waits; at 25 s it follows.
TEST_F(NullRendererTest, RealtimePresentsAtTheSegmentsRate) {
  TestPinConfig config = VideoPin({SampleAnswer(20 * kSecond, 20 * kSecond + 1, {1}),
                                   SampleAnswer(40 * kSecond, 40 * kSecond + 1, {2})});
  config.seekable = true;
  TestSourceFilter* source = AddSource({config});
  IBaseFilter* rendererFilter = nullptr;
  NullRenderer* renderer = AddRenderer(source->Pin(0), &rendererFilter);
  renderer->SetRealtime(true);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(source->Pin(0)->AsPin()->QueryInterface(IID_IMediaSeeking, seeking.put_void()), S_OK);
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  ASSERT_EQ(graph->UseRealtimeClock(true), S_OK);
  ComPtr<SetClock> clock = SetClock::Create();
  const REFERENCE_TIME before = GraphClockNow();
  clock->Set(before);
  ASSERT_EQ(rendererFilter->SetSyncSource(clock.get()), S_OK);

  ASSERT_EQ(graph->Run(), S_OK);
  // The run began between `before` and now; the margins below are far
  // wider than that.
  const REFERENCE_TIME begun = GraphClockNow();
  ASSERT_LT(begun - before, 5 * kSecond);
  clock->Set(begun + 15 * kSecond);
  ASSERT_TRUE(WaitUntil([&] { return renderer->Stats().samples == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return source->Pin(0)->FillCalls() >= 2; }));
  EXPECT_EQ(renderer->Stats().samples, 1u);
  clock->Set(begun + 25 * kSecond);
  LONG code = -1;
  ASSERT_EQ(graph->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(renderer->Stats().samples, 2u);
  ASSERT_EQ(graph->Stop(), S_OK);
}

// A sample due in an hour does not hold up Stop: the wait is cut short and
// the sample is not presented.
TEST_F(NullRendererTest, StopCutsARealtimeWaitShort) {
  constexpr REFERENCE_TIME kHour = 3600 * kSecond;
  TestSourceFilter* source = AddSource({VideoPin({SampleAnswer(kHour, kHour + kSecond, {1})})});
  NullRenderer* renderer = AddRenderer(source->Pin(0));
  renderer->SetRealtime(true);
  ASSERT_EQ(graph->UseRealtimeClock(true), S_OK);
  ASSERT_EQ(graph->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return source->Pin(0)->FillCalls() >= 1; }));
  EXPECT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(renderer->Stats().samples, 0u);
  EXPECT_FALSE(source->Pin(0)->WorkerExists());
}

}  // namespace
}  // namespace vxgraphtest
