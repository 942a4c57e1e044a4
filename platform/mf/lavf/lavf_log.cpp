// libavformat's log, kept off the host's stderr (see lavf_log.h).
#include "platform/mf/lavf/lavf_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace vx_lavf {

std::optional<int> LavfLogLevelNamed(std::string_view name) {
  struct Level {
    std::string_view name;
    int level;
  };
  static constexpr Level kLevels[] = {
      {"quiet", AV_LOG_QUIET}, {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING},
      {"info", AV_LOG_INFO},   {"debug", AV_LOG_DEBUG},
  };
  for (const Level& level : kLevels) {
    if (name == level.name) return level.level;
  }
  return std::nullopt;
}

void ApplyLavfLogSetting() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A host (a player, an editor) owns its stderr: libav's lines about a
    // file are the filter's business, reported as HRESULTs, not the host's.
    int level = AV_LOG_QUIET;
    const char* setting = std::getenv("VX_LAVF_LOG");
    if (setting && *setting) {
      const std::optional<int> named = LavfLogLevelNamed(setting);
      if (named) {
        level = *named;
      } else {
        std::fprintf(stderr,
                     "VX_LAVF_LOG=%s: not a level (quiet, error, warning, info, debug); "
                     "libavformat stays quiet\n",
                     setting);
      }
    }
    // libav's default callback writes to stderr, from the level set here.
    av_log_set_level(level);
  });
}

}  // namespace vx_lavf
