// Owning pointers for the libavformat objects the reader holds. Every libav
// object lives in one of these, so no path through open, read or seek can
// leak one or free it twice.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace vx_lavf {

struct FormatContextDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
// The reader's I/O contexts are its own (lavf_demuxer's file reads): the
// buffer and the context are freed, the file stays with its owner.
struct IOContextDeleter {
  void operator()(AVIOContext* pb) const {
    if (!pb) return;
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
};
struct PacketDeleter {
  void operator()(AVPacket* pkt) const { av_packet_free(&pkt); }
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* par) const { avcodec_parameters_free(&par); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* dict) const { av_dict_free(&dict); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

}  // namespace vx_lavf
