// IMFSourceReader on libavformat: the default reader behind
// MFCreateSourceReaderFromURL. It opens one local file, selects its first
// video and first audio stream and hands out their packets, undecoded, as
// samples. Any thread may call it: one lock guards the demuxers and the
// streams' queues, and everything else the streams share is fixed once the
// open has finished.
//
// What a caller gets (the contract the container corpus tests hold):
//  - From the open: every packet of the first video and the first audio
//    stream, in the file's order for each, with libavformat's bytes, key
//    flag and times (pts, else dts, less the presentation start, in 100 ns),
//    to the end; the first sample of each stream marked discontinuity.
//  - After SetCurrentPosition(S): the video from its last key frame at or
//    before S (its first key frame when none is that early), the audio from
//    its first packet that ends at or after S, each first sample marked
//    discontinuity, then every packet to the end as from the open. Where
//    libavformat lands early, late or inside a frame, the reader reads
//    forward from an earlier landing to get there.
//  - Every video and audio stream by its file index (GetNativeMediaType,
//    and its language, title and default flag as stream attributes); one
//    of each kind is served at a time, the first at the open. Deselect the
//    one served and select another of its kind, and that one is served in
//    its place, from its packet at or before the time the one let go had
//    reached (read in a demuxer of its own until the next seek).
//  - MFMEDIASOURCE_HAS_SLOW_SEEK only where libavformat could seek only by
//    reading the file (raw streams without times); a duration that no
//    packet starts after (one guessed from the bit rate is replaced by the
//    real end).
//
// One demuxer reads the file once for both streams, and each stream's
// packets wait in a queue of that stream until it is read; the two pins read
// at about the same pace, so the queues stay short. A stream may also not be
// read for a long time, or at all (its pin is unconnected): once its queue
// holds kQueueLimit, it leaves the shared demuxer and, if it is ever read,
// takes up in a demuxer of its own at the first packet it had not delivered.
// So a stream that nobody reads costs a bounded amount however long the
// file, nothing is ever dropped from a stream that is read, and the file is
// opened a second time only for a stream that has fallen that far behind.
//
// Beside it: lavf_local_path (the caller's name to a local path),
// lavf_demuxer (how a demuxer is opened, and what is refused), lavf_error
// (every libav code as an HRESULT), lavf_sample (packets as samples).
#include "platform/mf/lavf/lavf_source_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/com/reference_time.h"
#include "platform/mf/lavf/lavf_demuxer.h"
#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_local_path.h"
#include "platform/mf/lavf/lavf_media_type.h"
#include "platform/mf/lavf/lavf_packet_queue.h"
#include "platform/mf/lavf/lavf_ptr.h"
#include "platform/mf/lavf/lavf_sample.h"
#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "platform/mf/lavf/lavf_stream_choice.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/unknown_impl.h"
#include "platform/win32/thread_cancel.h"
#include "platform/win32/vx_mutex.h"

extern "C" {
#include <libavformat/version.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace vx_lavf {
namespace {

constexpr AVRational kHundredNs = {1, 10'000'000};

// `value` from one time base into another, rounded as `rounding` says, and
// held at the 64-bit limits where the result does not fit: libavformat
// answers an overflow with INT64_MIN whatever its sign, which would turn a
// time far in the future of a broken file into one far in the past.
int64_t RescaleSaturating(int64_t value, AVRational from, AVRational to,
                          AVRounding rounding = AV_ROUND_NEAR_INF) {
  const int64_t result = av_rescale_q_rnd(value, from, to, rounding);
  if (result == INT64_MIN && value > 0) return INT64_MAX;
  return result;
}

// Demuxers that cut a PCM stream into packets of a fixed size wherever they
// are asked to start reading (see m_gridStep).
constexpr std::string_view kSampleGridDemuxers[] = {"wav", "w64", "aiff", "au"};
// Demuxers whose index holds every packet of every stream, in the order the
// packets are read: a seek before the first entry of each stream sets every
// stream to its first packet, which is checked on the way (see Rewind).
constexpr std::string_view kFullIndexDemuxers[] = {"mov"};

bool IsPcmCodec(AVCodecID id) {
  return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// How far back a seek that landed too late tries again: this, then twice
// as far plus this, and so on down to the start of the data.
constexpr LONGLONG kSeekBackoff = 10'000'000;  // 1 s
// A seek starts as far back as the last one that had to go further back
// (see m_seekBackoff); after this many seeks in a row that landed early
// enough at once, the next starts one step nearer again.
constexpr int kSeekBackoffKept = 8;

// In MPEG-TS and MPEG-PS a packet's times come from the PES header it
// starts in, and libavformat fills in the rest from the packets before
// (reordering B-frames through a buffer of up to 17 of them). After a seek
// the first packets start mid-PES and that buffer is empty, so their times
// (even a key frame's) differ from those a read from the start gives; this
// many packets later they agree again.
constexpr int kTimestampWarmUp = 17;

// Generic seeking (libavformat's fallback) walks the index the demuxer has
// built so far and reads the file on from its last entry; an index whose
// last entry lies this close to the end is as good as a complete one.
constexpr LONGLONG kIndexCoverSlack = 100'000'000;  // 10 s

#if LIBAVFORMAT_VERSION_MAJOR >= 61
// Newer libavformat keeps a demuxer's seek functions to itself; these are
// the demuxers that seek without reading the file, by index or layout or by
// a search over the timestamps.
constexpr std::string_view kOwnSeekDemuxers[] = {
    "mov",  "matroska", "avi", "mpegts", "mpeg", "ogg",          "asf", "mxf",
    "flac", "mp3",      "wav", "w64",    "aiff", "au",           "dv",  "nut",
    "gxf",  "rm",       "caf", "wv",     "ape",  "yuv4mpegpipe", "r3d", "ivf"};
#endif

// True when libavformat seeks `format` without reading through the file:
// the demuxer seeks by its own index or layout, or searches the timestamps;
// or else libavformat's generic seek, which goes by the index built while
// reading, has an index that reaches the end already (a file with an index
// of its key frames, or a short one read whole while it was opened). Raw
// streams without times have neither: a seek has to read them from the
// start.
bool SeeksWithoutReading(const AVFormatContext* format, DWORD master, LONGLONG startTime,
                         LONGLONG duration) {
  const AVInputFormat* input = format->iformat;
  // FLV's own seek serves only network streams; on a file it always fails.
  const bool flv = NameListContains(input->name, std::array{std::string_view("flv")}.data(), 1);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  if (!flv && NameListContains(input->name, kOwnSeekDemuxers, std::size(kOwnSeekDemuxers)))
    return true;
#else
  if (input->read_timestamp && !(input->flags & AVFMT_NOBINSEARCH)) return true;
  if ((input->read_seek || input->read_seek2) && !flv) return true;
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

// Enough of a packet to find the same packet again in another demuxer of the
// same file: where it lies in the file, its times and its size.
struct PacketMark {
  int64_t pos = -1;
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pts = AV_NOPTS_VALUE;
  int size = 0;

  static PacketMark Of(const AVPacket* packet) {
    return {packet->pos, packet->dts, packet->pts, packet->size};
  }
  bool Matches(const AVPacket* packet) const {
    return packet->pos == pos && packet->dts == dts && packet->pts == pts && packet->size == size;
  }
  // `packet`, of the same stream, lies past this mark in the file and in
  // decoding order (as far as both are known).
  bool PassedBy(const AVPacket* packet) const {
    const bool posKnown = pos >= 0 && packet->pos >= 0;
    const bool dtsKnown = dts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
    return (posKnown || dtsKnown) && (!posKnown || packet->pos > pos) &&
           (!dtsKnown || packet->dts > dts);
  }
};

// One selected stream. Its packets come from the reader's shared demuxer,
// which reads the file once for both streams and queues each stream's
// packets until that stream is read; or, once the stream has left the
// shared demuxer (see Detach), from a demuxer of its own.
struct StreamContext {
  // Fixed at open:
  DWORD index = 0;  // the stream's number in the file
  bool video = false;
  AVRational timeBase{0, 1};
  CodecParametersPtr codecpar;  // a private copy: the demuxer may change its own
  AVRational frameRate{0, 1};
  uint32_t largestIndexedSample = 0;  // the index's largest packet, 0 without one
  // The byte position of the stream's first packet, from a full index (see
  // kFullIndexDemuxers); -1 without one.
  int64_t firstPos = -1;
  int64_t firstTime = 0;  // its index time, in timeBase
  // Where this stream's samples come from and go back to: the thread that
  // reads a stream is normally the one that releases its samples, so a
  // pool per stream keeps each sample in one processor's cache.
  std::shared_ptr<SamplePool> pool;  // thread-safe on its own

  // All guarded by the reader's m_lock:
  PacketQueue queue;  // read for this stream, not yet delivered
  PacketPtr packet;   // the packet being delivered
  bool selected = true;
  bool ended = false;      // no packet will join the queue until the next seek
  HRESULT failure = S_OK;  // with `ended`: the stream ends with this error
  // The next delivered packet is the first since the open or a seek, or
  // follows a gap.
  bool discontinuity = true;
  // A packet that libavformat marked corrupt (cut short, or damaged) was
  // dropped since the last one delivered: the next one is a discontinuity,
  // and an end right after it is the file's being cut short.
  bool corrupt = false;
  LONGLONG position = 0;    // 100 ns: the last delivered packet's time, or the seek
  uint64_t deliveries = 0;  // packets delivered, ever
  // The other stream's `deliveries` when a read of this one last gave way:
  // it yields again only once the other has shown it is being read.
  uint64_t yieldedAt = UINT64_MAX;
  bool delivered = false;  // a packet has gone out since the open or the last seek
  bool detached = false;   // reads its own demuxer; the shared one discards it
  PacketMark mark;         // where a detached stream takes up again
  bool markTaken = false;  // the marked packet itself was queued already
  // A stream switched to takes up at its packet at or before this time
  // (100 ns) rather than at a mark, until its first packet is read.
  bool startAtTime = false;
  LONGLONG startAt = 0;
  // A video stream switched to starts at a key frame: where its demuxer
  // lands, the packets before the next one are let go.
  bool untilKeyFrame = false;
  Demuxer own;  // opened at the detached stream's first read
};

class LavfSourceReader final : public VxMFUnknown<IMFSourceReader, IMFSourceReader> {
 public:
  LavfSourceReader() = default;

  // Runs before the reader is handed out, so no other thread can reach what
  // it sets up; the analysis is not told so and leaves it out.
  HRESULT Open(const std::string& path) NO_THREAD_SAFETY_ANALYSIS;

  STDMETHODIMP GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) override;
  STDMETHODIMP SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) override;
  STDMETHODIMP GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                  IMFMediaType** ppMediaType) override;
  STDMETHODIMP GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) override;
  STDMETHODIMP SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                   IMFMediaType* pMediaType) override;
  STDMETHODIMP SetCurrentPosition(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) override;
  STDMETHODIMP ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags, DWORD* pdwActualStreamIndex,
                          DWORD* pdwStreamFlags, LONGLONG* pllTimestamp,
                          IMFSample** ppSample) override;
  STDMETHODIMP Flush(DWORD dwStreamIndex) override;
  STDMETHODIMP GetServiceForStream(DWORD dwStreamIndex, REFGUID guidService, REFIID riid,
                                   LPVOID* ppvObject) override;
  STDMETHODIMP GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                        PROPVARIANT* pvarAttribute) override;

  VxLavfReaderStats Stats() {
    VxLavfReaderStats stats{0, 0, m_filesOpened.load(std::memory_order_relaxed), 0};
    VxMutexLock lock(&m_lock);
    stats.bytesRead = m_bytesReadClosed.load(std::memory_order_relaxed) + m_shared.BytesRead();
    for (const StreamContext* stream : {m_video.get(), m_audio.get()}) {
      if (!stream) continue;
      stats.objectsCreated += stream->pool->Created();
      stats.samplesIdle += stream->pool->Idle();
      stats.bytesRead += stream->own.BytesRead();
    }
    return stats;
  }

 private:
  ~LavfSourceReader() override NO_THREAD_SAFETY_ANALYSIS {
    for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
      if (stream) stream->pool->Close();
    }
    for (const std::unique_ptr<StreamContext>& stream : m_retired) stream->pool->Close();
  }

  StreamContext* Resolve(DWORD selector) const REQUIRES(m_lock);
  const StreamChoice* ChoiceOf(DWORD selector) const REQUIRES(m_lock);
  // Serves `choice` in place of the deselected stream of its kind.
  HRESULT SwitchTo(const StreamChoice& choice) REQUIRES(m_lock);
  HRESULT PositionOwnAt(StreamContext* stream) REQUIRES(m_lock);
  // With m_lock held: whether a long read of `stream` should yield, because
  // the other stream has packets waiting and is being read (it has
  // delivered since this one last yielded); and noting that it did.
  bool MayYield(const StreamContext* stream) const REQUIRES(m_lock) {
    m_lock.AssertHeld();
    const StreamContext* other = stream == m_video.get() ? m_audio.get() : m_video.get();
    return other && other->selected && !other->queue.Empty() &&
           other->deliveries != stream->yieldedAt;
  }
  void NoteYield(StreamContext* stream) const REQUIRES(m_lock) {
    m_lock.AssertHeld();
    const StreamContext* other = stream == m_video.get() ? m_audio.get() : m_video.get();
    stream->yieldedAt = other ? other->deliveries : 0;
  }
  // The rest are called with m_lock held.
  StreamContext* ForFileIndex(int index) const REQUIRES(m_lock);
  PacketTiming TimingOf(const StreamContext& stream, const AVPacket* packet) const REQUIRES(m_lock);
  // The time alone, for comparing packets (a duration would cost a second
  // rescaling); false for a packet without one.
  bool TimeOf(const StreamContext& stream, const AVPacket* packet, LONGLONG* time) const
      REQUIRES(m_lock);
  void UpdateDiscards() REQUIRES(m_lock);
  HRESULT OpenAgain(const StreamContext* only, Demuxer* out) const REQUIRES(m_lock);
  HRESULT SeekShared(LONGLONG position) REQUIRES(m_lock);
  HRESULT Rewind(bool* checkStart) REQUIRES(m_lock);
  bool SeekToFirstPackets() REQUIRES(m_lock);
  HRESULT SeekSharedTo(LONGLONG target, bool* landed) REQUIRES(m_lock);
  HRESULT DemuxToPosition(LONGLONG position, bool fromStart, bool checkStart, bool* complete)
      REQUIRES(m_lock);
  HRESULT ScanDuration(LONGLONG* end) const REQUIRES(m_lock);
  HRESULT ResumeShared() REQUIRES(m_lock);
  void EndShared(HRESULT failure) REQUIRES(m_lock);
  HRESULT FindMark(Demuxer* demuxer, const StreamContext* only, int index, const PacketMark& mark,
                   AVPacket* packet) const REQUIRES(m_lock);
  HRESULT DemuxShared(StreamContext* reader, bool mayYield) REQUIRES(m_lock);
  HRESULT DemuxOwn(StreamContext* stream) REQUIRES(m_lock);
  HRESULT PositionOwn(StreamContext* stream) REQUIRES(m_lock);
  HRESULT Enqueue(StreamContext* stream, AVPacket* packet, bool mayDetach) REQUIRES(m_lock);
  void Detach(StreamContext* stream) REQUIRES(m_lock);

  mutable std::atomic<size_t> m_filesOpened{0};  // for Stats(); atomic
  // For Stats(): what the demuxers closed so far read from the file; each
  // demuxer adds its own when it closes. Atomic.
  mutable std::atomic<uint64_t> m_bytesReadClosed{0};

  // Fixed once Open has returned, so read without a lock:
  std::string m_url;                             // the file, for another demuxer
  const AVInputFormat* m_inputFormat = nullptr;  // libavformat's, never freed
  std::vector<StreamChoice> m_choices;           // every video and audio stream
  unsigned m_fileStreams = 0;                    // the file's streams, of every kind
  // The streams served, replaced (under m_lock) by a switch, which keeps
  // the one it replaces in m_retired: a caller may still hold its address.
  std::unique_ptr<StreamContext> m_video;
  std::unique_ptr<StreamContext> m_audio;
  std::vector<std::unique_ptr<StreamContext>> m_retired GUARDED_BY(m_lock);
  // Where the stream of each kind deselected last had got to (100 ns).
  LONGLONG m_releasedAt[2] GUARDED_BY(m_lock) = {0, 0};
  LONGLONG m_startTime = 0;  // the presentation start, in 100 ns of the file's clock
  bool m_hasDuration = false;
  LONGLONG m_duration = 0;  // 100 ns
  DWORD m_characteristics = 0;
  // Where a seek may land in a stream of fixed-size PCM packets that the
  // demuxer cuts wherever it is asked to start: on the packets' own grid
  // (in the audio's time base; a step of 0 = no grid), so that a seek
  // gives the same packets as a read from the start.
  int64_t m_gridOrigin = 0;
  int64_t m_gridStep = 0;
  // Packets of the position-choosing stream that a seek reads and lets go
  // before it trusts their times (see kTimestampWarmUp); 0 for containers
  // whose every packet carries its own.
  int m_seekWarmUp = 0;

  // One lock for the demuxers and every stream's queue and state: each read
  // either takes a queued packet or moves the shared demuxer, which both
  // streams' packets come out of, so reads of the two streams could not run
  // side by side anyway.
  VxMutex m_lock;
  Demuxer m_shared GUARDED_BY(m_lock);
  bool m_sharedAtStart GUARDED_BY(m_lock) = true;  // not read or moved since opened
  PacketPtr m_input GUARDED_BY(m_lock);            // av_read_frame's packet
  // Where the shared demuxer stands, for opening it again there after a
  // read was abandoned half way: at the start of the data, at a seek's
  // landing with nothing read since, or just past the last packet read (of
  // stream m_lastStream).
  enum class Resume { kStart, kSeek, kMark };
  Resume m_resume GUARDED_BY(m_lock) = Resume::kStart;
  LONGLONG m_resumeSeek GUARDED_BY(m_lock) = 0;
  PacketMark m_lastRead GUARDED_BY(m_lock);
  int m_lastStream GUARDED_BY(m_lock) = -1;
  // Where the next seek starts backing off (SeekShared): the back-off that
  // gave the last seek a landing early enough, and how many seeks in a row
  // have landed early enough with their first landing since.
  LONGLONG m_seekBackoff GUARDED_BY(m_lock) = 0;
  int m_seekBackoffHits GUARDED_BY(m_lock) = 0;
};

// A stream that is not being read leaves the shared demuxer once its queue
// holds more than kQueueLimit (counted as PacketQueue counts) spanning more
// than kQueueSpan. The pins read at about the same pace, and a normally
// interleaved file keeps its streams within a second or so of each other:
// its queues stay under the span, however high the bit rate. A stream that
// nobody reads, or that is read only now and then, passes both and then
// costs nothing more. Until a stream has delivered its first packet (since
// the open or the last seek) it may hold kUnreadQueueLimit: a pin's worker
// starts a little after the other's, and on a short file the other may read
// the whole file meanwhile; giving up the queue then would cost opening the
// file again for a stream about to be read.
constexpr size_t kQueueLimit = size_t{1} << 20;
constexpr size_t kUnreadQueueLimit = size_t{4} << 20;
constexpr LONGLONG kQueueSpan = 20'000'000;  // 2 s

// How many of its own packets (and bytes, counted as PacketQueue counts) a
// read leaves queued for the stream it read, and the most demuxer reads it
// spends on that (the other stream's packets come out on the way). A read
// that fails here is left for the next read to meet: the packet in hand is
// delivered first.
constexpr size_t kReadAhead = 16;
constexpr size_t kReadAheadBytes = size_t{256} << 10;
constexpr int kReadAheadDemuxes = 64;

// A read of one stream also keeps the other stream's queue this far ahead
// of the packet it delivers (up to kOtherAheadBytes queued, and within
// kReadAheadDemuxes): the pins are paced to within half a second of each
// other, so the lagging stream then takes its packets from its queue and
// leaves the demuxing to the leading stream's worker, which would
// otherwise wait for it with nothing to do.
constexpr LONGLONG kOtherAhead = 5'000'000;  // 0.5 s
constexpr size_t kOtherAheadBytes = kQueueLimit / 2;

StreamContext* LavfSourceReader::Resolve(DWORD selector) const {
  m_lock.AssertHeld();
  if (selector == MF_SOURCE_READER_FIRST_VIDEO_STREAM) return m_video.get();
  if (selector == MF_SOURCE_READER_FIRST_AUDIO_STREAM) return m_audio.get();
  if (m_video && selector == m_video->index) return m_video.get();
  if (m_audio && selector == m_audio->index) return m_audio.get();
  return nullptr;
}

const StreamChoice* LavfSourceReader::ChoiceOf(DWORD selector) const {
  m_lock.AssertHeld();
  if (const StreamContext* served = Resolve(selector)) selector = served->index;
  for (const StreamChoice& choice : m_choices) {
    if (choice.index == selector) return &choice;
  }
  return nullptr;
}

// The served stream of the choice's kind must have been deselected: a
// stream switched to takes its place, in a demuxer of its own, from where
// the one let go had got to.
HRESULT LavfSourceReader::SwitchTo(const StreamChoice& choice) {
  m_lock.AssertHeld();
  std::unique_ptr<StreamContext>& slot = choice.video ? m_video : m_audio;
  if (slot && slot->selected) return MF_E_INVALIDREQUEST;
  auto stream = std::make_unique<StreamContext>();
  stream->index = choice.index;
  stream->video = choice.video;
  stream->timeBase = choice.timeBase;
  stream->codecpar.reset(avcodec_parameters_alloc());
  stream->packet.reset(av_packet_alloc());
  stream->pool = std::make_shared<SamplePool>();
  if (!stream->codecpar || !stream->packet) return E_OUTOFMEMORY;
  if (avcodec_parameters_copy(stream->codecpar.get(), choice.codecpar.get()) < 0)
    return E_OUTOFMEMORY;
  stream->frameRate = choice.frameRate;
  stream->largestIndexedSample = choice.largestIndexedSample;
  stream->detached = true;
  stream->startAtTime = true;
  stream->untilKeyFrame = choice.video;
  stream->startAt = m_releasedAt[choice.video ? 0 : 1];
  stream->position = stream->startAt;
  if (slot) m_retired.push_back(std::move(slot));
  slot = std::move(stream);
  UpdateDiscards();
  return S_OK;
}

StreamContext* LavfSourceReader::ForFileIndex(int index) const {
  if (m_video && static_cast<int>(m_video->index) == index) return m_video.get();
  if (m_audio && static_cast<int>(m_audio->index) == index) return m_audio.get();
  return nullptr;
}

// The most codec data (the decoder's configuration: parameter sets,
// headers, tables) a stream may carry. Real streams carry bytes to a few
// tens of KiB; every media type handed out holds a copy, so a header that
// declares hundreds of MiB is refused here, once, rather than copied on.
constexpr int kMaxCodecData = 1 << 20;

// A stream a decoder can be set up for: video of a real size, audio with
// channels and a sample rate, codec data within kMaxCodecData (and, for
// audio, within what WAVEFORMATEX's 16-bit cbSize can say).
bool Usable(const AVCodecParameters* par) {
  if (par->extradata_size < 0 || par->extradata_size > kMaxCodecData) return false;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) return par->width > 0 && par->height > 0;
  constexpr int kWaveFormatExtra = 0xFFFF - 12;  // room left beside HEAACWAVEINFO
  return par->ch_layout.nb_channels > 0 && par->sample_rate > 0 &&
         par->extradata_size <= kWaveFormatExtra;
}

// Makes `demuxer` read only stream `index`: the others are discarded inside
// libavformat, so an unread stream costs neither memory nor reads.
void KeepOnlyStream(AVFormatContext* format, unsigned index) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = i == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

// The shared demuxer reads the selected streams that have not left it.
void LavfSourceReader::UpdateDiscards() {
  AVFormatContext* format = m_shared.format.get();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const StreamContext* stream = ForFileIndex(static_cast<int>(i));
    const bool wanted = stream && stream->selected && !stream->detached;
    format->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

bool LavfSourceReader::TimeOf(const StreamContext& stream, const AVPacket* packet,
                              LONGLONG* time) const {
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (ts == AV_NOPTS_VALUE) return false;
  *time = SaturatingSubtract(RescaleSaturating(ts, stream.timeBase, kHundredNs), m_startTime);
  return true;
}

PacketTiming LavfSourceReader::TimingOf(const StreamContext& stream, const AVPacket* packet) const {
  PacketTiming timing;
  timing.hasTime = TimeOf(stream, packet, &timing.time);
  if (packet->duration > 0) {
    timing.hasDuration = true;
    timing.duration = RescaleSaturating(packet->duration, stream.timeBase, kHundredNs);
  }
  timing.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  return timing;
}

HRESULT LavfSourceReader::Open(const std::string& path) {
  RETURN_IF_FAILED(CheckMediaFilePath(path));

  const std::string url = "file:" + path;
  Demuxer demuxer;
  m_filesOpened.fetch_add(1, std::memory_order_relaxed);
  RETURN_IF_FAILED(OpenDemuxer(url, nullptr, &demuxer));
  demuxer.tally = &m_bytesReadClosed;
  AVFormatContext* format = demuxer.format.get();

  int videoIndex = -1;
  int audioIndex = -1;
  bool unusable = false;  // an audio or video stream was passed over
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    // Cover art is stored as a one-picture "video" stream; it is not video.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVMediaType kind = st->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) continue;
    if (!Usable(st->codecpar)) {
      unusable = true;
      continue;
    }
    if (kind == AVMEDIA_TYPE_VIDEO && videoIndex < 0) videoIndex = static_cast<int>(i);
    if (kind == AVMEDIA_TYPE_AUDIO && audioIndex < 0) audioIndex = static_cast<int>(i);
  }
  // Streams there were, but none that a decoder could be told about: the
  // file is recognised and broken (or junk that its format's probe took).
  if (videoIndex < 0 && audioIndex < 0 && unusable) return MF_E_INVALID_FILE_FORMAT;
  if (videoIndex < 0 && audioIndex < 0) {
    // Subtitles, data or pictures alone: a media file, with nothing to play.
    // No stream at all, or none that libavformat knows the codec of: a file
    // too broken to say what it holds.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* par = format->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_UNKNOWN && par->codec_id != AV_CODEC_ID_NONE)
        return MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED;
    }
    return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  }

  if (format->start_time != AV_NOPTS_VALUE)
    m_startTime = RescaleSaturating(format->start_time, AV_TIME_BASE_Q, kHundredNs);
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    m_hasDuration = true;
    m_duration = RescaleSaturating(format->duration, AV_TIME_BASE_Q, kHundredNs);
  }
  m_url = url;
  m_inputFormat = format->iformat;
  const bool byteSeekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);

  auto makeStream = [&](int index, bool video, std::unique_ptr<StreamContext>* out) -> HRESULT {
    const AVStream* st = format->streams[index];
    auto stream = std::make_unique<StreamContext>();
    stream->index = static_cast<DWORD>(index);
    stream->video = video;
    stream->timeBase = st->time_base;
    stream->codecpar.reset(avcodec_parameters_alloc());
    stream->packet.reset(av_packet_alloc());
    stream->pool = std::make_shared<SamplePool>();
    if (!stream->codecpar || !stream->packet) return E_OUTOFMEMORY;
    if (avcodec_parameters_copy(stream->codecpar.get(), st->codecpar) < 0) return E_OUTOFMEMORY;
    stream->frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    stream->largestIndexedSample = LargestIndexedSample(st);
    if (NameListContains(format->iformat->name, kFullIndexDemuxers,
                         std::size(kFullIndexDemuxers))) {
      // A fragmented file's index grows as its fragments are read.
      AVStream* indexed = const_cast<AVStream*>(st);
      const AVIndexEntry* first = avformat_index_get_entry(indexed, 0);
      if (first && st->nb_frames > 0 &&
          avformat_index_get_entries_count(indexed) == st->nb_frames) {
        stream->firstPos = first->pos;
        stream->firstTime = first->timestamp;
      }
    }
    *out = std::move(stream);
    return S_OK;
  };
  RETURN_IF_FAILED(FindStreamChoices(format, Usable, &m_choices));
  m_fileStreams = format->nb_streams;
  if (videoIndex >= 0) RETURN_IF_FAILED(makeStream(videoIndex, true, &m_video));
  if (audioIndex >= 0) RETURN_IF_FAILED(makeStream(audioIndex, false, &m_audio));
  m_input.reset(av_packet_alloc());
  if (!m_input) return E_OUTOFMEMORY;
  m_shared = std::move(demuxer);
  UpdateDiscards();

  m_characteristics = MFMEDIASOURCE_CAN_PAUSE;
  if (byteSeekable) {
    m_characteristics |= MFMEDIASOURCE_CAN_SEEK;
    if (!SeeksWithoutReading(format, (m_video ? m_video : m_audio)->index, m_startTime,
                             m_hasDuration ? m_duration : 0))
      m_characteristics |= MFMEDIASOURCE_HAS_SLOW_SEEK;
  }

  if (!(format->flags & AVFMT_FLAG_NOPARSE) && (m_inputFormat->flags & AVFMT_TS_DISCONT))
    m_seekWarmUp = kTimestampWarmUp;

  // A duration guessed from the bit rate may end before the last packet,
  // and a caller stops there: the real end is found by reading the file's
  // packets once (only raw streams without times come to this).
  if (m_hasDuration && byteSeekable &&
      format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    LONGLONG end = 0;
    if (SUCCEEDED(ScanDuration(&end)) && end > 0) m_duration = end;
  }

  // An audio-only file of fixed-size PCM packets: the first packet gives
  // the grid (it stays queued for the first read).
  if (m_audio && !m_video && IsPcmCodec(m_audio->codecpar->codec_id) &&
      NameListContains(m_inputFormat->name, kSampleGridDemuxers, std::size(kSampleGridDemuxers))) {
    VxMutexLock lock(&m_lock);
    if (SUCCEEDED(DemuxShared(m_audio.get(), false)) && !m_audio->queue.Empty()) {
      const AVPacket* first = m_audio->queue.Front();
      if (first->duration > 0 && first->pts != AV_NOPTS_VALUE) {
        m_gridOrigin = first->pts;
        m_gridStep = first->duration;
      }
    }
  }
  return S_OK;
}

// The presentation's real end: the latest packet end of the selected
// streams, read from a demuxer of its own.
HRESULT LavfSourceReader::ScanDuration(LONGLONG* end) const {
  Demuxer scan;
  m_filesOpened.fetch_add(1, std::memory_order_relaxed);
  RETURN_IF_FAILED(OpenAgain(nullptr, &scan));
  AVFormatContext* format = scan.format.get();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard =
        ForFileIndex(static_cast<int>(i)) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  PacketPtr packet(av_packet_alloc());
  if (!packet) return E_OUTOFMEMORY;
  LONGLONG latest = 0;
  for (;;) {
    Stop stopped = Stop::kNone;
    const int ret = ReadFrame(&scan, packet.get(), &stopped);
    // Junk after the last packet ends the presentation as the end of the
    // data does.
    if (stopped == Stop::kJunk) break;
    if (stopped != Stop::kNone) return HResultOfStop(stopped);
    if (ret == AVERROR_EOF) break;
    if (ret < 0) return HResultFromAvError(ret);
    const StreamContext* stream = ForFileIndex(packet->stream_index);
    if (stream) {
      const PacketTiming timing = TimingOf(*stream, packet.get());
      if (timing.hasTime) latest = std::max(latest, SaturatingAdd(timing.time, timing.duration));
    }
    av_packet_unref(packet.get());
  }
  *end = latest;
  return S_OK;
}

// Opens the file once more, as a demuxer that libavformat leaves at the start
// of the data with the first packets, and puts it in `out` (closing what was
// there) on success; reading only `only` when given, else the streams the
// shared demuxer reads (the caller sets those).
HRESULT LavfSourceReader::OpenAgain(const StreamContext* only, Demuxer* out) const {
  Demuxer fresh;
  m_filesOpened.fetch_add(1, std::memory_order_relaxed);
  RETURN_IF_FAILED(OpenDemuxer(m_url, m_inputFormat, &fresh));
  fresh.tally = &m_bytesReadClosed;
  AVFormatContext* ctx = fresh.format.get();
  // The file may have changed since it was opened: the streams must still
  // be the ones the caller was given.
  for (const StreamContext* stream : {m_video.get(), m_audio.get()}) {
    if (!stream) continue;
    if (stream->index >= ctx->nb_streams) return MF_E_INVALID_FILE_FORMAT;
    const AVStream* st = ctx->streams[stream->index];
    if (st->codecpar->codec_type != stream->codecpar->codec_type ||
        st->codecpar->codec_id != stream->codecpar->codec_id ||
        av_cmp_q(st->time_base, stream->timeBase) != 0) {
      return MF_E_INVALID_FILE_FORMAT;
    }
  }
  if (only) KeepOnlyStream(ctx, only->index);
  *out = std::move(fresh);
  return S_OK;
}

STDMETHODIMP LavfSourceReader::GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) {
  if (!pfSelected) return E_POINTER;
  VxMutexLock lock(&m_lock);
  StreamContext* stream = Resolve(dwStreamIndex);
  if (!stream) {
    // A stream of the file that is not being served.
    if (!ChoiceOf(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
    *pfSelected = FALSE;
    return S_OK;
  }
  *pfSelected = stream->selected ? TRUE : FALSE;
  return S_OK;
}

// A stream that is deselected loses what was queued for it; selected again,
// it goes on from wherever the file is being read.
STDMETHODIMP LavfSourceReader::SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) {
  const bool all = dwStreamIndex == MF_SOURCE_READER_ALL_STREAMS;
  VxMutexLock lock(&m_lock);
  StreamContext* named = all ? nullptr : Resolve(dwStreamIndex);
  if (!all && !named) {
    const StreamChoice* choice = ChoiceOf(dwStreamIndex);
    if (!choice) return MF_E_INVALIDSTREAMNUMBER;
    return fSelected ? SwitchTo(*choice) : S_OK;
  }
  for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
    if (!stream || (!all && stream != named)) continue;
    if (stream->selected && !fSelected) m_releasedAt[stream->video ? 0 : 1] = stream->position;
    stream->selected = fSelected != FALSE;
    if (!stream->selected) stream->queue.Clear();
  }
  UpdateDiscards();
  return S_OK;
}

STDMETHODIMP LavfSourceReader::GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                                  IMFMediaType** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  VxMutexLock lock(&m_lock);
  // Every video and audio stream of the file has its type, served or not.
  const StreamChoice* stream = ChoiceOf(dwStreamIndex);
  // A stream of the file that no pin could serve (subtitles, data, cover
  // art, one a decoder cannot be told about) has no type to give; the
  // numbers run on past it.
  if (!stream) return dwStreamIndex < m_fileStreams ? MF_E_NO_MORE_TYPES : MF_E_INVALIDSTREAMNUMBER;
  // The stream's one native type is its compressed format.
  if (dwMediaTypeIndex != 0) return MF_E_NO_MORE_TYPES;
  // A new object per call: a caller that edits its type cannot change what
  // the next caller (perhaps on another thread) is given.
  return CreateStreamMediaType(
      StreamDescription{stream->codecpar.get(), stream->frameRate, stream->largestIndexedSample},
      ppMediaType);
}

STDMETHODIMP LavfSourceReader::GetCurrentMediaType(DWORD dwStreamIndex,
                                                   IMFMediaType** ppMediaType) {
  // Nothing is decoded: the current type is always the native one.
  return GetNativeMediaType(dwStreamIndex, 0, ppMediaType);
}

STDMETHODIMP LavfSourceReader::SetCurrentMediaType(DWORD dwStreamIndex, DWORD*,
                                                   IMFMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  {
    VxMutexLock lock(&m_lock);
    if (!Resolve(dwStreamIndex)) return MF_E_INVALIDSTREAMNUMBER;
  }
  // Only the stream's own compressed type can be delivered.
  ComPtr<IMFMediaType> native;
  RETURN_IF_FAILED(GetNativeMediaType(dwStreamIndex, 0, native.put()));
  GUID major{};
  GUID subtype{};
  GUID nativeMajor{};
  GUID nativeSubtype{};
  if (FAILED(pMediaType->GetGUID(MF_MT_MAJOR_TYPE, &major)) ||
      FAILED(pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      FAILED(native->GetGUID(MF_MT_MAJOR_TYPE, &nativeMajor)) ||
      FAILED(native->GetGUID(MF_MT_SUBTYPE, &nativeSubtype))) {
    return MF_E_INVALIDMEDIATYPE;
  }
  return (major == nativeMajor && subtype == nativeSubtype) ? S_OK : MF_E_INVALIDMEDIATYPE;
}

// A seek delivers, from the position on: the video from its last key frame
// at or before the position (a decoder can start there, and no later key
// frame would do), and the audio from its first packet that ends at or
// after it. Where libavformat puts the demuxer for a time depends on the
// container: on the key frame itself (an index), somewhat before it (ASF,
// Y4M), after it, or in the middle of a frame (a search over the
// timestamps of MPEG-TS and MPEG-PS). So the demuxer is moved to the
// position, and read forward to where both streams are known to start
// (one GOP of packets, queued); where it landed too late for that, it is
// moved further back and read forward again, down to the start of the data
// if need be.
HRESULT LavfSourceReader::SeekShared(LONGLONG position) {
  m_lock.AssertHeld();
  // A demuxer whose last read was abandoned stands nowhere known.
  if (m_shared.broken) {
    RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
    m_sharedAtStart = true;
    m_resume = Resume::kStart;
    UpdateDiscards();
  }
  // Where times need warming up, the landing must lie before the position.
  // A file whose seeks had to land further back once mostly needs it again
  // (audio muxed well ahead of the video, key frames far apart: MPEG-TS
  // seeks landed too late at 1 s nearly every time, and each try costs a
  // landing and the read from it), so a seek starts where the last one
  // landed early enough; a run of seeks that all did so at once brings the
  // start one step nearer again. Landing earlier than needed only costs
  // reading: the read forward finds the same packets.
  const LONGLONG nearest = m_seekWarmUp > 0 ? kSeekBackoff : 0;
  LONGLONG backoff = std::max(nearest, m_seekBackoff);
  bool firstTry = true;
  for (;;) {
    const LONGLONG target = SaturatingSubtract(position, backoff);
    bool fromStart = target <= 0;
    if (!fromStart) {
      bool landed = false;
      RETURN_IF_FAILED(SeekSharedTo(target, &landed));
      // Nothing at or before the target that libavformat can find: the
      // start of the data is.
      fromStart = !landed;
    }
    bool checkStart = false;
    if (fromStart) RETURN_IF_FAILED(Rewind(&checkStart));
    bool complete = false;
    HRESULT hr = DemuxToPosition(position, fromStart, checkStart, &complete);
    if (hr == S_FALSE) {
      // The seek to the first packets did not land on every one of them:
      // the file is opened again, which is exact.
      for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
        if (!stream) continue;
        stream->queue.Clear();
        stream->ended = false;
        stream->failure = S_OK;
      }
      RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
      m_sharedAtStart = true;
      m_resume = Resume::kStart;
      UpdateDiscards();
      hr = DemuxToPosition(position, fromStart, false, &complete);
    }
    RETURN_IF_FAILED(hr);
    // A walk from the start says nothing about how far back the next seek
    // must land.
    if (complete && !fromStart) {
      if (!firstTry) {
        m_seekBackoffHits = 0;
      } else if (++m_seekBackoffHits >= kSeekBackoffKept && backoff > nearest) {
        m_seekBackoffHits = 0;
        backoff = std::max(nearest, (backoff - kSeekBackoff) / 2);
      }
      m_seekBackoff = backoff;
    }
    if (complete || fromStart) return S_OK;
    firstTry = false;
    for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
      if (!stream) continue;
      stream->queue.Clear();
      stream->ended = false;
    }
    backoff =
        backoff == 0 ? kSeekBackoff : SaturatingAdd(SaturatingAdd(backoff, backoff), kSeekBackoff);
  }
}

// Puts the shared demuxer at the start of the data: a demuxer not read since
// it was opened stands there; otherwise the file is opened again, which is
// exact for every container (a seek to the start is not: FLV without an
// index, for one, lands on whatever libavformat's search finds first).
// Where a full index knows every stream's first packet and the caller reads
// on (`checkStart` given), a seek there is tried first and *checkStart set:
// the read that follows must then meet each stream's first packet as the
// first of that stream, or give way to the open (see DemuxToPosition).
// Opening costs probing the file's headers and packets again, on every run
// of a graph that seeks to the start when it stops.
HRESULT LavfSourceReader::Rewind(bool* checkStart) {
  m_lock.AssertHeld();
  if (checkStart) *checkStart = false;
  m_resume = Resume::kStart;
  if (m_sharedAtStart && !m_shared.broken) return S_OK;
  if (checkStart && !m_shared.broken && SeekToFirstPackets()) {
    *checkStart = true;
    return S_OK;
  }
  // Fixed-size PCM packets come out on the grid a seek lands on (see
  // m_gridStep), so a seek to its origin is exact, and far cheaper than
  // opening the file again: opening probes a WAV's samples for other
  // codecs over megabytes of the file. The open reads the first packet for
  // the grid, so this is the graph's seek to the start before every run.
  if (m_gridStep > 0 && !m_shared.broken) {
    bool landed = false;
    RETURN_IF_FAILED(SeekSharedTo(0, &landed));
    if (landed) return S_OK;
  }
  RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
  m_sharedAtStart = true;
  UpdateDiscards();
  return S_OK;
}

// Seeks the shared demuxer before the first index entry of every stream, on
// the stream whose first entry is earliest (the others are moved to its
// time); false where there is no such index, a stream is not read (its
// place could not be checked), or the seek fails.
bool LavfSourceReader::SeekToFirstPackets() {
  m_lock.AssertHeld();
  const StreamContext* earliest = nullptr;
  for (const StreamContext* stream : {m_video.get(), m_audio.get()}) {
    if (!stream) continue;
    if (stream->firstPos < 0 || !stream->selected) return false;
    if (!earliest || av_compare_ts(stream->firstTime, stream->timeBase, earliest->firstTime,
                                   earliest->timeBase) < 0)
      earliest = stream;
  }
  if (!earliest || earliest->firstTime == INT64_MIN) return false;
  m_sharedAtStart = false;
  Stop stopped = Stop::kNone;
  const int ret = SeekFrame(&m_shared, static_cast<int>(earliest->index), earliest->firstTime - 1,
                            AVSEEK_FLAG_BACKWARD, &stopped);
  if (stopped != Stop::kNone || ret < 0) {
    // Wherever the demuxer stands now, the open puts it right.
    return false;
  }
  return true;
}

// av_seek_frame to the last key frame of the position-choosing stream at or
// before `target` (100 ns from the presentation start); *landed is false
// when libavformat finds none.
HRESULT LavfSourceReader::SeekSharedTo(LONGLONG target, bool* landed) {
  m_lock.AssertHeld();
  StreamContext* master = m_video ? m_video.get() : m_audio.get();
  // Rounded down: a stream time just after the target (frame 13 for 0.5 s
  // at 25 fps) would let the seek land on a key frame past it.
  int64_t ts = RescaleSaturating(SaturatingAdd(target, m_startTime), kHundredNs, master->timeBase,
                                 AV_ROUND_DOWN);
  if (m_gridStep > 0) {
    // The grid packet that holds the target, so the packets after it are
    // the file's own.
    const int64_t step = m_gridStep;
    ts = m_gridOrigin + (std::max<int64_t>(ts - m_gridOrigin, 0) / step) * step;
  }
  // Indexes keep no times below zero (Matroska's cannot), and a seek there
  // may land anywhere, even on the file's last key frame.
  *landed = false;
  if (ts < 0) return S_OK;
  m_sharedAtStart = false;
  Stop stopped = Stop::kNone;
  const int ret =
      SeekFrame(&m_shared, static_cast<int>(master->index), ts, AVSEEK_FLAG_BACKWARD, &stopped);
  // A seek that searched junk for key frames (past the last one an index
  // knows) found none; the demuxer is opened again for the walk from the
  // start.
  if (stopped == Stop::kJunk) return S_OK;
  if (stopped != Stop::kNone) return HResultOfStop(stopped);
  if (ret >= 0) {
    *landed = true;
    m_resume = Resume::kSeek;
    m_resumeSeek = target;
    return S_OK;
  }
  // libavformat may have moved the demuxer before it failed; the caller
  // opens the file again.
  if (ret == AVERROR(ENOMEM) || ret == AVERROR_EXIT) return HResultFromAvError(ret, AvStep::kSeek);
  return S_OK;
}

// A stream that is where a seek wants it has queued this much while the
// other stream showed nothing near the position: the other one has ended
// before it (a short audio track) or has a gap there, and the seek stops
// waiting for it rather than queue the rest of the file.
bool HoldsTooMuch(const StreamContext& stream) {
  if (stream.queue.Bytes() <= kUnreadQueueLimit) return false;
  const AVPacket* oldest = stream.queue.Front();
  const AVPacket* newest = stream.queue.Back();
  const int64_t from = oldest->dts != AV_NOPTS_VALUE ? oldest->dts : oldest->pts;
  const int64_t to = newest->dts != AV_NOPTS_VALUE ? newest->dts : newest->pts;
  if (from == AV_NOPTS_VALUE || to == AV_NOPTS_VALUE) return true;
  return RescaleSaturating(SaturatingSubtract(to, from), stream.timeBase, kHundredNs) > kQueueSpan;
}

// Lets go of the queued packets that have no duration.
void DropUntimedEnds(StreamContext* stream) {
  AVPacket* packet = stream->packet.get();  // blank between reads
  for (size_t n = stream->queue.Count(); n > 0; --n) {
    stream->queue.PopInto(packet);
    if (packet->duration > 0 && SUCCEEDED(stream->queue.Push(packet))) continue;
    av_packet_unref(packet);
  }
}

// Reads the shared demuxer from where a seek put it until both streams are
// known to start as a seek to `position` must have them (see SeekShared),
// queueing what they deliver. *complete is false when the demuxer landed too
// late for that: a stream's first packet already lies after where it must
// start. From the start of the data (`fromStart`) nothing is too late.
HRESULT LavfSourceReader::DemuxToPosition(LONGLONG position, bool fromStart, bool checkStart,
                                          bool* complete) {
  m_lock.AssertHeld();
  *complete = false;
  // With `checkStart`: the first packet read of each stream must be its
  // first in the file, else S_FALSE (see Rewind); a stream not met at all
  // counts as landed wrong.
  bool videoMet = !checkStart || !m_video;
  bool audioMet = !checkStart || !m_audio;
  StreamContext* video = m_video && m_video->selected ? m_video.get() : nullptr;
  StreamContext* audio = m_audio && m_audio->selected ? m_audio.get() : nullptr;
  bool haveKey = false;  // the video's queue starts with a key frame at or before the position
  bool videoDone = !video;
  bool audioSeen = false;
  bool audioDone = !audio;
  StreamContext* master = video ? video : audio;
  int warmUp = fromStart ? 0 : m_seekWarmUp;
  AVPacket* packet = m_input.get();
  m_sharedAtStart = false;
  while (!videoDone || !audioDone) {
    Stop stopped = Stop::kNone;
    const int ret = ReadFrame(&m_shared, packet, &stopped);
    if (stopped != Stop::kNone) return HResultOfStop(stopped);
    if (ret == AVERROR_EOF) {
      if (!videoMet || !audioMet) return S_FALSE;
      EndShared(m_shared.junkTail ? HResultOfStop(Stop::kJunk) : S_OK);
      // A stream that never showed up after the landing may have ended
      // before it.
      *complete = fromStart || ((!video || haveKey) && (!audio || audioSeen));
      return S_OK;
    }
    if (ret < 0) return !videoMet || !audioMet ? S_FALSE : HResultFromAvError(ret);
    m_resume = Resume::kMark;
    m_lastRead = PacketMark::Of(packet);
    m_lastStream = packet->stream_index;
    StreamContext* stream = ForFileIndex(packet->stream_index);
    if (stream && !(stream == m_video.get() ? videoMet : audioMet)) {
      if (packet->pos != stream->firstPos) {
        av_packet_unref(packet);
        return S_FALSE;
      }
      (stream == m_video.get() ? videoMet : audioMet) = true;
    }
    if (!stream || (stream != video && stream != audio)) {
      av_packet_unref(packet);
      continue;
    }
    if (warmUp > 0) {
      if (stream == master) --warmUp;
      av_packet_unref(packet);
      continue;
    }
    const PacketTiming timing = TimingOf(*stream, packet);
    if (stream == video) {
      if (videoDone) {
        RETURN_IF_FAILED(stream->queue.Push(packet));
        if (HoldsTooMuch(*stream)) break;
        continue;
      }
      // Decoding order: once a packet decodes after the position, no key
      // frame to come can show at or before it.
      const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      // A packet without any time cannot be placed: it counts as after.
      const bool decodesAfter =
          dts == AV_NOPTS_VALUE ||
          SaturatingSubtract(RescaleSaturating(dts, stream->timeBase, kHundredNs), m_startTime) >
              position;
      const bool keyAtOrBefore = timing.keyFrame && timing.hasTime && timing.time <= position;
      const bool keyAfter = timing.keyFrame && timing.hasTime && timing.time > position;
      if ((keyAfter || decodesAfter) && !haveKey && !fromStart) {
        av_packet_unref(packet);
        return S_OK;  // the key frame the position needs lies before the landing
      }
      if (keyAtOrBefore) {
        stream->queue.Clear();
        haveKey = true;
      }
      if (haveKey || fromStart || keyAfter) {
        RETURN_IF_FAILED(stream->queue.Push(packet));
      } else {
        av_packet_unref(packet);  // a frame (or part of one) that no key frame here leads to
      }
      if (keyAfter || decodesAfter) videoDone = true;
      continue;
    }
    // Audio.
    if (audioDone) {
      RETURN_IF_FAILED(stream->queue.Push(packet));
      if (HoldsTooMuch(*stream)) break;
      continue;
    }
    if (!audioSeen && !fromStart && timing.hasTime && timing.time >= position) {
      // The packet before this one may end at or after the position.
      av_packet_unref(packet);
      return S_OK;
    }
    audioSeen = true;
    // A packet that starts before the position ends the packets before it
    // that have no duration of their own there too; those with one are
    // queued only if they end at or after the position (audio packets may
    // overlap: Vorbis blocks do).
    if (timing.hasTime && timing.time < position) DropUntimedEnds(stream);
    if (timing.hasTime && timing.hasDuration &&
        SaturatingAdd(timing.time, timing.duration) < position) {
      av_packet_unref(packet);
      continue;
    }
    // Without a time a packet cannot be placed: from it on, all is kept.
    audioDone = !timing.hasTime || timing.time >= position ||
                (timing.hasDuration && SaturatingAdd(timing.time, timing.duration) >= position);
    RETURN_IF_FAILED(stream->queue.Push(packet));
  }
  if (!videoMet || !audioMet) return S_FALSE;
  *complete = true;
  return S_OK;
}

// Reads `demuxer` up to the packet `mark` of stream `index` and leaves that
// packet in `packet`: from the key packet at or before the mark's time, or
// from the start of the data when the index cannot say or puts us past it.
// From the start, the mark not found means the file has changed under us.
// `only` is what a fresh demuxer is to read (see OpenAgain).
HRESULT LavfSourceReader::FindMark(Demuxer* demuxer, const StreamContext* only, int index,
                                   const PacketMark& mark, AVPacket* packet) const {
  m_lock.AssertHeld();
  const int64_t markTime = mark.dts != AV_NOPTS_VALUE ? mark.dts : mark.pts;
  Stop stopped = Stop::kNone;
  // The seek only saves reading; one that searches (for key frames past
  // the last its index knows, into junk) yields to a walk from the start.
  bool fromStart = markTime == AV_NOPTS_VALUE ||
                   SeekFrame(demuxer, index, markTime, AVSEEK_FLAG_BACKWARD, &stopped, true) < 0;
  if (stopped == Stop::kGaveWay) return VX_E_READ_ABANDONED;
  if (stopped != Stop::kNone) RETURN_IF_FAILED(OpenAgain(only, demuxer));
  for (;;) {
    const int ret = ReadFrame(demuxer, packet, &stopped);
    if (stopped != Stop::kNone) return HResultOfStop(stopped);
    bool passed = false;
    if (ret >= 0 && packet->stream_index == index) {
      if (mark.Matches(packet)) return S_OK;
      passed = mark.PassedBy(packet);
    }
    av_packet_unref(packet);
    if (ret < 0 && ret != AVERROR_EOF) return HResultFromAvError(ret);
    if (ret == AVERROR_EOF || (passed && !fromStart)) {
      if (fromStart) return MF_E_INVALID_FILE_FORMAT;
      fromStart = true;
      RETURN_IF_FAILED(OpenAgain(only, demuxer));
    }
  }
}

// Opens the shared demuxer again where it stood before a read was abandoned
// in it: the packets read before that are queued or delivered already.
HRESULT LavfSourceReader::ResumeShared() {
  m_lock.AssertHeld();
  RETURN_IF_FAILED(OpenAgain(nullptr, &m_shared));
  m_sharedAtStart = true;
  if (m_resume == Resume::kSeek) {
    // Landed by a seek, with nothing read since: land there again.
    bool landed = false;
    HRESULT hr = SeekSharedTo(m_resumeSeek, &landed);
    if (SUCCEEDED(hr) && !landed) hr = Rewind(nullptr);
    UpdateDiscards();
    return hr;
  }
  if (m_resume == Resume::kMark) {
    // Every stream is read on the way (OpenAgain left none discarded), so
    // the mark comes out even if its stream has been deselected since.
    m_sharedAtStart = false;
    AVPacket* packet = m_input.get();
    const HRESULT hr = FindMark(&m_shared, nullptr, m_lastStream, m_lastRead, packet);
    av_packet_unref(packet);
    if (FAILED(hr)) {
      m_shared.broken = true;
      return hr;
    }
  }
  UpdateDiscards();
  return S_OK;
}

// The shared demuxer cannot go on: every stream still reading it ends,
// after what is queued for it, with `failure`.
void LavfSourceReader::EndShared(HRESULT failure) {
  m_lock.AssertHeld();
  for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
    if (!stream || stream->detached) continue;
    stream->ended = true;
    stream->failure = failure;
  }
}

STDMETHODIMP LavfSourceReader::SetCurrentPosition(REFGUID guidTimeFormat,
                                                  REFPROPVARIANT varPosition) {
  if (!IsEqualGUID(guidTimeFormat, GUID_NULL)) return MF_E_UNSUPPORTED_TIME_FORMAT;
  if (varPosition.vt != VT_I8) return MF_E_INVALIDTYPE;
  if (!(m_characteristics & MFMEDIASOURCE_CAN_SEEK)) return MF_E_INVALIDREQUEST;
  const LONGLONG position = varPosition.hVal.QuadPart < 0 ? 0 : varPosition.hVal.QuadPart;
  const bool pastEnd = m_hasDuration && position > m_duration;

  VxMutexLock lock(&m_lock);
  // Both streams move together, and every stream comes back to the shared
  // demuxer.
  for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
    if (!stream) continue;
    stream->queue.Clear();
    stream->own = Demuxer();  // closes a detached stream's demuxer
    stream->detached = false;
    stream->startAtTime = false;
    stream->untilKeyFrame = false;
    stream->discontinuity = true;
    stream->delivered = false;
    stream->ended = pastEnd;
    stream->failure = S_OK;
    stream->corrupt = false;
    stream->position = position;
  }
  UpdateDiscards();
  if (pastEnd) return S_OK;

  const HRESULT hr = SeekShared(position);
  if (FAILED(hr)) {
    // The read position is unknown now; nothing is delivered until the next
    // successful reposition, and a read says why rather than that the
    // stream has ended.
    for (StreamContext* stream : {m_video.get(), m_audio.get()}) {
      if (!stream) continue;
      stream->queue.Clear();
      stream->ended = true;
      stream->failure = hr;
    }
    return hr;
  }
  return S_OK;
}

// A stream that is not being read and has queued too much leaves the
// shared demuxer, which discards it from now on; its queue is let go, and it
// will take up again, in a demuxer of its own, at the first packet it had
// not delivered. So a stream that nobody reads costs at most the limit
// however long the file, and a stream read late still loses nothing.
void LavfSourceReader::Detach(StreamContext* stream) {
  m_lock.AssertHeld();
  stream->mark = PacketMark::Of(stream->queue.Front());
  stream->markTaken = false;
  stream->queue.Clear();
  stream->detached = true;
  UpdateDiscards();
}

// Queues `packet` (its reference moves) for `stream`.
HRESULT LavfSourceReader::Enqueue(StreamContext* stream, AVPacket* packet, bool mayDetach) {
  m_lock.AssertHeld();
  RETURN_IF_FAILED(stream->queue.Push(packet));
  const size_t limit = stream->delivered ? kQueueLimit : kUnreadQueueLimit;
  if (mayDetach && stream->queue.Bytes() > limit) {
    LONGLONG oldest = 0;
    LONGLONG newest = 0;
    // Without times, the bytes alone decide.
    if (!TimeOf(*stream, stream->queue.Front(), &oldest) ||
        !TimeOf(*stream, stream->queue.Back(), &newest) ||
        SaturatingSubtract(newest, oldest) > kQueueSpan) {
      Detach(stream);
    }
  }
  return S_OK;
}

// Reads one packet from the shared demuxer into its stream's queue on
// behalf of `reader`; another stream's queue may grow past the limit and
// leave.
HRESULT LavfSourceReader::DemuxShared(StreamContext* reader, bool mayYield) {
  m_lock.AssertHeld();
  if (m_shared.broken) RETURN_IF_FAILED(ResumeShared());
  AVPacket* packet = m_input.get();
  m_sharedAtStart = false;
  Stop stopped = Stop::kNone;
  const int ret = ReadFrame(&m_shared, packet, &stopped, mayYield);
  // Abandoned, the read is taken up again (ResumeShared) by the next one.
  if (stopped == Stop::kGaveWay || stopped == Stop::kYield) return VX_E_READ_ABANDONED;
  if (stopped != Stop::kNone) {
    EndShared(HResultOfStop(stopped));
    return S_OK;
  }
  if (ret == AVERROR_EOF) {
    EndShared(m_shared.junkTail ? HResultOfStop(Stop::kJunk) : S_OK);
    return S_OK;
  }
  if (ret < 0) return HResultFromAvError(ret);
  m_resume = Resume::kMark;
  m_lastRead = PacketMark::Of(packet);
  m_lastStream = packet->stream_index;
  // Packets of discarded streams can still come out (those buffered while
  // the stream parameters were read); they belong to no one.
  StreamContext* stream = ForFileIndex(packet->stream_index);
  if (!stream || !stream->selected || stream->detached) {
    av_packet_unref(packet);
    return S_OK;
  }
  return Enqueue(stream, packet, stream != reader);
}

// Finds where a detached stream takes up again in its newly opened demuxer:
// at its marked packet, or just after it when that was queued already.
HRESULT LavfSourceReader::PositionOwn(StreamContext* stream) {
  m_lock.AssertHeld();
  AVPacket* packet = m_input.get();
  RETURN_IF_FAILED(
      FindMark(&stream->own, stream, static_cast<int>(stream->index), stream->mark, packet));
  if (stream->markTaken) {
    av_packet_unref(packet);
    return S_OK;
  }
  return stream->queue.Push(packet);
}

// How far before its start time a stream switched to is sought: where the
// container's seek lands a little late (a search over timestamps), the
// packets up to the time are still read. The caller drops what it has had.
constexpr LONGLONG kSwitchSeekMargin = 10'000'000;  // 1 s

// Puts a switched stream's new demuxer at or before its start time: by a
// seek where the container can, else the demuxer reads from the start.
HRESULT LavfSourceReader::PositionOwnAt(StreamContext* stream) {
  m_lock.AssertHeld();
  const LONGLONG target = SaturatingSubtract(stream->startAt, kSwitchSeekMargin);
  if (target <= 0) return S_OK;
  const int64_t ts = RescaleSaturating(SaturatingAdd(target, m_startTime), kHundredNs,
                                       stream->timeBase, AV_ROUND_DOWN);
  Stop stopped = Stop::kNone;
  if (SeekFrame(&stream->own, static_cast<int>(stream->index), ts, AVSEEK_FLAG_BACKWARD,
                &stopped) >= 0)
    return S_OK;
  if (stopped == Stop::kGaveWay) return VX_E_READ_ABANDONED;
  // A seek that failed or stopped leaves the demuxer anywhere: from the start.
  return OpenAgain(stream, &stream->own);
}

// Reads one packet from a detached stream's own demuxer into its queue,
// opening and positioning that demuxer first if this is its first read.
HRESULT LavfSourceReader::DemuxOwn(StreamContext* stream) {
  m_lock.AssertHeld();
  if (!stream->own.format || stream->own.broken) {
    HRESULT hr = OpenAgain(stream, &stream->own);
    if (SUCCEEDED(hr)) hr = stream->startAtTime ? PositionOwnAt(stream) : PositionOwn(stream);
    if (FAILED(hr)) {
      stream->own = Demuxer();
      // Abandoned, it is tried again at the next read.
      if (hr == VX_E_READ_ABANDONED) return hr;
      // Where the stream goes on cannot be found: it delivers nothing more
      // until the next seek.
      stream->ended = true;
      return hr;
    }
    if (!stream->queue.Empty()) return S_OK;  // the marked packet
  }
  AVPacket* packet = m_input.get();
  Stop stopped = Stop::kNone;
  const int ret = ReadFrame(&stream->own, packet, &stopped);
  if (stopped == Stop::kGaveWay) return VX_E_READ_ABANDONED;
  if (stopped != Stop::kNone) {
    stream->ended = true;
    stream->failure = HResultOfStop(stopped);
    return S_OK;
  }
  if (ret == AVERROR_EOF) {
    stream->ended = true;
    stream->failure = stream->own.junkTail ? HResultOfStop(Stop::kJunk) : S_OK;
    return S_OK;
  }
  if (ret < 0) return HResultFromAvError(ret);
  if (static_cast<DWORD>(packet->stream_index) != stream->index ||
      (stream->untilKeyFrame && !(packet->flags & AV_PKT_FLAG_KEY))) {
    av_packet_unref(packet);
    return S_OK;
  }
  stream->untilKeyFrame = false;
  // Where an abandoned read of this demuxer takes up again.
  stream->mark = PacketMark::Of(packet);
  stream->markTaken = true;
  stream->startAtTime = false;
  return Enqueue(stream, packet, false);
}

STDMETHODIMP LavfSourceReader::ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags,
                                          DWORD* pdwActualStreamIndex, DWORD* pdwStreamFlags,
                                          LONGLONG* pllTimestamp, IMFSample** ppSample) {
  if (!ppSample) return E_POINTER;
  *ppSample = nullptr;
  if (pdwStreamFlags) *pdwStreamFlags = 0;
  if (pllTimestamp) *pllTimestamp = 0;
  if (pdwActualStreamIndex) *pdwActualStreamIndex = dwStreamIndex;
  if (dwControlFlags & ~static_cast<DWORD>(MF_SOURCE_READER_CONTROLF_DRAIN)) return E_INVALIDARG;
  VxMutexLock lock(&m_lock);
  StreamContext* stream = Resolve(dwStreamIndex);
  if (!stream) return ChoiceOf(dwStreamIndex) ? MF_E_INVALIDREQUEST : MF_E_INVALIDSTREAMNUMBER;
  if (pdwActualStreamIndex) *pdwActualStreamIndex = stream->index;
  if (!stream->selected) return MF_E_INVALIDREQUEST;
  AVPacket* packet = stream->packet.get();
  StreamContext* other = stream == m_video.get() ? m_audio.get() : m_video.get();
  for (;;) {
    while (stream->queue.Empty()) {
      if (stream->ended) {
        if (FAILED(stream->failure)) return stream->failure;
        // The data ended inside the packet just dropped: the file is cut
        // short (or shrank while it was read), which is not a normal end.
        if (stream->corrupt) return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        if (pdwStreamFlags) *pdwStreamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
        return S_OK;
      }
      // While the other stream has packets waiting, a long search of this
      // one yields, so that the other's worker (waiting for the caller's
      // lock, which this read holds) delivers them meanwhile.
      const HRESULT hr =
          stream->detached ? DemuxOwn(stream) : DemuxShared(stream, MayYield(stream));
      if (FAILED(hr)) {
        if (hr == VX_E_READ_ABANDONED) NoteYield(stream);
        // A read that gave way says where the stream stands, so that a
        // caller keeping the time of the last sample keeps it.
        if (hr == VX_E_READ_ABANDONED && pllTimestamp) *pllTimestamp = stream->position;
        return hr;
      }
    }
    // The last queued packet is going and the other stream reads the same
    // demuxer: demux a run of this stream's packets now, so that the next
    // reads (of both streams, the other's packets being queued on the way)
    // are mostly taken from the queues, and the demuxer passes from one
    // reading thread to the other once per run rather than once per packet.
    // Not on the first read after a seek, which should come back at once.
    const bool shared = !stream->detached && other && other->selected && !other->detached;
    if (shared && stream->queue.Count() == 1 && !stream->discontinuity) {
      for (int reads = 0; reads < kReadAheadDemuxes && stream->queue.Count() < kReadAhead &&
                          stream->queue.Bytes() < kReadAheadBytes && !stream->ended;
           ++reads) {
        const HRESULT hr = DemuxShared(stream, MayYield(stream));
        if (hr == VX_E_READ_ABANDONED) NoteYield(stream);
        if (FAILED(hr)) break;
      }
    }
    if (shared && !stream->discontinuity && !other->ended && other->delivered) {
      LONGLONG next = 0;
      const bool timed = TimeOf(*stream, stream->queue.Front(), &next);
      for (int reads = 0; timed && reads < kReadAheadDemuxes && !other->ended &&
                          other->queue.Bytes() < kOtherAheadBytes && !other->detached;
           ++reads) {
        if (!other->queue.Empty()) {
          LONGLONG newest = 0;
          if (!TimeOf(*other, other->queue.Back(), &newest) ||
              SaturatingSubtract(newest, next) >= kOtherAhead) {
            break;
          }
        }
        const HRESULT hr = DemuxShared(stream, MayYield(stream));
        if (hr == VX_E_READ_ABANDONED) NoteYield(stream);
        if (FAILED(hr)) break;
      }
    }
    if (!(stream->queue.Front()->flags & AV_PKT_FLAG_CORRUPT)) break;
    // Cut short or damaged: a decoder given it as whole would show garbage
    // or fail. It is dropped, and the next packet marks the gap.
    stream->queue.PopInto(packet);
    av_packet_unref(packet);
    stream->discontinuity = true;
    stream->corrupt = true;
  }
  PacketTiming timing = TimingOf(*stream, stream->queue.Front());
  timing.discontinuity = stream->discontinuity;
  // The packet's data moves from its queue slot into the sample.
  const HRESULT hr = stream->queue.TakeFront(
      [&](AVPacket* queued) { return stream->pool->Wrap(queued, timing, ppSample); });
  if (FAILED(hr)) return hr;
  stream->discontinuity = false;
  stream->corrupt = false;
  stream->delivered = true;
  ++stream->deliveries;
  if (timing.hasTime) stream->position = timing.time;
  if (pllTimestamp) *pllTimestamp = timing.hasTime ? timing.time : 0;
  return S_OK;
}

// What was read ahead for the stream (or for all) is let go.
STDMETHODIMP LavfSourceReader::Flush(DWORD dwStreamIndex) {
  VxMutexLock lock(&m_lock);
  if (dwStreamIndex == MF_SOURCE_READER_ALL_STREAMS) {
    if (m_video) m_video->queue.Clear();
    if (m_audio) m_audio->queue.Clear();
    return S_OK;
  }
  StreamContext* stream = Resolve(dwStreamIndex);
  if (!stream) return ChoiceOf(dwStreamIndex) ? S_OK : MF_E_INVALIDSTREAMNUMBER;
  stream->queue.Clear();
  return S_OK;
}

STDMETHODIMP LavfSourceReader::GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID* ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  return MF_E_UNSUPPORTED_SERVICE;
}

STDMETHODIMP LavfSourceReader::GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                                        PROPVARIANT* pvarAttribute) {
  if (!pvarAttribute) return E_POINTER;
  if (dwStreamIndex != MF_SOURCE_READER_MEDIASOURCE) {
    VxMutexLock lock(&m_lock);
    const StreamChoice* choice = ChoiceOf(dwStreamIndex);
    if (!choice) return MF_E_INVALIDSTREAMNUMBER;
    return StreamChoiceAttribute(*choice, guidAttribute, pvarAttribute);
  }
  if (IsEqualGUID(guidAttribute, MF_PD_DURATION)) {
    if (!m_hasDuration) return MF_E_ATTRIBUTENOTFOUND;
    PropVariantInit(pvarAttribute);
    pvarAttribute->vt = VT_UI8;
    pvarAttribute->uhVal.QuadPart = static_cast<ULONGLONG>(m_duration);
    return S_OK;
  }
  if (IsEqualGUID(guidAttribute, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS)) {
    PropVariantInit(pvarAttribute);
    pvarAttribute->vt = VT_UI4;
    pvarAttribute->ulVal = m_characteristics;
    return S_OK;
  }
  return MF_E_ATTRIBUTENOTFOUND;
}

}  // namespace
}  // namespace vx_lavf

HRESULT VxCreateLavfSourceReader(LPCWSTR url, IMFAttributes*, IMFSourceReader** reader) {
  if (!reader) return E_POINTER;
  *reader = nullptr;
  if (!url) return E_POINTER;
  std::string path;
  RETURN_IF_FAILED(vx_lavf::LocalPathFromName(url, &path));
  auto* created = new (std::nothrow) vx_lavf::LavfSourceReader();
  if (!created) return E_OUTOFMEMORY;
  ComPtr<IMFSourceReader> owner;
  owner.attach(created);
  RETURN_IF_FAILED(created->Open(path));
  *reader = owner.detach();
  return S_OK;
}

uint64_t VxLavfBytesReadTotal() { return vx_lavf::LavfBytesReadTotal(); }

HRESULT VxGetLavfReaderStats(IMFSourceReader* reader, VxLavfReaderStats* stats) {
  if (!reader || !stats) return E_POINTER;
  auto* lavf = dynamic_cast<vx_lavf::LavfSourceReader*>(reader);
  if (!lavf) return E_INVALIDARG;
  *stats = lavf->Stats();
  return S_OK;
}
