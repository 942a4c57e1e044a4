// The streams the source filter can serve, as its IAMStreamSelect lists
// them, and the choice of one by the stream number vxprobe prints (the
// file's stream index, which starts each entry's name: "Audio 2: AAC, en").
// For vxplay --audio-stream / --video-stream / --switch-audio-at and
// vxprobe's report. Main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"

inline constexpr DWORD kVideoStreamGroup = 0;
inline constexpr DWORD kAudioStreamGroup = 1;

struct SelectableStream {
  LONG entry = 0;       // the IAMStreamSelect index
  int fileStream = -1;  // the file's stream number, -1 when the name gives none
  DWORD group = 0;      // kVideoStreamGroup or kAudioStreamGroup
  bool enabled = false;
  std::string name;  // UTF-8
};

// The filter's list (empty, S_OK, for a filter without IAMStreamSelect).
HRESULT ListSelectableStreams(IUnknown* filter, std::vector<SelectableStream>* streams);

// The file stream the group's pin serves, -1 when the list does not say.
int ServedFileStream(const std::vector<SelectableStream>& streams, DWORD group);

// Makes file stream `fileStream` the one its group's pin serves. When the
// list has no such stream in the group, E_INVALIDARG with *problem saying
// which numbers it has; otherwise Enable's result.
HRESULT EnableFileStream(IUnknown* filter, DWORD group, int fileStream, std::string* problem);
