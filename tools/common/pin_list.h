// The output pins a filter exposes, with their names and ids in UTF-8, in
// the filter's own order. Shared by vxplay (which connects them) and
// vxprobe (which describes them).
#pragma once

#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

struct FilterPin {
  ComPtr<IPin> pin;
  std::string name;  // QueryPinInfo's name: "VideoOut", "AudioOut"
  std::string id;    // QueryId
};

HRESULT ListOutputPins(IBaseFilter* filter, std::vector<FilterPin>* pins);
