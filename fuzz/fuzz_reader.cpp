// Fuzzes the libavformat source reader: the input is opened as a file, every
// selected stream is read to its end (one after the other, or in an order
// the input picks read by read), with repositions at positions taken from
// the input in between. Besides the sanitizers' findings, it holds the
// reader to its contract: a failed open or read hands out nothing, a read
// that is not at the end brings a sample, and the last release frees it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/lavf/lavf_source_reader.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/propvariant.h"
#include "tests/support/file_playback.h"

namespace {

// A stream that gives more reads than this is treated as never ending.
constexpr int kMaxReads = 20'000;
constexpr int kMaxRepositions = 8;

void Reposition(IMFSourceReader* reader, vxfuzz::Choices& choices, LONGLONG duration) {
  PROPVARIANT position;
  PropVariantInit(&position);
  position.vt = VT_I8;
  const uint64_t raw = choices.U64();
  // Mostly inside the file, sometimes anywhere (negative, past the end).
  position.hVal.QuadPart = (raw & 3) == 0 || duration <= 0
                               ? static_cast<LONGLONG>(raw)
                               : vxfuzz::PositionWithin(raw >> 2, duration, 1);
  const HRESULT hr = reader->SetCurrentPosition(GUID_NULL, position);
  (void)hr;  // an unseekable or broken file may refuse; it must not crash
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string path = vxtest::WidePath(vxfuzz::WriteInput(data, size));
  vxfuzz::Choices choices(data, size);

  IMFSourceReader* raw = reinterpret_cast<IMFSourceReader*>(0x1);
  const HRESULT hr = VxCreateLavfSourceReader(path.c_str(), nullptr, &raw);
  if (FAILED(hr)) {
    if (raw != nullptr) vxfuzz::Finding("a failed open handed out a reader");
    return 0;
  }
  ComPtr<IMFSourceReader> reader;
  reader.attach(raw);

  LONGLONG duration = 0;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(
          reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value)) &&
      value.vt == VT_UI8)
    duration = static_cast<LONGLONG>(value.uhVal.QuadPart);
  PropVariantClear(&value);

  // The streams the file has, each read until it ends or fails: either one
  // after the other, or (as the input says) in an order the input picks
  // read by read, so that each stream's packets wait in the reader while
  // the other is read.
  std::vector<DWORD> open;
  for (DWORD selector :
       {MF_SOURCE_READER_FIRST_VIDEO_STREAM, MF_SOURCE_READER_FIRST_AUDIO_STREAM}) {
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(reader->GetNativeMediaType(selector, 0, type.put()))) open.push_back(selector);
  }
  const bool interleaved = (choices.Byte() & 1) != 0;
  int repositions = 0;
  for (int reads = 0; !open.empty() && reads < kMaxReads * 2; ++reads) {
    const size_t pick = interleaved ? choices.Byte() % open.size() : 0;
    const DWORD selector = open[pick];
    // Now and then, as the input says, the reader moves.
    if (repositions < kMaxRepositions && (choices.Byte() & 0x0F) == 0x0F) {
      ++repositions;
      Reposition(reader.get(), choices, duration);
    }
    DWORD flags = 0xFFFFFFFF;
    LONGLONG timestamp = -1;
    ComPtr<IMFSample> sample;
    const HRESULT read = reader->ReadSample(selector, 0, nullptr, &flags, &timestamp, sample.put());
    if (FAILED(read)) {
      if (sample) vxfuzz::Finding("a failed read handed out a sample");
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
      continue;
    }
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
      continue;
    }
    if (!sample) vxfuzz::Finding("a read short of the end brought no sample");
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.put()))) {
      BYTE* bytes = nullptr;
      DWORD length = 0;
      if (SUCCEEDED(buffer->Lock(&bytes, nullptr, &length))) {
        // Touch every byte, so a buffer shorter than it says shows.
        volatile BYTE fold = 0;
        for (DWORD i = 0; i < length; ++i) fold = fold ^ bytes[i];
        buffer->Unlock();
      }
    }
  }
  if (reader.detach()->Release() != 0) vxfuzz::Finding("the reader outlived its last release");
  return 0;
}
