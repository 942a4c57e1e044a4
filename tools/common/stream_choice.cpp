/*
 * Lists the streams a filter offers through IAMStreamSelect and switches to one by its file stream
 * number. The interface works with entry indexes, so the listing parses the file's number out of
 * each name and keeps both. EnableFileStream takes a new listing on each call, whereas
 * ServedFileStream searches the one it is given, so callers list again after a switch.
 */
#include "tools/common/stream_choice.h"

#include <cstdlib>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/media_type.h"
#include "tools/common/wide_text.h"

namespace {

// "Audio 2: ..." gives 2.
int NumberInName(const std::string& name) {
  const size_t space = name.find(' ');
  const size_t colon = name.find(':');
  // For "Audio 2: AAC" the space is at 5 and the colon at 7, which gives one digit. Requiring the
  // colon beyond space + 1 rejects an empty number and keeps the length below from wrapping.
  if (space == std::string::npos || colon == std::string::npos || colon <= space + 1) return -1;
  const std::string digits = name.substr(space + 1, colon - space - 1);
  // Nine digits at most always fit an int.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return -1;
  return std::atoi(digits.c_str());
}

}  // namespace

// On a failure partway the list holds the entries read so far, so the result must be checked
// before the list is used.
HRESULT ListSelectableStreams(IUnknown* filter, std::vector<SelectableStream>* streams) {
  streams->clear();
  ComPtr<IAMStreamSelect> select;
  if (FAILED(filter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(select.put()))))
    return S_OK;
  DWORD count = 0;
  HRESULT hr = select->Count(&count);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < count; ++i) {
    SelectableStream stream;
    stream.entry = static_cast<LONG>(i);
    DWORD flags = 0;
    WCHAR* name = nullptr;
    hr = select->Info(stream.entry, nullptr, &flags, nullptr, &stream.group, &name, nullptr,
                      nullptr);
    if (FAILED(hr)) return hr;
    if (name) {
      stream.name = WideToUtf8(name);
      // Info hands over a string allocated for the caller, who frees it once it is converted.
      CoTaskMemFree(name);
    }
    // The flags can carry other bits, such as the exclusive one, so only this bit is tested.
    stream.enabled = (flags & AMSTREAMSELECTINFO_ENABLED) != 0;
    stream.fileStream = NumberInName(stream.name);
    streams->push_back(std::move(stream));
  }
  return S_OK;
}

// The first enabled entry of the group decides; -1 can also mean that its name holds no number.
int ServedFileStream(const std::vector<SelectableStream>& streams, DWORD group) {
  for (const SelectableStream& stream : streams) {
    if (stream.group == group && stream.enabled) return stream.fileStream;
  }
  return -1;
}

// *problem is written only when the search finds nothing; other failures leave it as it was.
HRESULT EnableFileStream(IUnknown* filter, DWORD group, int fileStream, std::string* problem) {
  std::vector<SelectableStream> streams;
  HRESULT hr = ListSelectableStreams(filter, &streams);
  if (FAILED(hr)) return hr;
  std::string numbers;
  for (const SelectableStream& stream : streams) {
    if (stream.group != group) continue;
    if (stream.fileStream == fileStream) {
      ComPtr<IAMStreamSelect> select;
      hr = filter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(select.put()));
      if (FAILED(hr)) return hr;
      // Enable takes the entry's index, not the file's stream number.
      return select->Enable(stream.entry, AMSTREAMSELECTENABLE_ENABLE);
    }
    // Collected during the search so that a miss can name the choices, as in "1, 2".
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(stream.fileStream);
  }
  const char* kind = group == kVideoStreamGroup ? "video" : "audio";
  *problem = "the file has no " + std::string(kind) + " stream #" + std::to_string(fileStream) +
             (numbers.empty() ? std::string(" (it has no ") + kind + " stream)"
                              : std::string(" (its ") + kind + " streams: " + numbers + ")");
  return E_INVALIDARG;
}
