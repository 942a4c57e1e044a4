/*
 * Records when samples, segments, flushes and ends of stream arrive at the pins' renderers and
 * draws them as an SVG chart of arrival time against stream time. Each PinRecorder is a link in an
 * observer chain: it stamps a call through Now, stores it as an Event and passes the call on.
 * Start sets the zero for the stamps, so it has to come before the first event. Svg copies the
 * recorded data, works out both axis ranges, then writes the grid, the marks and the legend.
 * Recorder and picture have separate locks, which are not held together.
 */
#include "tools/vxplay_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "tools/common/progress_line.h"

namespace {

using Event = TimelinePicture::Event;
using Kind = TimelinePicture::Kind;

// The picture's size and the plot's place in it, in SVG user units (px).
constexpr double kWidth = 960;
constexpr double kHeight = 540;
// With these margins the plot spans x 72 to 936 and y 64 to 484.
constexpr double kLeft = 72;
constexpr double kRight = 24;
constexpr double kTop = 64;
constexpr double kBottom = 56;

struct PinStyle {
  const char* colour;
  const char* keyColour;
};

PinStyle StyleOf(const std::string& pin) {
  if (pin == "VideoOut") return {"#2b6cb0", "#1a365d"};
  return {"#dd6b20", "#7b341e"};
}

// The length of the valid UTF-8 sequence at text[at], 0 when there is none.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // Bytes 0x80 to 0xC1 and those above 0xF4 never begin a valid sequence, hence the 0.
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  // Has to precede the loop, which would otherwise read past the end: E2 82 at the end of the text
  // asks for 3 bytes and has 2.
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // No overlong forms, surrogates or code points past U+10FFFF.
  if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) > 0x9F) ||
      (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) > 0x8F))
    return 0;
  return length;
}

// Text as XML character data: markup escaped, and what XML cannot hold
// (control characters, bytes that are not UTF-8) as '?'.
std::string Escaped(const std::string& text) {
  // Double quotes are escaped as well because Svg also puts the result inside double-quoted
  // attributes.
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text, at);
    if (length == 0) {
      out += '?';
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    const char c = text[at++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 allows no control characters but tab, newline and return.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string SecondsLabel(double seconds, double step) {
  char text[32];
  // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 gives 1, 0.02 gives 2.
  // The 1e-9 keeps a power of ten such as 0.001, whose logarithm may come out slightly off, from
  // being rounded up to one decimal more.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  // A tick that rounds to zero may print as "-0.0" or "0.00"; both become "0".
  if (std::string(text).find_first_not_of("-0.") == std::string::npos) return "0";
  return text;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most
// `most` parts.
double NiceStep(double span, int most) {
  // Written this way round so that NaN is caught along with zero and negative spans.
  if (!(span > 0)) return 1;
  // A span of 30 in at most 8 parts gives rough 3.75 and power 1, so 5 is the first step that is
  // large enough, and it makes 6 parts.
  const double rough = span / most;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= rough) return m * power;
  return 10 * power;
}

// Maps seconds to the plot's units.
struct Scale {
  // `to` must differ from `from`, or the division below has no finite result; Svg widens empty
  // ranges for this reason. `low` may exceed `high`, which turns the axis round.
  double from = 0, to = 1;   // seconds
  double low = 0, high = 1;  // units
  double operator()(double seconds) const {
    return low + (seconds - from) / (to - from) * (high - low);
  }
};

double Seconds(REFERENCE_TIME t) { return static_cast<double>(t) / 1e7; }

}  // namespace

// --- recording ---------------------------------------------------------------

void TimelinePicture::PinRecorder::Add(Event event) {
  // Stamped before the next observer is called, so time spent downstream is not counted. Now takes
  // the picture's lock and releases it before the recorder's own is taken. As the stamp is made
  // outside m_lock, events from two threads can be stored slightly out of time order.
  event.at = m_picture->Now();
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.push_back(event);
}

void TimelinePicture::PinRecorder::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                double rate) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Kept for OnSample, which needs it to place samples in stream time. The block ends before
    // Add, which takes the same non-recursive mutex.
    m_segmentStart = start;
  }
  Event e;
  e.kind = Kind::kSegment;
  e.hasTime = true;
  e.position = start;
  e.stop = stop;
  e.rate = rate;
  Add(e);
  if (m_next) m_next->OnNewSegment(start, stop, rate);
}

void TimelinePicture::PinRecorder::OnSample(IMediaSample* sample, bool typeChanged) {
  REFERENCE_TIME start = 0, stop = 0;
  Event e;
  e.kind = Kind::kSample;
  e.hasTime = SUCCEEDED(sample->GetTime(&start, &stop));
  e.key = sample->IsSyncPoint() == S_OK;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Sample times count from the segment start: after a seek to 20 s, a sample at 0.04 s lies at
    // 20.04 s. An untimed one gets 0 as a placeholder, which Svg leaves out of the range.
    e.position = e.hasTime ? m_segmentStart + start : 0;
  }
  Add(e);
  if (m_next) m_next->OnSample(sample, typeChanged);
}

void TimelinePicture::PinRecorder::OnBeginFlush() {
  Event e;
  e.kind = Kind::kBeginFlush;
  Add(e);
  if (m_next) m_next->OnBeginFlush();
}

void TimelinePicture::PinRecorder::OnEndFlush() {
  Event e;
  e.kind = Kind::kEndFlush;
  Add(e);
  if (m_next) m_next->OnEndFlush();
}

void TimelinePicture::PinRecorder::OnEndOfStream() {
  Event e;
  e.kind = Kind::kEndOfStream;
  Add(e);
  if (m_next) m_next->OnEndOfStream();
}

std::vector<Event> TimelinePicture::PinRecorder::Events() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_events;
}

TimelinePicture::PinRecorder* TimelinePicture::AddPin(const std::string& name,
                                                      NullRendererObserver* next) {
  // The picture owns the recorder. The returned pointer survives further AddPin calls, because
  // m_pins holds pointers and not the recorders themselves. No lock covers m_pins, so AddPin must
  // not overlap Svg.
  m_pins.push_back(std::make_unique<PinRecorder>(this, name, next));
  return m_pins.back().get();
}

void TimelinePicture::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_started = Clock::now();
}

double TimelinePicture::Now() {
  // Read before the lock is taken, so waiting for it does not delay the stamp.
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(m_lock);
  return std::chrono::duration<double>(now - m_started).count();
}

void TimelinePicture::Reseek(double at, REFERENCE_TIME position) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_reseeks.push_back({at, position});
}

void TimelinePicture::End() {
  // Now locks m_lock itself, so calling it after the guard below would deadlock.
  const double at = Now();
  std::lock_guard<std::mutex> hold(m_lock);
  m_ended = true;
  m_endedAt = at;
}

// --- drawing -------------------------------------------------------------------

std::string TimelinePicture::Svg(const std::string& title, const std::string& how) {
  std::vector<std::pair<std::string, std::vector<Event>>> pins;
  for (const auto& pin : m_pins) pins.emplace_back(pin->Pin(), pin->Events());
  std::vector<Mark> reseeks;
  bool ended = false;
  double endedAt = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    reseeks = m_reseeks;
    ended = m_ended;
    endedAt = m_endedAt;
  }

  // The ranges: arrival from 0 to the last thing that happened; stream time
  // over every sample, segment start and seek, 0 always in view.
  double lastAt = ended ? endedAt : 0;
  double lowest = 0, highest = 0;
  for (const auto& [name, events] : pins) {
    for (const Event& e : events) {
      lastAt = std::max(lastAt, e.at);
      if (!e.hasTime) continue;
      lowest = std::min(lowest, Seconds(e.position));
      highest = std::max(highest, Seconds(e.position));
    }
  }
  for (const Mark& m : reseeks) {
    lastAt = std::max(lastAt, m.at);
    highest = std::max(highest, Seconds(m.position));
  }
  // Keeps the x range from being empty when nothing was recorded, as Scale divides by it.
  if (!(lastAt > 0)) lastAt = 1e-3;
  // Ticks a millisecond apart at the finest: far from zero (a seek to 9e11
  // s) a finer step would not even change the double it is added to.
  if (!(highest - lowest >= 1e-3)) highest = lowest + 1e-3;
  const double xStep = NiceStep(lastAt, 8);
  // A run of under two seconds is told in milliseconds.
  const bool inMs = lastAt < 2;
  const double xUnit = inMs ? 1e3 : 1;
  const double yStep = NiceStep(highest - lowest, 8);
  // The axis ends on a whole step. A run of 1.3 s gets a step of 0.2 s and so ends at 1.4 s,
  // labelled 1400.
  Scale x{0, std::ceil(lastAt / xStep) * xStep, kLeft, kWidth - kRight};
  // Up to a quarter step of room below and above, so that nothing sits on
  // the frame.
  const double room = yStep / 4;
  // For samples from 0 to 10 s the step is 2 and the room 0.5, so the axis runs from 0 to 10.5.
  // The units go from the plot's bottom to its top, because y grows downwards in SVG.
  Scale y{std::floor(lowest / room) * room - (lowest < 0 ? room : 0),
          std::ceil(highest / room) * room + room, kHeight - kBottom, kTop};

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
         Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + Escaped(title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Number(kLeft) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" +
         Escaped(title) + "</text>\n";

  // The grid and the axes.
  svg += "<g class=\"axes\" stroke=\"#e2e8f0\">\n";
  for (int i = 0;; ++i) {
    // Each tick is computed from i, so rounding errors do not add up. x.to is itself a tick, and
    // the half step of slack below makes sure its line is drawn.
    const double t = x.from + i * xStep;
    if (t > x.to + xStep / 2) break;
    svg += "<line x1=\"" + Number(x(t)) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(x(t)) +
           "\" y2=\"" + Number(kHeight - kBottom) + "\"/>\n";
    svg += "<text x=\"" + Number(x(t)) + "\" y=\"" + Number(kHeight - kBottom + 16) +
           "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#4a5568\">" +
           SecondsLabel(t * xUnit, xStep * xUnit) + "</text>\n";
  }
  for (int i = 0;; ++i) {
    // Starts at the first multiple of yStep inside the range. y.to need not be a tick, so the
    // slack below only absorbs rounding; half a step could put a line above the frame.
    const double s = std::ceil(y.from / yStep) * yStep + i * yStep;
    if (s > y.to + yStep / 1e6) break;
    svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(y(s)) + "\" x2=\"" +
           Number(kWidth - kRight) + "\" y2=\"" + Number(y(s)) + "\"/>\n";
    svg += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y(s) + 4) +
           "\" text-anchor=\"end\" stroke=\"none\" fill=\"#4a5568\">" + SecondsLabel(s, yStep) +
           "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text x=\"" + Number((kLeft + kWidth - kRight) / 2) + "\" y=\"" + Number(kHeight - 14) +
         "\" text-anchor=\"middle\" fill=\"#2d3748\">arrival at the renderer, " +
         (inMs ? "milliseconds" : "seconds") + " after Run</text>\n";
  svg += "<text transform=\"translate(18 " + Number((kTop + kHeight - kBottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" fill=\"#2d3748\">stream time, seconds (segment "
         "start + sample start)</text>\n";

  // The seeks and the end, across the whole plot.
  for (const Mark& m : reseeks) {
    svg += "<g class=\"reseek\" data-position=\"" + std::to_string(m.position) + "\">";
    svg += "<line x1=\"" + Number(x(m.at)) + "\" y1=\"" + Number(kTop) + "\" x2=\"" +
           Number(x(m.at)) + "\" y2=\"" + Number(kHeight - kBottom) +
           "\" stroke=\"#718096\" stroke-dasharray=\"6 3\"/>";
    svg += "<text x=\"" + Number(x(m.at) + 3) + "\" y=\"" + Number(kTop + 12) +
           "\" fill=\"#4a5568\">seek to " + FormatSeconds(m.position) + "</text></g>\n";
  }
  if (ended) {
    svg += "<g class=\"end\" data-how=\"" + Escaped(how) + "\"><line x1=\"" + Number(x(endedAt)) +
           "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(x(endedAt)) + "\" y2=\"" +
           Number(kHeight - kBottom) + "\" stroke=\"#2d3748\" stroke-width=\"1.5\"/>";
    svg += "<text x=\"" + Number(x(endedAt) - 4) + "\" y=\"" + Number(kHeight - kBottom - 8) +
           "\" text-anchor=\"end\" fill=\"#2d3748\">" + Escaped(how) + "</text></g>\n";
  }

  // Per pin: flushes, segments, samples, end of stream. A sample that
  // would land on the spot of one already drawn (at a fraction of a unit)
  // is counted on that mark (data-n) rather than drawn again; key frames,
  // and samples without a time (drawn on the arrival axis), are drawn each.
  for (const auto& [name, events] : pins) {
    const PinStyle style = StyleOf(name);
    uint64_t samples = 0, keys = 0;
    // Counted ahead because the totals go into the group's opening tag and decide whether key
    // frames are marked.
    for (const Event& e : events) {
      if (e.kind != Kind::kSample) continue;
      ++samples;
      if (e.key) ++keys;
    }
    // Where every sample is a sync point (audio), none stands out as a key
    // frame.
    const bool markKeys = keys < samples;
    svg += "<g class=\"pin\" data-pin=\"" + Escaped(name) + "\" data-samples=\"" +
           std::to_string(samples) + "\" data-key-frames=\"" + std::to_string(keys) + "\">\n";
    double flushAt = -1;
    std::vector<std::pair<std::string, uint64_t>> drawn;  // mark text, samples it stands for
    std::map<std::pair<long, long>, size_t> spots;        // spot -> index in drawn
    // Height for the end-of-stream cross: that of the last timed sample, or 0 if there was none.
    double lastPosition = 0;
    for (const Event& e : events) {
      const double px = x(e.at);
      switch (e.kind) {
        case Kind::kBeginFlush:
          flushAt = e.at;
          break;
        case Kind::kEndFlush: {
          // From the flush's beginning to its end, along the arrival axis.
          const double from = x(flushAt >= 0 ? flushAt : e.at);
          // An end without a recorded beginning starts at its own arrival and gets width 2.
          // Otherwise one unit is added on each side: a flush from 100 to 103 gives x 99 and width
          // 5.
          svg += "<rect class=\"flush\" x=\"" + Number(from - 1) + "\" y=\"" + Number(kTop) +
                 "\" width=\"" + Number(std::max(2.0, px - from + 2)) + "\" height=\"" +
                 Number(kHeight - kBottom - kTop) + "\" fill=\"" + style.colour +
                 "\" fill-opacity=\"0.15\"/>\n";
          flushAt = -1;
          break;
        }
        case Kind::kSegment: {
          const double py = y(Seconds(e.position));
          char rate[16];
          std::snprintf(rate, sizeof rate, "%g", e.rate);
          svg += "<path class=\"segment\" d=\"M" + Number(px) + " " + Number(py) +
                 " l8 -5 v10 z\" fill=\"" + style.keyColour + "\"><title>" + Escaped(name) +
                 " segment " + FormatSeconds(e.position) + " to " + FormatSeconds(e.stop) +
                 " at rate " + rate + "</title></path>\n";
          break;
        }
        case Kind::kEndOfStream: {
          const double py = y(lastPosition);
          svg += "<g class=\"eos\"><line x1=\"" + Number(px - 5) + "\" y1=\"" + Number(py - 5) +
                 "\" x2=\"" + Number(px + 5) + "\" y2=\"" + Number(py + 5) + "\" stroke=\"" +
                 style.keyColour + "\" stroke-width=\"2\"/><line x1=\"" + Number(px - 5) +
                 "\" y1=\"" + Number(py + 5) + "\" x2=\"" + Number(px + 5) + "\" y2=\"" +
                 Number(py - 5) + "\" stroke=\"" + style.keyColour +
                 "\" stroke-width=\"2\"/><title>" + Escaped(name) + " end of stream</title></g>\n";
          break;
        }
        case Kind::kSample: {
          if (!e.hasTime) {
            svg += "<rect class=\"sample untimed\" x=\"" + Number(px - 1) + "\" y=\"" +
                   Number(kHeight - kBottom - 8) + "\" width=\"2\" height=\"8\" fill=\"" +
                   style.colour + "\"/>\n";
            break;
          }
          lastPosition = Seconds(e.position);
          const double py = y(lastPosition);
          // Drawn at once and kept out of `spots`, so a key frame neither absorbs a plain sample
          // nor is counted on one.
          if (e.key && markKeys) {
            svg += "<circle class=\"sample key\" cx=\"" + Number(px) + "\" cy=\"" + Number(py) +
                   "\" r=\"4.5\" fill=\"" + style.colour + "\" stroke=\"" + style.keyColour +
                   "\" stroke-width=\"1.5\"/>\n";
            break;
          }
          // Spots a third of a unit apart are one.
          const std::pair<long, long> spot{std::lround(px * 3), std::lround(py * 3)};
          // At equal height, px 100.0 and 100.1 both round to cell 300 and share a mark, while
          // 100.2 rounds to 301 and gets its own.
          if (const auto found = spots.find(spot); found != spots.end()) {
            ++drawn[found->second].second;
            break;
          }
          // size() is the index the next line's entry will get, so this has to come first.
          spots.emplace(spot, drawn.size());
          drawn.emplace_back("cx=\"" + Number(px) + "\" cy=\"" + Number(py) + "\"", 1);
          break;
        }
      }
    }
    // Written after the loop, when the counts are final. SVG paints later elements on top, so
    // these dots lie over the pin's flushes, segments and key frames.
    for (const auto& [where, n] : drawn) {
      svg += "<circle class=\"sample\" " + where + " r=\"2.2\" fill=\"" + style.colour + "\"" +
             (n > 1 ? " data-n=\"" + std::to_string(n) + "\"" : std::string()) + "/>\n";
    }
    svg += "</g>\n";
  }

  // The legend, above the plot.
  double lx = kLeft;
  const double ly = 44;
  const auto legend = [&](const std::string& mark, const std::string& text) {
    // `text` goes in as it is, so callers must escape it. `lx` then moves on by an estimated
    // width: the 15 characters of "VideoOut sample" take 22 + 99 units.
    svg += mark + "<text x=\"" + Number(lx + 10) + "\" y=\"" + Number(ly + 4) + "\">" + text +
           "</text>\n";
    lx += 22 + 6.6 * static_cast<double>(text.size());
  };
  svg += "<g class=\"legend\">\n";
  for (const auto& [name, events] : pins) {
    const PinStyle style = StyleOf(name);
    legend("<circle cx=\"" + Number(lx + 3) + "\" cy=\"" + Number(ly) + "\" r=\"2.5\" fill=\"" +
               style.colour + "\"/>",
           Escaped(name) + " sample");
    // Agrees with markKeys above: true when all samples are key frames or there are none, so the
    // legend lists the key frame mark only if the plot uses it.
    const bool allKeys = std::all_of(events.begin(), events.end(), [](const Event& e) {
      return e.kind != Kind::kSample || e.key;
    });
    if (allKeys) continue;
    legend("<circle cx=\"" + Number(lx + 3) + "\" cy=\"" + Number(ly) + "\" r=\"4.5\" fill=\"" +
               style.colour + "\" stroke=\"" + style.keyColour + "\" stroke-width=\"1.5\"/>",
           "key frame");
  }
  // The remaining marks are shown once, in grey, because their colours in the plot differ from pin
  // to pin.
  legend("<path d=\"M" + Number(lx) + " " + Number(ly) + " l8 -5 v10 z\" fill=\"#4a5568\"/>",
         "segment");
  legend("<rect x=\"" + Number(lx) + "\" y=\"" + Number(ly - 6) +
             "\" width=\"6\" height=\"12\" fill=\"#4a5568\" fill-opacity=\"0.25\"/>",
         "flush");
  legend("<path d=\"M" + Number(lx - 2) + " " + Number(ly - 5) +
             " l10 10 m0 -10 l-10 10\" stroke=\"#4a5568\" stroke-width=\"2\"/>",
         "end of stream");
  svg += "</g>\n</svg>\n";
  return svg;
}
