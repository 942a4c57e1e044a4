// Media files for the tests that read real files (the libavformat reader's
// and the end-to-end ones), generated once per test program with the ffmpeg
// command into a temporary directory, and the references they are checked
// against: ffprobe's packet list and an independent libavformat read of the
// packet bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mfreadwrite.h"

namespace vx_media_test {

// The temporary directory of this test program (created on first use,
// removed at exit).
const std::string& FixtureDir();
// Where the media made once per build tree are kept: <build>/test-media, or
// the directory VX_TEST_MEDIA names. Each file there is named for a hash of
// what made it, so build trees can share one: scripts/test points every
// Linux tree at the normal tree's, and each clip is made once per run.
const std::string& TestMediaDir();
// Runs a shell command; true when it exits with status 0.
bool Run(const std::string& command);
// Runs a shell command and returns what it wrote to its standard output.
std::string Capture(const std::string& command);
// `name` in FixtureDir(), made with `ffmpegArgs` (inputs and options
// between "ffmpeg -y" and the output path) unless it exists; returns its path.
// The file is this program's copy of one made once per build tree
// (CachedFixture), so a test may change it.
std::string Fixture(const std::string& name, const std::string& ffmpegArgs);

// FNV-1a: stable across runs and builds, unlike std::hash.
uint64_t Fnv1a(const std::string& text);

// What `ffprobe OPTIONS 'path'` prints. Kept in TestMediaDir()/probe/ under
// a hash of the options and of the file's bytes, so ffprobe reads each file
// once per tree instead of once per test program that asks (the same bytes
// give the same answer, whatever the file is called). Nothing is kept when
// ffprobe printed nothing.
std::string ProbeOutput(const std::string& options, const std::string& path);

std::u16string Wide(const std::string& text);

// Opens `path` with the libavformat reader.
HRESULT OpenReader(const std::string& path, ComPtr<IMFSourceReader>* reader);

// One packet as ffprobe lists it, with its bytes' CRC from a separate read.
struct ProbePacket {
  int stream = -1;
  bool hasTime = false;
  double time = 0;  // seconds from the presentation start (pts, else dts)
  bool hasDuration = false;
  double duration = 0;
  int size = 0;
  bool key = false;
  uint32_t crc = 0;
};
struct ProbeResult {
  double startTime = 0;
  bool hasDuration = false;
  double duration = 0;
  std::vector<ProbePacket> packets;  // every stream, file order
  std::vector<ProbePacket> ForStream(int stream) const;
};
// ffprobe's view of `path`, with the CRCs filled in by a plain libavformat
// read of all streams.
ProbeResult Probe(const std::string& path);

uint32_t Crc(const uint8_t* data, size_t size);

// Resident memory of this process, in bytes.
int64_t ResidentBytes();

}  // namespace vx_media_test
