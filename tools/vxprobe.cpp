// vxprobe: what the VX source filter exposes for a file: its duration and
// seeking capabilities, and per output pin the name, id, offered media type
// (by name and GUID, with the fields of its format block), whether the DV
// format rewrite applied, and the allocator the pin asks for when it
// connects. Main thread only.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "graph/filter_graph.h"
#include "graph/recording_sink.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"
#include "platform/mf/media_file_info.h"
#include "platform/mf/mfapi.h"
#include "tools/common/hresult_text.h"
#include "tools/common/media_type_text.h"
#include "tools/common/pin_list.h"
#include "tools/common/progress_line.h"
#include "tools/common/safe_output.h"
#include "tools/common/served_streams.h"
#include "tools/common/source_graph.h"
#include "tools/common/stream_choice.h"
#include "tools/common/tool_cli.h"
#include "tools/common/wide_text.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// What the command line sets, filled in by main before RunProbe sees it. The json flag picks one
// of the two reports, while hex adds the format block to whichever report is printed. RunProbe
// passes source through CheckSourceOptions before it opens anything with it.
struct Options {
  std::string file;
  bool json = false;
  bool hex = false;
  SourceOptions source;
};

// An allocator that passes everything to a memory allocator and remembers
// the last SetProperties request and answer: the request is what the pin
// asked for in DecideBufferSize, before any allocator rounded it.
class AllocatorRequestSpy final : public VxComObject<IMemAllocator, IMemAllocator> {
 public:
  // Wraps a new memory allocator in a spy. On success *spy holds the spy, which in turn holds the
  // allocator. On failure *spy is left untouched and the HRESULT says what went wrong.
  static HRESULT Create(ComPtr<AllocatorRequestSpy>* spy) {
    HRESULT hr = S_OK;
    // Two results matter here. CreateInstance reports a failed construction through hr although it
    // may still return an object, so a non-null pointer alone does not mean success.
    CUnknown* unknown = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!unknown) return E_OUTOFMEMORY;
    ComPtr<IMemAllocator> inner;
    // A new CUnknown starts with a reference count of zero, and this query takes the first
    // reference. From here on, inner owns the object if the query succeeded.
    const HRESULT qi = unknown->NonDelegatingQueryInterface(IID_IMemAllocator, inner.put_void());
    if (FAILED(hr) || FAILED(qi)) {
      // If construction failed but the query worked, inner releases the last reference on return
      // and that destroys the object. Deleting it here as well would free it twice.
      if (SUCCEEDED(qi)) return hr;
      delete unknown;  // never handed out: no reference to release
      return FAILED(hr) ? hr : qi;
    }
    spy->attach(new AllocatorRequestSpy(std::move(inner)));
    return S_OK;
  }

  // Called by the output pin while it settles its buffers. The request is copied before it is
  // passed on, so it is on record even when the inner allocator refuses it. The answer is copied
  // only after success, which is why a request can exist without an answer.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override {
    if (pRequest) {
      m_request = *pRequest;
      m_hasRequest = true;
    }
    const HRESULT hr = m_inner->SetProperties(pRequest, pActual);
    if (SUCCEEDED(hr) && pActual) {
      m_actual = *pActual;
      m_hasActual = true;
    }
    return hr;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
    return m_inner->GetProperties(pProps);
  }
  STDMETHODIMP Commit() override { return m_inner->Commit(); }
  STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
  // Samples come straight from the inner allocator, so the spy keeps no list of buffers and has
  // nothing to free.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override {
    return m_inner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
    return m_inner->ReleaseBuffer(pBuffer);
  }

  // Ask this before Request(), and HasActual() before Actual(). Without a recorded call the
  // structures are all zeros, which would read like a real request for zero buffers.
  bool HasRequest() const { return m_hasRequest; }
  const ALLOCATOR_PROPERTIES& Request() const { return m_request; }
  bool HasActual() const { return m_hasActual; }
  const ALLOCATOR_PROPERTIES& Actual() const { return m_actual; }

 private:
  explicit AllocatorRequestSpy(ComPtr<IMemAllocator> inner) : m_inner(std::move(inner)) {}
  ~AllocatorRequestSpy() override = default;

  // The spy's own reference to the real allocator. It lives as long as the spy does, so the
  // forwarding methods need no null check.
  ComPtr<IMemAllocator> m_inner;
  // Written while the pin connects, on the main thread; read afterwards.
  ALLOCATOR_PROPERTIES m_request{};
  ALLOCATOR_PROPERTIES m_actual{};
  bool m_hasRequest = false;
  bool m_hasActual = false;
};

// Pairs one capability bit with the name printed for it.
struct SeekingCapability {
  DWORD flag;
  const char* name;
};
// Both reports walk this table, so its order is the order of the printed names. A capability value
// of 0x7, for example, prints CanSeekAbsolute, CanSeekForwards and CanSeekBackwards. A bit without
// a row here still shows in the numeric value but gets no name.
constexpr SeekingCapability kCapabilities[] = {
    {AM_SEEKING_CanSeekAbsolute, "CanSeekAbsolute"},
    {AM_SEEKING_CanSeekForwards, "CanSeekForwards"},
    {AM_SEEKING_CanSeekBackwards, "CanSeekBackwards"},
    {AM_SEEKING_CanGetCurrentPos, "CanGetCurrentPos"},
    {AM_SEEKING_CanGetStopPos, "CanGetStopPos"},
    {AM_SEEKING_CanGetDuration, "CanGetDuration"},
    {AM_SEEKING_CanPlayBackwards, "CanPlayBackwards"},
    {AM_SEEKING_CanDoSegments, "CanDoSegments"},
    {AM_SEEKING_Source, "Source"},
};

// The findings for one output pin, gathered by one pass of the loop in RunProbe. A failure is kept
// as a result code beside the data, so one pin's trouble does not stop the report. Read type only
// when hasType is set.
struct ProbedPin {
  std::string name;
  std::string id;
  int stream = -1;            // the file's stream that feeds the pin, -1 when not known
  HRESULT typeResult = S_OK;  // of asking for the offered type
  bool hasType = false;
  CMediaType type;
  bool dvRewrite = false;
  // The first failure among creating the sink, creating the spy, adding the sink to the graph and
  // connecting. Later steps are skipped once one has failed, so the code belongs to the step that
  // broke the chain.
  HRESULT connectResult = S_OK;
  // Holds a reference of its own, so the recorded request can still be read after the loop has
  // dropped its pointer to the sink.
  ComPtr<AllocatorRequestSpy> allocator;
};

// All the report functions read from, filled by RunProbe and passed on as const. The results start
// as E_NOTIMPL, so a question that was never asked, or that no pin could take, reads as a failure
// instead of as a valid zero.
struct Probe {
  HRESULT durationResult = E_NOTIMPL;
  LONGLONG duration = 0;
  HRESULT capabilitiesResult = E_NOTIMPL;
  DWORD capabilities = 0;
  std::vector<ProbedPin> pins;
  // The file as the demuxer describes it, and what the platform's source
  // reader says of it: which streams it serves, how it seeks.
  HRESULT fileResult = E_NOTIMPL;
  VxMediaFileInfo file;
  ReaderView reader;
  // The filter's own list (IAMStreamSelect): every stream a pin can serve,
  // the ones it serves enabled.
  std::vector<SelectableStream> selectable;
};

// Returns null when the reader does not serve the stream. The pointer leads into
// probe.reader.served, so it is good only while that vector stays unchanged.
const ServedStream* FindServed(const Probe& probe, DWORD stream) {
  for (const ServedStream& s : probe.reader.served)
    if (s.stream == stream) return &s;
  return nullptr;
}

// Looks the stream up by its index in the file, not by its position in the filter's list. A match
// means the filter could serve the stream; whether it does so now is in the enabled field.
const SelectableStream* FindSelectable(const Probe& probe, DWORD stream) {
  for (const SelectableStream& s : probe.selectable)
    if (s.fileStream == static_cast<int>(stream)) return &s;
  return nullptr;
}

// The pin a stream feeds: as the filter's list says where it has one, else
// as the source reader serves it.
const char* PinOf(const Probe& probe, DWORD stream) {
  // A list that is not empty has the last word. A stream that is missing from it or not enabled
  // feeds no pin, even if the source reader would serve it, so there is no fall-through to the
  // reader's view below.
  if (!probe.selectable.empty()) {
    const SelectableStream* s = FindSelectable(probe, stream);
    if (!s || !s->enabled) return nullptr;
    return s->group == kVideoStreamGroup ? "VideoOut" : "AudioOut";
  }
  // Null here has two causes: the reader does not serve the stream, or it does but PinForMajorType
  // has no pin for that major type.
  const ServedStream* served = FindServed(probe, stream);
  return served ? PinForMajorType(served->majorType) : nullptr;
}

// Why the filter does not serve `stream`: each pin serves one stream of its
// kind (another can be chosen), and cover art is no video.
std::string NotServedBecause(const Probe& probe, const VxStreamInfo& stream) {
  // Callers come here after PinOf returned null. Cover art has to be tested first, because a
  // picture whose kind is "video" would otherwise pass the next test and be described as a video
  // stream that could be chosen.
  if (stream.attachedPicture) return "cover art (an attached picture), not a video stream";
  if (stream.kind != "video" && stream.kind != "audio")
    return "a " + stream.kind + " stream: the filter serves video and audio only";
  // The stream is in the filter's list, so it could be played but another one holds the pin. With
  // video streams 0 and 3 and 0 being served, stream 3 gets "the filter serves one video stream at
  // a time, #0; vxplay --video-stream 3 plays this one".
  if (FindSelectable(probe, stream.index)) {
    const DWORD group = stream.kind == "video" ? kVideoStreamGroup : kAudioStreamGroup;
    const std::string flag = stream.kind == "video" ? "--video-stream " : "--audio-stream ";
    return "the filter serves one " + stream.kind + " stream at a time, #" +
           std::to_string(ServedFileStream(probe.selectable, group)) + "; vxplay " + flag +
           std::to_string(stream.index) + " plays this one";
  }
  // Reached when the filter's list does not name the stream. The comparison of two booleans looks
  // for a served stream of the same kind: a video stream matches a video major type, an audio
  // stream matches a type that is not video but still has a pin.
  for (const ServedStream& s : probe.reader.served) {
    const char* pin = PinForMajorType(s.majorType);
    if (pin && (stream.kind == "video") == (s.majorType == MFMediaType_Video))
      return "the filter serves only the first " + stream.kind + " stream, #" +
             std::to_string(s.stream) + ", on " + pin;
  }
  return "the source reader does not serve it";
}

// Writes two lowercase digits per byte, high half first, so 0x4F becomes "4f". With size 0 the
// data pointer is never read, so an empty format block may have a null pointer.
std::string HexBlock(const BYTE* data, ULONG size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (ULONG i = 0; i < size; ++i) {
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 15]);
  }
  return hex;
}

// --hex in the text report: the block's size, then 16 bytes a row, each
// row led by the offset of its first byte in hex, as hex dumps show it.
void PrintHexRows(const BYTE* data, ULONG size) {
  std::printf("  format block   %lu bytes\n", static_cast<unsigned long>(size));
  // The whole block is converted once and the rows are cut out of the string. Byte i sits at
  // characters 2*i and 2*i+1.
  const std::string hex = HexBlock(data, size);
  for (ULONG row = 0; row < size; row += 16) {
    std::string line;
    // The first bound ends a short last row: 20 bytes give row 0000 with 16 bytes and row 0010
    // with 4.
    for (ULONG i = row; i < size && i < row + 16; ++i) {
      // No gap before the first byte of a row, two spaces before the ninth to split the row into
      // halves, one space elsewhere.
      line += i == row ? "" : i == row + 8 ? "  " : " ";
      line += hex.substr(2 * static_cast<size_t>(i), 2);
    }
    std::printf("    %04lx  %s\n", static_cast<unsigned long>(row), line.c_str());
  }
}

ordered_json GuidJson(const GUID& guid, const std::string& name) {
  return ordered_json{{"name", name}, {"guid", GuidText(guid)}};
}

// Serves both the request and the granted answer, so the two objects have the same keys and can be
// compared field by field.
ordered_json AllocatorJson(const ALLOCATOR_PROPERTIES& p) {
  return ordered_json{{"buffers", p.cBuffers},
                      {"buffer_size", p.cbBuffer},
                      {"align", p.cbAlign},
                      {"prefix", p.cbPrefix}};
}

// The fields of the media type itself are always written. The "video" and "audio" objects appear
// only when the format block can be read as that kind, so a reader of the JSON must expect either
// to be absent. The raw block is not included; PrintJson adds it for --hex.
ordered_json MediaTypeJson(const CMediaType& mt) {
  ordered_json j;
  j["major_type"] = GuidJson(mt.majortype, MajorTypeName(mt.majortype));
  j["subtype"] = GuidJson(mt.subtype, SubtypeName(mt.subtype));
  j["format_type"] = GuidJson(mt.formattype, FormatTypeName(mt.formattype));
  j["fixed_size_samples"] = mt.bFixedSizeSamples != FALSE;
  j["temporal_compression"] = mt.bTemporalCompression != FALSE;
  j["sample_size"] = mt.lSampleSize;
  j["format_bytes"] = mt.cbFormat;
  if (auto video = ReadVideoFormat(mt)) {
    ordered_json v;
    v["width"] = video->width;
    v["height"] = video->height;
    v["avg_time_per_frame"] = video->avgTimePerFrame;
    // The time per frame is in units of 100 ns, so 400000 gives 1e7 / 400000 = 25 frames a second.
    // Zero means no rate is given, and the test also keeps the division away from it.
    if (video->avgTimePerFrame > 0) {
      v["frame_rate"] = 1e7 / static_cast<double>(video->avgTimePerFrame);
    } else {
      v["frame_rate"] = nullptr;
    }
    // Null keeps "no aspect in this format block" apart from a real ratio. A VIDEOINFOHEADER has
    // no aspect fields, while a VIDEOINFOHEADER2 does.
    if (video->hasAspect) {
      v["aspect"] = std::to_string(video->aspectX) + ":" + std::to_string(video->aspectY);
    } else {
      v["aspect"] = nullptr;
    }
    v["bit_rate"] = video->bitRate;
    v["compression"] = FourCCText(video->compression);
    j["video"] = std::move(v);
  }
  if (auto audio = ReadAudioFormat(mt)) {
    ordered_json a;
    a["channels"] = audio->channels;
    a["samples_per_second"] = audio->samplesPerSec;
    a["bits_per_sample"] = audio->bitsPerSample;
    a["format_tag"] = audio->formatTag;
    a["format_tag_name"] = WaveFormatTagName(audio->formatTag);
    // Bytes per second, as the format block holds it. The text report shows the same value times
    // eight, as bits.
    a["avg_bytes_per_second"] = audio->avgBytesPerSec;
    a["block_align"] = audio->blockAlign;
    j["audio"] = std::move(a);
  }
  return j;
}

// Null stands for an unknown time, because 0 is a real value: a stream that starts at once has
// start time 0.
ordered_json OptionalTime(bool has, LONGLONG t) {
  return has ? ordered_json(t) : ordered_json(nullptr);
}

// An empty string counts as not known and becomes null, so the key is present in the JSON either
// way.
ordered_json OptionalText(const std::string& text) {
  return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

// Where the file's streams end by their own durations (the latest start
// plus duration, from the presentation start); -1 when no stream says.
LONGLONG StreamsEnd(const VxMediaFileInfo& f) {
  LONGLONG end = -1;
  for (const VxStreamInfo& st : f.streams) {
    // A stream without a duration has no end to compare. An attached picture is a single image, so
    // its duration says nothing about how long the file plays.
    if (!st.hasDuration || st.attachedPicture) continue;
    // A missing start time counts as 0. Example: video from 0 lasting 50,000,000 and audio from
    // 1,000,000 lasting 51,000,000 give an end of 52,000,000, which is 5.2 s.
    end = std::max(end, (st.hasStartTime ? st.startTime : 0) + st.duration);
  }
  return end;
}

// The streams run on for more than a second past the duration shown: a
// header that states too little (an MP4 movie header shorter than its
// tracks), so the duration is not the file's. A last packet that ends a
// little after it is no such case.
bool StreamsRunPast(const Probe& probe) {
  // Times are in 100 ns units, so 10'000'000 is one second. With a duration of 60 s, streams that
  // end at 60.5 s do not count and streams that end at 61.5 s do. The -1 for "no stream says"
  // falls below any non-negative duration, so the answer is then false. Callers check
  // durationResult first.
  return SUCCEEDED(probe.fileResult) && StreamsEnd(probe.file) > probe.duration + 10'000'000;
}

// libavformat estimated the duration (from the bit rate, or from the times
// near the end) and the reader, which reads the packets there at the open,
// moved it to where they end.
bool DurationFromThePackets(const Probe& probe) {
  // probe.duration is what the filter's pin answered, and probe.file.duration is libavformat's
  // figure. A difference between them is the only sign that the reader moved the end, so an
  // estimate that was left unchanged is not counted.
  return SUCCEEDED(probe.durationResult) && SUCCEEDED(probe.fileResult) && probe.file.hasDuration &&
         probe.duration != probe.file.duration &&
         (probe.file.durationEstimated || probe.file.durationSource == "timestamps");
}

// The duration shown is known to be the file's: libavformat read it off the
// first and last timestamps, or the reader where the packets end, and no
// stream runs past it. A header's figure is as the header states it, a bit
// rate's an estimate.
bool DurationExact(const Probe& probe) {
  // An estimate from the bit rate therefore counts as exact only after the reader has moved it,
  // while a figure from the timestamps counts even when both sides agree.
  return SUCCEEDED(probe.durationResult) && SUCCEEDED(probe.fileResult) &&
         (probe.file.durationSource == "timestamps" || DurationFromThePackets(probe)) &&
         !StreamsRunPast(probe);
}

// Describes the file as the demuxer sees it. If that failed, the object holds nothing but the
// error, so its other keys cannot be relied on.
ordered_json ContainerJson(const Probe& probe) {
  if (FAILED(probe.fileResult)) return ordered_json{{"error", HResultJson(probe.fileResult)}};
  const VxMediaFileInfo& f = probe.file;
  ordered_json c;
  c["name"] = f.container;
  c["long_name"] = f.containerLong;
  // A negative size means unknown. Zero is kept as a real size, unlike the bit rate below, where
  // zero means not known.
  c["size"] = f.fileSize >= 0 ? ordered_json(f.fileSize) : ordered_json(nullptr);
  c["start_time"] = OptionalTime(f.hasStartTime, f.startTime);
  // The demuxer's own figure. It can differ from the top-level "duration" in the document, which
  // comes from the filter's pin.
  c["duration"] = OptionalTime(f.hasDuration, f.duration);
  c["duration_source"] = OptionalText(f.durationSource);
  c["duration_estimated"] = f.durationEstimated;
  c["bit_rate"] = f.bitRate > 0 ? ordered_json(f.bitRate) : ordered_json(nullptr);
  return c;
}

// Lists the file's streams in file order, including those that feed no pin. Size and frame rate
// are written for video only, channels and sample rate for audio only.
ordered_json StreamsJson(const Probe& probe) {
  ordered_json streams = ordered_json::array();
  for (const VxStreamInfo& st : probe.file.streams) {
    ordered_json j;
    j["index"] = st.index;
    j["kind"] = st.kind;
    j["codec"] = st.codec;
    j["codec_long_name"] = OptionalText(st.codecLong);
    j["profile"] = OptionalText(st.profile);
    j["language"] = OptionalText(st.language);
    j["title"] = OptionalText(st.title);
    j["default"] = st.isDefault;
    j["attached_picture"] = st.attachedPicture;
    j["start_time"] = OptionalTime(st.hasStartTime, st.startTime);
    j["duration"] = OptionalTime(st.hasDuration, st.duration);
    j["bit_rate"] = st.bitRate > 0 ? ordered_json(st.bitRate) : ordered_json(nullptr);
    j["frames"] = st.frames > 0 ? ordered_json(st.frames) : ordered_json(nullptr);
    if (st.kind == "video") {
      j["width"] = st.width;
      j["height"] = st.height;
      // Written as a fraction such as "30000/1001", which keeps the exact rate that a decimal
      // would round. A denominator of 0 means no rate is known.
      j["frame_rate"] = st.frameRateDen > 0 ? ordered_json(std::to_string(st.frameRateNum) + "/" +
                                                           std::to_string(st.frameRateDen))
                                            : ordered_json(nullptr);
    }
    if (st.kind == "audio") {
      j["channels"] = st.channels;
      j["sample_rate"] = st.sampleRate;
    }
    // Either a pin name, or null together with the reason, so a stream without a pin is always
    // explained.
    const char* pin = PinOf(probe, st.index);
    j["pin"] = pin ? ordered_json(pin) : ordered_json(nullptr);
    if (!pin) j["not_served_because"] = NotServedBecause(probe, st);
    streams.push_back(std::move(j));
  }
  return streams;
}

// Builds the whole document first and prints it in one go. ordered_json keeps the keys in the
// order they are assigned, so moving an assignment moves the key in the output.
void PrintJson(const Options& options, const Probe& probe) {
  ordered_json doc;
  doc["file"] = options.file;
  doc["container"] = ContainerJson(probe);
  // "duration_exact" is written only with a duration and "duration_error" only without one.
  if (SUCCEEDED(probe.durationResult)) {
    doc["duration"] = probe.duration;
    doc["duration_seconds"] = static_cast<double>(probe.duration) / 1e7;
    doc["duration_exact"] = DurationExact(probe);
  } else {
    doc["duration"] = nullptr;
    doc["duration_seconds"] = nullptr;
    doc["duration_error"] = HResultJson(probe.durationResult);
  }
  ordered_json seeking;
  if (SUCCEEDED(probe.capabilitiesResult)) {
    seeking["capabilities"] = probe.capabilities;
    ordered_json names = ordered_json::array();
    for (const SeekingCapability& c : kCapabilities)
      if (probe.capabilities & c.flag) names.push_back(c.name);
    seeking["flags"] = std::move(names);
  } else {
    seeking["capabilities"] = nullptr;
    seeking["error"] = HResultJson(probe.capabilitiesResult);
  }
  if (SUCCEEDED(probe.reader.characteristicsResult)) {
    seeking["source_characteristics"] = probe.reader.characteristics;
    seeking["can_seek"] = (probe.reader.characteristics & MFMEDIASOURCE_CAN_SEEK) != 0;
    // Quick needs both: the source can seek, and it does not flag its seeking as slow. A source
    // that cannot seek at all is thus not quick either.
    seeking["quick"] = (probe.reader.characteristics & MFMEDIASOURCE_CAN_SEEK) != 0 &&
                       (probe.reader.characteristics & MFMEDIASOURCE_HAS_SLOW_SEEK) == 0;
  } else {
    seeking["source_characteristics"] = nullptr;
    seeking["quick"] = nullptr;
  }
  doc["seeking"] = std::move(seeking);
  doc["streams"] = StreamsJson(probe);
  ordered_json pins = ordered_json::array();
  for (const ProbedPin& pin : probe.pins) {
    ordered_json p;
    p["name"] = pin.name;
    p["id"] = pin.id;
    p["stream"] = pin.stream >= 0 ? ordered_json(pin.stream) : ordered_json(nullptr);
    if (pin.hasType) {
      p["media_type"] = MediaTypeJson(pin.type);
      if (options.hex)
        p["media_type"]["format_block"] = HexBlock(pin.type.pbFormat, pin.type.cbFormat);
    } else {
      p["media_type"] = nullptr;
      p["media_type_error"] = HResultJson(pin.typeResult);
    }
    p["dv_rewrite"] = pin.dvRewrite;
    // Three outcomes: request and answer, a request the allocator did not accept (granted is
    // null), or no request at all.
    if (pin.allocator && pin.allocator->HasRequest()) {
      p["allocator_request"] = AllocatorJson(pin.allocator->Request());
      if (pin.allocator->HasActual()) {
        p["allocator_granted"] = AllocatorJson(pin.allocator->Actual());
      } else {
        p["allocator_granted"] = nullptr;
      }
    } else {
      p["allocator_request"] = nullptr;
      // The connect error is given only where no request was recorded. If the connection failed
      // after the pin had asked, the request is reported and the error is not.
      if (FAILED(pin.connectResult)) p["connect_error"] = HResultJson(pin.connectResult);
    }
    pins.push_back(std::move(p));
  }
  doc["pins"] = std::move(pins);
  // File names and tags can hold bytes that are not valid UTF-8, and dump would throw on them by
  // default. The replace handler writes U+FFFD in their place. The false argument leaves other
  // non-ASCII text as it is instead of escaping it.
  std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Text counterpart of MediaTypeJson. Labels are padded so that values start at column 17, counting
// from 0, as in the rest of the text report; a new line needs the same padding.
void PrintMediaTypeText(const CMediaType& mt) {
  std::printf("  major type     %s %s\n", MajorTypeName(mt.majortype).c_str(),
              GuidText(mt.majortype).c_str());
  std::printf("  subtype        %s %s\n", SubtypeName(mt.subtype).c_str(),
              GuidText(mt.subtype).c_str());
  std::printf("  format type    %s %s, %u bytes\n", FormatTypeName(mt.formattype).c_str(),
              GuidText(mt.formattype).c_str(), static_cast<unsigned>(mt.cbFormat));
  // The sample size says something only when the samples have a fixed size, so it is left out
  // otherwise.
  if (mt.bFixedSizeSamples) {
    std::printf("  samples        fixed size, %u bytes%s\n", static_cast<unsigned>(mt.lSampleSize),
                mt.bTemporalCompression ? ", temporal compression" : "");
  } else {
    std::printf("  samples        variable size%s\n",
                mt.bTemporalCompression ? ", temporal compression" : "");
  }
  if (auto v = ReadVideoFormat(mt)) {
    std::printf("  frame size     %dx%d\n", v->width, v->height);
    if (v->avgTimePerFrame > 0) {
      std::printf("  frame rate     %.3f fps (%lld per frame)\n",
                  1e7 / static_cast<double>(v->avgTimePerFrame),
                  static_cast<long long>(v->avgTimePerFrame));
    } else {
      std::printf("  frame rate     not given\n");
    }
    if (v->hasAspect) {
      std::printf("  aspect         %u:%u\n", static_cast<unsigned>(v->aspectX),
                  static_cast<unsigned>(v->aspectY));
    } else {
      std::printf("  aspect         not given (this format block carries none)\n");
    }
    if (v->bitRate) {
      std::printf("  bit rate       %u bit/s\n", static_cast<unsigned>(v->bitRate));
    } else {
      std::printf("  bit rate       not given\n");
    }
    const std::string fourcc = FourCCText(v->compression);
    if (!fourcc.empty()) std::printf("  compression    '%s'\n", fourcc.c_str());
  }
  if (auto a = ReadAudioFormat(mt)) {
    std::printf("  channels       %u\n", a->channels);
    std::printf("  sample rate    %u Hz\n", static_cast<unsigned>(a->samplesPerSec));
    std::printf("  bits           %u\n", a->bitsPerSample);
    std::printf("  format tag     %s (0x%04X)\n", WaveFormatTagName(a->formatTag).c_str(),
                a->formatTag);
    // Bytes to bits: 16000 bytes a second print as 128000 bit/s. Zero means the format gives no
    // rate, and the line is left out.
    if (a->avgBytesPerSec)
      std::printf("  bit rate       %u bit/s\n", static_cast<unsigned>(a->avgBytesPerSec) * 8);
  }
}

// Text counterpart of one entry in StreamsJson. Unknown details are mostly left out here, where
// the JSON writes null, but a missing language or duration is said in words.
void PrintStreamText(const Probe& probe, const VxStreamInfo& st) {
  std::string line = "stream #" + std::to_string(st.index) + "        " + st.kind + ", " + st.codec;
  if (!st.profile.empty()) line += " (" + st.profile + ")";
  if (st.kind == "video" && st.width > 0)
    line += ", " + std::to_string(st.width) + "x" + std::to_string(st.height);
  if (st.kind == "video" && st.frameRateDen > 0) {
    char rate[32];
    // The cast makes this a floating-point division: 30000/1001 prints as 29.970, where whole
    // numbers would give 29.
    std::snprintf(rate, sizeof rate, ", %.3f fps",
                  static_cast<double>(st.frameRateNum) / st.frameRateDen);
    line += rate;
  }
  if (st.kind == "audio")
    line += ", " + std::to_string(st.sampleRate) + " Hz, " + std::to_string(st.channels) + " ch";
  std::printf("%s\n", line.c_str());
  if (!st.codecLong.empty()) std::printf("  codec          %s\n", st.codecLong.c_str());
  std::printf("  language       %s%s\n", st.language.empty() ? "not tagged" : st.language.c_str(),
              st.isDefault ? ", default" : "");
  if (!st.title.empty()) std::printf("  title          %s\n", st.title.c_str());
  if (st.hasStartTime) std::printf("  start          %s\n", FormatSeconds(st.startTime).c_str());
  // The string from FormatSeconds is a temporary that lives until the end of this statement, so
  // its c_str() is still valid inside printf. Keeping the pointer in a variable first would leave
  // it dangling.
  std::printf("  duration       %s\n",
              st.hasDuration ? FormatSeconds(st.duration).c_str() : "not given by the container");
  if (st.bitRate > 0)
    std::printf("  bit rate       %lld bit/s\n", static_cast<long long>(st.bitRate));
  const char* pin = PinOf(probe, st.index);
  if (pin) {
    std::printf("  feeds          %s\n", pin);
  } else {
    std::printf("  feeds          no pin: %s\n", NotServedBecause(probe, st).c_str());
  }
}

void PrintText(const Options& options, const Probe& probe) {
  std::printf("file             %s\n", ForTerminal(options.file, stdout).c_str());
  if (SUCCEEDED(probe.fileResult)) {
    const VxMediaFileInfo& f = probe.file;
    std::printf("container        %s (%s)\n", f.container.c_str(), f.containerLong.c_str());
    if (f.hasStartTime) std::printf("start time       %s\n", FormatSeconds(f.startTime).c_str());
    if (f.bitRate > 0)
      std::printf("bit rate         %lld bit/s\n", static_cast<long long>(f.bitRate));
  } else {
    std::printf("container        not described: %s\n", DescribeHResult(probe.fileResult).c_str());
  }
  if (SUCCEEDED(probe.durationResult)) {
    std::string source;
    // The order of these tests matters. DurationFromThePackets does not check whether streams run
    // past the duration, so a figure that falls short has to be caught first or it would be
    // printed as exact. If no case fits, nothing is added after the number.
    if (StreamsRunPast(probe)) {
      char end[32];
      std::snprintf(end, sizeof(end), "%.3f s", static_cast<double>(StreamsEnd(probe.file)) / 1e7);
      source = std::string(", short of the file: its streams run to ") + end;
    } else if (DurationFromThePackets(probe)) {
      // The earlier estimate, shown beside the final figure so that the size of the correction can
      // be seen.
      char estimate[32];
      std::snprintf(estimate, sizeof(estimate), "%.3f s",
                    static_cast<double>(probe.file.duration) / 1e7);
      source = std::string(", exact: where its packets end, read at the open (") +
               (probe.file.durationEstimated ? "the bit rate" : "the timestamps near the end") +
               " gave " + estimate + ")";
    } else if (DurationExact(probe)) {
      source = ", exact: from the timestamps";
    } else if (SUCCEEDED(probe.fileResult) && !probe.file.durationSource.empty()) {
      source = probe.file.durationEstimated ? ", estimated from the bit rate"
                                            : ", as the " + probe.file.durationSource + " state it";
    }
    std::printf("duration         %.3f s (%lld)%s\n", static_cast<double>(probe.duration) / 1e7,
                static_cast<long long>(probe.duration), source.c_str());
  } else {
    std::printf("duration         unknown: the file gives none (%s)\n",
                DescribeHResult(probe.durationResult).c_str());
  }
  if (SUCCEEDED(probe.capabilitiesResult)) {
    std::string names;
    for (const SeekingCapability& c : kCapabilities)
      if (probe.capabilities & c.flag) names += std::string(" ") + c.name;
    // The pins report the framework's fixed capabilities; say so where one
    // of them has nothing behind it for this file.
    if ((probe.capabilities & AM_SEEKING_CanGetDuration) && FAILED(probe.durationResult))
      names += " (the pins' fixed set: this file has no duration to give)";
    std::printf("seeking          0x%X%s\n", static_cast<unsigned>(probe.capabilities),
                names.c_str());
    if (SUCCEEDED(probe.reader.characteristicsResult)) {
      // canSeek is tested before slow, so the slow flag counts only for a source that can seek at
      // all.
      const bool canSeek = (probe.reader.characteristics & MFMEDIASOURCE_CAN_SEEK) != 0;
      const bool slow = (probe.reader.characteristics & MFMEDIASOURCE_HAS_SLOW_SEEK) != 0;
      std::printf("seeking speed    %s (source characteristics 0x%X)\n",
                  !canSeek ? "none: the source cannot seek, so a seek is recorded and "
                             "playback goes on from where it is"
                  : slow   ? "slow: the file has no index to seek with, so the filter "
                             "records a seek and does not move the reader"
                           : "quick: the filter moves the reader on every seek",
                  static_cast<unsigned>(probe.reader.characteristics));
    }
  } else {
    std::printf("seeking          unknown: %s\n",
                DescribeHResult(probe.capabilitiesResult).c_str());
  }
  for (const VxStreamInfo& st : probe.file.streams) PrintStreamText(probe, st);
  for (const ProbedPin& pin : probe.pins) {
    if (pin.stream >= 0) {
      // The codec by name: the media type below gives only its GUID or
      // format tag (Vorbis is wave format tag 0x566F).
      std::string codec;
      // Finds the codec by the stream's index in the file. If no described stream matches, codec
      // stays empty and the line ends after the stream number.
      for (const VxStreamInfo& st : probe.file.streams) {
        if (static_cast<int>(st.index) != pin.stream) continue;
        codec = ": " + st.codec + (st.profile.empty() ? "" : " (" + st.profile + ")");
      }
      std::printf("pin %s (id %s), from stream #%d%s\n", pin.name.c_str(), pin.id.c_str(),
                  pin.stream, codec.c_str());
    } else {
      std::printf("pin %s (id %s)\n", pin.name.c_str(), pin.id.c_str());
    }
    if (pin.hasType) {
      PrintMediaTypeText(pin.type);
      if (options.hex) PrintHexRows(pin.type.pbFormat, pin.type.cbFormat);
    } else {
      std::printf("  media type     none: %s\n", DescribeHResult(pin.typeResult).c_str());
    }
    std::printf("  DV rewrite     %s\n",
                pin.dvRewrite ? "yes (VIDEOINFOHEADER2 offered as VIDEOINFOHEADER)" : "no");
    // Only the request is shown here; the properties granted in answer appear in the JSON report
    // alone.
    if (pin.allocator && pin.allocator->HasRequest()) {
      const ALLOCATOR_PROPERTIES& r = pin.allocator->Request();
      std::printf("  allocator      %d x %d bytes, align %d, prefix %d\n", r.cBuffers, r.cbBuffer,
                  r.cbAlign, r.cbPrefix);
    } else {
      // Without a failed connection this means the pin connected but never called SetProperties on
      // the spy.
      std::printf("  allocator      not known: %s\n",
                  FAILED(pin.connectResult) ? DescribeHResult(pin.connectResult).c_str()
                                            : "the pin asked for none");
    }
  }
}

constexpr char kTool[] = "vxprobe";

// Opens the file in the filter, gathers a Probe pin by pin, prints it and returns the exit code.
// Most failures along the way go into the Probe and are reported; only bad options or a source
// that does not open end the run early.
int RunProbe(const Options& options) {
  // This helper and Open share one convention: a value of 0 or more is the exit code to leave
  // with, and a negative one means go on.
  if (const int exitCode = CheckSourceOptions(kTool, options.source); exitCode >= 0)
    return exitCode;

  // The probe never runs the graph; removing the filters is all it needs.
  SourceGraph sourceGraph(SourceGraph::Teardown::kRemoveFilters);
  if (const int exitCode = sourceGraph.Open(kTool, options.source, options.file); exitCode >= 0)
    return exitCode;
  // A reference into sourceGraph, so it must not be used after that object is gone.
  const std::vector<FilterPin>& outputs = sourceGraph.Outputs();

  Probe probe;
  // A failure here does not end the run. The filter has already opened the file, so its pins can
  // still be reported, with the error in place of the container.
  probe.fileResult = VxDescribeMediaFile(options.file, &probe.file);
  // The reader is asked only after a successful description because it takes that description as
  // input.
  if (SUCCEEDED(probe.fileResult)) probe.reader = AskSourceReader(options.file, probe.file);
  // If the list stays empty, PinOf and the stream lookup below fall back to what the source reader
  // serves.
  ListSelectableStreams(sourceGraph.Source(), &probe.selectable);
  for (const FilterPin& output : outputs) {
    ProbedPin pin;
    pin.name = output.name;
    pin.id = output.id;
    // A first answer, matched by the pin name that goes with the major type. Where the filter has
    // its own list, the next step replaces it, since that list says which stream is really
    // enabled.
    for (const ServedStream& served : probe.reader.served) {
      const char* name = PinForMajorType(served.majorType);
      if (name && output.name == name) pin.stream = static_cast<int>(served.stream);
    }
    if (!probe.selectable.empty())
      pin.stream = ServedFileStream(
          probe.selectable, output.name == "VideoOut" ? kVideoStreamGroup : kAudioStreamGroup);

    ComPtr<IEnumMediaTypes> types;
    pin.typeResult = output.pin->EnumMediaTypes(types.put());
    if (SUCCEEDED(pin.typeResult)) {
      AM_MEDIA_TYPE* offered = nullptr;
      ULONG fetched = 0;
      // Asks for the first type only. At the end of the list Next returns S_FALSE, which passes
      // SUCCEEDED, so the test is for S_OK exactly. The branch below turns such an answer into
      // VFW_E_NO_TYPES, so that hasType being false goes with a failure code.
      pin.typeResult = types->Next(1, &offered, &fetched);
      if (pin.typeResult == S_OK && fetched == 1 && offered) {
        // The assignment copies the format block too. It has to, because the offered type is freed
        // a few lines below.
        pin.type = *offered;
        pin.hasType = true;
      } else if (SUCCEEDED(pin.typeResult)) {
        pin.typeResult = VFW_E_NO_TYPES;
      }
      // The caller owns what Next hands out, and DeleteMediaType frees the structure together with
      // its format block. This runs on the odd path too, where a type came back without S_OK.
      if (offered) DeleteMediaType(offered);
    }
    // The filter offers DV video in the VIDEOINFOHEADER form although the
    // reader describes it with a VIDEOINFOHEADER2.
    pin.dvRewrite = pin.hasType && pin.type.majortype == MEDIATYPE_Video &&
                    IsDVSubtype(pin.type.subtype) && pin.type.formattype == FORMAT_VideoInfo;

    // Connecting is the only way to see the allocator the pin asks for.
    ComPtr<IBaseFilter> sinkFilter;
    // A plain pointer to the object behind sinkFilter. It holds no reference, so it must not
    // outlive that filter.
    RecordingSink* sink = nullptr;
    pin.connectResult = CreateRecordingSink(&sinkFilter, &sink);
    if (SUCCEEDED(pin.connectResult))
      pin.connectResult = AllocatorRequestSpy::Create(&pin.allocator);
    if (SUCCEEDED(pin.connectResult)) {
      sink->RecordBytes(false);
      // Has to come before ConnectDirect: the allocator is negotiated during the connection, and
      // one offered later would record nothing.
      sink->OfferAllocator(pin.allocator.get());
      const std::u16string sinkName = Utf8ToWide(output.name + " probe");
      // Both filters must be in the graph before their pins can be connected. The name is the
      // pin's with a suffix, such as "VideoOut probe".
      pin.connectResult = sourceGraph.Add(sinkFilter.get(), sinkName.c_str());
      if (SUCCEEDED(pin.connectResult)) {
        // ConnectDirect puts no other filter in between, so the pin negotiates with this sink
        // itself. The null type leaves the choice of media type to the two pins.
        pin.connectResult =
            sourceGraph.Graph()->ConnectDirect(output.pin.get(), sink->InputPin(), nullptr);
      }
    }

    // These belong to the file rather than to one pin, so the first pin that answers settles them.
    // Each is asked again on the next pin only while it has failed, and a pin without
    // IMediaSeeking leaves both as they were.
    if (FAILED(probe.durationResult) || FAILED(probe.capabilitiesResult)) {
      ComPtr<IMediaSeeking> seeking;
      if (SUCCEEDED(output.pin.As(&seeking))) {
        if (FAILED(probe.durationResult))
          probe.durationResult = seeking->GetDuration(&probe.duration);
        if (FAILED(probe.capabilitiesResult))
          probe.capabilitiesResult = seeking->GetCapabilities(&probe.capabilities);
      }
    }
    probe.pins.push_back(std::move(pin));
  }

  if (options.json) {
    PrintJson(options, probe);
  } else {
    PrintText(options, probe);
  }
  // The report has been printed by now, with an empty list of pins. The message goes to stderr, so
  // JSON on stdout stays one valid document, and the exit code tells scripts that there was
  // nothing to play.
  if (outputs.empty()) {
    std::fprintf(stderr, "%s: the filter found no video or audio stream in the file\n",
                 ForTerminal(options.file, stderr).c_str());
    return kExitLoadFailed;
  }
  return kExitOk;
}

const char kDescription[] =
    "vxprobe: show what the VX source filter (\"Vexamo MFT Wrapper (SourceReader)\") exposes\n"
    "for a media file: the container (name, start time, bit rate), the duration (exact or\n"
    "estimated) and seeking capabilities (quick or slow), every stream of the file (index,\n"
    "kind, codec and profile, language, default flag, duration) with the pin it feeds or why\n"
    "it feeds none, and for each output pin its name,\n"
    "id, offered media type (major type, subtype and format type by name and GUID; video frame\n"
    "size, frame rate, aspect and bit rate; audio channels, rate, bits and format tag), whether\n"
    "the DV rewrite applied (DV video offered as VIDEOINFOHEADER rather than VIDEOINFOHEADER2),\n"
    "and the allocator the pin asks for when it connects.\n";

// Scripts rely on the exit codes listed here, so the text has to change together with the values
// that RunProbe and FinishStandardOutput return.
const char kFooter[] =
    "EXAMPLES\n"
    "  vxprobe clip.mp4                  a readable report\n"
    "  vxprobe --json clip.mp4 | jq .    the same as one JSON document\n"
    "  vxprobe --hex clip.mkv            with each pin's format block in hex\n\n"
    "EXIT CODES\n"
    "  0  the file was loaded and described\n"
    "  1  bad usage: an unknown or malformed option, or a report that could not be written\n"
    "  2  the file could not be opened or loaded, or the filter module could not be loaded;\n"
    "     the message names the file and gives the HRESULT in hex, its name and meaning:\n"
    "     clip.mp4: 0x80070002 ERROR_FILE_NOT_FOUND: the file does not exist\n\n"
    "ENVIRONMENT\n"
    "  VX_REGISTRY  the registry file --registered reads (default\n"
    "               $XDG_DATA_HOME/vx/registry.db, else ~/.local/share/vx/registry.db)";

}  // namespace

// Parses the command line, runs the probe between COM start and shutdown, and lets
// FinishStandardOutput settle the final exit code on both ways out.
int main(int argc, char** argv) {
  CLI::App app(kDescription, kTool);
  SetUpFileToolApp(app, kFooter, kTool);

  // The options are bound to these variables by reference and written while parsing, so the object
  // has to outlive ParseCommandLine.
  Options options;
  app.add_option("FILE", options.file, "the media file to describe (local files only)")
      ->required()
      ->type_name("");
  app.add_flag("--json", options.json, "print one JSON document (default: a readable report)");
  app.add_flag("--hex", options.hex,
               "also print each pin's format block (the media type's pbFormat) in hex, 16 "
               "bytes a row after the row's offset (default: off)");
  AddSourceOptions(app, &options.source);

  // A value of 0 or more means the run ends here with that exit code; COM has not been started
  // yet, so there is nothing to shut down.
  const int parsed = ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return FinishStandardOutput(kTool, parsed);

  CoInitialize(nullptr);
  // All COM pointers live inside RunProbe and are released when it returns. That must happen
  // before CoUninitialize, so code that holds such pointers should not be moved up into main.
  const int exitCode = RunProbe(options);
  CoFreeUnusedLibraries();
  CoUninitialize();
  // A report that never reached its reader is a failure, not a description.
  return FinishStandardOutput(kTool, exitCode);
}
