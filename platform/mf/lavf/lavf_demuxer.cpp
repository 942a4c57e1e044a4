// The opening policy of the libavformat reader (see lavf_demuxer.h).
#include "platform/mf/lavf/lavf_demuxer.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_log.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace vx_lavf {
namespace {

// Opening (probing and reading the stream parameters) may take this long at
// most; probesize and analyzeduration bound the bytes, this bounds the time.
constexpr std::chrono::seconds kOpenTimeLimit{20};

// Demuxers that exist to pull in other inputs (playlists, manifests, concat
// lists, image sequences, network session descriptions, scripts). A local
// file must never make the reader open anything else, so these are refused
// outright; the io_open callback below refuses any nested open as well.
// "tty" is refused because it claims any *.txt file as "video".
constexpr std::string_view kRefusedDemuxers[] = {
    "hls",
    "dash",
    "concat",
    "image2",
    "imf",
    "sdp",
    "rtsp",
    "rtp",
    "sap",
    "avisynth",
    "vapoursynth",
    "lavfi",
    "webm_dash_manifest",
    "tty",
};

// libavformat runs a packet parser over some streams by default. In these
// containers every packet of the codecs below is already one whole frame
// with the container's own times and key flags, so the parser repacks
// nothing and changes nothing a caller sees; it only costs time (about as
// much as the demuxing itself for small packets). Everywhere else (MPEG-TS,
// raw elementary streams, MPEG audio in AVI or WAV, whose chunks need not
// hold whole frames) the parser stays on.
constexpr std::string_view kWholeFrameDemuxers[] = {"mov", "matroska", "avi", "wav"};

bool IsPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

bool ContainerFramesCodec(std::string_view demuxer, AVCodecID id) {
  if (IsPcm(id)) return true;
  if (demuxer == "mov" || demuxer == "matroska") {
    switch (id) {
      case AV_CODEC_ID_H264:
      case AV_CODEC_ID_HEVC:
      case AV_CODEC_ID_MPEG4:
      case AV_CODEC_ID_VP8:
      case AV_CODEC_ID_VP9:
      case AV_CODEC_ID_AV1:
      case AV_CODEC_ID_MJPEG:
      case AV_CODEC_ID_DVVIDEO:
      // AAC's fixed frame size gives every packet its duration without a
      // parser. Opus, Vorbis and FLAC frames vary, and Matroska need not
      // store their durations: there the parser supplies them.
      case AV_CODEC_ID_AAC:
        return true;
      default:
        return false;
    }
  }
  // AVI and WAV: only fixed-size frames are certain to come one per chunk.
  return id == AV_CODEC_ID_DVVIDEO || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_RAWVIDEO;
}

// True when no audio or video stream of `format` needs its parser. Decided
// after the header and before the stream parameters are read, so that no
// parser is ever made and the packets buffered while reading the parameters
// come out exactly as later ones do. (AVFMT_FLAG_NOFILLIN stays off: the
// fill-in of missing fields works on whole packets, as for any stream that
// has no parser.)
bool ParsingChangesNothing(const AVFormatContext* format) {
  const char* names = format->iformat ? format->iformat->name : nullptr;
  std::string_view demuxer;
  for (std::string_view known : kWholeFrameDemuxers) {
    if (NameListContains(names, &known, 1)) demuxer = known;
  }
  if (demuxer.empty()) return false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (!ContainerFramesCodec(demuxer, par->codec_id)) return false;
    // A fragmented MP4 keeps its samples in fragments, not in the header's
    // sample tables (which count none), and its fragment reader leaves the
    // first fragment's packets without durations: there the parser fills
    // them in.
    if (demuxer == "mov" && st->nb_frames <= 0) return false;
  }
  return true;
}

std::atomic<uint64_t> g_bytesReadTotal{0};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int InterruptCallback(void* opaque) {
  const auto* interrupt = static_cast<const Interrupt*>(opaque);
  const int64_t deadline = interrupt->deadlineNs.load(std::memory_order_relaxed);
  return deadline != 0 && SteadyNowNs() > deadline ? 1 : 0;
}

// Every open a demuxer asks for on its own (another file, a segment, a
// reference) is refused: the reader reads the one file it was given.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

Demuxer::~Demuxer() {
  const uint64_t bytes = BytesRead();
  if (bytes == 0) return;
  g_bytesReadTotal.fetch_add(bytes, std::memory_order_relaxed);
  if (tally) tally->fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t Demuxer::BytesRead() const {
  return io && io->bytes_read > 0 ? static_cast<uint64_t>(io->bytes_read) : 0;
}

uint64_t LavfBytesReadTotal() { return g_bytesReadTotal.load(std::memory_order_relaxed); }

bool NameListContains(const char* names, const std::string_view* list, size_t count) {
  if (!names) return false;
  std::string_view all(names);
  while (!all.empty()) {
    const size_t comma = all.find(',');
    const std::string_view token = all.substr(0, comma);
    for (size_t i = 0; i < count; ++i) {
      if (token == list[i]) return true;
    }
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 1);
  }
  return false;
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

HRESULT OpenDemuxer(const std::string& url, const AVInputFormat* knownFormat, Demuxer* out) {
  ApplyLavfLogSetting();
  auto interrupt = std::make_unique<Interrupt>();
  interrupt->deadlineNs.store(
      SteadyNowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kOpenTimeLimit).count());
  const AVIOInterruptCB callback{InterruptCallback, interrupt.get()};

  AVDictionary* rawOptions = nullptr;
  av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
  std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> options(&rawOptions, av_dict_free);

  AVIOContext* rawIo = nullptr;
  int ret = avio_open2(&rawIo, url.c_str(), AVIO_FLAG_READ, &callback, &rawOptions);
  if (ret < 0) return HResultFromAvError(ret);
  IOContextPtr io(rawIo);

  const AVInputFormat* format = knownFormat;
  if (!format) {
    ret = av_probe_input_buffer2(io.get(), &format, url.c_str(), nullptr, 0, 0);
    if (ret < 0 || !format)
      return HResultFromAvError(ret < 0 ? ret : AVERROR_INVALIDDATA, AvStep::kProbe);
  }
  if (NameListContains(format->name, kRefusedDemuxers, std::size(kRefusedDemuxers))) {
    return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  }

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
  if (ret < 0) return HResultFromAvError(ret, AvStep::kOpen);
  FormatContextPtr context(rawFormat);
  if (ParsingChangesNothing(context.get())) context->flags |= AVFMT_FLAG_NOPARSE;
  ret = avformat_find_stream_info(context.get(), nullptr);
  if (ret < 0) return HResultFromAvError(ret, AvStep::kOpen);
  interrupt->deadlineNs.store(0);

  out->interrupt = std::move(interrupt);
  out->io = std::move(io);
  out->format = std::move(context);
  return S_OK;
}

}  // namespace vx_lavf
