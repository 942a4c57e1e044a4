/*
 * Writes the running log, walks the graph for its text and JSON pictures, and measures each pin's
 * delivery. Timing starts with a mark, made by a run or by a flush while running, and the next
 * sample to arrive closes it. Sample starts are collected per segment and folded into the largest
 * gap when the next segment begins or the summary is read. Lateness needs a known clock start, so
 * samples arriving between a seek's flush and its Rebase are held until then. Observer calls
 * update state under the pin's lock, then log and pass the call on after releasing it.
 */
#include "tools/vxplay_verbose.h"

#include <algorithm>
#include <cinttypes>

#include "platform/com/com.h"
#include "platform/dshow/media_type.h"
#include "tools/common/hresult_text.h"
#include "tools/common/media_type_text.h"
#include "tools/common/progress_line.h"
#include "tools/common/wide_text.h"

namespace {

using ordered_json = nlohmann::ordered_json;

std::string Seconds(REFERENCE_TIME t) { return FormatSeconds(t); }

std::string TypeText(const AM_MEDIA_TYPE& mt) {
  return MajorTypeName(mt.majortype) + " / " + SubtypeName(mt.subtype) + " / " +
         FormatTypeName(mt.formattype) + " (" + std::to_string(mt.cbFormat) + " bytes)";
}

// A code outside this list comes back as plain "event"; NewEvents prints the number beside the
// name, so it can still be told apart.
const char* EventName(LONG code) {
  switch (code) {
    case EC_COMPLETE:
      return "EC_COMPLETE";
    case EC_USERABORT:
      return "EC_USERABORT";
    case EC_ERRORABORT:
      return "EC_ERRORABORT";
    case EC_TIME:
      return "EC_TIME";
    case EC_REPAINT:
      return "EC_REPAINT";
    case EC_STREAM_ERROR_STOPPED:
      return "EC_STREAM_ERROR_STOPPED";
    case EC_STREAM_ERROR_STILLPLAYING:
      return "EC_STREAM_ERROR_STILLPLAYING";
    case EC_ERROR_STILLPLAYING:
      return "EC_ERROR_STILLPLAYING";
    case EC_PALETTE_CHANGED:
      return "EC_PALETTE_CHANGED";
    case EC_VIDEO_SIZE_CHANGED:
      return "EC_VIDEO_SIZE_CHANGED";
    case EC_QUALITY_CHANGE:
      return "EC_QUALITY_CHANGE";
    case EC_SHUTTING_DOWN:
      return "EC_SHUTTING_DOWN";
    case EC_CLOCK_CHANGED:
      return "EC_CLOCK_CHANGED";
    case EC_PAUSED:
      return "EC_PAUSED";
    default:
      return "event";
  }
}

// Gives "?" for a null filter or a failed query, so callers can put the result straight into a
// line.
std::string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (!filter || FAILED(filter->QueryFilterInfo(&info))) return "?";
  ComPtr<IFilterGraph> graph;
  // QueryFilterInfo hands out a counted reference to the graph. Attaching it takes that reference
  // over without adding one, so it is released on return; without this each call would leak one.
  graph.attach(info.pGraph);
  // Forces an end within the fixed array, so the conversion cannot run past it when a filter fills
  // all of achName.
  info.achName[MAX_FILTER_NAME - 1] = u'\0';
  return WideToUtf8(info.achName);
}

// The pin's name, and its filter in `owner` (held until the caller lets
// go); false when the pin cannot say.
bool QueryPinName(IPin* pin, std::string* name, ComPtr<IBaseFilter>* owner) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return false;
  // The pin's info carries a counted reference to its filter, which passes to the caller's pointer
  // here. On failure neither `name` nor `owner` is touched.
  owner->attach(info.pFilter);
  info.achName[MAX_PIN_NAME - 1] = u'\0';
  *name = WideToUtf8(info.achName);
  return true;
}

// The owner is wanted only so that its reference is released when this returns.
std::string PinName(IPin* pin) {
  std::string name;
  ComPtr<IBaseFilter> owner;
  return QueryPinName(pin, &name, &owner) ? name : "?";
}

// Names the far end of a connection as "filter / pin". The filter comes from the pin's own info,
// so no search of the graph is needed.
std::string PeerText(IPin* peer) {
  std::string name;
  ComPtr<IBaseFilter> owner;
  if (!QueryPinName(peer, &name, &owner)) return "?";
  return FilterName(owner.get()) + " / " + name;
}

// Every filter in the graph with its pins, as one walk the two forms share.
struct PinView {
  std::string name;
  std::string id;
  bool output = false;
  bool connected = false;
  std::string peer;
  bool hasType = false;
  CMediaType type;
};
struct FilterView {
  std::string name;
  std::vector<PinView> pins;
};

// Takes a snapshot as plain strings and flags, plus a media type per connected pin, so the
// printers hold no references to filters or pins. If the graph gives no enumerator the list is
// empty; a filter without a pin enumerator is still listed, with no pins.
std::vector<FilterView> Walk(FilterGraph* graph) {
  std::vector<FilterView> filters;
  ComPtr<IEnumFilters> all;
  if (FAILED(graph->EnumFilters(all.put()))) return filters;
  for (;;) {
    ComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    // Anything but S_OK ends the loop: S_FALSE at the end, but also an enumerator out of step with
    // a changed graph, in which case the list holds what was read so far.
    if (all->Next(1, filter.put(), &fetched) != S_OK || fetched != 1) break;
    FilterView view;
    view.name = FilterName(filter.get());
    ComPtr<IEnumPins> pins;
    if (SUCCEEDED(filter->EnumPins(pins.put()))) {
      for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.put(), &fetched) != S_OK || fetched != 1) break;
        PinView p;
        p.name = PinName(pin.get());
        // QueryId allocates the string and leaves it to the caller to free with CoTaskMemFree. A
        // pin that fails here keeps an empty id.
        LPWSTR id = nullptr;
        if (SUCCEEDED(pin->QueryId(&id)) && id) {
          p.id = WideToUtf8(id);
          CoTaskMemFree(id);
        }
        // Preset because the call's result is not checked: a pin that cannot tell its direction is
        // shown as an input.
        PIN_DIRECTION direction = PINDIR_INPUT;
        pin->QueryDirection(&direction);
        p.output = direction == PINDIR_OUTPUT;
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) {
          p.connected = true;
          p.peer = PeerText(peer.get());
          AM_MEDIA_TYPE mt{};
          // On success the caller owns the format block inside `mt`, so it is freed once p.type
          // has been filled. On failure hasType stays false and the printers leave the type out.
          if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
            p.type = mt;
            p.hasType = true;
            FreeMediaType(mt);
          }
        }
        view.pins.push_back(std::move(p));
      }
    }
    filters.push_back(std::move(view));
  }
  return filters;
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// --- the log ------------------------------------------------------------------

void VerboseLog::Line(const std::string& text) {
  // m_on is const, so it can be read without the lock, and a silent log costs no locking.
  if (!m_on) return;
  // Stamped under the lock: lines from several threads come out in the
  // order of their times.
  std::lock_guard<std::mutex> hold(m_lock);
  const double at = Ms(std::chrono::steady_clock::now() - m_began) / 1000.0;
  char stamp[32];
  // Seconds with six decimals, padded to nine characters so the text lines up: 1.25 s gives "[
  // 1.250000] ".
  std::snprintf(stamp, sizeof stamp, "[%9.6f] ", at);
  const std::string line = stamp + text + "\n";
  if (m_progress) {
    m_progress->WriteAbove(line);
  } else {
    std::fputs(line.c_str(), stderr);
  }
}

void VerboseLog::Step(const std::string& what, HRESULT hr) {
  // Tested here as well as in Line, so that the text is not built when the log is off.
  if (m_on) Line(what + ": " + DescribeHResult(hr));
}

// Asks the output pin for its peer and the agreed type, then the peer for the allocator. Each part
// that cannot be had is reported as unknown and the line is still written.
void VerboseLog::Connection(const std::string& pinName, IPin* output) {
  if (!m_on) return;
  ComPtr<IPin> peer;
  if (FAILED(output->ConnectedTo(peer.put())) || !peer) {
    Line(pinName + ": not connected");
    return;
  }
  AM_MEDIA_TYPE mt{};
  std::string type = "type unknown";
  if (SUCCEEDED(output->ConnectionMediaType(&mt))) {
    type = TypeText(mt);
    FreeMediaType(mt);
  }
  std::string allocator = "allocator unknown";
  ComPtr<IMemInputPin> input;
  ComPtr<IMemAllocator> agreed;
  ALLOCATOR_PROPERTIES props{};
  // The allocator is reached through IMemInputPin, which belongs to the input side, hence the
  // peer. The chain stops at the first failure, so the properties are read only from an allocator
  // that was really returned.
  if (SUCCEEDED(peer.As(&input)) && SUCCEEDED(input->GetAllocator(agreed.put())) && agreed &&
      SUCCEEDED(agreed->GetProperties(&props))) {
    allocator = std::to_string(props.cBuffers) + " x " + std::to_string(props.cbBuffer) +
                " bytes, align " + std::to_string(props.cbAlign) + ", prefix " +
                std::to_string(props.cbPrefix);
  }
  Line(pinName + " connected to " + PeerText(peer.get()) + ": " + type + "; allocator " +
       allocator);
}

void VerboseLog::NewEvents(FilterGraph* graph) {
  if (!m_on) return;
  const std::vector<GraphEvent> events = graph->EventLog();
  // m_eventsShown is the index of the first event not yet printed: with 3 shown and 5 in the log,
  // this prints entries 3 and 4 and leaves the count at 5. It relies on earlier entries keeping
  // their places in the log.
  for (; m_eventsShown < events.size(); ++m_eventsShown) {
    const GraphEvent& e = events[m_eventsShown];
    std::string text = std::string("event ") + EventName(e.code) + " (0x" + [&] {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(e.code));
      return std::string(hex);
    }() + ")";
    // For these two events the first parameter is an HRESULT, so it can be put into words; for
    // others only the name and code are printed.
    if (e.code == EC_ERRORABORT || e.code == EC_COMPLETE)
      text += ", " + DescribeHResult(static_cast<HRESULT>(e.param1));
    Line(text);
  }
}

// --- the timeline ---------------------------------------------------------------

void PinTimeline::Mark(const std::string& after, bool run) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_markedAt = Clock::now();
  if (run) {
    // A run's latency and its lateness share one starting moment. A seek's mark leaves m_runAt
    // alone; Rebase sets it once the graph runs again.
    m_runAt = m_markedAt;
    m_running = true;
    m_clockKnown = true;
  }
  m_waiting = true;
  m_summary.latencies.push_back({after, false, 0});
}

void PinTimeline::MarkRun() { Mark("run", true); }

void PinTimeline::MarkSeek() {
  int seek = 0;
  {
    // The number is taken in its own scope because Mark locks the same mutex, which is not
    // recursive; calling it with the lock held would deadlock.
    std::lock_guard<std::mutex> hold(m_lock);
    seek = ++m_seeks;
  }
  Mark("seek " + std::to_string(seek), false);
}

void PinTimeline::Rebase(Clock::time_point at) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The graph ran again just before the seek returned: measured from here,
  // a sample's lateness is short by at most that moment.
  m_runAt = at;
  m_clockKnown = true;
  // Arrivals held since the flush can be measured now that m_runAt is right. Each kept its own
  // arrival time, so waiting here does not add to its lateness.
  for (const Arrival& arrival : m_pending) FoldLateness(arrival);
  m_pending.clear();
}

void PinTimeline::FoldLateness(const Arrival& a) {
  // A segment played at rate r presents the sample at stream time t at t / r.
  const double late = Ms(a.at - m_runAt) - static_cast<double>(a.start) / 1e4 / a.rate;
  // Counted before the early return, so samples on time weigh as 0 in the mean: one sample 30 ms
  // late among four gives 7.5 ms.
  ++m_summary.timedSamples;
  if (late <= 0) return;
  m_latenessSum += late;
  m_summary.maxLatenessMs = std::max(m_summary.maxLatenessMs, late);
  if (late > kLateToleranceMs) ++m_summary.lateSamples;
}

// The largest hole in the presentation times of the segment's samples so
// far: sorted, since a stream with B-frames delivers them out of order.
void PinTimeline::FoldGap(Summary* summary, std::vector<REFERENCE_TIME> starts) {
  // Delivered as 0, 1200000, 400000, 800000, the starts would seem to leave a hole of 1200000;
  // sorted, the largest gap is 400000. Fewer than two starts leave the summary as it was, and of
  // equal gaps the first found is kept.
  std::sort(starts.begin(), starts.end());
  for (size_t i = 1; i < starts.size(); ++i) {
    const REFERENCE_TIME gap = starts[i] - starts[i - 1];
    if (!summary->hasGap || gap > summary->largestGap) {
      summary->hasGap = true;
      summary->largestGap = gap;
      summary->largestGapAt = starts[i];
    }
  }
}

void PinTimeline::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The finished segment's gap must be folded before its starts are dropped, as starts of two
    // segments count from different origins and cannot be compared. The clear afterwards is needed
    // because a moved-from vector has no promised contents.
    FoldGap(&m_summary, std::move(m_starts));
    m_starts.clear();
    m_summary.hasSegment = true;
    m_summary.segmentStart = start;
    m_summary.segmentStop = stop;
    m_summary.segmentRate = rate;
  }
  if (m_log && m_log->On()) {
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%g", rate);
    m_log->Line(m_pin + ": new segment " + Seconds(start) + " to " + Seconds(stop) + ", rate " +
                rateText + " (sample times count from its start)");
  }
  if (m_next) m_next->OnNewSegment(start, stop, rate);
}

void PinTimeline::OnSample(IMediaSample* sample, bool typeChanged) {
  // Read before taking the lock, so time spent waiting for it does not count as latency or
  // lateness.
  const Clock::time_point now = Clock::now();
  REFERENCE_TIME start = 0, stop = 0;
  // A sample with a start but no stop also passes, since GetTime reports that with a success code.
  // A sample without times still closes a waiting mark, but takes no part in gaps or lateness.
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  bool first = false;
  double latency = 0;
  std::string after;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_waiting && !m_summary.latencies.empty()) {
      m_waiting = false;
      first = true;
      latency = Ms(now - m_markedAt);
      after = m_summary.latencies.back().after;
      m_summary.latencies.back().arrived = true;
      m_summary.latencies.back().ms = latency;
    }
    if (timed) {
      m_starts.push_back(start);
      // Lateness: how long after its time, on the clock started at Run, the
      // sample reached the renderer (a real-time renderer presents it then).
      // One before the segment's start, or preroll, has no time to be on.
      if (m_realtime && m_running && start >= 0 && sample->IsPreroll() != S_OK) {
        // The rate is stored with the arrival because a pending one is folded later, when
        // m_summary may already describe another segment. A rate of zero or below is replaced by 1
        // for the division.
        const Arrival arrival{now, start, m_summary.segmentRate > 0 ? m_summary.segmentRate : 1.0};
        if (m_clockKnown) {
          FoldLateness(arrival);
        } else {
          m_pending.push_back(arrival);
        }
      }
    }
  }
  if (first && m_log && m_log->On()) {
    char text[96];
    std::snprintf(text, sizeof text, ": first sample %.3f ms after the %s", latency, after.c_str());
    m_log->Line(m_pin + text + (timed ? ", start " + Seconds(start) : std::string()));
  }
  if (typeChanged && m_log && m_log->On()) m_log->Line(m_pin + ": the media type changed");
  if (m_next) m_next->OnSample(sample, typeChanged);
}

void PinTimeline::OnBeginFlush() {
  // A flush while running is a seek beginning: its latency counts from here,
  // on the seeking thread, before the source's worker can deliver anything
  // of the new segment. (One before the first sample after Run belongs to
  // the run's own start.)
  bool seek = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // While a mark still waits for its sample, a further flush opens no new one, so repeated
    // flushes before any delivery count as one seek.
    seek = m_running && !m_waiting;
    // The graph runs again once the seek is made, on a new clock.
    if (m_running) m_clockKnown = false;
  }
  // Called after the lock is released, since MarkSeek takes it again, and before the call is
  // passed on, so work done by the next observer falls inside the measured latency.
  if (seek) MarkSeek();
  if (m_log) m_log->Line(m_pin + ": begin flush");
  if (m_next) m_next->OnBeginFlush();
}

void PinTimeline::OnEndFlush() {
  if (m_log) m_log->Line(m_pin + ": end flush");
  if (m_next) m_next->OnEndFlush();
}

void PinTimeline::OnEndOfStream() {
  if (m_log) m_log->Line(m_pin + ": end of stream");
  if (m_next) m_next->OnEndOfStream();
}

// Works on a copy: the open segment's gap is folded into `s` alone and m_starts is kept, so
// reading in mid-run or more than once does not disturb the measuring.
PinTimeline::Summary PinTimeline::Read() {
  std::lock_guard<std::mutex> hold(m_lock);
  Summary s = m_summary;
  FoldGap(&s, m_starts);
  s.meanLatenessMs = s.timedSamples ? m_latenessSum / static_cast<double>(s.timedSamples) : 0;
  return s;
}

// --- --graph -----------------------------------------------------------------------

void PrintGraphText(FILE* out, FilterGraph* graph) {
  std::fprintf(out, "graph\n");
  for (const FilterView& f : Walk(graph)) {
    std::fprintf(out, "  filter \"%s\"\n", f.name.c_str());
    for (const PinView& p : f.pins) {
      std::fprintf(out, "    %s pin %s (id %s)", p.output ? "output" : "input", p.name.c_str(),
                   p.id.c_str());
      if (!p.connected) {
        std::fprintf(out, ", not connected\n");
        continue;
      }
      std::fprintf(out, " %s %s\n", p.output ? "->" : "<-", p.peer.c_str());
      if (p.hasType) std::fprintf(out, "      %s\n", TypeText(p.type).c_str());
    }
  }
}

ordered_json GraphJson(FilterGraph* graph) {
  ordered_json filters = ordered_json::array();
  for (const FilterView& f : Walk(graph)) {
    ordered_json pins = ordered_json::array();
    for (const PinView& p : f.pins) {
      ordered_json pin;
      pin["name"] = p.name;
      pin["id"] = p.id;
      pin["direction"] = p.output ? "output" : "input";
      // An unconnected pin has an explicit null here, while "media_type" is left out altogether
      // when no type could be read.
      pin["connected_to"] = p.connected ? ordered_json(p.peer) : ordered_json(nullptr);
      if (p.hasType) {
        pin["media_type"] = {{"major_type", MajorTypeName(p.type.majortype)},
                             {"subtype", SubtypeName(p.type.subtype)},
                             {"format_type", FormatTypeName(p.type.formattype)},
                             {"format_bytes", p.type.cbFormat}};
      }
      pins.push_back(std::move(pin));
    }
    filters.push_back({{"name", f.name}, {"pins", std::move(pins)}});
  }
  return filters;
}

// --- the summary's timing ------------------------------------------------------------

namespace {

// Whether --realtime's lateness means anything for the pin: not for video
// delivered in decode order, whose B-frames come after the frames they are
// shown before (a renderer waiting for each start in turn holds them up).
bool LatenessMeasured(const TimedPin& pin) { return !(pin.video && pin.outOfOrder > 0); }

// Decode order is checked first, so such a pin gives that reason even when it has timed samples.
// The second test keeps "late 0 of 0" from looking like a good result.
std::string LatenessText(const TimedPin& pin, const PinTimeline::Summary& s) {
  if (!LatenessMeasured(pin)) return "lateness not measured: samples in decode order (B-frames)";
  if (s.timedSamples == 0) return "lateness not measured: no sample from the segment's start on";
  char text[160];
  std::snprintf(text, sizeof text,
                "late %llu of %llu by more than %.0f ms (at most %.3f ms, mean %.3f ms)",
                static_cast<unsigned long long>(s.lateSamples),
                static_cast<unsigned long long>(s.timedSamples), kLateToleranceMs, s.maxLatenessMs,
                s.meanLatenessMs);
  return text;
}

}  // namespace

void PrintTimingText(FILE* out, const std::vector<TimedPin>& pins, bool realtime) {
  for (const TimedPin& pin : pins) {
    // A pin that is not connected has no timeline and gets no lines at all.
    if (!pin.timeline) continue;
    const PinTimeline::Summary s = pin.timeline->Read();
    if (s.hasSegment) {
      std::fprintf(out,
                   "%-9s segment %s to %s at rate %g; the table's first and last start count "
                   "from the segment's start\n",
                   pin.name.c_str(), Seconds(s.segmentStart).c_str(),
                   Seconds(s.segmentStop).c_str(), s.segmentRate);
    }
    std::string line =
        "largest gap " +
        (s.hasGap ? Seconds(s.largestGap) + " (up to the sample at " + Seconds(s.largestGapAt) + ")"
                  : std::string("-"));
    // Compressed video comes in decode order: a B-frame after the frames
    // it is shown before is how such streams go, no fault.
    line += (pin.video ? ", reordered (B-frames) " : ", out of order ") +
            std::to_string(pin.outOfOrder);
    for (const PinTimeline::Latency& l : s.latencies) {
      char text[64];
      // A mark that no sample followed is still listed, so a seek after which nothing came can be
      // seen in the summary.
      if (l.arrived) {
        std::snprintf(text, sizeof text, ", first sample %.3f ms after %s", l.ms, l.after.c_str());
      } else {
        std::snprintf(text, sizeof text, ", no sample after %s", l.after.c_str());
      }
      line += text;
    }
    if (realtime) line += ", " + LatenessText(pin, s);
    std::fprintf(out, "%-9s %s\n", pin.name.c_str(), line.c_str());
  }
}

// Times go out as raw REFERENCE_TIME counts of 100 ns, so 2 s is 20000000, while latencies and
// lateness are in milliseconds. A pin without a timeline gets just the two ordering keys.
ordered_json TimingJson(const TimedPin& pin, bool realtime) {
  ordered_json j;
  j["out_of_order"] = pin.outOfOrder;
  j["decode_order"] = pin.video && pin.outOfOrder > 0;
  if (!pin.timeline) return j;
  const PinTimeline::Summary s = pin.timeline->Read();
  j["times_relative_to"] = "segment";
  j["segment"] = s.hasSegment ? ordered_json{{"start", s.segmentStart},
                                             {"stop", s.segmentStop},
                                             {"rate", s.segmentRate}}
                              : ordered_json(nullptr);
  j["largest_gap"] = s.hasGap ? ordered_json(s.largestGap) : ordered_json(nullptr);
  j["largest_gap_ends_at"] = s.hasGap ? ordered_json(s.largestGapAt) : ordered_json(nullptr);
  ordered_json latencies = ordered_json::array();
  for (const PinTimeline::Latency& l : s.latencies)
    latencies.push_back({{"after", l.after}, {"ms", l.arrived ? ordered_json(l.ms) : nullptr}});
  j["first_sample_latency"] = std::move(latencies);
  if (realtime) {
    // The same two conditions as in LatenessText. When they fail, the figures are left out rather
    // than written as 0, which would read as "never late".
    const bool measured = LatenessMeasured(pin) && s.timedSamples > 0;
    j["lateness_measured"] = measured;
    if (measured) {
      j["late_tolerance_ms"] = kLateToleranceMs;
      j["timed_samples"] = s.timedSamples;
      j["late_samples"] = s.lateSamples;
      j["max_lateness_ms"] = s.maxLatenessMs;
      j["mean_lateness_ms"] = s.meanLatenessMs;
    }
  }
  return j;
}
