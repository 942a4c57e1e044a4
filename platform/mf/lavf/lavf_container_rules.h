// What the libavformat reader knows about containers, in one table: which
// demuxers it refuses, where packets are whole frames (so libavformat's
// parsers can stay off), which index every packet, which seek without
// reading the file, where PCM must be cut on its own grid. The opener
// (lavf_demuxer), the reader's open and its seeks ask here; nothing else
// names a demuxer. Pure functions, any thread.
#pragma once

#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/com/types.h"

namespace vx_lavf {

// The rules of one demuxer, as the table gives them.
struct ContainerRules {
  // Pulls in other inputs (playlists, manifests, concat lists, image
  // sequences, network sessions, scripts), or claims any text as video:
  // never opened.
  bool refused = false;
  // Whole frames with the container's own times and key flags for the
  // codecs WholeFrames accepts: libavformat's parsers change nothing there.
  enum class Frames { kParsed, kMovMatroska, kFixedSize } frames = Frames::kParsed;
  // Its index holds every packet of every stream, in reading order.
  bool fullIndex = false;
  // Seeks by its own index or layout, or by a search over timestamps
  // (asked of the table on libavformat versions that keep the demuxer's
  // seek functions to themselves).
  bool ownSeek = false;
  // Its own seek serves network streams only; on a file it fails.
  bool seekFailsOnFiles = false;
  // Its packets carry no times: they are counted by frame (AVI).
  bool countedTimes = false;
};

// The rules for `format` (all false for a demuxer the table does not name).
// A demuxer with several names ("mov,mp4,m4a,...") matches by any of them.
const ContainerRules& RulesFor(const AVInputFormat* format);

// True when `names` (comma-separated, as AVInputFormat gives them) holds
// `name`.
bool NamesInclude(const char* names, std::string_view name);

// True when every packet of codec `id` is one whole frame under `rules`.
bool WholeFrames(const ContainerRules& rules, AVCodecID id);

// True when no audio or video stream of `format` needs its parser: decided
// after the header and before the stream information is read, so no parser
// is ever made and every packet comes out the same way.
bool ParsingChangesNothing(const AVFormatContext* format);

// True for the PCM codecs (fixed-size samples, no frames of their own).
bool IsPcmCodec(AVCodecID id);

// True when the demuxer cuts `stream` into packets of a fixed size from
// wherever a seek asks it to start, so a seek must ask at a packet boundary
// of the file's own grid: PCM, and audio whose blocks hold a fixed number
// of samples (ADPCM, G.722, G.726, GSM), without a container index;
// decided by codec and packet layout, whatever the demuxer.
bool CutsOnItsOwnGrid(const AVFormatContext* format, const AVStream* stream);

// True when `format` is a RIFF WAV or a CAF whose data chunk states no
// length (a WAV's 0 or 0xFFFFFFFF, a CAF's -1, as one written to a pipe has
// it), judged from the file's first bytes `head`: its data then ends where
// the file does.
bool DataLengthUnstated(const AVFormatContext* format, const unsigned char* head, size_t size);

// True when `packet`, flagged corrupt because the file ended before its
// requested size was read, is whole all the same: PCM or fixed blocks cut
// on their own grid, a whole number of blocks, where the data ends with the
// file (`lengthUnstated`). With a stated length the short packet is a cut.
bool ShortReadEndsTheData(const AVFormatContext* format, const AVPacket* packet,
                          bool lengthUnstated);

// True when the duration libavformat gives `format` may end before the
// packets of the served streams (file indexes `video`, `audio`; -1: none)
// and only reading them says where they end: times counted by frame, no
// index of the packets, and lengths libavformat estimated (from how much
// of the file there is, where an AVI ends before its index).
bool DurationNeedsAReadOfThePackets(const AVFormatContext* format, int video, int audio);

// True when libavformat seeks `format` without reading through the file: by
// the demuxer's own means, or by an index that already reaches the end
// (`master` is the stream seeks go by; times in 100 ns, the duration 0
// when unknown).
bool SeeksWithoutReading(const AVFormatContext* format, int master, LONGLONG startTime,
                         LONGLONG duration);

// How far (100 ns) a stream's decoding time must move from where its last
// packet ended to count as a jump of the container's clock, after which
// the first packet is marked as a discontinuity: in the containers whose
// times may jump (libavformat's AVFMT_TS_DISCONT); 0 elsewhere.
LONGLONG TimestampJump(const AVFormatContext* format);

// Packets of the position-choosing stream a seek reads and lets go before
// it trusts their times: in MPEG-TS and MPEG-PS the first packets after a
// landing start mid-PES, with times libavformat fills in differently than
// a read from the start does. 0 where every packet carries its own.
int TimestampWarmUp(const AVFormatContext* format);

}  // namespace vx_lavf
