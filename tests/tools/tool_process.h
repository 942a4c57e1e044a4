// Running the built tools as a user would: a child process with its own
// stdout and stderr, an exit code, and a time limit so a hung tool fails the
// test instead of stalling the suite. Also the temporary directory and the
// ffmpeg / ffprobe calls the tests use to make and measure their media.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tool_test {

namespace fs = std::filesystem;

// One literal for the directory (VX_BINARY_DIR "/bin/"): gcc 12 reports a
// false -Warray-bounds in the inlined std::string code of
// std::string(VX_BINARY_DIR) + "/bin/" + name once the precompiled header
// is in use.
inline std::string ToolPath(const std::string& name) { return VX_BINARY_DIR "/bin/" + name; }

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vx-tools-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  const fs::path& Path() const { return m_path; }
  std::string File(const std::string& name) const { return (m_path / name).string(); }

 private:
  fs::path m_path;
};

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when killed by one; -1 when it timed out
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> env;  // NAME=value added to the environment
  std::chrono::seconds timeout{120};
  std::string stdinPath = "/dev/null";
};

// A started child; Wait collects it. Started separately so that a test can
// signal the child while it runs.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
               const fs::path& outputDir)
      : m_outPath(outputDir / ("out-" + std::to_string(++Counter()))),
        m_errPath(outputDir / ("err-" + std::to_string(Counter()))),
        m_timeout(options.timeout) {
    m_pid = fork();
    if (m_pid == 0) {
      const int in = open(options.stdinPath.c_str(), O_RDONLY);
      const int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) _exit(125);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    m_started = std::chrono::steady_clock::now();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  pid_t Pid() const { return m_pid; }
  std::string OutSoFar() const { return ReadFile(m_outPath); }
  std::string ErrSoFar() const { return ReadFile(m_errPath); }

  ProcessResult Wait() {
    ProcessResult result;
    if (m_pid < 0) return result;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) break;
      if (std::chrono::steady_clock::now() - m_started > m_timeout) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_reaped = true;
    if (!result.timedOut) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadFile(m_outPath);
    result.err = ReadFile(m_errPath);
    return result;
  }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  pid_t m_pid = -1;
  bool m_reaped = false;
  fs::path m_outPath;
  fs::path m_errPath;
  std::chrono::seconds m_timeout;
  std::chrono::steady_clock::time_point m_started;
};

inline ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& outputDir,
                                const ProcessOptions& options = {}) {
  ChildProcess child(argv, options, outputDir);
  return child.Wait();
}

// True when this ffmpeg can encode with `encoder` (e.g. "libx264").
inline bool HasEncoder(const std::string& encoder, const fs::path& outputDir) {
  const ProcessResult r = RunProcess({"ffmpeg", "-hide_banner", "-encoders"}, outputDir);
  return r.exitCode == 0 && r.out.find(" " + encoder + " ") != std::string::npos;
}

// Runs ffmpeg with `args` after the usual quiet, overwrite flags; true when
// it made `output`.
inline bool Ffmpeg(const std::vector<std::string>& args, const std::string& output,
                   const fs::path& outputDir) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(output);
  const ProcessResult r = RunProcess(argv, outputDir);
  return r.exitCode == 0 && fs::exists(output);
}

}  // namespace tool_test
