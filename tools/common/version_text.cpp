// --version of every tool: the tool's own version and the module's version
// record, the same record the module carries.
#include <string>

#include "module/version.h"
#include "tools/common/tool_cli.h"

#ifndef VX_PROJECT_VERSION
// Must be a string literal, here or from the build: VersionText joins it to its neighbours by
// literal concatenation, so a bare number would not compile.
#define VX_PROJECT_VERSION "unknown"
#endif

namespace {

// Taking the array by reference fixes its length at four, so a shorter one fails to compile. Parts
// print unpadded: {1, 2, 0, 15} gives 1.2.0.15.
std::string Dotted(const WORD (&parts)[4]) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

}  // namespace

std::string VersionText(const std::string& tool) {
  const VxModuleVersionRecord& v = kVxModuleVersion;
  std::string text = tool + " " VX_PROJECT_VERSION "\n";
  text += std::string("module ") + v.originalFilename + "\n";
  // Labels are padded by hand to 20 characters, indent included, so the values line up.
  text += "  FileVersion       " + Dotted(v.fileVersion) + "\n";
  text += "  ProductVersion    " + Dotted(v.productVersion) + "\n";
  text += std::string("  CompanyName       ") + v.companyName + "\n";
  text += std::string("  FileDescription   ") + v.fileDescription + "\n";
  text += std::string("  InternalName      ") + v.internalName + "\n";
  text += std::string("  OriginalFilename  ") + v.originalFilename + "\n";
  text += std::string("  ProductName       ") + v.productName + "\n";
  return text;
}
