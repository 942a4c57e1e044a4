// Plays a real file with the Windows module in Wine's filter graph, through
// Wine's own Media Foundation source reader, as an application would: each
// output pin into Wine's Sample Grabber and on into Wine's Null Renderer (or
// the audio pin rendered by the graph, into Wine's DirectSound renderer, or
// the video pin into Wine's video renderer). The filter comes from the
// registry (CoCreateInstance). Each check prints "ok" or "FAIL" with what it
// saw; the exit code is the number of failed checks.
//
//   playback_client play FILE ORACLE
//       Run to EC_COMPLETE; then a seek through the graph's IMediaSeeking to
//       2 s and Run again; then Stop and Run once more. ORACLE (a text file
//       the test writes from ffprobe) lists what each pass must deliver.
//   playback_client render-audio FILE
//       IGraphBuilder::Render on the audio pin; Run to EC_COMPLETE.
//   playback_client show FILE SECONDS HOLD_MS
//       Render the video pin into Wine's video renderer, seek to SECONDS,
//       pause there and print "showing"; hold the picture HOLD_MS, so that
//       the screen can be captured.
//
// ORACLE's lines, each a keyword and numbers (times in 100 ns):
//   duration TIME                 the file's duration
//   frame TIME DURATION           one per video frame, in time order
//   time-unit TIME                the container's unit of time
//   audio RATE SAMPLES            the audio's rate and length in samples
//   wine-audio-missing SAMPLES    what Wine's reader is known to lose of it
#include <dshow.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <qedit.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"

namespace {

const GUID kClsidVXSourceReader = {
    0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};
// The system's Sample Grabber and Null Renderer (published with the
// DirectShow editing services; mingw-w64's qedit.h declares the grabber's
// interfaces but not these classes).
const GUID kClsidSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const GUID kClsidNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const wchar_t kFilterName[] = L"Vexamo MFT Wrapper (SourceReader)";
constexpr LONGLONG kSecond = 10000000;

int g_failures = 0;

void Check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

bool CheckHr(HRESULT got, HRESULT want, const std::string& what) {
  Check(got == want, what, "got " + Hex(got) + ", expected " + Hex(want));
  return got == want;
}

// What one grabbed sample was.
struct Grabbed {
  bool hasTime = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  long size = 0;
  bool preroll = false;
  bool sync = false;
  bool discontinuity = false;
};

// The grabber's callback: every sample the grabber passes on, in order, on
// the streaming thread; the test reads them once the graph has stopped.
class Recorder final : public ISampleGrabberCB {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The recorder outlives the graph: it lives on the test's stack.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    Grabbed g;
    g.hasTime = sample->GetTime(&g.start, &g.stop) == S_OK;
    g.size = sample->GetActualDataLength();
    g.preroll = sample->IsPreroll() == S_OK;
    g.sync = sample->IsSyncPoint() == S_OK;
    g.discontinuity = sample->IsDiscontinuity() == S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(g);
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

  std::vector<Grabbed> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Grabbed> out;
    out.swap(m_samples);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<Grabbed> m_samples;  // guarded by m_lock
};

struct Oracle {
  LONGLONG duration = 0;      // the file's, as ffprobe gives it
  std::vector<LONGLONG> pts;  // every video frame's, in time order
  std::vector<LONGLONG> frameDurations;
  // The container's unit of time (1 ms in Matroska): what times rounded to
  // it may be off by.
  LONGLONG timeUnit = 1;
  bool hasAudio = false;
  DWORD audioRate = 0;
  LONGLONG audioSamples = 0;  // the audio stream's duration in samples
  // Samples Wine's reader is known not to give of this file (its own
  // loss, measured and named by the test's table).
  LONGLONG wineAudioMissing = 0;
};

bool ReadOracle(const std::wstring& path, Oracle* oracle) {
  FILE* f = _wfopen(path.c_str(), L"r");
  if (!f) return false;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "duration") {
      in >> oracle->duration;
    } else if (key == "frame") {
      LONGLONG t = 0;
      LONGLONG d = 0;
      in >> t >> d;
      oracle->pts.push_back(t);
      oracle->frameDurations.push_back(d);
    } else if (key == "time-unit") {
      in >> oracle->timeUnit;
    } else if (key == "audio") {
      oracle->hasAudio = true;
      in >> oracle->audioRate >> oracle->audioSamples;
    } else if (key == "wine-audio-missing") {
      in >> oracle->wineAudioMissing;
    }
  }
  std::fclose(f);
  return true;
}

ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION want, const wchar_t* name = nullptr) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return {};
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.put(), nullptr) == S_OK) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    if (info.dir == want && (!name || std::wcscmp(info.achName, name) == 0)) return pin;
  }
  return {};
}

// The filter made through the registry, loaded, in a new Wine graph.
struct Player {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaEvent> events;
  ComPtr<IBaseFilter> source;

  bool Build(const std::wstring& file) {
    if (!CheckHr(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph.put_void()),
                 S_OK, "Wine's filter graph"))
      return false;
    graph->QueryInterface(IID_IMediaControl, control.put_void());
    graph->QueryInterface(IID_IMediaSeeking, seeking.put_void());
    graph->QueryInterface(IID_IMediaEvent, events.put_void());
    if (!CheckHr(CoCreateInstance(kClsidVXSourceReader, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, source.put_void()),
                 S_OK, "the filter, through the registry"))
      return false;
    CheckHr(graph->AddFilter(source.get(), kFilterName), S_OK, "AddFilter");
    ComPtr<IFileSourceFilter> load;
    source->QueryInterface(IID_IFileSourceFilter, load.put_void());
    return load && CheckHr(load->Load(file.c_str(), nullptr), S_OK,
                           "Load through Wine's Media Foundation source reader");
  }

  // pin -> Sample Grabber (recording into `recorder`) -> Null Renderer.
  bool Grab(const wchar_t* pinName, Recorder* recorder, WORD* blockAlign = nullptr) {
    const std::string at = std::wcscmp(pinName, L"VideoOut") == 0 ? "video" : "audio";
    ComPtr<IPin> out = PinOf(source.get(), PINDIR_OUTPUT, pinName);
    if (!out) return false;
    ComPtr<IBaseFilter> grabber;
    ComPtr<IBaseFilter> renderer;
    if (!CheckHr(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, grabber.put_void()),
                 S_OK, at + ": Wine's Sample Grabber") ||
        !CheckHr(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, renderer.put_void()),
                 S_OK, at + ": Wine's Null Renderer"))
      return false;
    graph->AddFilter(grabber.get(), (std::wstring(pinName) + L" grabber").c_str());
    graph->AddFilter(renderer.get(), (std::wstring(pinName) + L" renderer").c_str());
    ComPtr<ISampleGrabber> grab;
    grabber->QueryInterface(IID_ISampleGrabber, grab.put_void());
    if (!grab) return false;
    grab->SetBufferSamples(FALSE);
    grab->SetOneShot(FALSE);
    grab->SetCallback(recorder, 0);
    ComPtr<IPin> grabIn = PinOf(grabber.get(), PINDIR_INPUT);
    ComPtr<IPin> grabOut = PinOf(grabber.get(), PINDIR_OUTPUT);
    ComPtr<IPin> renderIn = PinOf(renderer.get(), PINDIR_INPUT);
    if (!CheckHr(graph->ConnectDirect(out.get(), grabIn.get(), nullptr), S_OK,
                 at + ": the pin connects to the grabber with its own type") ||
        !CheckHr(graph->ConnectDirect(grabOut.get(), renderIn.get(), nullptr), S_OK,
                 at + ": the grabber connects to the null renderer"))
      return false;
    AM_MEDIA_TYPE mt{};
    if (grab->GetConnectedMediaType(&mt) == S_OK) {
      std::printf("     %s connected: subtype %08lX format %lu bytes, fixed %d, sample size %lu\n",
                  at.c_str(), static_cast<unsigned long>(mt.subtype.Data1),
                  static_cast<unsigned long>(mt.cbFormat), static_cast<int>(mt.bFixedSizeSamples),
                  static_cast<unsigned long>(mt.lSampleSize));
      if (blockAlign && IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) &&
          mt.cbFormat >= sizeof(WAVEFORMATEX)) {
        *blockAlign = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nBlockAlign;
      }
      if (mt.cbFormat) CoTaskMemFree(mt.pbFormat);
      if (mt.pUnk) mt.pUnk->Release();
    }
    return true;
  }

  // Run and wait for the end: EC_COMPLETE, within `seconds`.
  void RunToCompletion(const std::string& at, int seconds) {
    // S_FALSE: the graph is still on its way to running.
    const HRESULT run = control->Run();
    Check(run == S_OK || run == S_FALSE, at + ": Run", Hex(run));
    if (FAILED(run)) return;
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    bool complete = false;
    const DWORD until = GetTickCount() + seconds * 1000;
    while (!complete && GetTickCount() < until) {
      if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) complete = true;
      if (code == EC_ERRORABORT) {
        Check(false, at + ": no EC_ERRORABORT", Hex(static_cast<HRESULT>(p1)));
        break;
      }
    }
    Check(complete, at + ": EC_COMPLETE");
    CheckHr(control->Stop(), S_OK, at + ": Stop");
  }

  void TearDown() {
    if (control) control->Stop();
    if (graph) {
      // Every filter out, so that ours goes with our last reference.
      ComPtr<IEnumFilters> filters;
      std::vector<ComPtr<IBaseFilter>> all;
      if (SUCCEEDED(graph->EnumFilters(filters.put()))) {
        ComPtr<IBaseFilter> f;
        while (filters->Next(1, f.put(), nullptr) == S_OK) all.push_back(f);
      }
      for (auto& f : all) graph->RemoveFilter(f.get());
    }
    events.reset();
    seeking.reset();
    control.reset();
    graph.reset();
    if (source) {
      const ULONG left = source.detach()->Release();
      Check(left == 0, "the last Release of the filter returns 0", std::to_string(left));
    }
  }
};

void Dump(const char* what, const std::vector<Grabbed>& samples) {
  if (!std::getenv("VX_PLAYBACK_DUMP")) return;
  for (const Grabbed& g : samples) {
    std::printf("     %s %s %lld-%lld size %ld%s%s%s\n", what, g.hasTime ? "t" : "-",
                static_cast<long long>(g.start), static_cast<long long>(g.stop), g.size,
                g.preroll ? " preroll" : "", g.sync ? " sync" : "",
                g.discontinuity ? " discontinuity" : "");
  }
}

std::string Seconds(LONGLONG hns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f s", static_cast<double>(hns) / kSecond);
  return text;
}

// What Wine's reader gives of the file by itself, read to the end.
struct ReaderView {
  std::vector<LONGLONG> video;  // each video sample's time
  LONGLONG audioSamples = 0;    // decoded audio, in samples
};

bool ReadWithWinesReader(const std::wstring& file, ReaderView* view) {
  ComPtr<IMFSourceReader> reader;
  if (!CheckHr(MFCreateSourceReaderFromURL(file.c_str(), nullptr, reader.put()), S_OK,
               "Wine's reader opens the file by itself"))
    return false;
  const DWORD kVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
  const DWORD kAudio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  UINT32 blockAlign = 0;
  ComPtr<IMFMediaType> audioType;
  if (SUCCEEDED(reader->GetCurrentMediaType(kAudio, audioType.put())))
    audioType->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlign);
  for (DWORD stream : {kVideo, kAudio}) {
    for (;;) {
      DWORD flags = 0;
      LONGLONG time = 0;
      ComPtr<IMFSample> sample;
      if (FAILED(reader->ReadSample(stream, 0, nullptr, &flags, &time, sample.put())) ||
          (flags & MF_SOURCE_READERF_ENDOFSTREAM))
        break;
      if (!sample) continue;
      if (stream == kVideo) {
        view->video.push_back(time);
      } else if (blockAlign) {
        DWORD bytes = 0;
        sample->GetTotalLength(&bytes);
        view->audioSamples += bytes / blockAlign;
      }
    }
  }
  return true;
}

// What one pass through the graph delivered, past the preroll.
struct PassView {
  std::vector<LONGLONG> video;  // sample start times
  LONGLONG audioSamples = 0;
  size_t preroll = 0;
  bool operator==(const PassView&) const = default;
};

PassView ViewOf(const std::vector<Grabbed>& video, const std::vector<Grabbed>& audio,
                WORD blockAlign) {
  PassView view;
  for (const Grabbed& g : video) {
    if (g.preroll) {
      ++view.preroll;
    } else {
      view.video.push_back(g.start);
    }
  }
  for (const Grabbed& g : audio) {
    if (!g.preroll && blockAlign) view.audioSamples += g.size / blockAlign;
  }
  return view;
}

// The frames a pass from `seekStart` must deliver: the frame on show at
// the seek position and every later one, at Wine's time for it (ffprobe's
// plus `offset`; the first no earlier than the position, as Wine's reader
// stamps it) less the seek start, up to the duration the filter stops at.
std::vector<LONGLONG> ExpectedFrames(const Oracle& oracle, LONGLONG offset, LONGLONG seekStart) {
  std::vector<LONGLONG> out;
  for (size_t i = 0; i < oracle.pts.size(); ++i) {
    const LONGLONG pts = oracle.pts[i];
    if (pts + oracle.frameDurations[i] <= seekStart) continue;
    if (pts + offset > oracle.duration) {
      std::printf(
          "     note: the frame at %s is at %s in Wine's reader, past the %s duration:"
          " the filter stops before it\n",
          Seconds(pts).c_str(), Seconds(pts + offset).c_str(), Seconds(oracle.duration).c_str());
      continue;
    }
    out.push_back(std::max(pts + offset, seekStart) - seekStart);
  }
  return out;
}

void CheckFrames(const std::string& at, const std::vector<LONGLONG>& got,
                 const std::vector<LONGLONG>& want, LONGLONG timeUnit) {
  Check(got.size() == want.size(), at + ": every frame",
        std::to_string(got.size()) + " frames, expected " + std::to_string(want.size()));
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    // Times in the container's unit, rounded to 100 ns on either side.
    if (got[i] < want[i] - timeUnit || got[i] > want[i] + timeUnit) {
      Check(false, at + ": frame " + std::to_string(i) + "'s time",
            std::to_string(got[i]) + ", expected " + std::to_string(want[i]));
      return;
    }
  }
}

int CasePlay(const std::wstring& file, const std::wstring& oraclePath) {
  Oracle oracle;
  if (!ReadOracle(oraclePath, &oracle) || oracle.pts.empty()) {
    Check(false, "the oracle file can be read and lists frames");
    return g_failures;
  }

  // Wine's reader alone, against ffprobe: every frame, each at ffprobe's
  // time plus one offset (Wine's MP4 demuxer leaves the edit list's shift
  // in), and the audio to its end.
  ReaderView reader;
  if (!ReadWithWinesReader(file, &reader)) return g_failures;
  Check(reader.video.size() == oracle.pts.size(), "Wine's reader gives every frame",
        std::to_string(reader.video.size()) + ", ffprobe " + std::to_string(oracle.pts.size()));
  const LONGLONG offset = reader.video.empty() ? 0 : reader.video[0] - oracle.pts[0];
  std::printf("     note: Wine's reader times the frames %s after ffprobe\n",
              Seconds(offset).c_str());
  bool sameOffset = reader.video.size() == oracle.pts.size();
  for (size_t i = 0; sameOffset && i < reader.video.size(); ++i) {
    const LONGLONG d = reader.video[i] - oracle.pts[i] - offset;
    sameOffset = d >= -oracle.timeUnit && d <= oracle.timeUnit;
  }
  Check(sameOffset, "Wine's reader shifts every frame by the same offset");
  if (oracle.hasAudio) {
    Check(reader.audioSamples == oracle.audioSamples - oracle.wineAudioMissing,
          "Wine's reader gives the audio to its end (less what it is known to lose)",
          std::to_string(reader.audioSamples) + " samples, ffprobe " +
              std::to_string(oracle.audioSamples) + " less " +
              std::to_string(oracle.wineAudioMissing));
  }

  Player p;
  Recorder video;
  Recorder audio;
  if (!p.Build(file)) {
    p.TearDown();
    return g_failures;
  }
  WORD blockAlign = 0;
  if (!p.Grab(L"VideoOut", &video) ||
      (oracle.hasAudio && !p.Grab(L"AudioOut", &audio, &blockAlign))) {
    p.TearDown();
    return g_failures;
  }
  // No clock: the renderers take each sample at once, so the test runs at
  // the reader's pace rather than the clip's.
  ComPtr<IMediaFilter> timing;
  p.graph->QueryInterface(IID_IMediaFilter, timing.put_void());
  if (timing) timing->SetSyncSource(nullptr);

  p.RunToCompletion("whole file", 60);
  std::vector<Grabbed> v = video.Take();
  std::vector<Grabbed> a = audio.Take();
  Dump("video", v);
  Dump("audio", a);
  const PassView whole = ViewOf(v, a, blockAlign);
  CheckFrames("whole file", whole.video, ExpectedFrames(oracle, offset, 0), oracle.timeUnit);
  if (oracle.hasAudio) {
    Check(whole.audioSamples == reader.audioSamples, "whole file: the audio to its end",
          std::to_string(whole.audioSamples) + " samples, Wine's reader gives " +
              std::to_string(reader.audioSamples));
  }

  const LONGLONG seekTo = 2 * kSecond;
  CheckHr(p.seeking->SetPositions(const_cast<LONGLONG*>(&seekTo), AM_SEEKING_AbsolutePositioning,
                                  nullptr, AM_SEEKING_NoPositioning),
          S_OK, "seek to 2 s through the graph's IMediaSeeking");
  p.RunToCompletion("from 2 s", 60);
  v = video.Take();
  a = audio.Take();
  Dump("video", v);
  Dump("audio", a);
  const PassView fromSeek = ViewOf(v, a, blockAlign);
  CheckFrames("from 2 s", fromSeek.video, ExpectedFrames(oracle, offset, seekTo), oracle.timeUnit);
  if (oracle.hasAudio) {
    // The reader cuts the audio at the position: one sample, or the
    // container's unit of time, either way is its rounding of the time.
    const LONGLONG want = reader.audioSamples - seekTo * oracle.audioRate / kSecond;
    const LONGLONG slack = 1 + (oracle.timeUnit * oracle.audioRate + kSecond - 1) / kSecond;
    Check(fromSeek.audioSamples >= want - slack && fromSeek.audioSamples <= want + slack,
          "from 2 s: the audio from there to its end",
          std::to_string(fromSeek.audioSamples) + " samples, expected " + std::to_string(want));
  }

  // Stop and Run again: the graph plays the segment from the seek position
  // once more, the same frames and samples.
  p.RunToCompletion("run again after Stop", 60);
  v = video.Take();
  a = audio.Take();
  const PassView again = ViewOf(v, a, blockAlign);
  Check(again == fromSeek, "run again after Stop: the same frames and audio as from 2 s",
        std::to_string(again.video.size()) + " frames, " + std::to_string(again.audioSamples) +
            " samples");
  p.TearDown();
  return g_failures;
}

// The graph renders the audio pin itself: Wine's DirectSound renderer,
// with the graph's clock, to the end.
int CaseRenderAudio(const std::wstring& file) {
  Player p;
  if (!p.Build(file)) {
    p.TearDown();
    return g_failures;
  }
  {
    // The pins count their references on the filter: let them go first.
    ComPtr<IPin> audio = PinOf(p.source.get(), PINDIR_OUTPUT, L"AudioOut");
    Check(static_cast<bool>(audio), "the filter has an audio pin");
    if (audio && CheckHr(p.graph->Render(audio.get()), S_OK, "IGraphBuilder::Render(AudioOut)")) {
      ComPtr<IPin> peer;
      Check(audio->ConnectedTo(peer.put()) == S_OK, "the audio pin is connected");
      PIN_INFO info{};
      if (peer && SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        FILTER_INFO renderer{};
        info.pFilter->QueryFilterInfo(&renderer);
        if (renderer.pGraph) renderer.pGraph->Release();
        std::printf("     rendered into \"%ls\" of \"%ls\"\n", info.achName, renderer.achName);
        info.pFilter->Release();
      }
      p.RunToCompletion("rendered audio", 60);
    }
  }
  p.TearDown();
  return g_failures;
}

// The graph renders the video pin into Wine's video renderer, at the
// window's corner of the screen; the graph seeks to `seconds` and pauses,
// which shows the frame there, and holds it for `holdMs` so that the
// screen can be captured.
int CaseShow(const std::wstring& file, double seconds, DWORD holdMs) {
  Player p;
  if (!p.Build(file)) {
    p.TearDown();
    return g_failures;
  }
  {
    ComPtr<IPin> video = PinOf(p.source.get(), PINDIR_OUTPUT, L"VideoOut");
    Check(static_cast<bool>(video), "the filter has a video pin");
    if (!video || !CheckHr(p.graph->Render(video.get()), S_OK, "IGraphBuilder::Render(VideoOut)")) {
      p.TearDown();
      return g_failures;
    }
  }
  ComPtr<IVideoWindow> window;
  p.graph->QueryInterface(IID_IVideoWindow, window.put_void());
  Check(static_cast<bool>(window), "the graph's IVideoWindow");
  if (window) {
    CheckHr(window->put_WindowStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN), S_OK,
            "a window without a frame");
    CheckHr(window->SetWindowPosition(0, 0, 320, 240), S_OK, "the window at the screen's corner");
    CheckHr(window->put_Visible(OATRUE), S_OK, "the window shown");
  }
  const LONGLONG at = static_cast<LONGLONG>(seconds * kSecond);
  CheckHr(p.seeking->SetPositions(const_cast<LONGLONG*>(&at), AM_SEEKING_AbsolutePositioning,
                                  nullptr, AM_SEEKING_NoPositioning),
          S_OK, "seek through the graph's IMediaSeeking");
  const HRESULT pause = p.control->Pause();
  Check(pause == S_OK || pause == S_FALSE, "Pause", Hex(pause));
  OAFilterState state = State_Stopped;
  CheckHr(p.control->GetState(10000, &state), S_OK, "the graph reaches its paused state");
  Check(state == State_Paused, "paused");
  std::printf("showing\n");
  std::fflush(stdout);
  // Keep the window painted while the picture is taken.
  const DWORD until = GetTickCount() + holdMs;
  while (GetTickCount() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(20);
  }
  window.reset();
  p.TearDown();
  return g_failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) ||
      FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
    std::printf("FAIL CoInitializeEx, MFStartup\n");
    return 1;
  }
  int failures = 0;
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"play" && argc == 4) {
    failures = CasePlay(argv[2], argv[3]);
  } else if (what == L"render-audio" && argc == 3) {
    failures = CaseRenderAudio(argv[2]);
  } else if (what == L"show" && argc == 5) {
    failures = CaseShow(argv[2], _wtof(argv[3]), static_cast<DWORD>(_wtoi(argv[4])));

  } else {
    std::printf(
        "usage: playback_client play FILE ORACLE\n"
        "       playback_client render-audio FILE\n"
        "       playback_client show FILE SECONDS HOLD_MS\n");
    failures = 1;
  }
  MFShutdown();
  CoUninitialize();
  std::fflush(stdout);
  return failures;
}
