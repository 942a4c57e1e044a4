// The opening policy of the libavformat reader: which demuxers it refuses,
// where it skips libavformat's packet parsers, how long an open may take,
// and that a demuxer never opens anything but the one file. The reader
// calls OpenDemuxer for its shared demuxer and for every further one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/mf/lavf/lavf_ptr.h"

namespace vx_lavf {

// Stops libav once an open has run past its time limit. Reads after the
// open run without a limit: a local file ends.
struct Interrupt {
  std::atomic<int64_t> deadlineNs{0};  // steady clock; 0 = no limit (atomic)
};

// One opened demuxer and what it points at. What its I/O read from the file
// is added, when it closes, to the process's total (LavfBytesReadTotal) and
// to `tally` when one is given.
struct Demuxer {
  Demuxer() = default;
  Demuxer(Demuxer&& other) noexcept
      : interrupt(std::move(other.interrupt)),
        io(std::move(other.io)),
        format(std::move(other.format)),
        tally(other.tally) {}
  ~Demuxer();
  // What this one held is closed as a whole, in the order below, before it
  // takes over the other's: a member-wise move would free the interrupt
  // flag and the I/O while the old format context still points at them.
  Demuxer& operator=(Demuxer&& other) noexcept {
    if (this != &other) {
      Demuxer old(std::move(*this));
      interrupt = std::move(other.interrupt);
      io = std::move(other.io);
      format = std::move(other.format);
      tally = other.tally;
    }
    return *this;
  }

  // Bytes read from the file so far through this demuxer's I/O.
  uint64_t BytesRead() const;

  // Declared in this order so the format context closes before its I/O,
  // and both before the interrupt flag they point at.
  std::unique_ptr<Interrupt> interrupt;
  IOContextPtr io;
  FormatContextPtr format;
  std::atomic<uint64_t>* tally = nullptr;  // not owned; outlives the demuxer
};

// Bytes read from files by every demuxer of this process that has closed:
// what a benchmark compares with the file's size once its readers are gone.
uint64_t LavfBytesReadTotal();

// Opens `url` (an explicit file: URL) as one demuxer and reads its stream
// parameters. With `knownFormat`, probing is skipped (a second demuxer for
// the same file). MF_E_UNSUPPORTED_BYTESTREAM_TYPE for bytes no demuxer
// recognises and for a refused demuxer, MF_E_INVALID_FILE_FORMAT for a
// recognised but broken file.
HRESULT OpenDemuxer(const std::string& url, const AVInputFormat* knownFormat, Demuxer* out);

// Whether `path` can be a media file at all, before libavformat sees it:
// a directory (ERROR_DIRECTORY_NOT_SUPPORTED), an empty file
// (ERROR_HANDLE_EOF), a pipe or a device (MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
// a pipe would also block the open until someone writes to it) are not.
HRESULT CheckMediaFilePath(const std::string& path);

// True when one of the comma-separated demuxer `names` (as AVInputFormat
// gives them: "mov,mp4,m4a,...") is in `list`.
bool NameListContains(const char* names, const std::string_view* list, size_t count);

}  // namespace vx_lavf
