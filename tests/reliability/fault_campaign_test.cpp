// Fault campaigns on the real filter: a seek storm on a real file through the
// libavformat reader (both pins, fixed seed, a deadlock watchdog), teardown
// in every state a player may leave the graph in, and registrations killed at
// random moments. Each campaign is scaled by an environment variable so that
// CI runs a short version and the published figures come from long runs:
//   VX_STORM_OPS        seek-storm operations (default 600)
//   VX_REGISTRY_KILLS   killed registrations (default 20)
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/dshow/unknown_base.h"
#include "tests/reliability/reliability_media.h"
#include "tests/support/file_playback.h"
#include "tests/support/leak_check.h"
#include "tests/support/watchdog.h"

namespace {

using namespace std::chrono_literals;
constexpr REFERENCE_TIME kSecond = 10'000'000;

size_t Scale(const char* variable, size_t fallback) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return fallback;
  return static_cast<size_t>(std::strtoull(text, nullptr, 10));
}

// Ten seconds of H.264 and AAC with a key frame every second, so seeks land
// on many different key frames.
std::string StormClip() {
  return vxrel::Generated("storm.mp4",
                          "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                          "sine=sample_rate=44100 -t 10 -c:v libx264 -g 25 -pix_fmt yuv420p "
                          "-c:a aac");
}

TEST(FaultCampaign, SeekStormOnARealFileKeepsBothPinsPlaying) {
  const size_t operations = Scale("VX_STORM_OPS", 600);
  const unsigned seed = 20240613;
  std::printf("storm: %zu operations, seed %u\n", operations, seed);
  const vxtest::LeakCheck leaks;
  {
    vxtest::FilePlayback playback;
    ASSERT_EQ(playback.Load(vxtest::WidePath(StormClip())), S_OK);
    ASSERT_EQ(playback.ConnectAll(), S_OK);
    ASSERT_EQ(playback.Connected(), 2);
    LONGLONG duration = 0;
    ASSERT_EQ(playback.graph->GetDuration(&duration), S_OK);
    ASSERT_EQ(playback.graph->Run(), S_OK);

    vxtest::Watchdog dog(20s);
    std::atomic<size_t> next{0};
    auto actor = [&](size_t id) {
      std::mt19937 rng(seed + static_cast<unsigned>(id));
      ComPtr<IMediaSeeking> pins[2] = {playback.Seeking(0), playback.Seeking(1)};
      for (size_t n = next++; n < operations; n = next++) {
        const int op = static_cast<int>(rng() % 10);
        IMediaSeeking* pin = pins[rng() % 2].get();
        LONGLONG start = static_cast<LONGLONG>(rng() % static_cast<uint64_t>(duration));
        LONGLONG stop = start + static_cast<LONGLONG>(rng() % (3 * kSecond)) + kSecond / 10;
        char what[96];
        std::snprintf(what, sizeof what, "op %zu kind %d", n, op);
        auto step = dog.Enter(id, what);
        HRESULT hr = S_OK;
        if (op < 3) {
          hr = playback.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                            AM_SEEKING_AbsolutePositioning);
        } else if (op < 5) {
          hr = pin->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
        } else if (op < 6) {
          hr = pin->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                                 AM_SEEKING_AbsolutePositioning);
        } else if (op < 7) {
          hr = pin->SetRate(rng() % 2 ? 1.0 : 2.0);
        } else {
          static constexpr const char* kStates[] = {"Stop", "Pause", "Run"};
          const int state = op - 7;
          (void)kStates;
          hr = state == 0   ? playback.graph->Stop()
               : state == 1 ? playback.graph->Pause()
                            : playback.graph->Run();
        }
        EXPECT_EQ(hr, S_OK) << what;
      }
    };
    std::thread first(actor, 0), second(actor, 1);
    first.join();
    second.join();

    // Afterwards the graph still plays a segment to its end on both pins.
    {
      auto step = dog.Enter(2, "final seek and play");
      ASSERT_EQ(playback.graph->Stop(), S_OK);
      LONGLONG start = duration / 2, stop = duration / 2 + kSecond;
      ASSERT_EQ(playback.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                             AM_SEEKING_AbsolutePositioning),
                S_OK);
      const uint64_t before[2] = {playback.Stats(0).samples, playback.Stats(1).samples};
      LONG code = 0;
      ASSERT_EQ(playback.Play(30s, &code), S_OK);
      EXPECT_GT(playback.Stats(0).samples, before[0]);
      EXPECT_GT(playback.Stats(1).samples, before[1]);
      EXPECT_EQ(code, EC_COMPLETE);
      EXPECT_TRUE(playback.Stats(0).endOfStream);
      EXPECT_TRUE(playback.Stats(1).endOfStream);
      EXPECT_EQ(playback.Release(), S_OK);
    }
  }
  leaks.Verify();
}

// A player may drop its graph in any state. Each cell builds the graph on a
// real file, brings it into one state and lets go of everything, with and
// without stopping first; each must end without a hang, race or leak.
TEST(FaultCampaign, TeardownInEveryState) {
  enum class State { kStopped, kPaused, kRunning, kRightAfterSeek, kBlockedInReceive, kEnded };
  const struct {
    const char* what;
    State state;
  } cells[] = {
      {"stopped", State::kStopped},
      {"paused", State::kPaused},
      {"running", State::kRunning},
      {"flushing: right after a seek on the running graph", State::kRightAfterSeek},
      {"a real-time renderer waiting in Receive", State::kBlockedInReceive},
      {"right after end-of-stream", State::kEnded},
  };
  const std::string clip = StormClip();
  vxtest::Watchdog dog(20s);
  for (bool stopFirst : {true, false}) {
    for (const auto& cell : cells) {
      SCOPED_TRACE(testing::Message() << cell.what << (stopFirst ? ", stopped first" : ""));
      auto step = dog.Enter(0, cell.what);
      const vxtest::LeakCheck leaks;
      {
        vxtest::FilePlayback playback;
        ASSERT_EQ(playback.Load(vxtest::WidePath(clip)), S_OK);
        ASSERT_EQ(playback.ConnectAll(), S_OK);
        LONG code = 0;
        switch (cell.state) {
          case State::kStopped:
            break;
          case State::kPaused:
            ASSERT_EQ(playback.graph->Pause(), S_OK);
            break;
          case State::kRunning:
            ASSERT_EQ(playback.graph->Run(), S_OK);
            break;
          case State::kRightAfterSeek: {
            ASSERT_EQ(playback.graph->Run(), S_OK);
            LONGLONG start = 3 * kSecond;
            ASSERT_EQ(playback.graph->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning),
                      S_OK);
            break;
          }
          case State::kBlockedInReceive:
            for (auto& out : playback.outputs) {
              if (out.sink) out.sink->SetRealtime(true);
            }
            ASSERT_EQ(playback.graph->UseRealtimeClock(true), S_OK);
            ASSERT_EQ(playback.graph->Run(), S_OK);
            break;
          case State::kEnded:
            ASSERT_EQ(playback.Play(30s, &code), S_OK);
            EXPECT_EQ(code, EC_COMPLETE);
            break;
        }
        if (stopFirst) {
          EXPECT_EQ(playback.Release(), S_OK);
        } else {
          // Let go without stopping: references are dropped in the order a
          // careless player drops them, the graph first.
          playback.graph.reset();
          for (auto& out : playback.outputs) {
            out.pin.reset();
            out.sink = nullptr;
            out.sinkFilter.reset();
          }
          playback.filter = nullptr;
          playback.source.reset();
        }
      }
      leaks.Verify();
    }
  }
}

// Keys of a registry export and the value names under each.
std::map<std::string, std::set<std::string>> ExportedKeys(const std::string& text) {
  std::map<std::string, std::set<std::string>> keys;
  std::istringstream in(text);
  std::string line, key;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      keys[key];
    } else if (!key.empty() && line.rfind("@=", 0) == 0) {
      keys[key].insert("@");
    } else if (!key.empty() && line.size() > 1 && line.front() == '"') {
      keys[key].insert(line.substr(1, line.find('"', 1) - 1));
    }
  }
  return keys;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) out = "(failed) " + out;
  return out;
}

TEST(FaultCampaign, KilledRegistrationsLeaveAnIntactStoreThatRegisteringAgainMakesWhole) {
  const size_t kills = Scale("VX_REGISTRY_KILLS", 20);
  const std::string store = vx_media_test::FixtureDir() + "/killed_registry.db";
  const std::string vxreg = std::string(VX_VXREG) + " --registry " + store;
  const std::string classKey = "HKEY_CLASSES_ROOT\\CLSID\\{3AA3A577-B842-46DC-A554-EA2D630592FF}";
  const std::string instanceKey =
      "HKEY_CLASSES_ROOT\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
      "{3AA3A577-B842-46DC-A554-EA2D630592FF}";
  // How long a whole registration takes here, so kills land all over it.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(Output(vxreg + " register " + VX_FILTER_MODULE + " >/dev/null 2>&1").rfind("(f", 0),
            std::string::npos);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - began)
                        .count();
  std::mt19937 rng(20240614);
  size_t survived = 0;
  size_t partial = 0;  // kills that left an entry part-written
  for (size_t i = 0; i < kills; ++i) {
    SCOPED_TRACE(testing::Message() << "kill " << i);
    // Alternate between registering into an empty store and over a full one.
    if (i % 2 == 0) Output(vxreg + " unregister " + VX_FILTER_MODULE + " >/dev/null 2>&1");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(VX_VXREG, VX_VXREG, "--registry", store.c_str(), "register", VX_FILTER_MODULE,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const long delay = static_cast<long>(rng() % static_cast<uint64_t>(span * 3 / 2 + 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &integrity, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(integrity, "ok");

    const std::string text = Output(vxreg + " export 2>&1");
    ASSERT_EQ(text.rfind("(failed)", 0), std::string::npos) << text;
    // A registration is one transaction: a kill leaves every entry whole
    // or absent, never a key without its values.
    auto keys = ExportedKeys(text);
    // Looked up without inserting, so an absent key stays absent.
    auto valuesOf = [&keys](const std::string& key) -> const std::set<std::string>* {
      const auto it = keys.find(key);
      return it == keys.end() ? nullptr : &it->second;
    };
    auto is = [&](const std::string& key, const std::set<std::string>& values) {
      const std::set<std::string>* got = valuesOf(key);
      return got && *got == values;
    };
    const bool classWhole =
        is(classKey, {"@"}) && is(classKey + "\\InprocServer32", {"@", "ThreadingModel"});
    const bool classAbsent = !valuesOf(classKey) && !valuesOf(classKey + "\\InprocServer32");
    const bool instanceWhole = is(instanceKey, {"CLSID", "FilterData", "FriendlyName"});
    const bool instanceAbsent = !valuesOf(instanceKey);
    if (!(classWhole || classAbsent) || !(instanceWhole || instanceAbsent)) {
      ++partial;
      ADD_FAILURE() << "an entry part-written:\n" << text;
    }
    ASSERT_EQ(Output(vxreg + " register " + VX_FILTER_MODULE + " 2>&1").rfind("(f", 0),
              std::string::npos);
    keys = ExportedKeys(Output(vxreg + " export 2>&1"));
    EXPECT_EQ(keys[classKey], std::set<std::string>{"@"});
    EXPECT_EQ(keys[classKey + "\\InprocServer32"], (std::set<std::string>{"@", "ThreadingModel"}));
    EXPECT_EQ(keys[instanceKey], (std::set<std::string>{"CLSID", "FilterData", "FriendlyName"}));
    if (!HasFailure()) ++survived;
  }
  std::printf(
      "registry: %zu of %zu killed registrations left an intact store; %zu left an entry "
      "part-written\n",
      survived, kills, partial);
  EXPECT_EQ(survived, kills);
  EXPECT_EQ(partial, 0u);
}

}  // namespace

namespace {

// `vxreg register` behind another process's write lock waited 30 s without
// a word and then failed. It says after a second why it waits, registers as
// soon as the lock is free, and gives up after the wait (10 s; 2 s here)
// naming ERROR_BUSY.
TEST(FaultCampaign, ARegistrationBehindAHeldLockSaysWhyItWaitsAndEndsWithErrorBusy) {
  const std::string store = vx_media_test::FixtureDir() + "/locked_registry.db";
  const std::string vxreg = std::string(VX_VXREG) + " --registry " + store;
  ASSERT_EQ(Output(vxreg + " register " + VX_FILTER_MODULE + " >/dev/null 2>&1").rfind("(f", 0),
            std::string::npos);
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "lock released after 2.5 s" : "lock held throughout");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([&] {
      if (!released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    // Held throughout, the wait is the test setting's 2 s rather than the
    // documented 10 s (which the platform's own test keeps).
    const std::string wait = released ? "" : "VX_REGISTRY_LOCK_WAIT_MS=2000 ";
    const std::string text =
        Output(wait + vxreg + " register " + VX_FILTER_MODULE + " 2>&1; echo \"exit $?\"");
    release.join();
    sqlite3_close(holder);
    EXPECT_NE(text.find("vxreg: waiting for another process that is writing the registry '" +
                        store + "' (giving up after " + (released ? "10" : "2") + " s)\n"),
              std::string::npos)
        << text;
    if (released) {
      EXPECT_NE(text.find("DllRegisterServer in '"), std::string::npos) << text;
      EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("0x800700aa ERROR_BUSY: "), std::string::npos) << text;
      EXPECT_NE(text.find("exit 3"), std::string::npos) << text;
    }
  }
}

}  // namespace
