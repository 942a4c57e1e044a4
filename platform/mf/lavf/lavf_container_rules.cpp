// The container table (see lavf_container_rules.h).
#include "platform/mf/lavf/lavf_container_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/com/reference_time.h"
#include "platform/mf/lavf/lavf_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/version.h>
}

namespace vx_lavf {
namespace {

using Frames = ContainerRules::Frames;

struct Row {
  std::string_view name;
  ContainerRules rules;
};

// Every demuxer the reader treats in a way of its own. "tty" is refused
// because it claims any *.txt file as video. Parsers stay on everywhere
// not marked (MPEG-TS, raw elementary streams, MPEG audio in AVI or WAV,
// whose chunks need not hold whole frames). ownSeek lists the demuxers
// that seek by index, layout or a timestamp search.
constexpr Row kTable[] = {
    // name             refused frames                fullIndex ownSeek failsOnFiles counted
    {"hls", {true}},
    {"dash", {true}},
    {"concat", {true}},
    {"image2", {true}},
    {"imf", {true}},
    {"sdp", {true}},
    {"rtsp", {true}},
    {"rtp", {true}},
    {"sap", {true}},
    {"avisynth", {true}},
    {"vapoursynth", {true}},
    {"lavfi", {true}},
    {"webm_dash_manifest", {true}},
    {"tty", {true}},
    {"mov", {false, Frames::kMovMatroska, true, true, false}},
    {"matroska", {false, Frames::kMovMatroska, false, true, false}},
    {"avi", {false, Frames::kFixedSize, false, true, false, true}},
    {"wav", {false, Frames::kFixedSize, false, true, false}},
    {"w64", {false, Frames::kParsed, false, true, false}},
    {"aiff", {false, Frames::kParsed, false, true, false}},
    {"au", {false, Frames::kParsed, false, true, false}},
    {"flv", {false, Frames::kParsed, false, false, true}},
    {"mpegts", {false, Frames::kParsed, false, true, false}},
    {"mpeg", {false, Frames::kParsed, false, true, false}},
    {"ogg", {false, Frames::kParsed, false, true, false}},
    {"asf", {false, Frames::kParsed, false, true, false}},
    {"mxf", {false, Frames::kParsed, false, true, false}},
    {"flac", {false, Frames::kParsed, false, true, false}},
    {"mp3", {false, Frames::kParsed, false, true, false}},
    {"dv", {false, Frames::kParsed, false, true, false}},
    {"nut", {false, Frames::kParsed, false, true, false}},
    {"gxf", {false, Frames::kParsed, false, true, false}},
    {"rm", {false, Frames::kParsed, false, true, false}},
    {"caf", {false, Frames::kParsed, false, true, false}},
    {"wv", {false, Frames::kParsed, false, true, false}},
    {"ape", {false, Frames::kParsed, false, true, false}},
    {"yuv4mpegpipe", {false, Frames::kParsed, false, true, false}},
    {"r3d", {false, Frames::kParsed, false, true, false}},
    {"ivf", {false, Frames::kParsed, false, true, false}},
};

constexpr ContainerRules kNoRules{};

// Generic seeking (libavformat's fallback) walks the index built so far and
// reads on from its last entry; an index whose last entry lies this close
// to the end is as good as a complete one.
constexpr LONGLONG kIndexCoverSlack = 100'000'000;  // 10 s

// An index of every packet ends with the last packet's: at most a chunk of
// interleaved audio, or a frame, before the streams' lengths.
constexpr LONGLONG kIndexEndSlack = 20'000'000;  // 2 s

// After a landing in MPEG-TS or MPEG-PS, libavformat's B-frame reordering
// buffer (up to 17 packets) starts empty; this many packets later the times
// agree with a read from the start again.
constexpr int kTimestampWarmUp = 17;

// Where a container's clock may jump (HLS segments joined, a broadcast
// switching programmes), a stream's decoding time moving this far from its
// last packet's end, either way, is a jump, not the stream's own spacing.
constexpr LONGLONG kTimestampJump = 100'000'000;  // 10 s

}  // namespace

bool NamesInclude(const char* names, std::string_view name) {
  if (!names) return false;
  std::string_view all(names);
  while (!all.empty()) {
    const size_t comma = all.find(',');
    if (all.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 1);
  }
  return false;
}

const ContainerRules& RulesFor(const AVInputFormat* format) {
  if (!format) return kNoRules;
  for (const Row& row : kTable) {
    if (NamesInclude(format->name, row.name)) return row.rules;
  }
  return kNoRules;
}

bool IsPcmCodec(AVCodecID id) {
  return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool CutsOnItsOwnGrid(const AVFormatContext* format, const AVStream* stream) {
  // A container's own index (MOV, Matroska, AVI) lands a seek on a packet
  // the file has. Without one, or with only the index libavformat builds
  // from the packets read so far (a generic index), the demuxer finds the
  // place by arithmetic on the sample size (WAV, AIFF, CAF, SoX, IRCAM...).
  // Blocks of fixed samples: twice the bytes, twice the duration (a codec
  // of fixed-length frames, MP3 or AAC, says one frame's for any size).
  AVCodecParameters* par = stream->codecpar;
  const int block = par->block_align > 0 ? av_get_audio_frame_duration2(par, par->block_align) : 0;
  const bool fixedBlocks =
      block > 0 && av_get_audio_frame_duration2(par, 2 * par->block_align) == 2 * block;
  if (!IsPcmCodec(par->codec_id) && !fixedBlocks) return false;
  return avformat_index_get_entries_count(stream) == 0 ||
         (format->iformat->flags & AVFMT_GENERIC_INDEX);
}

bool DataLengthUnstated(const AVFormatContext* format, const unsigned char* head, size_t size) {
  const auto le32 = [head](size_t at) {
    return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 |
           uint32_t{head[at + 3]} << 24;
  };
  const auto be64 = [head](size_t at) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value = value << 8 | head[at + i];
    return value;
  };
  // The chunks after the file header, each a tag, a length and its bytes
  // (a WAV's padded to even).
  if (NamesInclude(format->iformat->name, "wav") && size >= 12 &&
      std::memcmp(head, "RIFF", 4) == 0) {
    for (size_t at = 12; at + 8 <= size;) {
      const uint32_t length = le32(at + 4);
      if (std::memcmp(head + at, "data", 4) == 0) return length == 0 || length == 0xFFFFFFFF;
      if (length > size) return false;
      at += 8 + length + (length & 1);
    }
  }
  if (NamesInclude(format->iformat->name, "caf") && size >= 8 &&
      std::memcmp(head, "caff", 4) == 0) {
    for (size_t at = 8; at + 12 <= size;) {
      const uint64_t length = be64(at + 4);
      if (std::memcmp(head + at, "data", 4) == 0) return length == ~uint64_t{0};
      if (length > size) return false;
      at += 12 + static_cast<size_t>(length);
    }
  }
  return false;
}

bool ShortReadEndsTheData(const AVFormatContext* format, const AVPacket* packet,
                          bool lengthUnstated) {
  if (!lengthUnstated || !(packet->flags & AV_PKT_FLAG_CORRUPT) || packet->size <= 0 ||
      packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= format->nb_streams)
    return false;
  const AVStream* stream = format->streams[packet->stream_index];
  const int block = stream->codecpar->block_align;
  return block > 0 && packet->size % block == 0 && CutsOnItsOwnGrid(format, stream);
}

bool WholeFrames(const ContainerRules& rules, AVCodecID id) {
  if (rules.frames == Frames::kParsed) return false;
  if (IsPcmCodec(id)) return true;
  if (rules.frames == Frames::kMovMatroska) {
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

bool ParsingChangesNothing(const AVFormatContext* format) {
  const ContainerRules& rules = RulesFor(format->iformat);
  if (rules.frames == Frames::kParsed) return false;
  const bool mov = format->iformat && NamesInclude(format->iformat->name, "mov");
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (!WholeFrames(rules, par->codec_id)) return false;
    // A fragmented MP4 keeps its samples in fragments, not in the header's
    // sample tables (which count none), and its fragment reader leaves the
    // first fragment's packets without durations: there the parser fills
    // them in.
    if (mov && st->nb_frames <= 0) return false;
  }
  return true;
}

bool SeeksWithoutReading(const AVFormatContext* format, int master, LONGLONG startTime,
                         LONGLONG duration) {
  const AVInputFormat* input = format->iformat;
  const ContainerRules& rules = RulesFor(input);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  if (rules.ownSeek) return true;
#else
  if (input->read_timestamp && !(input->flags & AVFMT_NOBINSEARCH)) return true;
  if ((input->read_seek || input->read_seek2) && !rules.seekFailsOnFiles) return true;
#endif
  if (input->flags & AVFMT_NOGENSEARCH) return false;
  AVStream* st = format->streams[master];
  const int entries = avformat_index_get_entries_count(st);
  if (entries <= 0 || duration <= 0) return false;
  const AVIndexEntry* last = avformat_index_get_entry(st, entries - 1);
  if (!last) return false;
  const LONGLONG lastTime =
      SaturatingSubtract(RescaleSaturating(last->timestamp, st->time_base, kHundredNs), startTime);
  return SaturatingAdd(lastTime, kIndexCoverSlack) >= duration;
}

bool DurationNeedsAReadOfThePackets(const AVFormatContext* format, int video, int audio) {
  if (!RulesFor(format->iformat).countedTimes) return false;
  if (format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) return false;
  for (const int index : {video, audio}) {
    if (index < 0) continue;
    // The file's own index, reaching the end, backs the lengths.
    AVStream* st = format->streams[index];
    const int entries = avformat_index_get_entries_count(st);
    const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(st, entries - 1) : nullptr;
    if (st->duration == AV_NOPTS_VALUE) continue;  // it gave the duration nothing
    if (!last) return true;
    const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const LONGLONG covered = RescaleSaturating(last->timestamp - start, st->time_base, kHundredNs);
    const LONGLONG length = RescaleSaturating(st->duration, st->time_base, kHundredNs);
    if (SaturatingAdd(covered, kIndexEndSlack) < length) return true;
  }
  return false;
}

LONGLONG TimestampJump(const AVFormatContext* format) {
  return (format->iformat->flags & AVFMT_TS_DISCONT) ? kTimestampJump : 0;
}

int TimestampWarmUp(const AVFormatContext* format) {
  if (format->flags & AVFMT_FLAG_NOPARSE) return 0;
  return (format->iformat->flags & AVFMT_TS_DISCONT) ? kTimestampWarmUp : 0;
}

}  // namespace vx_lavf
