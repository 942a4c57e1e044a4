// A stand-in for the system's mfreadwrite.dll, for the streaming tests in
// Wine: MFCreateSourceReaderFromURL hands out the project's scripted reader
// for a URL "scripted:NAME", serving the streams of the streaming scenario
// NAME (streaming_scenarios.cpp), with compressed media types and their
// AM_MEDIA_TYPE representations, which Wine's own reader does not give.
// The test loads it in place of Wine's with a DLL override.
#include <string>

#include "tests/wine/streaming_scenarios.h"

extern "C" HRESULT WINAPI MFCreateSourceReaderFromURL(const WCHAR* url, IMFAttributes*,
                                                      IMFSourceReader** reader) {
  if (!url || !reader) return E_POINTER;
  *reader = nullptr;
  const std::wstring text(url);
  const std::wstring prefix = L"scripted:";
  if (text.compare(0, prefix.size(), prefix) != 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string name;
  for (wchar_t c : text.substr(prefix.size())) name += static_cast<char>(c);
  const auto& names = vxtest::StreamingScenarioNames();
  bool known = false;
  for (const std::string& n : names) known = known || n == name;
  if (!known) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ComPtr<vxtest::ScriptedReader> scripted =
      vxtest::ScriptedReader::Create(vxtest::StreamingScenarioScript(name));
  *reader = scripted.detach();
  return S_OK;
}
