// SpinUntil, a short bounded spin on a condition before a thread blocks on
// it, and CpuRelax, the processor's hint that the caller is spinning.
//
// A thread that hands a request to another and waits for the answer pays
// twice when it sleeps: the answering thread makes a system call to wake
// it, and the kernel takes its time to run it again, together ten
// microseconds and more on our machines, while the answer itself often
// comes within a few. Watching the condition for a while first lets a quick
// answer be seen without sleeping, and the answering thread's notify then
// finds nobody asleep and costs no system call. The caller still waits
// properly afterwards (under its lock, with its predicate): SpinUntil only
// saves the sleep, it never decides anything. With one processor to run on
// the other thread cannot run while we spin, so there it only looks once.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <chrono>
#include <thread>

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// How many processors the calling thread may run on: its affinity, not
// the processors online, so a process confined to one of many (taskset, a
// container's cpuset) counts one.
inline int UsableProcessors() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    return __builtin_popcountll(static_cast<unsigned long long>(process));
  return static_cast<int>(std::thread::hardware_concurrency());
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
#endif
}

// True when another thread can run while this one spins, as first seen:
// with one usable processor the thread waited for cannot run meanwhile.
inline bool SpinningPays() {
  static const bool pays = UsableProcessors() > 1;
  return pays;
}

// Calls ready() until it returns true or `budget` has passed, and returns
// its last answer. ready() must be cheap and take no lock (an atomic load).
// Each round looks a few times with a pause between and then yields the
// processor: with more busy threads than processors (two processors, a
// seeking thread and two workers), a spin that never yields keeps the
// awaited thread, or one it needs, from running; measured, it made seeks
// slower than not spinning at all.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::nanoseconds budget) {
  if (ready()) return true;
  if (!SpinningPays()) return false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int turn = 0; turn < 8; ++turn) {
      CpuRelax();
      if (ready()) return true;
    }
    if (std::chrono::steady_clock::now() - start >= budget) return ready();
    std::this_thread::yield();
  }
}
