// The hand-written libavformat loop (see demux_baseline.h).
#include "bench/demux_baseline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "graph/null_renderer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kCopyBufferSize = 4 << 20;  // the size of the filter's video sample buffers
// The unit of seek positions and durations: 10,000,000 to the second, so ten of them make one
// AV_TIME_BASE microsecond.
constexpr AVRational kHundredNs = {1, 10'000'000};

struct FormatCloser {
  // avformat_close_input clears the pointer it is given; here that is only the parameter's own
  // copy, as the unique_ptr has already let go of it.
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

bool Open(const std::string& path, FormatPtr* out, std::string* error) {
  AVFormatContext* raw = nullptr;
  int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    *error = path + ": " + AvErrorText(ret);
    return false;
  }
  // Owned from here on, so a failure to read the stream information closes the file on return.
  // Before this, a failed avformat_open_input leaves nothing to close.
  FormatPtr format(raw);
  // Packets read while probing are kept by libavformat and handed out again by av_read_frame, so
  // the later loop still counts them.
  ret = avformat_find_stream_info(format.get(), nullptr);
  if (ret < 0) {
    *error = path + ": " + AvErrorText(ret);
    return false;
  }
  *out = std::move(format);
  return true;
}

// The streams the filter serves: the first video (cover art is not video)
// and the first audio stream.
void FirstStreams(const AVFormatContext* format, int* video, int* audio) {
  *video = -1;
  *audio = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    // The test for a negative index keeps the first match. A kind the file lacks stays at -1,
    // which equals no packet's stream_index.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && *video < 0) *video = static_cast<int>(i);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && *audio < 0) *audio = static_cast<int>(i);
  }
}

}  // namespace

bool RunDemuxBaseline(const std::string& path, DemuxResult* result, std::string* error) {
  *result = {};
  // Made before the clock starts: the vector zeroes its 4 MiB, and that cost stays out of the
  // timing.
  std::vector<uint8_t> copy(kCopyBufferSize);
  const Clock::time_point start = Clock::now();
  FormatPtr format;
  if (!Open(path, &format, error)) return false;
  result->openSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  int video = -1;
  int audio = -1;
  FirstStreams(format.get(), &video, &audio);
  // In AV_TIME_BASE units, unlike packet times, which use their own stream's time base.
  const int64_t presentationStart = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
  PacketPtr packet(av_packet_alloc());
  if (!packet) {
    *error = "out of memory";
    return false;
  }
  for (;;) {
    const int ret = av_read_frame(format.get(), packet.get());
    // Only the end of the file leaves the loop with success; EAGAIN tries again, and other errors
    // fail the run.
    if (ret == AVERROR_EOF) break;
    if (ret == AVERROR(EAGAIN)) continue;
    if (ret < 0) {
      *error = path + ": " + AvErrorText(ret);
      return false;
    }
    const bool isVideo = packet->stream_index == video;
    // What a play from the start delivers (the filter's graph seeks its
    // source to the start before it runs): every video packet, and every
    // audio packet but those that end before the presentation start (an
    // encoder's priming ends exactly there, and is delivered).
    const AVStream* st = format->streams[packet->stream_index];
    // The decode time stands in for a missing presentation time. With neither, an audio packet
    // cannot be placed and is kept.
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    // Compares the packet's end, not its beginning, across the two time bases. With a start of 0
    // and a 1/48000 time base, an audio packet at -2048 lasting 1024 ends at -1024 and is dropped;
    // the next, at -1024, ends at 0 and is kept.
    const bool beforeStart = !isVideo && ts != AV_NOPTS_VALUE &&
                             av_compare_ts(ts + std::max<int64_t>(packet->duration, 0),
                                           st->time_base, presentationStart, AV_TIME_BASE_Q) < 0;
    if ((isVideo || packet->stream_index == audio) && !beforeStart) {
      ++result->packets;
      // A packet that is empty or larger than the buffer counts in packets but adds nothing to
      // bytes or checksums.
      if (packet->size > 0 && static_cast<size_t>(packet->size) <= copy.size()) {
        const size_t size = static_cast<size_t>(packet->size);
        std::memcpy(copy.data(), packet->data, size);
        uint32_t* checksum = isVideo ? &result->videoChecksum : &result->audioChecksum;
        *checksum = NullRendererChecksum(*checksum, copy.data(), size);
        result->bytes += size;
      }
    }
    // Releases the data of skipped packets too, before the next read reuses the same AVPacket.
    av_packet_unref(packet.get());
  }
  result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

bool RunDemuxSeeks(const std::string& path, const std::vector<int64_t>& positions,
                   std::vector<double>* seconds, std::string* error) {
  seconds->clear();
  FormatPtr format;
  if (!Open(path, &format, error)) return false;
  int video = -1;
  int audio = -1;
  FirstStreams(format.get(), &video, &audio);
  if (video < 0 && audio < 0) {
    *error = path + ": no video or audio stream";
    return false;
  }
  const int64_t startTime = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
  // Where timestamps need warming up after a landing (MPEG-TS, MPEG-PS),
  // the filter's reader lands 1 s early; the baseline does the same work.
  const bool backOff = (format->iformat->flags & AVFMT_TS_DISCONT) != 0;
  PacketPtr packet(av_packet_alloc());
  for (const int64_t position : positions) {
    const Clock::time_point begin = Clock::now();
    // In the file's clock, as the filter's reader seeks: the key frame at or
    // before the position.
    const int64_t wantedTime = av_rescale_q(position, kHundredNs, AV_TIME_BASE_Q) + startTime;
    const int64_t target = backOff ? std::max<int64_t>(wantedTime - AV_TIME_BASE, 0) : wantedTime;
    int ret = avformat_seek_file(format.get(), -1, INT64_MIN, target, target, 0);
    if (ret < 0) ret = avformat_seek_file(format.get(), -1, INT64_MIN, target, INT64_MAX, 0);
    if (ret < 0) {
      *error = path + ": seek: " + AvErrorText(ret);
      return false;
    }
    // What both pins need: a video key frame, and the audio packet that
    // covers the position (its end at or after it).
    bool haveVideo = video < 0;
    bool haveAudio = audio < 0;
    while (!haveVideo || !haveAudio) {
      ret = av_read_frame(format.get(), packet.get());
      if (ret == AVERROR(EAGAIN)) continue;
      if (ret < 0) break;  // the end: nothing more to wait for
      if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY)) haveVideo = true;
      if (packet->stream_index == audio && packet->pts != AV_NOPTS_VALUE) {
        const AVRational base = format->streams[audio]->time_base;
        const int64_t end = av_rescale_q(packet->pts + std::max<int64_t>(packet->duration, 0), base,
                                         AV_TIME_BASE_Q);
        if (end >= wantedTime) haveAudio = true;
      }
      av_packet_unref(packet.get());
    }
    seconds->push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  return true;
}

int64_t DemuxDuration(const std::string& path) {
  FormatPtr format;
  std::string error;
  // A file that cannot be opened also gives 0, and the reason is dropped.
  if (!Open(path, &format, &error)) return 0;
  if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) return 0;
  return av_rescale_q(format->duration, AV_TIME_BASE_Q, kHundredNs);
}
