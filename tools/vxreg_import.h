// vxreg import FILE.reg: the registry text that `vxreg export` (or regedit)
// writes, read back into the registry under HKEY_CLASSES_ROOT. The whole
// file is read and checked first, so a mistake on any line changes nothing;
// then every key and value is written in one registry transaction.
#pragma once

#include <string>

// Returns the tool's exit code after printing what was done, or what is
// wrong and on which line, on stderr.
int ImportRegistryFile(const std::string& path);
