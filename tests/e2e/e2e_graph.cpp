// The end-to-end harness: filter, graph and sinks, and the sample checks.
#include "tests/e2e/e2e_graph.h"

#include "platform/dshow/class_factory.h"
#include "tests/support/filter_test_access.h"

// This test program stands in for the module: its class table holds the
// filter, so the framework's class factory creates it as the module would.
CFactoryTemplate g_Templates[] = {
    {kVXSourceReaderName, &CLSID_VXSourceReader, VXSourceReader::CreateInstance, nullptr, nullptr},
};
// The class factory searches this many entries of g_Templates, so the count must change together
// with the table.
int g_cTemplates = 1;

namespace vx_e2e {

Playback::Playback() : m_graph(FilterGraph::Create()) {}

Playback::~Playback() { Release(); }

// Stops at the first failing step and returns its HRESULT. The filter joins the graph only once
// its file is loaded, so a failed load leaves the graph without a source; whatever m_source
// already holds is let go by Release.
HRESULT Playback::Load(const std::string& path) {
  ComPtr<IClassFactory> factory;
  HRESULT hr = VxDllGetClassObject(CLSID_VXSourceReader, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, m_source.put_void());
  if (FAILED(hr)) return hr;
  // A borrowed pointer that takes no reference: it is valid only while m_source holds the filter,
  // which is why Release clears it first.
  m_filter = dynamic_cast<VXSourceReader*>(m_source.get());
  if (!m_filter) return E_NOINTERFACE;
  ComPtr<IFileSourceFilter> file;
  hr = m_source->QueryInterface(IID_IFileSourceFilter, file.put_void());
  if (FAILED(hr)) return hr;
  const std::u16string name = vx_media_test::Wide(path);
  hr = file->Load(name.c_str(), nullptr);
  if (FAILED(hr)) return hr;
  return m_graph->AddFilter(m_source.get(), u"source");
}

VXSourcePin* Playback::VideoPin() const {
  return m_filter ? VXSourceReaderTestAccess(m_filter).VideoPin() : nullptr;
}

VXSourcePin* Playback::AudioPin() const {
  return m_filter ? VXSourceReaderTestAccess(m_filter).AudioPin() : nullptr;
}

// A null pin, as for a stream the file lacks, gives E_POINTER before anything is created. The sink
// enters m_sinks before the connection is tried, so Release also removes one whose connection
// failed.
HRESULT Playback::AttachRecorder(VXSourcePin* pin, RecordingSink** sink) {
  if (!pin) return E_POINTER;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = CreateRecordingSink(&filter, sink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_graph->AddFilter(filter.get(), nullptr))) return hr;
  m_sinks.push_back(filter);
  return m_graph->ConnectDirect(static_cast<IPin*>(pin), (*sink)->InputPin(), nullptr);
}

HRESULT Playback::AttachNullRenderer(VXSourcePin* pin, NullRenderer** renderer) {
  if (!pin) return E_POINTER;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = CreateNullRenderer(&filter, renderer);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_graph->AddFilter(filter.get(), nullptr))) return hr;
  m_sinks.push_back(filter);
  return m_graph->ConnectDirect(static_cast<IPin*>(pin), (*renderer)->InputPin(), nullptr);
}

LONG Playback::WaitForEnd() {
  LONG code = 0;
  // A non-fatal check, since a fatal one cannot return from a function with a value; the caller
  // still gets the code, 0 if the wait set none.
  EXPECT_EQ(m_graph->WaitForCompletion(kWait, &code), S_OK);
  return code;
}

// The graph is stopped before its filters are removed, and it goes before the source does. A
// second call, such as the destructor's, finds no graph and does nothing more.
void Playback::Release() {
  if (m_graph) {
    m_graph->Stop();
    for (const auto& sink : m_sinks) m_graph->RemoveFilter(sink.get());
    if (m_source) m_graph->RemoveFilter(m_source.get());
  }
  m_sinks.clear();
  m_graph.reset();
  m_filter = nullptr;
  m_source.reset();
}

std::vector<RecordedCall> CurrentRun(const std::vector<RecordedCall>& calls) {
  size_t from = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    // For new segment, sample, EndFlush, new segment, sample, the flush at index 2 sets from to 3
    // and the last two calls remain. A flush as the last call leaves an empty run.
    if (calls[i].kind == RecordedCall::kEndFlush) from = i + 1;
  }
  return {calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()};
}

std::vector<RecordedCall> SamplesOf(const std::vector<RecordedCall>& calls) {
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls) {
    if (c.kind == RecordedCall::kSample) out.push_back(c);
  }
  return out;
}

// The fatal checks only leave this function, so a caller looping over samples has to test
// HasFatalFailure itself.
void ExpectSampleIsPacket(const RecordedCall& sample, const vx_media_test::ProbePacket& packet,
                          double segmentStart, bool discontinuity) {
  ASSERT_EQ(sample.kind, RecordedCall::kSample);
  EXPECT_EQ(sample.actualLength, packet.size);
  ASSERT_EQ(sample.bytes.size(), static_cast<size_t>(packet.size));
  EXPECT_EQ(vx_media_test::Crc(sample.bytes.data(), sample.bytes.size()), packet.crc);
  EXPECT_EQ(sample.syncPoint, packet.key);
  EXPECT_EQ(sample.discontinuity, discontinuity);
  EXPECT_FALSE(sample.typeChanged);
  if (!packet.hasTime) {
    EXPECT_FALSE(sample.hasStart) << "a packet without a time gets none";
    return;
  }
  const REFERENCE_TIME start = Hns(packet.time) - Hns(segmentStart);
  const REFERENCE_TIME duration = packet.hasDuration ? Hns(packet.duration) : 0;
  // A packet at 0.96 s lasting 0.04 s, with the segment at 1 s, gives -400000 + 400000 = 0: it is
  // not preroll and keeps its negative start.
  if (start + duration < 0) {
    // Wholly before the segment: decoded downstream, never shown.
    EXPECT_FALSE(sample.hasStart);
    EXPECT_TRUE(sample.preroll);
    return;
  }
  EXPECT_FALSE(sample.preroll);
  ASSERT_TRUE(sample.hasStart);
  EXPECT_NEAR(sample.start, start, kOneMs);
  ASSERT_EQ(sample.hasStop, packet.hasDuration);
  if (packet.hasDuration) {
    EXPECT_NEAR(sample.stop, start + duration, kOneMs);
  }
}

}  // namespace vx_e2e
