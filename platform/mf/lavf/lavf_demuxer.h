// One opened libavformat demuxer and the calls made on it: how a demuxer is
// opened (refusing what the container table refuses, skipping the parsers
// it can, within a time and memory limit, never opening anything but the
// one file), and each read and seek with the interrupt armed. The reader's
// open calls OpenDemuxer; after that only the demuxing thread uses one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/mf/lavf/lavf_ogg_chain.h"
#include "platform/mf/lavf/lavf_ptr.h"

namespace vx_lavf {

// Why libav was stopped in the middle of a call.
enum class Stop {
  kNone,
  kTimeLimit,  // the open ran past its time limit
  kReadLimit,  // the open read more than the memory setting allows
  kCommand,    // the demuxer's owner has a command waiting (a seek, a close)
  kJunk,       // one read went through kJunkLimit bytes without a packet
};

// The interrupt callback's state for one demuxer. Armed for every libav
// call on the demuxer (the open, each read, each seek) and disarmed after
// it; only the thread inside such a call touches it, apart from `command`,
// which the owner raises from any thread.
struct Interrupt {
  bool armed = false;
  int64_t callStartNs = 0;           // steady clock, when the current call began (open only)
  int64_t deadlineNs = 0;            // 0 = no time limit
  int64_t byteLimit = 0;             // bytes the call may read; 0 = no limit
  Stop byteLimitStop = Stop::kJunk;  // what passing it means
  int64_t bytesAtStart = 0;
  bool slowJunkTimed = false;       // the slow-search clock has started
  int64_t slowJunkStartNs = 0;      // when the call passed a sixteenth of the junk limit
  const AVIOContext* io = nullptr;  // whose bytes_read counts, once it exists
  // Raised by the owner when a command waits for the thread in the call: the
  // call is let run kCommandGrace more checks (an ordinary read ends by
  // itself before that), then stopped. Null: no owner. Atomic.
  const std::atomic<bool>* command = nullptr;
  int commandChecks = 0;
  // Set once the current call has gone kSearchChecks checks without
  // returning (it searches: junk, or a stream's next packet far away),
  // cleared when it returns. Null: not watched. Atomic.
  std::atomic<bool>* searching = nullptr;
  int checks = 0;
  Stop stopped = Stop::kNone;  // why the current call was stopped
};

// How many bytes one read may go through without finding a packet before it
// is taken for junk (a valid head followed by gigabytes of zeros, which some
// demuxers search byte by byte): the stream then ends with an error instead
// of holding the reader for minutes. 256 MiB is ten seconds of 200 Mbit/s
// video between two packets of the stream being read, more than any muxer
// leaves, and about two seconds of searching; a slower search ends after two
// seconds and a sixteenth of that.
inline constexpr int64_t kJunkLimit = int64_t{256} << 20;

// The file a reader opened, held open for its life: every demuxer of the
// reader reads this descriptor (each at a position of its own), so a name
// renamed over or repointed later changes nothing. Immutable but for its
// chain, found once (ChainOf); any thread.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
  mutable std::once_flag chainFound;
  mutable std::shared_ptr<const OggChain> chain;  // written once, under chainFound
};

// Opens the file `url` (a file: URL) names, for reading; the HRESULT of
// the failure otherwise.
HRESULT OpenFileOf(const std::string& url, std::shared_ptr<const OpenFile>* out);

// One demuxer's reading position in an OpenFile: its I/O context's opaque.
// A demuxer of one link of a chained Ogg sees the link's bytes alone.
struct FileCursor {
  std::shared_ptr<const OpenFile> file;
  ByteRange range;
  int64_t position = 0;  // in the file
  Interrupt* interrupt = nullptr;
};

// One opened demuxer and what it points at. What its I/O read from the file
// is added, when it closes, to the process's total (LavfBytesReadTotal) and
// to `tally` when one is given.
struct Demuxer {
  Demuxer() = default;
  Demuxer(Demuxer&& other) noexcept
      : interrupt(std::move(other.interrupt)),
        cursor(std::move(other.cursor)),
        io(std::move(other.io)),
        format(std::move(other.format)),
        tally(other.tally),
        broken(other.broken),
        junkTail(other.junkTail),
        lastPacketEnd(other.lastPacketEnd),
        chain(std::move(other.chain)),
        link(other.link),
        linkDemuxer(std::move(other.linkDemuxer)),
        linkStarted(std::move(other.linkStarted)) {}
  ~Demuxer();
  // What this one held is closed as a whole, in the order below, before it
  // takes over the other's: a member-wise move would free the interrupt
  // flag and the I/O while the old format context still points at them.
  Demuxer& operator=(Demuxer&& other) noexcept {
    if (this != &other) {
      Demuxer old(std::move(*this));
      interrupt = std::move(other.interrupt);
      cursor = std::move(other.cursor);
      io = std::move(other.io);
      format = std::move(other.format);
      tally = other.tally;
      broken = other.broken;
      junkTail = other.junkTail;
      lastPacketEnd = other.lastPacketEnd;
      chain = std::move(other.chain);
      link = other.link;
      linkDemuxer = std::move(other.linkDemuxer);
      linkStarted = std::move(other.linkStarted);
    }
    return *this;
  }

  // Bytes read from the file so far through this demuxer's I/O (and its
  // link demuxer's).
  uint64_t BytesRead() const;

  // Declared in this order so the format context closes before its I/O,
  // and both before the interrupt state they point at.
  std::unique_ptr<Interrupt> interrupt;
  std::unique_ptr<FileCursor> cursor;
  IOContextPtr io;
  FormatContextPtr format;
  std::atomic<uint64_t>* tally = nullptr;  // not owned; outlives the demuxer
  // A call was stopped half way: libav's position and state inside the file
  // are unknown, and the demuxer must be opened again before it is used.
  bool broken = false;
  // The stream-information pass ran into junk (kJunkLimit bytes without a
  // packet) and was stopped there: the packets it holds come out, then the
  // data ends, with an error; a seek needs the demuxer opened again.
  bool junkTail = false;
  // Where in the file the last packet read ends (its place plus its size);
  // -1 where it has none.
  int64_t lastPacketEnd = -1;
  // A chained Ogg (lavf_ogg_chain): `format` is the first link's, whose
  // streams stand for every link's; a later link is read in linkDemuxer.
  std::shared_ptr<const OggChain> chain;
  size_t link = 0;
  std::unique_ptr<Demuxer> linkDemuxer;
  std::vector<bool> linkStarted;  // per linkDemuxer stream: a packet has gone out
};

// One av_read_frame (called again while the demuxer asks for that), with
// the interrupt armed: a read stopped for a command or in junk leaves
// `packet` empty, marks the demuxer broken and says why in *stopped.
int ReadFrame(Demuxer* demuxer, AVPacket* packet, Stop* stopped);
// The same on `demuxer`'s own format context, whatever its chain.
int ReadLink(Demuxer* demuxer, AVPacket* packet, Stop* stopped);

// av_seek_frame with the interrupt armed; a stopped seek marks the demuxer
// broken.
int SeekFrame(Demuxer* demuxer, int stream, int64_t timestamp, int flags, Stop* stopped);
int SeekLink(Demuxer* demuxer, int stream, int64_t timestamp, int flags, Stop* stopped);

// The HRESULT of a call that libav did not finish because of `stopped`, or
// S_OK for Stop::kNone.
HRESULT HResultOfStop(Stop stopped);

// Bytes read from files by every demuxer of this process that has closed:
// what a benchmark compares with the file's size once its readers are gone.
uint64_t LavfBytesReadTotal();

// Opens `url` (an explicit file: URL) as one demuxer and reads its stream
// parameters. With `knownFormat`, probing is skipped (a second demuxer for
// the same file). MF_E_UNSUPPORTED_BYTESTREAM_TYPE for bytes no demuxer
// recognises, for a refused demuxer and for bytes recognised only at a guess
// (a probe score at or below AVPROBE_SCORE_RETRY, where libavformat itself
// warns "misdetection possible"), MF_E_INVALID_FILE_FORMAT for a recognised
// but broken file, HRESULT_FROM_WIN32(ERROR_TIMEOUT) for an open that ran out
// of time (the stream-information pass included), E_OUTOFMEMORY for one that
// needed more than the memory setting (OpenMemoryLimit).
// With `command`, the open and every later call stop for it (WatchCommand).
// It reads `file` (the reader's open file) when given, else opens the file
// `url` names. With `range`, it reads those bytes alone; without, a chained
// Ogg is read link after link (lavf_ogg_chain), its duration that of every
// link read.
HRESULT OpenDemuxer(const std::string& url, const AVInputFormat* knownFormat,
                    const std::shared_ptr<const OpenFile>& file, Demuxer* out,
                    const std::atomic<bool>* command = nullptr,
                    std::atomic<bool>* searching = nullptr, const ByteRange* range = nullptr);

// Whether `path` can be a media file at all, before libavformat sees it:
// a directory (ERROR_DIRECTORY_NOT_SUPPORTED), an empty file
// (ERROR_HANDLE_EOF), a pipe or a device (MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
// a pipe would also block the open until someone writes to it) are not.
HRESULT CheckMediaFilePath(const std::string& path);

// Makes the demuxer's calls stop for a command once `command` is raised,
// and say in `searching` when one searches (see Interrupt).
void Watch(Demuxer* demuxer, const std::atomic<bool>* command, std::atomic<bool>* searching);

// The memory setting: the most bytes one open may read (all the header,
// index and stream-information packets it holds come out of those) and the
// largest single allocation libav may make. VX_READER_MEMORY_MB in MiB;
// 256 MiB by default.
int64_t OpenMemoryLimit();

}  // namespace vx_lavf
