// The media every tool test plays, made once per test program with ffmpeg
// into a temporary directory: short clips with video and audio in MP4 and
// Matroska, a longer one for interrupting, DV in AVI, and files that are not
// media at all. Also the helpers that read vxplay's trace and ffprobe's
// packets into records a test can compare.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/media_fixtures.h"
#include "tests/tools/tool_process.h"

namespace tool_test {

using json = nlohmann::json;

struct Media {
  TempDir dir;
  bool ok = false;
  std::string error;
  bool h264 = false;  // H.264 + AAC; else MPEG-4 part 2 + MP3
  std::string avMp4;
  std::string avMkv;
  std::string textFile;
  std::string emptyFile;
  std::string truncatedMp4;
  std::string registry;
};

inline std::vector<std::string> ClipArgs(bool h264, int seconds, const std::string& size) {
  const std::string d = std::to_string(seconds);
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=" + size + ":rate=25",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=" + d + ":sample_rate=44100"};
  if (h264) {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g",
                             "12", "-c:a", "aac", "-b:a", "96k"});
  } else {
    args.insert(args.end(),
                {"-c:v", "mpeg4", "-q:v", "5", "-g", "12", "-c:a", "libmp3lame", "-b:a", "96k"});
  }
  args.push_back("-shortest");
  return args;
}

// The clips are made once per build tree, in test-media/tools/ beside the
// test programs (TestMediaDir()), and shared by every test process (CTest
// runs each test in its own): one directory per set of ffmpeg arguments, so
// a changed recipe makes a new clip. A clip is written under a name of this
// process and then linked to its own name, which never replaces a clip
// another process made first: a test that has opened a clip keeps reading
// the same bytes. Empty when ffmpeg failed.
inline std::string CachedClip(const std::string& name, const std::vector<std::string>& args,
                              const fs::path& scratch) {
  uint64_t key = 0xcbf29ce484222325ull;  // FNV-1a over the arguments
  for (const std::string& arg : args) {
    for (const unsigned char c : arg + '\n') key = (key ^ c) * 0x100000001b3ull;
  }
  char folder[17];
  std::snprintf(folder, sizeof folder, "%016llx", static_cast<unsigned long long>(key));
  const fs::path dir = fs::path(vx_media_test::TestMediaDir()) / "tools" / folder;
  const fs::path clip = dir / name;
  std::error_code ec;
  if (fs::exists(clip, ec)) return clip.string();
  fs::create_directories(dir, ec);
  const fs::path part = dir / ("part-" + std::to_string(getpid()) + "-" + name);
  const bool made = Ffmpeg(args, part.string(), scratch) &&
                    (link(part.c_str(), clip.c_str()) == 0 || errno == EEXIST);
  fs::remove(part, ec);
  return made ? clip.string() : std::string();
}

inline std::vector<std::string> DvArgs() {
  return {"-f",   "lavfi",     "-i",       "testsrc=duration=1:size=720x576:rate=25",
          "-f",   "lavfi",     "-i",       "sine=frequency=440:duration=1:sample_rate=48000",
          "-c:v", "dvvideo",   "-pix_fmt", "yuv420p",
          "-c:a", "pcm_s16le", "-shortest"};
}

inline void MakeTestMedia(Media& m) {
  const fs::path& dir = m.dir.Path();
  m.registry = m.dir.File("registry.db");
  m.h264 = HasEncoder("libx264", dir);
  m.avMp4 = CachedClip("av.mp4", ClipArgs(m.h264, 2, "320x240"), dir);
  m.avMkv = CachedClip("av.mkv", ClipArgs(m.h264, 2, "320x240"), dir);
  if (dir.empty() || m.avMp4.empty() || m.avMkv.empty()) {
    m.error = "ffmpeg could not make the test media in " +
              (fs::path(vx_media_test::TestMediaDir()) / "tools").string();
    return;
  }
  m.textFile = m.dir.File("notes.mp4");
  std::ofstream(m.textFile) << "these are notes, not a movie\n";
  m.emptyFile = m.dir.File("empty.mkv");
  std::ofstream(m.emptyFile).flush();
  m.truncatedMp4 = m.dir.File("truncated.mp4");
  const std::string whole = ReadFile(m.avMp4);
  std::ofstream(m.truncatedMp4, std::ios::binary) << whole.substr(0, 600);
  m.ok = true;
}

inline const Media& TestMedia() {
  static Media media;  // destroyed at exit, which removes this process's directory
  static const bool made = (MakeTestMedia(media), true);
  (void)made;
  return media;
}

// The clips only some tests need are made when a test first asks.
inline const std::string& LongMp4() {
  static const std::string path = [] {
    const Media& m = TestMedia();
    return CachedClip("long.mp4", ClipArgs(m.h264, 30, "160x120"), m.dir.Path());
  }();
  return path;
}

inline const std::string& DvAvi() {
  static const std::string path = CachedClip("dv.avi", DvArgs(), TestMedia().dir.Path());
  return path;
}

#define REQUIRE_MEDIA()                         \
  do {                                          \
    if (!::tool_test::TestMedia().ok) {         \
      FAIL() << ::tool_test::TestMedia().error; \
    }                                           \
  } while (0)

// A built tool run with the test registry, never the user's.
inline ProcessResult RunTool(const std::string& tool, const std::vector<std::string>& args,
                             ProcessOptions options = {}) {
  std::vector<std::string> argv = {ToolPath(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  options.env.push_back("VX_REGISTRY=" + TestMedia().registry);
  return RunProcess(argv, TestMedia().dir.Path(), options);
}

// Where a failed run is explained: the command's own words.
inline std::string Explain(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") +
         "\n--- stdout:\n" + r.out.substr(0, 4000) + "\n--- stderr:\n" + r.err.substr(0, 4000);
}

inline bool IsLowerHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// True when a line of `text` reads "<subject>: [what was done: ]0x80070002
// ERROR_FILE_NOT_FOUND: the file does not exist": the tools' message form.
inline bool HasHResultMessage(const std::string& text, const std::string& subject) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(subject + ": ", 0) != 0) continue;
    for (size_t at = line.find("0x", subject.size()); at != std::string::npos;
         at = line.find("0x", at + 1)) {
      if (line.compare(at - 1, 1, " ") != 0 || at + 11 > line.size()) continue;
      if (!IsLowerHex(line.substr(at + 2, 8), 8) || line[at + 10] != ' ') continue;
      size_t end = at + 11;
      while (end < line.size() &&
             (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
        ++end;
      if (end > at + 11 && line.compare(end, 2, ": ") == 0 && line.size() > end + 2) return true;
    }
  }
  return false;
}

// One trace line.
struct TraceEvent {
  std::string pin;  // empty for graph events
  std::string event;
  json line;
};

inline std::vector<TraceEvent> ParseTrace(const std::string& text) {
  std::vector<TraceEvent> events;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    TraceEvent e;
    e.line = json::parse(line);  // throws on a malformed line, failing the test
    e.pin = e.line.value("pin", "");
    e.event = e.line.at("event").get<std::string>();
    events.push_back(std::move(e));
  }
  return events;
}

inline std::vector<TraceEvent> PinEvents(const std::vector<TraceEvent>& all,
                                         const std::string& pin) {
  std::vector<TraceEvent> events;
  for (const TraceEvent& e : all)
    if (e.pin == pin) events.push_back(e);
  return events;
}

// One packet as ffprobe reports it, in file order.
struct Packet {
  std::string codecType;  // "video", "audio"
  int64_t ptsMicros = 0;  // from pts_time, relative to the format's start
  bool hasPts = false;
  int64_t size = 0;
  int64_t pos = -1;  // where in the file; -1: not said
  bool key = false;
  bool discard = false;  // encoder priming: decoded, never presented
  std::string crc32;     // eight lower-case hex digits
};

struct ProbeReference {
  double startTime = 0;
  double duration = 0;
  std::vector<Packet> packets;
  json streams;
};

inline ProbeReference FfprobePackets(const std::string& file) {
  ProbeReference ref;
  const ProcessResult r =
      RunProcess({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_packets",
                  "-show_data_hash", "crc32", "-of", "json", file},
                 TestMedia().dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json doc = json::parse(r.out);
  ref.startTime = std::stod(doc["format"].value("start_time", "0"));
  ref.duration = std::stod(doc["format"].value("duration", "0"));
  ref.streams = doc["streams"];
  for (const json& p : doc["packets"]) {
    Packet packet;
    packet.codecType = p.value("codec_type", "");
    if (p.contains("pts_time")) {
      packet.hasPts = true;
      packet.ptsMicros = static_cast<int64_t>(
          std::llround((std::stod(p["pts_time"].get<std::string>()) - ref.startTime) * 1e6));
    }
    packet.size = std::stoll(p["size"].get<std::string>());
    if (p.contains("pos")) packet.pos = std::stoll(p["pos"].get<std::string>());
    packet.key = p.value("flags", "").find('K') != std::string::npos;
    packet.discard = p.value("flags", "").find('D') != std::string::npos;
    std::string hash = p.value("data_hash", "");
    if (hash.rfind("CRC32:", 0) == 0) hash = hash.substr(6);
    packet.crc32 = hash;
    ref.packets.push_back(std::move(packet));
  }
  return ref;
}

}  // namespace tool_test
