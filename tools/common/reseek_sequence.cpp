// ReseekSequence (reseek_sequence.h): the due test and the graph seek.
#include "tools/common/reseek_sequence.h"

#include <nlohmann/json.hpp>

#include "tools/common/trace_writer.h"

HRESULT ReseekSequence::Poll(FilterGraph* graph, const std::vector<NullRenderer*>& renderers,
                             TraceOutput* trace) {
  if (!Pending()) return S_OK;
  for (NullRenderer* renderer : renderers) {
    const NullRendererStats stats = renderer->Stats();
    if (!stats.endOfStream && stats.segmentSamples < m_every) return S_OK;
  }
  const Seek& seek = m_positions[m_next++];
  m_last = seek.start;
  LONGLONG current = seek.start;
  LONGLONG stop = seek.stop.value_or(0);
  // The line goes first: what the pins receive from the seek on follows it.
  if (trace) trace->WriteLine(TraceReseekLine(seek.start, seek.stop));
  return graph->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                             seek.stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
}

std::string TraceReseekLine(REFERENCE_TIME start, std::optional<REFERENCE_TIME> stop) {
  nlohmann::ordered_json line;
  line["event"] = "reseek";
  line["start"] = start;
  line["stop"] = stop ? nlohmann::ordered_json(*stop) : nlohmann::ordered_json(nullptr);
  return line.dump();
}
