// Fixture generation and references for the tests that read real files.
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/mf/lavf/lavf_source_reader.h"
#include "tests/support/media_corpus.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/md5.h>
}

namespace vx_media_test {
namespace {

// Makes small media files with the ffmpeg command and works out what a reader should deliver for
// them. Fixture runs ffmpeg through Run and keeps the result in the temporary directory; Probe
// takes times, sizes and key flags from ffprobe through Capture, then reads the file again with
// libavformat to add CRCs, pairing both packet lists by position. Function-level statics hold the
// directory, the fixture arguments and the probe results, so tests in one process share them.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array. On failure path stays empty and the destructor does nothing.
    char pattern[] = "/tmp/vx_media_tests.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) path = made;
  }
  ~TempDir() {
    if (!path.empty()) {
      std::error_code ec;
      // Restore permissions some tests take away, so the tree can go.
      for (auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
      std::filesystem::remove_all(path, ec);
    }
  }
};

// Splits at each comma without quoting rules. "a,,b" gives three fields with an empty middle one,
// but "a,b," gives only two, because getline reports no empty field at the end.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream ss(line);
  std::string field;
  while (std::getline(ss, field, ',')) fields.push_back(field);
  return fields;
}

// The whole file at once (not a character at a time); false when it cannot
// be read.
bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  bytes->assign(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  return static_cast<bool>(in.read(bytes->data(), static_cast<std::streamsize>(bytes->size())));
}

// Leaves *value untouched when it returns false, so callers keep their default.
bool ParseTime(const std::string& text, double* value) {
  if (text.empty() || text == "N/A") return false;
  *value = std::stod(text);
  return true;
}

}  // namespace

// Declared here because Probe, its caller, is defined first.
ProbeResult ProbeUncached(const std::string& path);

// The command's exit status is dropped: a command that cannot start or prints nothing gives an
// empty string.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

const std::string& FixtureDir() {
  static TempDir dir;
  return dir.path;
}

const std::string& TestMediaDir() {
  static const std::string dir = [] {
    const char* named = std::getenv("VX_TEST_MEDIA");
    return named && named[0] ? std::string(named) : std::string(VX_BINARY_DIR) + "/test-media";
  }();
  return dir;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Fixture(const std::string& name, const std::string& ffmpegArgs) {
  const std::string path = FixtureDir() + "/" + name;
  // One name, one file: a second test that asked for the same name with
  // other arguments would get the first one's file, and which test made it
  // would depend on the order they ran in.
  static std::mutex madeLock;
  static std::map<std::string, std::string> made;
  {
    std::lock_guard<std::mutex> lock(madeLock);
    const auto [it, added] = made.emplace(name, ffmpegArgs);
    EXPECT_TRUE(added || it->second == ffmpegArgs)
        << "the fixture " << name << " is made with other arguments elsewhere: " << it->second;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return path;
  // Made from another file of this program: named for this program's
  // directory, it could never be found again, so it is made here.
  if (ffmpegArgs.find(FixtureDir()) != std::string::npos) {
    const std::string command = "ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + path + "'";
    EXPECT_TRUE(Run(command)) << command;
    return path;
  }
  const std::string kept = CachedFixture(name, ffmpegArgs);
  std::error_code ec;
  std::filesystem::copy_file(kept, path, ec);
  EXPECT_FALSE(ec) << "cannot copy " << kept << " to " << path << ": " << ec.message();
  return path;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string ProbeOutput(const std::string& options, const std::string& path) {
  const std::string command = "ffprobe " + options + " '" + path + "'";
  // Hashed by libavutil, not byte by byte here: the tests' own code is not
  // optimised in the sanitizer builds, and some files are 70 MB.
  std::string bytes;
  if (!ReadWhole(path, &bytes)) return Capture(command);
  uint8_t md5[16];
  av_md5_sum(md5, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  char key[49];
  int at =
      std::snprintf(key, sizeof(key), "%016llx", static_cast<unsigned long long>(Fnv1a(options)));
  for (uint8_t b : md5) at += std::snprintf(key + at, sizeof(key) - at, "%02x", b);
  const std::string dir = TestMediaDir() + "/probe";
  const std::string kept = dir + "/" + key + ".txt";
  std::string cached;
  if (ReadWhole(kept, &cached)) return cached;
  const std::string output = Capture(command);
  if (output.empty()) return output;
  // Written under a name of this process and renamed, so test programs
  // running side by side never read half an answer; one not written whole
  // (a full disk) is not kept.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string part = kept + ".part" + std::to_string(getpid());
  std::ofstream out(part, std::ios::binary);
  out << output;
  out.close();
  if (out) {
    std::filesystem::rename(part, kept, ec);
  } else {
    std::filesystem::remove(part, ec);
  }
  return output;
}

std::u16string Wide(const std::string& text) {
  // Test names are ASCII or UTF-8 two-byte letters; enough for the tests.
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. Four-byte sequences match no branch, and
      // their bytes are dropped.
      out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) |
                                          (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
      ++i;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      out.push_back(static_cast<char16_t>(((c & 0x0F) << 12) |
                                          ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                                          (static_cast<unsigned char>(text[i + 2]) & 0x3F)));
      i += 2;
    }
  }
  return out;
}

HRESULT OpenReader(const std::string& path, ComPtr<IMFSourceReader>* reader) {
  const std::u16string name = Wide(path);
  return VxCreateLavfSourceReader(name.c_str(), nullptr, reader->put());
}

std::vector<ProbePacket> ProbeResult::ForStream(int stream) const {
  std::vector<ProbePacket> out;
  for (const auto& p : packets) {
    if (p.stream == stream) out.push_back(p);
  }
  return out;
}

// Starts at 0 with no final inversion, so the values differ from zlib's crc32; compare only with
// results of this function.
uint32_t Crc(const uint8_t* data, size_t size) {
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, data, size);
}

ProbeResult Probe(const std::string& path) {
  // Fixtures do not change once made: each is probed once per program.
  static std::map<std::string, ProbeResult> cache;
  auto found = cache.find(path);
  if (found != cache.end()) return found->second;
  ProbeResult result = ProbeUncached(path);
  cache.emplace(path, result);
  return result;
}

ProbeResult ProbeUncached(const std::string& path) {
  ProbeResult result;
  const std::string format =
      ProbeOutput("-v error -show_entries format=start_time,duration -of csv=p=0", path);
  const auto formatFields = SplitCsv(format.substr(0, format.find('\n')));
  if (formatFields.size() >= 2) {
    ParseTime(formatFields[0], &result.startTime);
    result.hasDuration = ParseTime(formatFields[1], &result.duration);
  }
  const std::string packets = ProbeOutput(
      "-v error -show_packets -show_entries "
      "packet=stream_index,pts_time,dts_time,duration_time,size,flags -of csv=p=0",
      path);
  std::stringstream lines(packets);
  std::string line;
  while (std::getline(lines, line)) {
    const auto f = SplitCsv(line);
    if (f.size() < 6) continue;
    ProbePacket p;
    p.stream = std::stoi(f[0]);
    double pts = 0;
    double dts = 0;
    if (ParseTime(f[1], &pts)) {
      p.hasTime = true;
      p.time = pts - result.startTime;
    } else if (ParseTime(f[2], &dts)) {
      p.hasTime = true;
      p.time = dts - result.startTime;
    }
    p.hasDuration = ParseTime(f[3], &p.duration) && p.duration > 0;
    p.size = std::stoi(f[4]);
    p.key = !f[5].empty() && f[5][0] == 'K';
    result.packets.push_back(p);
  }

  // The bytes, from one plain demuxer over all streams.
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return result;
  avformat_find_stream_info(ctx, nullptr);
  AVPacket* pkt = av_packet_alloc();
  size_t next = 0;
  while (av_read_frame(ctx, pkt) >= 0) {
    if (next < result.packets.size() && result.packets[next].stream == pkt->stream_index &&
        result.packets[next].size == pkt->size) {
      result.packets[next].crc = Crc(pkt->data, static_cast<size_t>(pkt->size));
    }
    ++next;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  EXPECT_EQ(next, result.packets.size()) << "ffprobe and libavformat disagree on " << path;
  return result;
}

int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this figure in kB: a line with 1234 returns 1263616. Without such a line
    // the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace vx_media_test
