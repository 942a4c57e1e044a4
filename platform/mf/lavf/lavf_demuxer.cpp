// The opening policy of the libavformat reader (see lavf_demuxer.h).
#include "platform/mf/lavf/lavf_demuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/mf/lavf/lavf_container_rules.h"
#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_log.h"
#include "platform/mf/lavf/lavf_stream.h"
#include "platform/win32/thread_interrupt.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace vx_lavf {
namespace {

// Opening (probing and reading the stream parameters) may take this long at
// most; probesize and analyzeduration bound the bytes, this bounds the time.
constexpr std::chrono::seconds kOpenTimeLimit{20};

std::atomic<uint64_t> g_bytesReadTotal{0};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A call with a command waiting is let run this many more checks of the
// callback (libavformat checks once per buffer it fills, 32 KiB): an
// ordinary read ends by itself first, and one that is stopped costs
// opening the file again. No clock is read for it.
constexpr int kCommandGrace = 16;

// A call that has checked the callback this often (8 MiB read, about) is
// searching: no real packet is that far from the last.
constexpr int kSearchChecks = 256;

// Some demuxers search junk slowly (a few bytes a step), so junk is also a
// call that has gone on this long through a sixteenth of the junk limit. A
// slow disk does not pass for it: a call that waits for the disk reads
// little, and a large packet is read in a few large reads, each one check
// of the callback.
constexpr std::chrono::seconds kJunkTime{2};

constexpr int64_t Ns(std::chrono::nanoseconds duration) { return duration.count(); }

// Past the byte limit; or, in junk, past a sixteenth of it for kJunkTime.
// The clock is read only once the sixteenth is passed.
bool PastByteLimit(Interrupt* interrupt, int64_t bytes) {
  if (bytes > interrupt->byteLimit) return true;
  if (interrupt->byteLimitStop != Stop::kJunk || bytes <= interrupt->byteLimit / 16) return false;
  const int64_t now = SteadyNowNs();
  if (!interrupt->slowJunkTimed) {
    interrupt->slowJunkTimed = true;
    interrupt->slowJunkStartNs = now;
  }
  return now - interrupt->slowJunkStartNs > Ns(kJunkTime);
}

int InterruptCallback(void* opaque) {
  auto* interrupt = static_cast<Interrupt*>(opaque);
  if (interrupt->stopped != Stop::kNone) return 1;
  if (!interrupt->armed) return 0;  // between calls
  if (interrupt->searching && ++interrupt->checks == kSearchChecks)
    interrupt->searching->store(true, std::memory_order_release);
  if (interrupt->command && interrupt->command->load(std::memory_order_acquire) &&
      ++interrupt->commandChecks > kCommandGrace) {
    interrupt->stopped = Stop::kCommand;
  } else if (interrupt->deadlineNs != 0 && SteadyNowNs() > interrupt->deadlineNs) {
    interrupt->stopped = Stop::kTimeLimit;
  } else if (interrupt->byteLimit > 0 && interrupt->io &&
             PastByteLimit(interrupt, interrupt->io->bytes_read - interrupt->bytesAtStart)) {
    interrupt->stopped = interrupt->byteLimitStop;
  }
  return interrupt->stopped != Stop::kNone ? 1 : 0;
}

// libavformat's file protocol fills a buffer of this size per read.
constexpr int kIoBufferSize = 32768;

// The I/O context's reads: from the cursor's position in the open file,
// the interrupt asked before each as libavformat's own file reads do.
int ReadFileCursor(void* opaque, uint8_t* buffer, int size) {
  auto* cursor = static_cast<FileCursor*>(opaque);
  if (InterruptCallback(cursor->interrupt)) return AVERROR_EXIT;
  if (cursor->range.end >= 0) {
    if (cursor->position >= cursor->range.end) return AVERROR_EOF;
    size = static_cast<int>(std::min<int64_t>(size, cursor->range.end - cursor->position));
  }
  ssize_t got = 0;
  do {
    got = pread(cursor->file->fd, buffer, static_cast<size_t>(size), cursor->position);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return AVERROR(errno);
  if (got == 0) return AVERROR_EOF;
  cursor->position += got;
  return static_cast<int>(got);
}

int64_t SeekFileCursor(void* opaque, int64_t offset, int whence) {
  auto* cursor = static_cast<FileCursor*>(opaque);
  struct stat info {};
  whence &= ~AVSEEK_FORCE;
  // Offsets count from the range's beginning.
  const int64_t begin = cursor->range.begin;
  int64_t size = cursor->range.end >= 0 ? cursor->range.end : -1;
  if ((whence == AVSEEK_SIZE || whence == SEEK_END) && size < 0) {
    if (fstat(cursor->file->fd, &info) != 0) return AVERROR(errno);
    size = info.st_size;
  }
  if (whence == AVSEEK_SIZE) return size - begin;
  int64_t to = 0;
  switch (whence) {
    case SEEK_SET:
      to = offset;
      break;
    case SEEK_CUR:
      to = cursor->position - begin + offset;
      break;
    case SEEK_END:
      to = size - begin + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (to < 0) return AVERROR(EINVAL);
  cursor->position = begin + to;
  return to;
}

// Arms a demuxer's interrupt for the one libav call in its scope; passing
// `byteLimit` bytes read (0: no limit) stops the call as junk.
class ArmedCall {
 public:
  ArmedCall(Interrupt* interrupt, int64_t byteLimit) : m_interrupt(interrupt) {
    m_interrupt->stopped = Stop::kNone;
    m_interrupt->byteLimit = byteLimit;
    m_interrupt->byteLimitStop = Stop::kJunk;
    m_interrupt->slowJunkTimed = false;
    m_interrupt->commandChecks = 0;
    m_interrupt->checks = 0;
    m_interrupt->bytesAtStart = m_interrupt->io ? m_interrupt->io->bytes_read : 0;
    m_interrupt->armed = true;
  }
  ~ArmedCall() {
    m_interrupt->armed = false;
    if (m_interrupt->searching && m_interrupt->checks >= kSearchChecks)
      m_interrupt->searching->store(false, std::memory_order_release);
  }
  ArmedCall(const ArmedCall&) = delete;
  ArmedCall& operator=(const ArmedCall&) = delete;

 private:
  Interrupt* m_interrupt;
};

// Every open a demuxer asks for on its own (another file, a segment, a
// reference) is refused: the reader reads the one file it was given.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

OpenFile::~OpenFile() { close(fd); }

HRESULT OpenFileOf(const std::string& url, std::shared_ptr<const OpenFile>* out) {
  std::string_view path(url);
  if (path.substr(0, 5) == "file:") path.remove_prefix(5);
  int fd = -1;
  do {
    fd = open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return HResultFromAvError(AVERROR(errno));
  *out = std::make_shared<const OpenFile>(fd);
  return S_OK;
}

Demuxer::~Demuxer() {
  // The link demuxer, closed after this, counts its own.
  const uint64_t bytes = io && io->bytes_read > 0 ? static_cast<uint64_t>(io->bytes_read) : 0;
  if (bytes == 0) return;
  g_bytesReadTotal.fetch_add(bytes, std::memory_order_relaxed);
  if (tally) tally->fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t Demuxer::BytesRead() const {
  const uint64_t own = io && io->bytes_read > 0 ? static_cast<uint64_t>(io->bytes_read) : 0;
  return own + (linkDemuxer ? linkDemuxer->BytesRead() : 0);
}

uint64_t LavfBytesReadTotal() { return g_bytesReadTotal.load(std::memory_order_relaxed); }

void Watch(Demuxer* demuxer, const std::atomic<bool>* command, std::atomic<bool>* searching) {
  if (!demuxer->interrupt) return;
  demuxer->interrupt->command = command;
  demuxer->interrupt->searching = searching;
  if (demuxer->linkDemuxer) Watch(demuxer->linkDemuxer.get(), command, searching);
}

HRESULT CheckMediaFilePath(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return HResultFromAvError(AVERROR(errno));
  if (S_ISDIR(info.st_mode)) return HRESULT_FROM_WIN32(ERROR_DIRECTORY_NOT_SUPPORTED);
  if (!S_ISREG(info.st_mode)) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  // Probing an empty file would fall back on its extension alone and report
  // a broken file of that type.
  if (info.st_size == 0) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  return S_OK;
}

int64_t OpenMemoryLimit() {
  static const int64_t limit = [] {
    constexpr int64_t kDefaultMiB = 256;
    int64_t mib = kDefaultMiB;
    if (const char* text = std::getenv("VX_READER_MEMORY_MB")) {
      char* end = nullptr;
      const long long value = std::strtoll(text, &end, 10);
      if (end != text && *end == '\0' && value > 0 && value <= (int64_t{1} << 20)) mib = value;
    }
    return mib << 20;
  }();
  return limit;
}

HRESULT HResultOfStop(Stop stopped) {
  switch (stopped) {
    case Stop::kNone:
      return S_OK;
    case Stop::kTimeLimit:
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case Stop::kReadLimit:
      return E_OUTOFMEMORY;
    case Stop::kCommand:
      return VX_E_OPERATION_ABORTED;
    case Stop::kJunk:
      return MF_E_INVALID_FILE_FORMAT;
  }
  return E_FAIL;
}

int ReadFrame(Demuxer* demuxer, AVPacket* packet, Stop* stopped) {
  if (demuxer->chain) return ReadChained(demuxer, packet, stopped);
  return ReadLink(demuxer, packet, stopped);
}

int ReadLink(Demuxer* demuxer, AVPacket* packet, Stop* stopped) {
  int ret = AVERROR(EAGAIN);
  {
    ArmedCall call(demuxer->interrupt.get(), kJunkLimit);
    // Called again while the demuxer asks for that (EAGAIN); a local file
    // never needs it for long, and the bound keeps a confused demuxer from
    // spinning.
    for (int retries = 0; retries < 1000 && ret == AVERROR(EAGAIN); ++retries) {
      ret = av_read_frame(demuxer->format.get(), packet);
    }
    ret = ReadFrameResult(ret, demuxer->format->pb, demuxer->lastPacketEnd);
    if (ret >= 0) demuxer->lastPacketEnd = packet->pos >= 0 ? packet->pos + packet->size : -1;
    // Read short at the end of the file (its first bytes tell whether the
    // data was to end there).
    if (ret >= 0 && (packet->flags & AV_PKT_FLAG_CORRUPT) && demuxer->cursor) {
      unsigned char head[4096];
      const ssize_t got = pread(demuxer->cursor->file->fd, head, sizeof(head), 0);
      const bool unstated =
          got > 0 && DataLengthUnstated(demuxer->format.get(), head, static_cast<size_t>(got));
      if (ShortReadEndsTheData(demuxer->format.get(), packet, unstated))
        packet->flags &= ~AV_PKT_FLAG_CORRUPT;
    }
  }
  *stopped = demuxer->interrupt->stopped;
  if (*stopped != Stop::kNone) {
    // Whatever came out of a stopped read (a packet cut short, or an end of
    // file that is only the end of the reading) is not the file's.
    av_packet_unref(packet);
    demuxer->broken = true;
    return AVERROR_EXIT;
  }
  // Stopped in junk while it was opened, the demuxer's I/O stays stopped:
  // once the packets it held are out, that is the end of its data.
  if (ret == AVERROR_EXIT && demuxer->junkTail) return AVERROR_EOF;
  return ret;
}

int SeekFrame(Demuxer* demuxer, int stream, int64_t timestamp, int flags, Stop* stopped) {
  if (demuxer->chain) return SeekChained(demuxer, stream, timestamp, flags, stopped);
  return SeekLink(demuxer, stream, timestamp, flags, stopped);
}

int SeekLink(Demuxer* demuxer, int stream, int64_t timestamp, int flags, Stop* stopped) {
  int ret = 0;
  {
    // A seek without an index reads packets up to the position; through
    // junk that is a search like a read's.
    ArmedCall call(demuxer->interrupt.get(), kJunkLimit);
    ret = av_seek_frame(demuxer->format.get(), stream, timestamp, flags);
  }
  *stopped = demuxer->interrupt->stopped;
  if (*stopped != Stop::kNone) {
    demuxer->broken = true;
    return AVERROR_EXIT;
  }
  return ret;
}

HRESULT OpenDemuxer(const std::string& url, const AVInputFormat* knownFormat,
                    const std::shared_ptr<const OpenFile>& file, Demuxer* out,
                    const std::atomic<bool>* command, std::atomic<bool>* searching,
                    const ByteRange* range) {
  ApplyLavfLogSetting();
  // No single allocation of libav's may exceed the memory setting either: a
  // header that declares a huge block fails at once, not after taking it.
  static std::once_flag allocLimit;
  std::call_once(allocLimit, [] { av_max_alloc(static_cast<size_t>(OpenMemoryLimit())); });

  auto interrupt = std::make_unique<Interrupt>();
  interrupt->command = command;
  interrupt->searching = searching;
  const AVIOInterruptCB callback{InterruptCallback, interrupt.get()};
  // The whole open (probing, the header, the stream information) is one
  // armed call with a time limit. Probing and the header (indexes and codec
  // data, all held in memory) may read as much as the memory setting.
  ArmedCall call(interrupt.get(), OpenMemoryLimit());
  interrupt->byteLimitStop = Stop::kReadLimit;
  interrupt->callStartNs = SteadyNowNs();
  interrupt->deadlineNs = interrupt->callStartNs + Ns(kOpenTimeLimit);
  const auto failed = [&](HRESULT hr) {
    const HRESULT stop = HResultOfStop(interrupt->stopped);
    return FAILED(stop) ? stop : hr;
  };

  AVDictionary* rawOptions = nullptr;
  av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
  std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> options(&rawOptions, av_dict_free);

  auto cursor = std::make_unique<FileCursor>();
  cursor->file = file;
  if (!cursor->file) RETURN_IF_FAILED(OpenFileOf(url, &cursor->file));
  cursor->interrupt = interrupt.get();
  std::shared_ptr<const OggChain> chain;
  if (range) {
    cursor->range = *range;
  } else if (!knownFormat || NamesInclude(knownFormat->name, "ogg")) {
    chain = ChainOf(url, cursor->file);
    if (chain) cursor->range = chain->links.front().bytes;
  }
  cursor->position = cursor->range.begin;
  struct stat info {};
  if (fstat(cursor->file->fd, &info) != 0) return HResultFromAvError(AVERROR(errno));
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return E_OUTOFMEMORY;
  IOContextPtr io(avio_alloc_context(buffer, kIoBufferSize, 0, cursor.get(), ReadFileCursor,
                                     nullptr, SeekFileCursor));
  if (!io) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  io->seekable = S_ISFIFO(info.st_mode) ? 0 : AVIO_SEEKABLE_NORMAL;
  interrupt->io = io.get();
  int ret = 0;

  const AVInputFormat* format = knownFormat;
  if (!format) {
    ret = av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
    if (ret < 0 || !format)
      return failed(HResultFromAvError(ret < 0 ? ret : AVERROR_INVALIDDATA, AvStep::kProbe));
    // A format named only by the extension, or by a few bytes that might be
    // anything (10 GB of zeros called .mp3 scores 1): libavformat would open
    // it and find junk; it is no file of that type.
    if (ret <= AVPROBE_SCORE_RETRY) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  }
  if (RulesFor(format).refused) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;

  AVFormatContext* rawFormat = avformat_alloc_context();
  if (!rawFormat) return E_OUTOFMEMORY;
  rawFormat->pb = io.get();
  rawFormat->interrupt_callback = callback;
  rawFormat->io_open = RefuseNestedOpen;
  av_dict_free(&rawOptions);
  av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
  av_dict_set(&rawOptions, "enable_drefs", "0", 0);  // MOV data references to other files
  ret = avformat_open_input(&rawFormat, url.c_str(), format, &rawOptions);
  // On failure avformat_open_input has freed the context; the I/O is still ours.
  if (ret < 0) return failed(HResultFromAvError(ret, AvStep::kOpen));
  FormatContextPtr context(rawFormat);
  if (ParsingChangesNothing(context.get())) context->flags |= AVFMT_FLAG_NOPARSE;
  // The stream-information pass holds at most probesize bytes of packets;
  // what it reads beyond that is a search through junk after a short valid
  // head (a file padded with zeros), stopped as a read's would be.
  interrupt->byteLimit = kJunkLimit;
  interrupt->byteLimitStop = Stop::kJunk;
  interrupt->bytesAtStart = io->bytes_read;
  interrupt->slowJunkTimed = false;
  ret = avformat_find_stream_info(context.get(), nullptr);
  // Junk after the head: the parameters found before it stand (the reader
  // checks that each stream it selects has what it needs).
  const bool junkTail = interrupt->stopped == Stop::kJunk;
  if (ret < 0 && !junkTail) return failed(HResultFromAvError(ret, AvStep::kOpen));
  // Stopped for time or for giving way, the pass returns what it had found
  // so far as success: the streams' parameters may be missing or wrong.
  if (interrupt->stopped != Stop::kNone && !junkTail) return HResultOfStop(interrupt->stopped);
  interrupt->deadlineNs = 0;

  out->interrupt = std::move(interrupt);
  out->cursor = std::move(cursor);
  out->io = std::move(io);
  out->format = std::move(context);
  out->broken = false;
  out->junkTail = junkTail;
  if (chain) {
    out->format->duration = RescaleSaturating(chain->duration, kHundredNs, AV_TIME_BASE_Q);
    out->chain = std::move(chain);
  }
  return S_OK;
}

}  // namespace vx_lavf
