/*
 * Checks a playback run by comparing two lists for a pin: the samples a DeliveryRecorder noted
 * while the graph ran, and those worked out afterwards from the file's packets. The recorder keeps
 * sizes, flags, times and a crc32 instead of the media data, and notes how many samples it had
 * when a flush began. CheckDelivery builds the expected list with ExpectedPackets, joining two
 * streams at the first flush if the pin was switched, and reports what FirstDifference finds. It
 * must run after the graph has stopped.
 */
#include "tools/vxplay_check.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <optional>

#include "platform/com/com_ptr.h"
#include "platform/mf/media_file_info.h"
#include "platform/mf/mfapi.h"
#include "tools/common/hresult_text.h"
#include "tools/common/served_streams.h"
#include "tools/common/wide_text.h"

namespace {

// The filter assumes this for an audio sample without a duration when it
// drops samples that end before the segment start.
constexpr REFERENCE_TIME kDefaultAudioDuration = 5'000'000;

// Feeds zlib in pieces of at most 1 GiB because its length type, uInt, can be narrower than
// size_t. With size 0 the loop is skipped and the result is 0, so `data` may be null then;
// OnSample relies on this when a sample has no readable buffer.
uint32_t Crc32(const BYTE* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

struct Expected {
  uint32_t bytes;
  uint32_t crc32;
  bool key;
  bool hasStart;  // false for a sample wholly before the start (preroll, no times)
  REFERENCE_TIME start;
};

std::string TimeText(bool has, REFERENCE_TIME t) {
  if (!has) return "none";
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 " (%.4f s)", static_cast<int64_t>(t),
                static_cast<double>(t) / 1e7);
  return text;
}

// The first difference between what `pin` delivered and the file's packets,
// or an empty string.
std::string FirstDifference(const std::vector<DeliveredSample>& got,
                            const std::vector<Expected>& want) {
  // Contents are compared before counts, so a sample lost midway normally shows as a mismatch at
  // its own index, where the next packet took its place. The count is blamed only when the whole
  // shared part agrees.
  const size_t common = std::min(got.size(), want.size());
  for (size_t i = 0; i < common; ++i) {
    const DeliveredSample& g = got[i];
    const Expected& w = want[i];
    const std::string at = "sample " + std::to_string(i) + ": ";
    if (g.bytes != w.bytes)
      return at + "delivered " + std::to_string(g.bytes) + " bytes, the file's packet has " +
             std::to_string(w.bytes);
    if (g.crc32 != w.crc32) {
      char text[96];
      std::snprintf(text, sizeof text, "crc32 %08x delivered, %08x in the file (same size)",
                    g.crc32, w.crc32);
      return at + text;
    }
    if (g.sync != w.key)
      return at + (w.key ? "the file's key frame arrived without the sync point flag"
                         : "a sync point that is no key frame in the file");
    if (g.hasStart != w.hasStart || (g.hasStart && g.start != w.start))
      return at + "start " + TimeText(g.hasStart, g.start) + " delivered, the file says " +
             TimeText(w.hasStart, w.start);
  }
  if (got.size() < want.size())
    return "sample " + std::to_string(got.size()) + ": missing (" + std::to_string(got.size()) +
           " delivered, the file has " + std::to_string(want.size()) + ")";
  if (got.size() > want.size())
    return "sample " + std::to_string(want.size()) + ": one more than the file's " +
           std::to_string(want.size()) + " packets";
  return {};
}

}  // namespace

void AddCheckOptions(CLI::App& app, CheckOptions* options) {
  app.add_flag("--check", options->check,
               "compare what each pin delivered with the file's own packets (count, sizes, "
               "crc32, key flags, times); exit 4 at the first difference (default: off)");
  // Not in --help: for the tests that prove the check catches a fault.
  app.add_option("--check-fault", options->fault)
      ->check(CLI::Validator(
          [](std::string& value) {
            return value == "drop" || value == "byte" || value == "time"
                       ? std::string()
                       : "--check-fault " + value + ": expected drop, byte or time";
          },
          "FAULT"))
      ->group("");
}

void DeliveryRecorder::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_segments;
  }
  // Called after the lock is released, so an observer that blocks downstream does not hold up a
  // thread asking for the recorded data.
  if (m_next) m_next->OnNewSegment(start, stop, rate);
}

void DeliveryRecorder::OnSample(IMediaSample* sample, bool typeChanged) {
  BYTE* data = nullptr;
  LONG length = sample->GetActualDataLength();
  // An unreadable sample is recorded with 0 bytes rather than skipped, so the ones after it keep
  // their index.
  if (FAILED(sample->GetPointer(&data)) || !data || length < 0) length = 0;
  DeliveredSample d;
  d.bytes = static_cast<uint32_t>(length);
  d.sync = sample->IsSyncPoint() == S_OK;
  d.preroll = sample->IsPreroll() == S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime also succeeds when only the start is set (VFW_S_NO_STOP_TIME), so SUCCEEDED is enough
  // for the start but the stop needs exactly S_OK.
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  d.hasStart = SUCCEEDED(timeResult);
  d.start = d.hasStart ? start : 0;
  d.hasStop = timeResult == S_OK;
  d.stop = d.hasStop ? stop : 0;
  bool record = true;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // m_seen counts arrivals, not recorded samples, and goes up whether or not a fault is set. Its
    // value before the increment is 2 for the third sample.
    const bool faulty = m_seen++ == 2 && !m_fault.empty();
    if (faulty && m_fault == "drop") record = false;
    if (faulty && m_fault == "time") d.start += 10'000;
    if (faulty && m_fault == "byte" && length > 0) {
      // The bit is flipped in a copy, so the sample passed downstream keeps its bytes and only the
      // recorded crc32 changes. For 5 bytes it is the one at index 2.
      std::vector<BYTE> changed(data, data + length);
      changed[changed.size() / 2] ^= 0x01;
      d.crc32 = Crc32(changed.data(), changed.size());
    } else {
      d.crc32 = Crc32(data, static_cast<size_t>(length));
    }
    if (record) m_samples.push_back(d);
  }
  if (m_next) m_next->OnSample(sample, typeChanged);
}

void DeliveryRecorder::OnBeginFlush() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // This size is also the index of the first sample recorded after the flush, which is how
    // CheckDelivery uses it.
    m_flushes.push_back(m_samples.size());
  }
  if (m_next) m_next->OnBeginFlush();
}
void DeliveryRecorder::OnEndFlush() {
  if (m_next) m_next->OnEndFlush();
}
void DeliveryRecorder::OnEndOfStream() {
  if (m_next) m_next->OnEndOfStream();
}

std::vector<DeliveredSample> DeliveryRecorder::Samples() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_samples;
}

uint64_t DeliveryRecorder::Segments() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_segments;
}

std::vector<size_t> DeliveryRecorder::Flushes() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_flushes;
}

namespace {

// What a pin must deliver of `stream` from a play of the whole file: every
// packet (those flagged to be discarded too: an encoder's priming, which
// ends at the start, and the frames before an edit list's start, which a
// decoder needs), for audio none that ends before the start nor, after a
// switch to the stream, any that ends by `switchEnd`; a packet that ends
// before the start goes out without times.
HRESULT ExpectedPackets(const std::string& file, int stream, bool isAudio,
                        std::optional<REFERENCE_TIME> switchEnd, std::vector<Expected>* want) {
  return VxReadMediaFilePackets(file, {static_cast<DWORD>(stream)}, [&](const VxFilePacket& p) {
    const REFERENCE_TIME duration = p.hasDuration ? p.duration : 0;
    const REFERENCE_TIME end = p.time + duration;
    // The two ends differ for a packet without a duration. An audio packet at -3'000'000 gets
    // dropEnd 2'000'000 and so is expected, yet its `end` is -3'000'000, so it is expected without
    // times. One whose duration ends it exactly at 0 is kept with its negative start.
    const REFERENCE_TIME dropEnd = p.time + (p.hasDuration ? duration : kDefaultAudioDuration);
    if (isAudio && p.hasTime && dropEnd < 0) return true;
    // The `<=` also leaves out a packet that ends exactly at the switch, since the old stream has
    // already covered that stretch.
    if (isAudio && switchEnd && p.hasTime && dropEnd <= *switchEnd) return true;
    const bool before = p.hasTime && end < 0;
    want->push_back({p.size, Crc32(p.data, p.size), p.keyFrame, p.hasTime && !before, p.time});
    return true;
  });
}

}  // namespace

bool CheckDelivery(const std::string& file, const std::vector<CheckedPin>& pins, FILE* out) {
  VxMediaFileInfo info;
  HRESULT hr = VxDescribeMediaFile(file, &info);
  int video = -1, audio = -1;
  if (SUCCEEDED(hr)) {
    const ReaderView reader = AskSourceReader(file, info);
    hr = reader.openResult;
    for (const ServedStream& served : reader.served) {
      if (served.majorType == MFMediaType_Video) video = static_cast<int>(served.stream);
      if (served.majorType == MFMediaType_Audio) audio = static_cast<int>(served.stream);
    }
  }
  if (FAILED(hr)) {
    std::fprintf(out, "check: cannot read the file's packets: %s\n", DescribeHResult(hr).c_str());
    return false;
  }
  bool allMatch = true;
  for (const CheckedPin& pin : pins) {
    // A stream given by the caller wins over the reader's choice; a pin not called "VideoOut"
    // falls back to the audio stream.
    const int stream = pin.stream >= 0 ? pin.stream : pin.name == "VideoOut" ? video : audio;
    if (stream < 0) {
      std::fprintf(out, "check: %s: the source reader serves no stream for this pin\n",
                   pin.name.c_str());
      allMatch = false;
      continue;
    }
    std::vector<Expected> want;
    const bool isAudio = pin.name == "AudioOut";
    hr = ExpectedPackets(file, stream, isAudio, std::nullopt, &want);
    // Samples and flushes are copied under two separate locks. The got[at - 1] below stays in
    // range only if no flush came in between, which holds once the graph has stopped.
    const std::vector<DeliveredSample> got = pin.recorder->Samples();
    const std::vector<size_t> flushes = pin.recorder->Flushes();
    std::string switched;
    if (SUCCEEDED(hr) && pin.switchedTo >= 0 && !flushes.empty()) {
      // Up to the switch the first stream's packets; then the new stream's
      // after the end of the last sample delivered before it.
      const size_t at = flushes.front();
      // min keeps this from padding the list with blank entries when the first stream has fewer
      // packets than `at`. With 100 packets and a flush after 40 samples, 40 remain, and the
      // packets the flush cut off are not reported as missing.
      want.resize(std::min(want.size(), at));
      std::optional<REFERENCE_TIME> switchEnd;
      // With nothing delivered before the flush, switchEnd stays empty and the new stream is
      // expected from its beginning. Without a stop time the last sample's start has to serve.
      if (at > 0) {
        const DeliveredSample& last = got[at - 1];
        switchEnd = last.hasStop ? last.stop : last.start;
      }
      std::vector<Expected> after;
      hr = ExpectedPackets(file, pin.switchedTo, isAudio, switchEnd, &after);
      want.insert(want.end(), after.begin(), after.end());
      switched =
          " then stream #" + std::to_string(pin.switchedTo) + " from sample " + std::to_string(at);
    }
    if (FAILED(hr)) {
      std::fprintf(out, "check: %s: cannot read stream #%d's packets: %s\n", pin.name.c_str(),
                   stream, DescribeHResult(hr).c_str());
      allMatch = false;
      continue;
    }
    const std::string difference = FirstDifference(got, want);
    if (difference.empty()) {
      std::fprintf(out,
                   "check: %s matches stream #%d%s: %zu samples, sizes, crc32, key flags and "
                   "times\n",
                   pin.name.c_str(), stream, switched.c_str(), got.size());
    } else {
      std::fprintf(out, "check: %s differs from stream #%d%s at %s\n", pin.name.c_str(), stream,
                   switched.c_str(), difference.c_str());
      allMatch = false;
    }
  }
  return allMatch;
}
