// Chained Ogg: Ogg files put end to end (`cat a.ogg b.ogg`, a radio
// stream's programmes), each link with its own header packets and a clock
// from 0. libavformat reads such a file as one stream that restarts (a lone
// stream: the later links' header packets come out as packets, their times
// jump back) or not at all (two or more streams: the second link fails).
// The reader reads each link in a demuxer of its own, limited to the link's
// bytes, and gives its packets as the first link's streams', their times
// moved on by the links before it. Only the demuxing thread (or the opening
// thread) reads a chain; the chain itself is immutable once found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/reference_time.h"
#include "platform/mf/lavf/lavf_ptr.h"

namespace vx_lavf {

struct Demuxer;
struct OpenFile;
enum class Stop;

// Bytes [begin, end) of the file; end -1: to the file's end.
struct ByteRange {
  int64_t begin = 0;
  int64_t end = -1;
};

struct OggLink {
  ByteRange bytes;
  // A seek landing here or later reads the link from its start instead (see
  // LinkPages in the .cpp).
  int64_t lastPages = 0;
  LONGLONG start = 0;      // 100 ns: where its presentation begins in the whole
  LONGLONG duration = 0;   // 100 ns, libavformat's for the link alone
  LONGLONG linkStart = 0;  // 100 ns: the link's own start time
  // The link's stream i is the first link's stream toFirst[i]; -1: none.
  std::vector<int> toFirst;
};

// The links that are read, in file order. A link whose streams libavformat
// cannot open, or whose setup differs from the first link's (another
// codec, rate, channel count, picture size or codec setup), ends the chain
// before it: the reader gives no mid-stream change of type.
struct OggChain {
  std::vector<OggLink> links;
  LONGLONG duration = 0;  // of every link read, 100 ns
};

// The chain of an Ogg file of two or more links, found once per open file
// (its pages are scanned, each link opened once); null for any other file.
std::shared_ptr<const OggChain> ChainOf(const std::string& url,
                                        const std::shared_ptr<const OpenFile>& file);

// av_read_frame of a chained demuxer: the packets of the link being read,
// then of the next link, as the first link's streams'. The first packet of
// each stream in a later link carries its setup as AV_PKT_DATA_NEW_EXTRADATA
// (the reader marks it a discontinuity). A later link that cannot be read
// further ends the data there, the same way on every read.
int ReadChained(Demuxer* demuxer, AVPacket* packet, Stop* stopped);

// av_seek_frame of a chained demuxer: in the link that holds `timestamp`
// (in the first link's stream `stream`'s time base).
int SeekChained(Demuxer* demuxer, int stream, int64_t timestamp, int flags, Stop* stopped);

}  // namespace vx_lavf
