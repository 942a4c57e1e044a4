// IMFSourceReader on libavformat: the default reader behind
// MFCreateSourceReaderFromURL. It opens one local file, selects its first
// video and first audio stream and hands out their packets, undecoded, as
// samples. Any thread may call it. The open runs on the caller's thread;
// from then on one thread owns libavformat for the file (lavf_demux_thread),
// and a ReadSample takes its stream's next packet from a queue, waiting
// there while the thread reads.
//
// What a caller gets (the contract the container corpus tests hold):
//  - From the open: every packet of the first video and the first audio
//    stream, in the file's order for each, with libavformat's bytes, key
//    flag and times (pts, else dts, less the presentation start, in 100 ns),
//    to the end; the first sample of each stream marked discontinuity.
//  - After SetCurrentPosition(S): the video from its last key frame at or
//    before S (its first key frame when none is that early), the audio from
//    its first packet that ends at or after S, each first sample marked
//    discontinuity, then every packet to the end as from the open.
//  - A ReadSample cut short fails with ERROR_OPERATION_ABORTED, the time
//    being the stream's last; nothing is lost, the next read goes on from
//    there. It is cut short at once when its thread's owner interrupts it
//    (thread_interrupt.h: a framework worker with a command waiting), and
//    after a moment (0.1 s) while the file is searched far for the stream's
//    next packet (junk, a long gap): a caller holding a lock across its
//    reads (the filter reads both streams, and takes its seeks, under one)
//    never holds it long.
//  - Every video and audio stream by its file index (GetNativeMediaType,
//    and its language, title and default flag as stream attributes); one
//    of each kind is served at a time, the first at the open. Deselect the
//    one served and select another of its kind, and that one is served in
//    its place, from its packet at or before the time the one let go had
//    reached (a video one from a key frame; read in a demuxer of its own
//    until the next seek).
//  - MFMEDIASOURCE_HAS_SLOW_SEEK only where libavformat could seek only by
//    reading the file (raw streams without times); a duration that no
//    packet starts after (one guessed from the bit rate is replaced by the
//    real end).
//
// Beside it: lavf_container_rules (what is known per container), lavf_stream
// (the stream model and its budgets), lavf_demux_thread and lavf_seek (the
// thread, its scheduling and seeks), lavf_seek_landing (the landing rules),
// lavf_demuxer (one demuxer's calls), lavf_sample (packets as samples),
// lavf_stream_choice (the streams' descriptors) and lavf_stream_switch.
#include "platform/mf/lavf/lavf_source_reader.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/lavf/lavf_container_rules.h"
#include "platform/mf/lavf/lavf_demux_thread.h"
#include "platform/mf/lavf/lavf_demuxer.h"
#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_local_path.h"
#include "platform/mf/lavf/lavf_media_type.h"
#include "platform/mf/lavf/lavf_source_reader_internal.h"
#include "platform/mf/lavf/lavf_stream.h"
#include "platform/mf/lavf/lavf_stream_choice.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/unknown_impl.h"
#include "platform/win32/thread_interrupt.h"

namespace vx_lavf {
namespace {

class LavfSourceReader final : public VxMFUnknown<IMFSourceReader, IMFSourceReader> {
 public:
  LavfSourceReader() = default;

  // Runs before the reader is handed out, on the caller's thread alone.
  HRESULT Open(const std::string& path);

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
    stats.bytesRead = m_bytesReadClosed.load(std::memory_order_relaxed);
    if (m_demux) stats.bytesRead += m_demux->BytesReadOpen();
    for (const std::unique_ptr<StreamContext>& stream : m_streams) {
      stats.objectsCreated += stream->pool->Created();
      stats.samplesIdle += stream->pool->Idle();
    }
    return stats;
  }

 private:
  ~LavfSourceReader() override {
    m_demux.reset();  // the thread ends before the streams it fills go
    for (const std::unique_ptr<StreamContext>& stream : m_streams) stream->pool->Close();
  }

  // The stream a selector names: the one served of its kind, or the
  // file's stream of that number.
  StreamContext* Resolve(DWORD selector) const;
  const StreamChoice* ChoiceOf(const StreamContext* stream) const;
  HRESULT ScanDuration(const Demuxer& opened, const StreamContext* video,
                       const StreamContext* audio, int64_t tailBytes, LONGLONG* end);

  std::atomic<size_t> m_filesOpened{0};  // for Stats(); atomic
  // For Stats(): what the demuxers closed so far read from the file; each
  // demuxer adds its own when it closes. Atomic.
  std::atomic<uint64_t> m_bytesReadClosed{0};

  // Fixed once Open has returned, so read without a lock (the streams'
  // changing parts, and which of them is served, are the demuxing thread's
  // to guard): every video and audio stream, in file order, and what is
  // told of each.
  std::vector<std::unique_ptr<StreamContext>> m_streams;
  std::vector<StreamChoice> m_choices;
  unsigned m_fileStreams = 0;  // the file's streams, of every kind
  bool m_hasDuration = false;
  LONGLONG m_duration = 0;  // 100 ns
  DWORD m_characteristics = 0;
  std::unique_ptr<DemuxThread> m_demux;
};

StreamContext* LavfSourceReader::Resolve(DWORD selector) const {
  if (selector == MF_SOURCE_READER_FIRST_VIDEO_STREAM) return m_demux->Served(true);
  if (selector == MF_SOURCE_READER_FIRST_AUDIO_STREAM) return m_demux->Served(false);
  for (const std::unique_ptr<StreamContext>& stream : m_streams) {
    if (stream->index == selector) return stream.get();
  }
  return nullptr;
}

const StreamChoice* LavfSourceReader::ChoiceOf(const StreamContext* stream) const {
  for (const StreamChoice& choice : m_choices) {
    if (choice.index == stream->index) return &choice;
  }
  return nullptr;
}

// The most codec data (the decoder's configuration: parameter sets,
// headers, tables) a stream may carry. Real streams carry bytes to a few
// tens of KiB; every media type handed out holds a copy, so a header that
// declares hundreds of MiB is refused here, once, rather than copied on.
constexpr int kMaxCodecData = 1 << 20;

// How much of the end of a file a duration estimated from its times is
// checked over: libavformat's own estimate reads up to about 1.5 MB.
constexpr int64_t kDurationTailBytes = 2 << 20;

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

HRESULT LavfSourceReader::Open(const std::string& path) {
  RETURN_IF_FAILED(CheckMediaFilePath(path));

  const std::string url = "file:" + path;
  // Opened once: every later demuxer (a rewind's, a reopen's, a scan's)
  // reads this descriptor, never the name again.
  std::shared_ptr<const OpenFile> file;
  RETURN_IF_FAILED(OpenFileOf(url, &file));
  Demuxer demuxer;
  m_filesOpened.fetch_add(1, std::memory_order_relaxed);
  RETURN_IF_FAILED(OpenDemuxer(url, nullptr, file, &demuxer));
  demuxer.tally = &m_bytesReadClosed;
  DemuxSetup setup;
  AVFormatContext* format = demuxer.format.get();

  bool unusable = false;  // an audio or video stream was passed over
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    // Cover art is stored as a one-picture "video" stream; it is not video.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const AVMediaType kind = st->codecpar->codec_type;
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) continue;
    if (!Usable(st->codecpar)) unusable = true;
  }
  RETURN_IF_FAILED(FindStreamChoices(format, Usable, &m_choices));
  m_fileStreams = format->nb_streams;
  int videoIndex = -1;  // the streams served at the open: the first of each kind
  int audioIndex = -1;
  for (const StreamChoice& choice : m_choices) {
    int& first = choice.video ? videoIndex : audioIndex;
    if (first < 0) first = static_cast<int>(choice.index);
  }
  // Streams there were, but none that a decoder could be told about: the
  // file is recognised and broken (or junk that its format's probe took).
  if (m_choices.empty() && unusable) return MF_E_INVALID_FILE_FORMAT;
  if (m_choices.empty()) {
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
    setup.startTime = RescaleSaturating(format->start_time, AV_TIME_BASE_Q, kHundredNs);
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    m_hasDuration = true;
    m_duration = RescaleSaturating(format->duration, AV_TIME_BASE_Q, kHundredNs);
  }
  // A header may state less than its tracks hold (an MP4's movie header
  // shorter than its track headers): the duration is where the streams end.
  if (m_hasDuration) {
    for (int index : {videoIndex, audioIndex}) {
      if (index < 0) continue;
      const AVStream* st = format->streams[index];
      if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
      const int64_t origin = ClockOrigin(st);
      const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time - origin : 0;
      const LONGLONG end = SaturatingSubtract(
          RescaleSaturating(SaturatingAdd(start, st->duration), st->time_base, kHundredNs),
          setup.startTime);
      m_duration = std::max(m_duration, end);
    }
  }
  setup.url = url;
  setup.file = file;
  setup.format = format->iformat;
  setup.filesOpened = &m_filesOpened;
  setup.bytesReadClosed = &m_bytesReadClosed;
  const ContainerRules& rules = RulesFor(format->iformat);
  const bool byteSeekable = format->pb && (format->pb->seekable & AVIO_SEEKABLE_NORMAL);

  // The first stream of each kind is served; the others wait unselected.
  for (const StreamChoice& choice : m_choices) {
    const AVStream* st = format->streams[choice.index];
    auto stream = std::make_unique<StreamContext>();
    stream->index = choice.index;
    stream->video = choice.video;
    stream->SetTimeBase(st->time_base);
    stream->startTime = setup.startTime;
    stream->origin = ClockOrigin(st);
    if (stream->origin != 0) stream->startTime = 0;
    stream->codecpar.reset(avcodec_parameters_alloc());
    stream->pool = std::make_shared<SamplePool>();
    if (!stream->codecpar) return E_OUTOFMEMORY;
    if (avcodec_parameters_copy(stream->codecpar.get(), st->codecpar) < 0) return E_OUTOFMEMORY;
    stream->frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    stream->largestIndexedSample = LargestIndexedSample(st);
    if (rules.fullIndex) {
      // A fragmented file's index grows as its fragments are read.
      AVStream* indexed = const_cast<AVStream*>(st);
      const AVIndexEntry* first = avformat_index_get_entry(indexed, 0);
      if (first && st->nb_frames > 0 &&
          avformat_index_get_entries_count(indexed) == st->nb_frames) {
        stream->firstPos = first->pos;
        stream->firstTime = first->timestamp;
      }
    }
    StreamContext*& served = choice.video ? setup.video : setup.audio;
    if (served) stream->selected = false;
    if (!served) served = stream.get();
    setup.streams.push_back(stream.get());
    m_streams.push_back(std::move(stream));
  }
  StreamContext* const video = setup.video;
  StreamContext* const audio = setup.audio;

  m_characteristics = MFMEDIASOURCE_CAN_PAUSE;
  if (byteSeekable) {
    m_characteristics |= MFMEDIASOURCE_CAN_SEEK;
    if (!SeeksWithoutReading(format, static_cast<int>((video ? video : audio)->index),
                             setup.startTime, m_hasDuration ? m_duration : 0))
      m_characteristics |= MFMEDIASOURCE_HAS_SLOW_SEEK;
  }

  setup.seekWarmUp = TimestampWarmUp(format);
  setup.timestampJump = TimestampJump(format);
  setup.chained = demuxer.chain != nullptr;

  // A duration guessed from the bit rate may end before the last packet,
  // and a caller stops there: the real end is found by reading the file's
  // packets once (only raw streams without times come to this).
  if (m_hasDuration && byteSeekable &&
      format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
    LONGLONG end = 0;
    if (SUCCEEDED(ScanDuration(demuxer, video, audio, 0, &end)) && end > 0) m_duration = end;
  }
  // One estimated from the times near the end (MPEG-TS and -PS) takes
  // libavformat's unparsed packets there: a pack's later frames, and the
  // last frame's duration, are left out, and the last audio frames may
  // start after it. The file's tail is read once, parsed, and a later end
  // moves the duration out.
  if (m_hasDuration && byteSeekable &&
      format->duration_estimation_method == AVFMT_DURATION_FROM_PTS) {
    LONGLONG end = 0;
    if (SUCCEEDED(ScanDuration(demuxer, video, audio, kDurationTailBytes, &end)))
      m_duration = std::max(m_duration, end);
  }
  // One estimated where only a read of the packets can tell (an AVI that
  // ends before its index) is replaced by where they end.
  if (m_hasDuration && byteSeekable &&
      DurationNeedsAReadOfThePackets(format, video ? static_cast<int>(video->index) : -1,
                                     audio ? static_cast<int>(audio->index) : -1)) {
    LONGLONG end = 0;
    if (SUCCEEDED(ScanDuration(demuxer, video, audio, 0, &end)) && end > 0) m_duration = end;
  }

  // An audio-only file of fixed-size PCM packets: the first packet gives
  // the grid (it stays queued for the first read, with the second). Only
  // packets that lie end to end in the file are cut by arithmetic; a
  // demuxer that reads chunks with headers of their own between them
  // (SMJPEG) finds its packets itself, and a seek by bytes on the grid
  // would land inside a chunk header.
  const bool grid = audio && !video && CutsOnItsOwnGrid(format, format->streams[audio->index]);
  m_demux = std::make_unique<DemuxThread>(setup, std::move(demuxer));
  if (grid && SUCCEEDED(m_demux->ReadOnceBeforeStart(audio)) && !audio->queue.Empty() &&
      SUCCEEDED(m_demux->ReadOnceBeforeStart(audio))) {
    const AVPacket* first = audio->queue.Front();
    const AVPacket* second = audio->queue.Count() > 1 ? audio->queue.At(1) : nullptr;
    const bool endToEnd =
        !second || first->pos < 0 || second->pos < 0 || second->pos == first->pos + first->size;
    if (endToEnd && first->duration > 0 && first->pts != AV_NOPTS_VALUE) {
      m_demux->SetSampleGridBeforeStart(static_cast<int>(audio->index), *first,
                                        !(format->iformat->flags & AVFMT_NO_BYTE_SEEK));
    }
  }
  return m_demux->Start();
}

// The presentation's real end: the latest packet end of the selected
// streams, read from a demuxer of its own, over the whole file or its last
// `tailBytes`.
HRESULT LavfSourceReader::ScanDuration(const Demuxer& opened, const StreamContext* video,
                                       const StreamContext* audio, int64_t tailBytes,
                                       LONGLONG* end) {
  Demuxer scan;
  m_filesOpened.fetch_add(1, std::memory_order_relaxed);
  RETURN_IF_FAILED(OpenDemuxer(opened.format->url ? std::string(opened.format->url) : std::string(),
                               opened.format->iformat, opened.cursor->file, &scan));
  scan.tally = &m_bytesReadClosed;
  AVFormatContext* format = scan.format.get();
  const auto selected = [&](int index) -> const StreamContext* {
    for (const StreamContext* stream : {video, audio}) {
      if (stream && static_cast<int>(stream->index) == index) return stream;
    }
    return nullptr;
  };
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = selected(static_cast<int>(i)) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  if (tailBytes > 0) {
    const int64_t size = format->pb ? avio_size(format->pb) : -1;
    if (size > tailBytes &&
        av_seek_frame(format, -1, size - tailBytes, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) < 0)
      return E_FAIL;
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
    if (const StreamContext* stream = selected(packet->stream_index)) {
      const PacketTiming timing = stream->TimingOf(packet.get());
      if (timing.hasTime) latest = std::max(latest, SaturatingAdd(timing.time, timing.duration));
    }
    av_packet_unref(packet.get());
  }
  *end = latest;
  return S_OK;
}

STDMETHODIMP LavfSourceReader::GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) {
  if (!pfSelected) return E_POINTER;
  StreamContext* stream = Resolve(dwStreamIndex);
  if (!stream) return MF_E_INVALIDSTREAMNUMBER;
  *pfSelected = m_demux->Selected(stream) ? TRUE : FALSE;
  return S_OK;
}

STDMETHODIMP LavfSourceReader::SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) {
  if (dwStreamIndex != MF_SOURCE_READER_ALL_STREAMS) {
    StreamContext* named = Resolve(dwStreamIndex);
    if (!named) return MF_E_INVALIDSTREAMNUMBER;
    return m_demux->SetSelected(named, fSelected != FALSE);
  }
  // All streams: the ones served.
  for (const bool video : {true, false}) {
    if (StreamContext* stream = m_demux->Served(video))
      RETURN_IF_FAILED(m_demux->SetSelected(stream, fSelected != FALSE));
  }
  return S_OK;
}

STDMETHODIMP LavfSourceReader::GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                                  IMFMediaType** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  StreamContext* stream = Resolve(dwStreamIndex);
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
  StreamContext* stream = Resolve(dwStreamIndex);
  if (!stream) return MF_E_INVALIDSTREAMNUMBER;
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

STDMETHODIMP LavfSourceReader::SetCurrentPosition(REFGUID guidTimeFormat,
                                                  REFPROPVARIANT varPosition) {
  if (!IsEqualGUID(guidTimeFormat, GUID_NULL)) return MF_E_UNSUPPORTED_TIME_FORMAT;
  if (varPosition.vt != VT_I8) return MF_E_INVALIDTYPE;
  if (!(m_characteristics & MFMEDIASOURCE_CAN_SEEK)) return MF_E_INVALIDREQUEST;
  const LONGLONG position = varPosition.hVal.QuadPart < 0 ? 0 : varPosition.hVal.QuadPart;
  return m_demux->Seek(position, m_hasDuration && position > m_duration);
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
  LONGLONG time = 0;
  LONGLONG position = 0;
  bool ended = false;
  StreamContext* stream = nullptr;
  HRESULT hr = S_OK;
  if (dwStreamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM ||
      dwStreamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM) {
    // The served stream is found under the lock the read takes anyway.
    hr = m_demux->TakeServed(dwStreamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM, &stream,
                             ppSample, &time, &ended, &position);
    if (!stream) return MF_E_INVALIDSTREAMNUMBER;
    if (pdwActualStreamIndex) *pdwActualStreamIndex = stream->index;
  } else {
    stream = Resolve(dwStreamIndex);
    if (!stream) return MF_E_INVALIDSTREAMNUMBER;
    if (pdwActualStreamIndex) *pdwActualStreamIndex = stream->index;
    hr = m_demux->Take(stream, ppSample, &time, &ended, &position);
  }
  // A read that was interrupted or failed says where the stream stands, so
  // that a caller keeping the time of the last sample keeps it.
  if (FAILED(hr)) {
    if (pllTimestamp) *pllTimestamp = position;
    return hr;
  }
  if (ended && pdwStreamFlags) *pdwStreamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
  if (pllTimestamp) *pllTimestamp = time;
  return S_OK;
}

// What was read ahead for the stream (or for all) is let go.
STDMETHODIMP LavfSourceReader::Flush(DWORD dwStreamIndex) {
  if (dwStreamIndex == MF_SOURCE_READER_ALL_STREAMS) {
    m_demux->Flush(nullptr);
    return S_OK;
  }
  StreamContext* stream = Resolve(dwStreamIndex);
  if (!stream) return MF_E_INVALIDSTREAMNUMBER;
  m_demux->Flush(stream);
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
    const StreamContext* stream = Resolve(dwStreamIndex);
    const StreamChoice* choice = stream ? ChoiceOf(stream) : nullptr;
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
