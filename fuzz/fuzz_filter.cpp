// Fuzzes the whole filter: the input is loaded into VXSourceReader, both pins
// go to null renderers in a graph, and the graph runs while the input
// decides a short sequence of seeks, stop changes, rate changes and state
// changes on either pin. Then it is stopped and released, and every counted
// object must be gone again.
#include <chrono>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/dshow/unknown_base.h"
#include "tests/support/file_playback.h"

namespace {

using namespace std::chrono_literals;

constexpr int kMaxOperations = 24;
constexpr REFERENCE_TIME kSecond = 10'000'000;
// How long one wait for the end of playback may take before the run moves
// on; a filter that never ends is caught by libFuzzer's -timeout instead.
constexpr auto kWaitLimit = 2s;

LONGLONG Position(vxfuzz::Choices& choices, LONGLONG duration) {
  const uint64_t raw = choices.U64();
  if ((raw & 7) == 0 || duration <= 0) return static_cast<LONGLONG>(raw);  // anything at all
  return vxfuzz::PositionWithin(raw >> 3, duration, kSecond);
}

void Operate(vxtest::FilePlayback& playback, vxfuzz::Choices& choices, LONGLONG duration) {
  const uint8_t op = choices.Byte();
  ComPtr<IMediaSeeking> seeking = playback.Seeking(op >> 7);
  if (!seeking) seeking = playback.Seeking(1 - (op >> 7));
  switch (op % 9) {
    case 0:
      playback.graph->Run();
      break;
    case 1:
      playback.graph->Pause();
      break;
    case 2:
      playback.graph->Stop();
      break;
    case 3: {
      LONGLONG start = Position(choices, duration);
      LONGLONG stop = Position(choices, duration);
      const bool withStop = op & 0x40;
      playback.graph->SetPositions(
          &start, AM_SEEKING_AbsolutePositioning, withStop ? &stop : nullptr,
          withStop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
      break;
    }
    case 4: {
      LONGLONG start = Position(choices, duration);
      seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                            AM_SEEKING_NoPositioning);
      break;
    }
    case 5: {
      LONGLONG stop = Position(choices, duration);
      seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop,
                            AM_SEEKING_AbsolutePositioning);
      break;
    }
    case 6: {
      static constexpr double kRates[] = {1.0, 2.0, 1.5, 0.5, 0.0, -1.0, 64.0, 1e300};
      seeking->SetRate(kRates[(op >> 4) & 7]);
      break;
    }
    case 7: {
      LONG code = 0;
      if (playback.graph->State() == State_Running)
        playback.graph->WaitForCompletion(kWaitLimit, &code);
      break;
    }
    default: {
      LONGLONG value = 0;
      seeking->GetCurrentPosition(&value);
      seeking->GetDuration(&value);
      seeking->GetStopPosition(&value);
      double rate = 0;
      seeking->GetRate(&rate);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LONG objectsBefore = CBaseObject::ObjectsActive();
  {
    const std::u16string path = vxtest::WidePath(vxfuzz::WriteInput(data, size));
    vxfuzz::Choices choices(data, size);
    vxtest::FilePlayback playback;
    if (SUCCEEDED(playback.Load(path)) && SUCCEEDED(playback.ConnectAll()) &&
        playback.Connected() > 0) {
      LONGLONG duration = 0;
      playback.Seeking(playback.Seeking(0) ? 0 : 1)->GetDuration(&duration);
      playback.graph->Run();
      for (int i = 0; i < kMaxOperations && !choices.Empty(); ++i)
        Operate(playback, choices, duration);
    }
    if (FAILED(playback.Release())) vxfuzz::Finding("the graph did not stop");
  }
  if (CBaseObject::ObjectsActive() != objectsBefore)
    vxfuzz::Finding("framework objects outlived the filter's release");
  return 0;
}
