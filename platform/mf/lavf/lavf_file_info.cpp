// VxDescribeMediaFile and VxReadMediaFilePackets: a file's container, streams
// and packets read with a demuxer of their own, for the tools, opened with
// the reader's own opening policy.

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/mf/lavf/lavf_demuxer.h"
#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_ptr.h"
#include "platform/mf/media_file_info.h"
#include "platform/mf/mfobjects.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace vx_lavf {
namespace {

// Both entry points open the file through Open into a Demuxer local to the call, so nothing is
// shared between calls and the file closes on return. PresentationStart gives the container's
// start, which becomes time zero: stream and packet times are converted to 100 ns units by
// ToHundredNs, then have that start subtracted by Difference. VxDescribeMediaFile copies what the
// open learned and reads no packets itself. VxReadMediaFilePackets pulls packets in a loop and
// lends each wanted one to the callback until the data ends, a read fails or the callback declines
// more.
constexpr AVRational kHundredNsUnits = {1, 10'000'000};

// Rounds to the nearest unit, halves away from zero: 1001 ticks of 1/30000 s are 333666.67 units
// and become 333667.
int64_t ToHundredNs(int64_t value, AVRational from) {
  const int64_t result = av_rescale_q_rnd(value, from, kHundredNsUnits, AV_ROUND_NEAR_INF);
  // av_rescale_q_rnd answers INT64_MIN for a result that does not fit, whatever its sign; without
  // this a huge positive time would turn into the earliest one.
  if (result == INT64_MIN && value > 0) return INT64_MAX;
  return result;
}

// Subtraction that saturates instead of overflowing: taking away a negative b can only pass the
// upper end, a positive b only the lower.
int64_t Difference(int64_t a, int64_t b) {
  int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? INT64_MAX : INT64_MIN;
  return result;
}

// The reader's own opening policy: the file protocol only, no nested opens,
// no refused demuxers, a bounded time to probe; and the same checks of the
// path, so a directory or an empty file is named as the reader names it.
HRESULT Open(const std::string& path, Demuxer* out) {
  RETURN_IF_FAILED(CheckMediaFilePath(path));
  // The first null has the format probed, the second has the file opened from its name. No command
  // is passed, so only the open's own limits can stop it.
  return OpenDemuxer("file:" + path, nullptr, nullptr, out);
}

// The container's start is in microseconds: 1,400,000 becomes 14,000,000. Without one the origin
// is 0 and times stay as stored.
int64_t PresentationStart(const AVFormatContext* format) {
  return format->start_time != AV_NOPTS_VALUE ? ToHundredNs(format->start_time, AV_TIME_BASE_Q) : 0;
}

// A missing tag reads as an empty string, which ParseDurationTag then refuses.
std::string Tag(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
  return entry && entry->value ? entry->value : "";
}

// Matroska keeps a stream's duration as a "DURATION" tag, "HH:MM:SS.fraction".
bool ParseDurationTag(const std::string& text, int64_t* hundredNs) {
  // "00:01:30.5" gives 90 * 10,000,000 + 5,000,000 = 905,000,000. *hundredNs is written only on
  // success.
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  if (std::sscanf(text.c_str(), "%u:%u:%lf", &hours, &minutes, &seconds) != 3) return false;
  if (minutes >= 60 || seconds < 0 || seconds >= 60) return false;
  *hundredNs = (static_cast<int64_t>(hours) * 3600 + minutes * 60) * 10'000'000 +
               static_cast<int64_t>(seconds * 1e7 + 0.5);
  return true;
}

const char* KindName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    case AVMEDIA_TYPE_DATA:
      return "data";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "attachment";
    default:
      return "unknown";
  }
}

}  // namespace
}  // namespace vx_lavf

HRESULT VxDescribeMediaFile(const std::string& path, VxMediaFileInfo* info) {
  using namespace vx_lavf;
  // Checked before *info is cleared; the clearing precedes the open, so a failed open leaves no
  // values of an earlier file behind.
  if (!info) return E_POINTER;
  *info = {};
  Demuxer file;
  RETURN_IF_FAILED(Open(path, &file));
  const AVFormatContext* format = file.format.get();
  const int64_t start = PresentationStart(format);
  info->container = format->iformat->name ? format->iformat->name : "";
  info->containerLong = format->iformat->long_name ? format->iformat->long_name : "";
  info->fileSize = format->pb ? avio_size(format->pb) : -1;
  // A chained Ogg's demuxer sees its first link's bytes.
  struct stat whole {};
  // Asks the descriptor being read, not the name, which may point elsewhere by now. If fstat
  // fails, the first link's size stays.
  if (file.chain && fstat(file.cursor->file->fd, &whole) == 0) info->fileSize = whole.st_size;
  // avio_size reports failure as a negative error code; callers see a plain -1 for an unknown
  // size.
  if (info->fileSize < 0) info->fileSize = -1;
  if (format->start_time != AV_NOPTS_VALUE) {
    info->hasStartTime = true;
    info->startTime = start;
  }
  if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
    info->hasDuration = true;
    info->duration = ToHundredNs(format->duration, AV_TIME_BASE_Q);
    switch (format->duration_estimation_method) {
      case AVFMT_DURATION_FROM_PTS:
        info->durationSource = "timestamps";
        break;
      case AVFMT_DURATION_FROM_STREAM:
        info->durationSource = "stream headers";
        break;
      case AVFMT_DURATION_FROM_BITRATE:
        info->durationSource = "bit rate";
        info->durationEstimated = true;
        break;
    }
    // The duration covers all links read, so the source named above for a single demuxer is
    // replaced; a chain of one link keeps it.
    if (file.chain && file.chain->links.size() > 1) {
      info->durationSource =
          "stream headers of " + std::to_string(file.chain->links.size()) + " chained links";
    }
  }
  info->bitRate = format->bit_rate > 0 ? format->bit_rate : 0;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    const AVCodecParameters* par = st->codecpar;
    VxStreamInfo s;
    s.index = i;
    s.kind = KindName(par->codec_type);
    s.codec = avcodec_get_name(par->codec_id);
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id); d && d->long_name)
      s.codecLong = d->long_name;
    // The name is null for a profile libavcodec cannot name, and a std::string must not be
    // assigned null.
    if (const char* profile = avcodec_profile_name(par->codec_id, par->profile))
      s.profile = profile;
    s.language = Tag(st->metadata, "language");
    s.title = Tag(st->metadata, "title");
    s.isDefault = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    s.attachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (st->start_time != AV_NOPTS_VALUE) {
      s.hasStartTime = true;
      // Converted before subtracting, since the stream counts in its own time base: a stream at
      // 1.45 s in a container starting at 1.4 s gets 500,000.
      s.startTime = Difference(ToHundredNs(st->start_time, st->time_base), start);
    }
    // The container's own duration wins; the tag is parsed only when there is none.
    if (st->duration != AV_NOPTS_VALUE && st->duration >= 0) {
      s.hasDuration = true;
      s.duration = ToHundredNs(st->duration, st->time_base);
    } else if (int64_t tagged = 0; ParseDurationTag(Tag(st->metadata, "DURATION"), &tagged)) {
      s.hasDuration = true;
      s.duration = tagged;
    }
    s.bitRate = par->bit_rate > 0 ? par->bit_rate : 0;
    s.frames = st->nb_frames > 0 ? st->nb_frames : 0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.width = par->width;
      s.height = par->height;
      // The average rate is preferred, with r_frame_rate as the fallback; a rate without a
      // positive numerator and denominator is not reported.
      const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) {
        s.frameRateNum = rate.num;
        s.frameRateDen = rate.den;
      }
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      s.channels = par->ch_layout.nb_channels;
      s.sampleRate = par->sample_rate;
    }
    info->streams.push_back(std::move(s));
  }
  return S_OK;
}

// An empty `streams` selects all streams. S_OK means the data ended or the callback returned
// false; an error can come after packets were already delivered.
HRESULT VxReadMediaFilePackets(const std::string& path, const std::vector<DWORD>& streams,
                               const std::function<bool(const VxFilePacket&)>& onPacket) {
  using namespace vx_lavf;
  Demuxer file;
  RETURN_IF_FAILED(Open(path, &file));
  AVFormatContext* format = file.format.get();
  // The packets as libavformat frames them with its parsers: the reader
  // skips them where it judges the container frames every packet, and a
  // check of the reader must not share that judgement.
  format->flags &= ~AVFMT_FLAG_NOPARSE;
  const int64_t start = PresentationStart(format);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const bool wanted =
        streams.empty() || std::find(streams.begin(), streams.end(), i) != streams.end();
    format->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) return E_OUTOFMEMORY;
  int64_t lastPacketEnd = -1;  // see ReadFrameResult
  for (;;) {
    // Starting from EAGAIN makes the retry loop below do the first read when there is no chain.
    int ret = AVERROR(EAGAIN);
    if (file.chain) {
      // A chained Ogg's later links come from demuxers of their own (whose
      // parsers are as the reader's).
      Stop stopped = Stop::kNone;
      ret = ReadFrame(&file, packet.get(), &stopped);
      if (stopped != Stop::kNone) return HResultOfStop(stopped);
    }
    // Bounded, so a demuxer that keeps asking for another call cannot hold the loop forever; after
    // 1000 tries EAGAIN goes out as E_PENDING.
    for (int retries = 0; retries < 1000 && ret == AVERROR(EAGAIN); ++retries)
      ret = av_read_frame(format, packet.get());
    // With a chain, the packet may come from a later link while `pb` is the first link's, so their
    // positions are not compared.
    ret = ReadFrameResult(ret, format->pb, file.chain ? -1 : lastPacketEnd);
    // A packet at 1000 of 200 bytes ends at 1200, so a following EIO counts as the end only in a
    // 1200-byte file. Taken before the unref, which resets both fields.
    if (ret >= 0) lastPacketEnd = packet->pos >= 0 ? packet->pos + packet->size : -1;
    // Tested before the translation, which would turn a normal end into MF_E_END_OF_STREAM.
    if (ret == AVERROR_EOF) return S_OK;
    if (ret < 0) return HResultFromAvError(ret);
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    // Checked again because libavformat can add streams while reading, after the discard settings
    // above were made.
    const bool wanted =
        index < format->nb_streams &&
        (streams.empty() || std::find(streams.begin(), streams.end(), index) != streams.end());
    if (wanted) {
      const AVRational timeBase = format->streams[index]->time_base;
      VxFilePacket p;
      p.stream = index;
      p.data = packet->data;
      p.size = static_cast<DWORD>(std::max(packet->size, 0));
      p.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      p.discard = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE) {
        p.hasTime = true;
        // Same origin as the stream start times in VxDescribeMediaFile, so the two can be
        // compared; a packet before the container's start gets a negative time.
        p.time = Difference(ToHundredNs(ts, timeBase), start);
      }
      if (packet->duration > 0) {
        p.hasDuration = true;
        p.duration = ToHundredNs(packet->duration, timeBase);
      }
      // `p.data` points into the packet, which is released right after: a callback that keeps the
      // bytes must copy them.
      const bool more = onPacket(p);
      av_packet_unref(packet.get());
      if (!more) return S_OK;
      continue;
    }
    av_packet_unref(packet.get());
  }
}
