// libavformat's own log lines ("[mov,mp4,...] moov atom not found"): none
// on the host's stderr unless VX_LAVF_LOG asks for them. Every libav open
// of the platform calls ApplyLavfLogSetting first; any thread may.
#pragma once

#include <optional>
#include <string_view>

namespace vx_lavf {

// The libav log level that VX_LAVF_LOG names: quiet, error, warning, info
// or debug; nothing for any other text.
std::optional<int> LavfLogLevelNamed(std::string_view name);

// Sets libav's log level from VX_LAVF_LOG, once per process: unset means
// quiet; a name it does not know is reported on stderr once, and quiet.
void ApplyLavfLogSetting();

}  // namespace vx_lavf
