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
#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"
#include "tools/common/hresult_text.h"
#include "tools/common/media_type_text.h"
#include "tools/common/pin_list.h"
#include "tools/common/safe_output.h"
#include "tools/common/source_graph.h"
#include "tools/common/tool_cli.h"
#include "tools/common/wide_text.h"

namespace {

using ordered_json = nlohmann::ordered_json;

struct Options {
  std::string file;
  bool json = false;
  SourceOptions source;
};

// An allocator that passes everything to a memory allocator and remembers
// the last SetProperties request and answer: the request is what the pin
// asked for in DecideBufferSize, before any allocator rounded it.
class AllocatorRequestSpy final : public IMemAllocator {
 public:
  static HRESULT Create(ComPtr<AllocatorRequestSpy>* spy) {
    HRESULT hr = S_OK;
    CUnknown* unknown = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!unknown) return E_OUTOFMEMORY;
    ComPtr<IMemAllocator> inner;
    const HRESULT qi = unknown->NonDelegatingQueryInterface(IID_IMemAllocator, inner.put_void());
    if (FAILED(hr) || FAILED(qi)) {
      if (SUCCEEDED(qi)) return hr;
      delete unknown;  // never handed out: no reference to release
      return FAILED(hr) ? hr : qi;
    }
    spy->attach(new AllocatorRequestSpy(std::move(inner)));
    return S_OK;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
      *ppv = static_cast<IMemAllocator*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
  }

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
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override {
    return m_inner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
    return m_inner->ReleaseBuffer(pBuffer);
  }

  bool HasRequest() const { return m_hasRequest; }
  const ALLOCATOR_PROPERTIES& Request() const { return m_request; }
  bool HasActual() const { return m_hasActual; }
  const ALLOCATOR_PROPERTIES& Actual() const { return m_actual; }

 private:
  explicit AllocatorRequestSpy(ComPtr<IMemAllocator> inner) : m_inner(std::move(inner)) {}
  ~AllocatorRequestSpy() = default;

  ComPtr<IMemAllocator> m_inner;
  std::atomic<ULONG> m_refs{1};
  // Written while the pin connects, on the main thread; read afterwards.
  ALLOCATOR_PROPERTIES m_request{};
  ALLOCATOR_PROPERTIES m_actual{};
  bool m_hasRequest = false;
  bool m_hasActual = false;
};

struct SeekingCapability {
  DWORD flag;
  const char* name;
};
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

struct ProbedPin {
  std::string name;
  std::string id;
  HRESULT typeResult = S_OK;  // of asking for the offered type
  bool hasType = false;
  CMediaType type;
  bool dvRewrite = false;
  HRESULT connectResult = S_OK;
  ComPtr<AllocatorRequestSpy> allocator;
};

struct Probe {
  HRESULT durationResult = E_NOTIMPL;
  LONGLONG duration = 0;
  HRESULT capabilitiesResult = E_NOTIMPL;
  DWORD capabilities = 0;
  std::vector<ProbedPin> pins;
};

ordered_json GuidJson(const GUID& guid, const std::string& name) {
  return ordered_json{{"name", name}, {"guid", GuidText(guid)}};
}

ordered_json AllocatorJson(const ALLOCATOR_PROPERTIES& p) {
  return ordered_json{{"buffers", p.cBuffers},
                      {"buffer_size", p.cbBuffer},
                      {"align", p.cbAlign},
                      {"prefix", p.cbPrefix}};
}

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
    if (video->avgTimePerFrame > 0) {
      v["frame_rate"] = 1e7 / static_cast<double>(video->avgTimePerFrame);
    } else {
      v["frame_rate"] = nullptr;
    }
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
    a["avg_bytes_per_second"] = audio->avgBytesPerSec;
    a["block_align"] = audio->blockAlign;
    j["audio"] = std::move(a);
  }
  return j;
}

void PrintJson(const Options& options, const Probe& probe) {
  ordered_json doc;
  doc["file"] = options.file;
  if (SUCCEEDED(probe.durationResult)) {
    doc["duration"] = probe.duration;
    doc["duration_seconds"] = static_cast<double>(probe.duration) / 1e7;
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
  doc["seeking"] = std::move(seeking);
  ordered_json pins = ordered_json::array();
  for (const ProbedPin& pin : probe.pins) {
    ordered_json p;
    p["name"] = pin.name;
    p["id"] = pin.id;
    if (pin.hasType) {
      p["media_type"] = MediaTypeJson(pin.type);
    } else {
      p["media_type"] = nullptr;
      p["media_type_error"] = HResultJson(pin.typeResult);
    }
    p["dv_rewrite"] = pin.dvRewrite;
    if (pin.allocator && pin.allocator->HasRequest()) {
      p["allocator_request"] = AllocatorJson(pin.allocator->Request());
      if (pin.allocator->HasActual()) {
        p["allocator_granted"] = AllocatorJson(pin.allocator->Actual());
      } else {
        p["allocator_granted"] = nullptr;
      }
    } else {
      p["allocator_request"] = nullptr;
      if (FAILED(pin.connectResult)) p["connect_error"] = HResultJson(pin.connectResult);
    }
    pins.push_back(std::move(p));
  }
  doc["pins"] = std::move(pins);
  std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void PrintMediaTypeText(const CMediaType& mt) {
  std::printf("  major type     %s %s\n", MajorTypeName(mt.majortype).c_str(),
              GuidText(mt.majortype).c_str());
  std::printf("  subtype        %s %s\n", SubtypeName(mt.subtype).c_str(),
              GuidText(mt.subtype).c_str());
  std::printf("  format type    %s %s, %u bytes\n", FormatTypeName(mt.formattype).c_str(),
              GuidText(mt.formattype).c_str(), static_cast<unsigned>(mt.cbFormat));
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
    if (a->avgBytesPerSec)
      std::printf("  bit rate       %u bit/s\n", static_cast<unsigned>(a->avgBytesPerSec) * 8);
  }
}

void PrintText(const Options& options, const Probe& probe) {
  std::printf("file             %s\n", ForTerminal(options.file, stdout).c_str());
  if (SUCCEEDED(probe.durationResult)) {
    std::printf("duration         %.3f s (%lld)\n", static_cast<double>(probe.duration) / 1e7,
                static_cast<long long>(probe.duration));
  } else {
    std::printf("duration         unknown: %s\n", DescribeHResult(probe.durationResult).c_str());
  }
  if (SUCCEEDED(probe.capabilitiesResult)) {
    std::string names;
    for (const SeekingCapability& c : kCapabilities)
      if (probe.capabilities & c.flag) names += std::string(" ") + c.name;
    std::printf("seeking          0x%X%s\n", static_cast<unsigned>(probe.capabilities),
                names.c_str());
  } else {
    std::printf("seeking          unknown: %s\n",
                DescribeHResult(probe.capabilitiesResult).c_str());
  }
  for (const ProbedPin& pin : probe.pins) {
    std::printf("pin %s (id %s)\n", pin.name.c_str(), pin.id.c_str());
    if (pin.hasType) {
      PrintMediaTypeText(pin.type);
    } else {
      std::printf("  media type     none: %s\n", DescribeHResult(pin.typeResult).c_str());
    }
    std::printf("  DV rewrite     %s\n",
                pin.dvRewrite ? "yes (VIDEOINFOHEADER2 offered as VIDEOINFOHEADER)" : "no");
    if (pin.allocator && pin.allocator->HasRequest()) {
      const ALLOCATOR_PROPERTIES& r = pin.allocator->Request();
      std::printf("  allocator      %d x %d bytes, align %d, prefix %d\n", r.cBuffers, r.cbBuffer,
                  r.cbAlign, r.cbPrefix);
    } else {
      std::printf("  allocator      not known: %s\n",
                  FAILED(pin.connectResult) ? DescribeHResult(pin.connectResult).c_str()
                                            : "the pin asked for none");
    }
  }
}

constexpr char kTool[] = "vxprobe";

int RunProbe(const Options& options) {
  if (const int exitCode = CheckSourceOptions(kTool, options.source); exitCode >= 0)
    return exitCode;

  // The probe never runs the graph; removing the filters is all it needs.
  SourceGraph sourceGraph(SourceGraph::Teardown::kRemoveFilters);
  if (const int exitCode = sourceGraph.Open(kTool, options.source, options.file); exitCode >= 0)
    return exitCode;
  const std::vector<FilterPin>& outputs = sourceGraph.Outputs();

  Probe probe;
  for (const FilterPin& output : outputs) {
    ProbedPin pin;
    pin.name = output.name;
    pin.id = output.id;

    ComPtr<IEnumMediaTypes> types;
    pin.typeResult = output.pin->EnumMediaTypes(types.put());
    if (SUCCEEDED(pin.typeResult)) {
      AM_MEDIA_TYPE* offered = nullptr;
      ULONG fetched = 0;
      pin.typeResult = types->Next(1, &offered, &fetched);
      if (pin.typeResult == S_OK && fetched == 1 && offered) {
        pin.type = *offered;
        pin.hasType = true;
      } else if (SUCCEEDED(pin.typeResult)) {
        pin.typeResult = VFW_E_NO_TYPES;
      }
      if (offered) DeleteMediaType(offered);
    }
    // The filter offers DV video in the VIDEOINFOHEADER form although the
    // reader describes it with a VIDEOINFOHEADER2.
    pin.dvRewrite = pin.hasType && pin.type.majortype == MEDIATYPE_Video &&
                    IsDVSubtype(pin.type.subtype) && pin.type.formattype == FORMAT_VideoInfo;

    // Connecting is the only way to see the allocator the pin asks for.
    ComPtr<IBaseFilter> sinkFilter;
    RecordingSink* sink = nullptr;
    pin.connectResult = CreateRecordingSink(&sinkFilter, &sink);
    if (SUCCEEDED(pin.connectResult))
      pin.connectResult = AllocatorRequestSpy::Create(&pin.allocator);
    if (SUCCEEDED(pin.connectResult)) {
      sink->RecordBytes(false);
      sink->OfferAllocator(pin.allocator.get());
      const std::u16string sinkName = Utf8ToWide(output.name + " probe");
      pin.connectResult = sourceGraph.Add(sinkFilter.get(), sinkName.c_str());
      if (SUCCEEDED(pin.connectResult)) {
        pin.connectResult =
            sourceGraph.Graph()->ConnectDirect(output.pin.get(), sink->InputPin(), nullptr);
      }
    }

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
  if (outputs.empty()) {
    std::fprintf(stderr, "%s: the filter found no video or audio stream in the file\n",
                 ForTerminal(options.file, stderr).c_str());
    return kExitLoadFailed;
  }
  return kExitOk;
}

const char kDescription[] =
    "vxprobe: show what the VX source filter (\"Vexamo MFT Wrapper (SourceReader)\") exposes\n"
    "for a media file: the duration and seeking capabilities, and for each output pin its name,\n"
    "id, offered media type (major type, subtype and format type by name and GUID; video frame\n"
    "size, frame rate, aspect and bit rate; audio channels, rate, bits and format tag), whether\n"
    "the DV rewrite applied (DV video offered as VIDEOINFOHEADER rather than VIDEOINFOHEADER2),\n"
    "and the allocator the pin asks for when it connects.\n";

const char kFooter[] =
    "EXAMPLES\n"
    "  vxprobe clip.mp4                  a readable report\n"
    "  vxprobe --json clip.mp4 | jq .    the same as one JSON document\n\n"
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

int main(int argc, char** argv) {
  CLI::App app(kDescription, kTool);
  app.footer(kFooter);
  app.set_version_flag(
      "--version", [] { return std::string(); },
      "print the versions of vxprobe and the filter module");
  app.get_formatter()->column_width(28);

  Options options;
  app.add_option("FILE", options.file, "the media file to describe (local files only)")
      ->required()
      ->type_name("");
  app.add_flag("--json", options.json, "print one JSON document (default: a readable report)");
  AddSourceOptions(app, &options.source);

  const int parsed = ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return parsed;

  CoInitialize(nullptr);
  const int exitCode = RunProbe(options);
  CoFreeUnusedLibraries();
  CoUninitialize();
  // A report that never reached its reader is a failure, not a description.
  return FinishStandardOutput(kTool, exitCode);
}
