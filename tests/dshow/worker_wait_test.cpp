// A worker's wait between samples (CAMThread::WaitUnlessRequested): another
// thread's WakeWorker lets it see its condition, and a client's command ends
// it at once, so a paced worker never holds up a stop or a seek. A wait
// that failed to end would hang the test until its time limit; nothing here
// depends on how long anything takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dshow/source_stream.h"

namespace {

using namespace std::chrono_literals;

// Far longer than the test's time limit: only a command or a wake ends it.
constexpr auto kForever = std::chrono::hours(1);

// Answers one command, then waits once as the test says, then answers
// every further command with its parameter plus one until told 0.
class WaitingWorker : public CAMThread {
 public:
  std::atomic<bool> go{false};        // the wait's condition
  std::atomic<bool> waiting{false};   // the wait has begun
  std::atomic<int> result{-1};        // what the wait returned
  std::atomic<bool> onWorker{false};  // IsWorkerThread on the worker
  std::chrono::steady_clock::duration timeout = kForever;

  ~WaitingWorker() override { Close(); }

  DWORD ThreadProc() override {
    onWorker = IsWorkerThread() != FALSE;
    Reply(GetRequest());
    waiting = true;
    result = WaitUnlessRequested([this] { return go.load(); }, timeout);
    for (;;) {
      const DWORD command = GetRequest();
      Reply(command + 1);
      if (command == 0) return 0;
    }
  }
};

void WaitUntil(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

TEST(WorkerWait, ACommandEndsTheWaitAtOnceAndIsStillAnswered) {
  WaitingWorker worker;
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(5), 5u);
  WaitUntil(worker.waiting);
  // The worker waits for ever unless the command ends its wait.
  EXPECT_EQ(worker.CallWorker(7), 8u);
  EXPECT_EQ(worker.result.load(), FALSE) << "the condition never held";
  EXPECT_EQ(worker.CallWorker(0), 1u);
  EXPECT_TRUE(worker.onWorker.load());
  EXPECT_FALSE(worker.IsWorkerThread()) << "asked from the test's thread";
}

TEST(WorkerWait, AWakeLetsTheWaitSeeItsCondition) {
  WaitingWorker worker;
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(5), 5u);
  WaitUntil(worker.waiting);
  worker.go = true;
  worker.WakeWorker();
  // The worker answers only after its wait; it ended on the condition.
  EXPECT_EQ(worker.CallWorker(0), 1u);
  EXPECT_EQ(worker.result.load(), TRUE);
}

TEST(WorkerWait, TheWaitEndsAfterItsTimeoutWithoutTheCondition) {
  WaitingWorker worker;
  worker.timeout = 1ms;
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(5), 5u);
  WaitUntil(worker.waiting);
  while (worker.result.load() < 0) std::this_thread::yield();
  EXPECT_EQ(worker.result.load(), FALSE);
  EXPECT_EQ(worker.CallWorker(0), 1u);
}

// Answers each request with its parameter plus one, but only once every
// worker sharing `received` has taken its request up: called one after the
// other, the first call would never be answered.
class MeetingWorker : public CAMThread {
 public:
  MeetingWorker(std::atomic<int>* received, int workers)
      : m_received(received), m_workers(workers) {}
  ~MeetingWorker() override { Close(); }

  DWORD ThreadProc() override {
    for (int round = 1;; ++round) {
      const DWORD command = GetRequest();
      m_received->fetch_add(1);
      while (m_received->load() < round * m_workers) std::this_thread::yield();
      Reply(command + 1);
      if (command == 0) return 0;
    }
  }

 private:
  std::atomic<int>* m_received;
  const int m_workers;
};

TEST(WorkerWait, SplitCallsReachEveryWorkerBeforeAnyAnswerIsAwaited) {
  std::atomic<int> received{0};
  MeetingWorker first(&received, 2);
  MeetingWorker second(&received, 2);
  ASSERT_TRUE(first.Create());
  ASSERT_TRUE(second.Create());
  for (const DWORD command : {DWORD{5}, DWORD{0}}) {
    first.BeginCall(command);
    second.BeginCall(command);
    EXPECT_EQ(first.EndCall(), command + 1);
    EXPECT_EQ(second.EndCall(), command + 1);
  }
}

TEST(WorkerWait, ASplitCallWithoutAThreadFailsAndLetsTheLockGo) {
  std::atomic<int> received{0};
  MeetingWorker worker(&received, 1);
  worker.BeginCall(5);
  EXPECT_EQ(worker.EndCall(), static_cast<DWORD>(E_FAIL));
  // Another client is not kept out by the failed call.
  std::thread other([&] { EXPECT_EQ(worker.CallWorker(5), static_cast<DWORD>(E_FAIL)); });
  other.join();
  // A thread that has ended fails the same way.
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(0), 1u);
  worker.Close();
  worker.BeginCall(5);
  EXPECT_EQ(worker.EndCall(), static_cast<DWORD>(E_FAIL));
}

}  // namespace
