// Chained Ogg (see lavf_ogg_chain.h): finding the links, and reading and
// seeking across them.
#include "platform/mf/lavf/lavf_ogg_chain.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/mf/lavf/lavf_demuxer.h"
#include "platform/mf/lavf/lavf_stream.h"
#include "platform/win32/thread_interrupt.h"

namespace vx_lavf {
namespace {

// Every link's pages are scanned once: a page header (27 bytes and up to
// 255 lacing values) per pread.
constexpr size_t kPageHeader = 27;
constexpr size_t kMaxPageHeader = kPageHeader + 255;
constexpr uint8_t kBeginningOfStream = 0x02;

ssize_t ReadAt(int fd, uint8_t* buffer, size_t size, int64_t at) {
  ssize_t got = 0;
  do {
    got = pread(fd, buffer, size, at);
  } while (got < 0 && errno == EINTR);
  return got;
}

struct LinkPages {
  int64_t begin = 0;
  // Just past the earliest of its streams' last pages but one: libavformat's
  // Ogg demuxer gives the packets of a stream's last page wrong times when
  // that is the first page of the stream it reads after a seek (it counts
  // back from the page's end with the last packet's full duration, which
  // the end trims).
  int64_t lastPages = 0;
};

// Where each link begins: a page that begins a stream after a page that did
// not. The scan stops at bytes that are no page (a damaged or cut tail is
// then part of the last link found; its demuxer finds what it can there).
std::vector<LinkPages> LinkStarts(int fd) {
  std::vector<LinkPages> starts;
  // The last two pages of each stream of the link, by serial.
  std::map<uint32_t, std::pair<int64_t, int64_t>> lastPage;
  const auto endLink = [&] {
    if (starts.empty()) return;
    int64_t earliest = INT64_MAX;
    for (const auto& [serial, pages] : lastPage) earliest = std::min(earliest, pages.first + 1);
    starts.back().lastPages = lastPage.empty() ? starts.back().begin : earliest;
    lastPage.clear();
  };
  std::array<uint8_t, kMaxPageHeader> page{};
  int64_t at = 0;
  bool lastBegan = false;
  for (;;) {
    const ssize_t got = ReadAt(fd, page.data(), page.size(), at);
    if (got < static_cast<ssize_t>(kPageHeader) || std::memcmp(page.data(), "OggS", 4) != 0 ||
        page[4] != 0)
      break;
    const size_t segments = page[26];
    if (static_cast<size_t>(got) < kPageHeader + segments) break;
    int64_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += page[kPageHeader + i];
    const bool begins = (page[5] & kBeginningOfStream) != 0;
    if (begins && (starts.empty() || !lastBegan)) {
      endLink();
      starts.push_back({at, at});
    }
    lastBegan = begins;
    const uint32_t serial = static_cast<uint32_t>(page[14] | page[15] << 8 | page[16] << 16) |
                            static_cast<uint32_t>(page[17]) << 24;
    auto [pages, added] = lastPage.try_emplace(serial, at, at);
    if (!added) pages->second = {pages->second.second, at};
    at += static_cast<int64_t>(kPageHeader + segments) + body;
  }
  endLink();
  return starts;
}

// A Xiph codec's setup (Vorbis, Theora) as libavformat keeps it: the three
// header packets laced together. The comment header (the second) names the
// music and may differ from link to link; the other two set the decoder up.
bool XiphSetupOf(const AVCodecParameters* par, std::vector<uint8_t>* setup) {
  const uint8_t* p = par->extradata;
  const uint8_t* end = p + par->extradata_size;
  if (par->extradata_size < 3 || p[0] != 2) return false;
  ++p;
  size_t sizes[2] = {0, 0};
  for (size_t& size : sizes) {
    while (p < end && *p == 255) size += *p++;
    if (p == end) return false;
    size += *p++;
  }
  if (static_cast<size_t>(end - p) < sizes[0] + sizes[1]) return false;
  setup->assign(p, p + sizes[0]);
  setup->insert(setup->end(), p + sizes[0] + sizes[1], end);
  return true;
}

// A later link's stream sets a decoder up as the first link's does.
bool SameSetup(const AVCodecParameters* a, const AVCodecParameters* b) {
  if (a->codec_type != b->codec_type || a->codec_id != b->codec_id) return false;
  if (a->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (a->width != b->width || a->height != b->height || a->format != b->format) return false;
  } else if (a->sample_rate != b->sample_rate ||
             a->ch_layout.nb_channels != b->ch_layout.nb_channels ||
             a->bits_per_raw_sample != b->bits_per_raw_sample) {
    return false;
  }
  // FLAC's stream information holds the link's length and checksum, which
  // no decoder needs: its rate, channels and sample size are compared above.
  if (a->codec_id == AV_CODEC_ID_FLAC) return true;
  std::vector<uint8_t> setupA;
  std::vector<uint8_t> setupB;
  if (XiphSetupOf(a, &setupA) && XiphSetupOf(b, &setupB)) return setupA == setupB;
  return a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0);
}

// Each stream of `link` that is a video or audio stream of the first link's
// kind and order: the first link's index, else -1. False when a stream of
// the first link has no match with its setup.
bool MapStreams(const AVFormatContext* first, const AVFormatContext* link, std::vector<int>* map) {
  map->assign(link->nb_streams, -1);
  std::vector<bool> matched(first->nb_streams, false);
  for (unsigned i = 0; i < link->nb_streams; ++i) {
    const AVCodecParameters* par = link->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    for (unsigned j = 0; j < first->nb_streams; ++j) {
      if (matched[j] || first->streams[j]->codecpar->codec_type != par->codec_type) continue;
      if (!SameSetup(first->streams[j]->codecpar, par)) return false;
      matched[j] = true;
      (*map)[i] = static_cast<int>(j);
      break;
    }
  }
  for (unsigned j = 0; j < first->nb_streams; ++j) {
    const AVMediaType kind = first->streams[j]->codecpar->codec_type;
    if ((kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) && !matched[j]) return false;
  }
  return true;
}

LONGLONG HundredNsOf(int64_t value) { return RescaleSaturating(value, AV_TIME_BASE_Q, kHundredNs); }

std::shared_ptr<const OggChain> FindChain(const std::string& url,
                                          const std::shared_ptr<const OpenFile>& file) {
  const std::vector<LinkPages> starts = LinkStarts(file->fd);
  if (starts.size() < 2 || starts[0].begin != 0) return nullptr;
  auto chain = std::make_shared<OggChain>();
  Demuxer first;
  for (size_t k = 0; k < starts.size(); ++k) {
    OggLink link;
    link.bytes = {starts[k].begin, k + 1 < starts.size() ? starts[k + 1].begin : -1};
    link.lastPages = starts[k].lastPages;
    Demuxer opened;
    if (FAILED(OpenDemuxer(url, nullptr, file, &opened, nullptr, nullptr, &link.bytes))) break;
    const AVFormatContext* format = opened.format.get();
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) break;
    if (k == 0) {
      link.toFirst.resize(format->nb_streams);
      for (unsigned i = 0; i < format->nb_streams; ++i) link.toFirst[i] = static_cast<int>(i);
    } else if (!MapStreams(first.format.get(), format, &link.toFirst)) {
      break;
    }
    link.start = chain->duration;
    link.duration = HundredNsOf(format->duration);
    link.linkStart = format->start_time != AV_NOPTS_VALUE ? HundredNsOf(format->start_time) : 0;
    chain->duration = SaturatingAdd(chain->duration, link.duration);
    chain->links.push_back(std::move(link));
    if (k == 0) first = std::move(opened);
  }
  // A second link that cannot be read still bounds the first: its bytes are
  // never read as the first's.
  if (chain->links.empty()) return nullptr;
  return chain;
}

// Opens `link` of the chain as the demuxer's link demuxer.
int OpenLink(Demuxer* demuxer, size_t link, Stop* stopped) {
  auto opened = std::make_unique<Demuxer>();
  const Interrupt* interrupt = demuxer->interrupt.get();
  const HRESULT hr =
      OpenDemuxer(demuxer->format->url ? demuxer->format->url : "", demuxer->format->iformat,
                  demuxer->cursor->file, opened.get(), interrupt->command, interrupt->searching,
                  &demuxer->chain->links[link].bytes);
  if (hr == VX_E_OPERATION_ABORTED) {
    *stopped = Stop::kCommand;
    demuxer->broken = true;
    return AVERROR_EXIT;
  }
  if (FAILED(hr)) return AVERROR_EOF;  // opened at the open, so this is the file changing
  opened->tally = demuxer->tally;
  demuxer->linkDemuxer = std::move(opened);
  demuxer->link = link;
  demuxer->linkStarted.assign(demuxer->linkDemuxer->format->nb_streams, false);
  return 0;
}

// Where the link begins in the whole, in the first link's stream `first`'s
// time base and on its clock.
int64_t StartOf(const Demuxer* demuxer, const OggLink& link, int first) {
  const AVFormatContext* format = demuxer->format.get();
  const LONGLONG firstStart =
      format->start_time != AV_NOPTS_VALUE ? HundredNsOf(format->start_time) : 0;
  return RescaleSaturating(SaturatingAdd(link.start, firstStart), kHundredNs,
                           format->streams[first]->time_base);
}

// How far the link's times move on, in the same time base: past the links
// before it, from its own start time to the first link's.
int64_t ShiftOf(const Demuxer* demuxer, const OggLink& link, int first) {
  return SaturatingSubtract(
      StartOf(demuxer, link, first),
      RescaleSaturating(link.linkStart, kHundredNs, demuxer->format->streams[first]->time_base));
}

// A later link's packet as the first link's stream's; false for a stream
// the first link does not have.
bool Translate(Demuxer* demuxer, AVPacket* packet) {
  const OggLink& link = demuxer->chain->links[demuxer->link];
  const int index = packet->stream_index;
  if (index < 0 || static_cast<size_t>(index) >= link.toFirst.size() || link.toFirst[index] < 0)
    return false;
  const int first = link.toFirst[index];
  const AVRational from = demuxer->linkDemuxer->format->streams[index]->time_base;
  const AVRational to = demuxer->format->streams[first]->time_base;
  const int64_t shift = ShiftOf(demuxer, link, first);
  if (packet->pts != AV_NOPTS_VALUE)
    packet->pts = SaturatingAdd(RescaleSaturating(packet->pts, from, to), shift);
  if (packet->dts != AV_NOPTS_VALUE)
    packet->dts = SaturatingAdd(RescaleSaturating(packet->dts, from, to), shift);
  if (packet->duration > 0) packet->duration = RescaleSaturating(packet->duration, from, to);
  if (packet->pos >= 0) packet->pos = SaturatingAdd(packet->pos, link.bytes.begin);
  packet->stream_index = first;
  if (demuxer->link > 0 && !demuxer->linkStarted[index]) {
    demuxer->linkStarted[index] = true;
    const AVCodecParameters* par = demuxer->linkDemuxer->format->streams[index]->codecpar;
    uint8_t* setup = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA,
                                             static_cast<size_t>(par->extradata_size));
    if (setup && par->extradata_size > 0) std::memcpy(setup, par->extradata, par->extradata_size);
  }
  return true;
}

}  // namespace

std::shared_ptr<const OggChain> ChainOf(const std::string& url,
                                        const std::shared_ptr<const OpenFile>& file) {
  std::call_once(file->chainFound, [&] { file->chain = FindChain(url, file); });
  return file->chain;
}

int ReadChained(Demuxer* demuxer, AVPacket* packet, Stop* stopped) {
  for (;;) {
    Demuxer* link = demuxer->linkDemuxer.get();
    int ret = 0;
    if (!link) {
      ret = ReadLink(demuxer, packet, stopped);
    } else {
      // The first link's streams say which streams are read.
      const std::vector<int>& toFirst = demuxer->chain->links[demuxer->link].toFirst;
      for (unsigned i = 0; i < link->format->nb_streams; ++i) {
        link->format->streams[i]->discard =
            toFirst[i] >= 0 ? demuxer->format->streams[toFirst[i]]->discard : AVDISCARD_ALL;
      }
      ret = ReadLink(link, packet, stopped);
      if (*stopped != Stop::kNone) {
        demuxer->broken = true;
        return ret;
      }
      if (ret >= 0 && !Translate(demuxer, packet)) {
        av_packet_unref(packet);
        continue;
      }
      // What libavformat cannot read of a later link ends the data there.
      if (ret < 0 && demuxer->link > 0) ret = AVERROR_EOF;
    }
    if (ret != AVERROR_EOF || demuxer->link + 1 >= demuxer->chain->links.size()) return ret;
    ret = OpenLink(demuxer, demuxer->link + 1, stopped);
    if (ret < 0) return ret;
  }
}

int SeekChained(Demuxer* demuxer, int stream, int64_t timestamp, int flags, Stop* stopped) {
  const std::vector<OggLink>& links = demuxer->chain->links;
  size_t k = links.size() - 1;
  while (k > 0 && timestamp < StartOf(demuxer, links[k], stream)) --k;
  // Each seek is made in a link demuxer opened for it: libavformat's Ogg
  // demuxer, once it has read to its end, gives the last page's packets
  // times past the end after a seek.
  int ret = OpenLink(demuxer, k, stopped);
  if (ret < 0) return ret == AVERROR_EOF ? AVERROR(EIO) : ret;
  const std::vector<int>& toFirst = links[k].toFirst;
  int local = -1;
  for (size_t i = 0; i < toFirst.size(); ++i) {
    if (toFirst[i] == stream) local = static_cast<int>(i);
  }
  if (local < 0) return AVERROR(EINVAL);
  Demuxer* link = demuxer->linkDemuxer.get();
  const int64_t inLink =
      RescaleSaturating(SaturatingSubtract(timestamp, ShiftOf(demuxer, links[k], stream)),
                        demuxer->format->streams[stream]->time_base,
                        link->format->streams[local]->time_base, AV_ROUND_DOWN);
  ret = SeekLink(link, local, inLink, flags, stopped);
  if (*stopped != Stop::kNone) demuxer->broken = true;
  // Landed on a last page: the link is read from its start instead, which
  // gives every time right (the read forward drops what lies before).
  if (ret >= 0 && avio_tell(link->format->pb) + links[k].bytes.begin >= links[k].lastPages)
    ret = OpenLink(demuxer, k, stopped);
  return ret;
}

}  // namespace vx_lavf
