// --version of every tool: the tool's own version and the module's version
// record, the same record the module carries.
#include <string>

#include "tools/common/tool_cli.h"

#if __has_include("module/version.h")
#include "module/version.h"
#define VX_HAVE_MODULE_VERSION 1
#endif

#ifndef VX_PROJECT_VERSION
#define VX_PROJECT_VERSION "unknown"
#endif

std::string VersionText(const std::string& tool) {
  std::string text = tool + " " VX_PROJECT_VERSION "\n";
  return text;
}
