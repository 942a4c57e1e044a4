// Which of a file's streams the platform's source reader serves, and how it
// seeks, asked of the reader itself through its interface: it answers
// GetNativeMediaType for a file stream index only for the streams it
// serves, and gives its characteristics as a presentation attribute. For
// vxprobe's report and vxplay --check. Main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/mf/media_file_info.h"
#include "platform/mf/mfapi.h"

struct ServedStream {
  DWORD stream;    // the file's stream index
  GUID majorType;  // MFMediaType_Video or MFMediaType_Audio
};

struct ReaderView {
  HRESULT openResult = E_NOTIMPL;
  std::vector<ServedStream> served;  // file order
  HRESULT characteristicsResult = E_NOTIMPL;
  DWORD characteristics = 0;  // MFMEDIASOURCE_*
};

// Opens `path` with the source reader and asks it about each of `info`'s
// streams.
ReaderView AskSourceReader(const std::string& path, const VxMediaFileInfo& info);

// The pin a served stream feeds, by its major type; null for neither.
const char* PinForMajorType(const GUID& major);
