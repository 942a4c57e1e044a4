// vxreg: registers and unregisters a filter module (what regsvr32 does), lists
// the filters the filter mapper holds, and exports the registry as .reg text.
// A command-line tool: one thread, run by users and by the tests.
#include <dlfcn.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win32/reg_key.h"
#include "platform/win32/registry.h"
#include "tools/common/hresult_text.h"
#include "tools/common/safe_output.h"
#include "tools/common/tool_cli.h"
#include "tools/common/wide_text.h"
#include "tools/vxreg_import.h"

namespace {

// The EXIT CODES text in kFooter repeats these numbers for the user, so a code changed here has to
// be changed there too.
inline constexpr int kExitModuleUnusable = 2;  // missing, not a module, or no entry point
inline constexpr int kExitEntryPointFailed = 3;
inline constexpr int kExitRegistryFailed = 4;

// This is the text of the help page above the options. The subcommands it names are declared again
// in main, so a command added there needs its line here as well.
constexpr const char* kDescription =
    "vxreg - register DirectShow filter modules and look at what is registered.\n"
    "\n"
    "  vxreg register MODULE      load MODULE and call its DllRegisterServer\n"
    "  vxreg unregister MODULE    load MODULE and call its DllUnregisterServer\n"
    "  vxreg list [--json]        the filters the filter mapper holds\n"
    "  vxreg export [KEY]         the registry (or KEY and everything below it) as .reg text\n"
    "  vxreg import FILE.reg      write the keys and values of .reg text into the registry\n"
    "\n"
    "Scope, as regsvr32's: a user's registry is private to them; the machine-wide one\n"
    "(/var/lib/vx/registry.db, every user reads it) is root's default, or --system.";

constexpr const char* kFooter =
    "EXAMPLES\n"
    "  vxreg register build/bin/VXMFSourceReader.ax\n"
    "  vxreg --registry /tmp/test.db list --json\n"
    "  vxreg export 'CLSID\\{3AA3A577-B842-46DC-A554-EA2D630592FF}' > vx.reg\n"
    "  vxreg --system import vx.reg   (as root: for every user of the machine)\n"
    "\n"
    "EXIT CODES\n"
    "  0  success\n"
    "  1  bad command line, a .reg file that cannot be read or has a mistake (nothing is\n"
    "     imported then; the message names the line), or what vxreg prints could not be\n"
    "     written to stdout\n"
    "  2  the module does not exist, is not a loadable module, or lacks the entry point\n"
    "  3  the module's entry point returned a failure (its HRESULT is printed)\n"
    "  4  the registry could not be read or written, or the key to export does not exist\n"
    "  While another process writes the registry vxreg waits for it, says so after 1 s, and\n"
    "  gives up after 10 s with 0x800700aa ERROR_BUSY (exit 3 from register or unregister,\n"
    "  4 from list, export or import).\n"
    "\n"
    "ENVIRONMENT\n"
    "  VX_REGISTRY  the registry file (default $XDG_DATA_HOME/vx/registry.db, else\n"
    "               ~/.local/share/vx/registry.db; for root the machine-wide\n"
    "               /var/lib/vx/registry.db); --registry and --system override it.\n"
    "               ~ is $HOME, else the home in the password database. A registry\n"
    "               that another user owns or can write, or in a directory they can\n"
    "               write (above its own, a sticky one such as /tmp is fine), is\n"
    "               refused (exit 4)";

// Gives fixed-width hex so that values line up and compare as text: 0x200000 becomes "0x00200000".
// That is ten characters and a terminator, which fits the buffer of 16.
std::string Hex32(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string GuidUtf8(REFGUID guid) {
  // A GUID in braces is 38 characters; with the terminator it needs 39 of these 40.
  WCHAR text[40];
  StringFromGUID2(guid, text, 40);
  return WideToUtf8(text);
}

// --- register / unregister ----------------------------------------------------

int CallModuleEntryPoint(const std::string& module, const char* entryPoint) {
  // The path is checked before dlopen so that a missing file and a directory each get a plain
  // message rather than the loader's. stat follows symbolic links, so a link to a module passes as
  // a regular file.
  struct stat st;
  if (stat(module.c_str(), &st) != 0) {
    std::fprintf(stderr, "vxreg: cannot load '%s': the file does not exist\n",
                 ForTerminal(module, stderr).c_str());
    return kExitModuleUnusable;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "vxreg: cannot load '%s': it is not a file\n",
                 ForTerminal(module, stderr).c_str());
    return kExitModuleUnusable;
  }
  // The module records the path it was loaded by; make it absolute so the
  // registration does not depend on the current directory (and so the
  // loader does not search its library path for a bare file name).
  char* absolute = realpath(module.c_str(), nullptr);
  // realpath allocates its result, so it is copied before the free below. When it returns null the
  // name is used as the user gave it, and free(nullptr) does nothing.
  const std::string path = absolute ? absolute : module;
  std::free(absolute);

  // RTLD_NOW resolves the module's undefined functions here, so a missing one is reported as a
  // load failure instead of ending the process in the middle of a registration. RTLD_LOCAL keeps
  // the module's symbols out of the lookup for libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read and may return null, so it is called once and the
    // result kept; printing a null with %s would be undefined.
    const char* why = dlerror();
    std::fprintf(stderr, "vxreg: '%s' is not a loadable module: %s\n",
                 ForTerminal(path, stderr).c_str(), why ? why : "unknown error");
    return kExitModuleUnusable;
  }
  using EntryPoint = HRESULT (*)();
  // dlsym returns an untyped address and nothing checks the signature: the cast relies on the
  // entry point taking no arguments and returning an HRESULT, as DllRegisterServer and
  // DllUnregisterServer do.
  auto call = reinterpret_cast<EntryPoint>(dlsym(handle, entryPoint));
  if (!call) {
    std::fprintf(stderr, "vxreg: '%s' has no %s entry point; it is not a COM server module\n",
                 ForTerminal(path, stderr).c_str(), entryPoint);
    dlclose(handle);
    return kExitModuleUnusable;
  }
  const HRESULT hr = call();
  // Only the number in hr is needed from here on, so the module can be unloaded before the outcome
  // is reported, on success and failure alike.
  dlclose(handle);
  // FAILED tests the sign bit, so success codes other than S_OK, such as S_FALSE, also count as
  // success; the line printed below shows which one came back.
  if (FAILED(hr)) {
    std::fprintf(stderr, "vxreg: %s in '%s' failed: %s\n  registry: %s\n", entryPoint,
                 ForTerminal(path, stderr).c_str(), DescribeHResult(hr).c_str(),
                 VxRegistryPath().c_str());
    return kExitEntryPointFailed;
  }
  std::printf("%s in '%s' succeeded: %s\n", entryPoint, ForTerminal(path, stdout).c_str(),
              DescribeHResult(hr).c_str());
  return kExitOk;
}

// --- list ---------------------------------------------------------------------

int ListFilters(bool json) {
  std::vector<VxRegisteredFilter> filters;
  const HRESULT hr = VxEnumRegisteredFilters(&filters);
  if (FAILED(hr)) {
    std::fprintf(stderr, "vxreg: cannot read the registry '%s': %s\n", VxRegistryPath().c_str(),
                 DescribeHResult(hr).c_str());
    return kExitRegistryFailed;
  }
  // JSON is handled before the check for an empty list, so a program reading the output gets a
  // valid "[]" when nothing is registered, not the sentence meant for people.
  if (json) {
    // Class id and merit go in as text, in the same form as the plain listing; pins stays a number
    // and valid a boolean. An entry with unreadable filter data is still listed, with valid set to
    // false.
    nlohmann::json list = nlohmann::json::array();
    for (const VxRegisteredFilter& f : filters) {
      list.push_back({{"name", f.name},
                      {"clsid", GuidUtf8(f.clsid)},
                      {"merit", Hex32(f.merit)},
                      {"pins", f.pins},
                      {"module", f.modulePath},
                      {"mapper", f.legacyMapper ? "IFilterMapper" : "IFilterMapper2"},
                      {"valid", f.filterDataValid}});
    }
    // Names come from the registry: replace what is not UTF-8 rather than fail.
    std::printf("%s\n", list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kExitOk;
  }
  if (filters.empty()) {
    std::printf("no filters registered in %s\n", VxRegistryPath().c_str());
    return kExitOk;
  }
  // A damaged entry or one without a module path is printed with a note in place of the missing
  // part, so it stays visible in the list.
  for (const VxRegisteredFilter& f : filters) {
    std::printf("%s\n  class id  %s\n  merit     %s%s\n  pins      %u\n  module    %s\n",
                f.name.c_str(), GuidUtf8(f.clsid).c_str(), Hex32(f.merit).c_str(),
                f.filterDataValid ? "" : " (entry damaged: no readable filter data)", f.pins,
                f.modulePath.empty() ? "(not registered)" : f.modulePath.c_str());
  }
  return kExitOk;
}

// --- export -------------------------------------------------------------------

std::string RegString(const std::u16string& text) {
  std::string out = "\"";
  // Going byte by byte is sound in UTF-8, because the bytes of a multi-byte character all have the
  // high bit set and cannot match a backslash or a quote. C:\vx comes out as "C:\\vx".
  for (char c : WideToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// hex:.. / hex(N):.. with regedit's line folding at 80 columns.
std::string RegHex(const std::string& prefix, const std::vector<BYTE>& data) {
  std::string out = prefix;
  // The column count starts with the prefix and grows by three for each byte and its comma. After
  // "hex:" the 25th byte brings it to 4 + 75 = 79, past 76, so the line ends there with a
  // backslash; continuation lines start at 2 and also hold 25 bytes.
  size_t column = out.size();
  for (size_t i = 0; i < data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    out += byte;
    column += 2;
    // The last byte gets neither comma nor fold, so the text never ends in a continuation with
    // nothing after it.
    if (i + 1 < data.size()) {
      out += ',';
      ++column;
      if (column > 76) {
        out += "\\\n  ";
        column = 2;
      }
    }
  }
  return out;
}

// Picks the readable form when the data fits its type and falls back to hex with the type number
// otherwise, so a REG_DWORD of three bytes is written as hex(4): and a REG_SZ of odd length as
// hex(1):. An empty name is the key's default value, written as @.
std::string ValueLine(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  std::string line = name.empty() ? "@" : RegString(name);
  line += '=';
  if (type == REG_SZ && data.size() % 2 == 0) {
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    // Stored strings usually carry their terminator in the data; the text is cut at the first one
    // so that it does not end up inside the quotes.
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return line + RegString(text);
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD value;
    // memcpy avoids reading a DWORD through a byte pointer that may not be aligned for it. On a
    // little-endian machine the bytes 10 00 00 00 give dword:00000010.
    std::memcpy(&value, data.data(), 4);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return line + text;
  }
  if (type == REG_BINARY) return line + RegHex("hex:", data);
  return line + RegHex("hex(" + std::to_string(type) + "):", data);
}

// Appends the key's header, then its values, then each subkey by recursion. Values have to come
// first, since a line in .reg text belongs to the nearest header above it. On an error the status
// goes straight up through all levels and out keeps a partial text, which the caller must not
// print.
LSTATUS ExportKey(HKEY key, const std::string& path, std::string* out) {
  *out += "\n[" + path + "]\n";
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    DWORD cch = 16384;
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no data buffer and only learns the size; the second, with the same
    // index, fetches the bytes.
    LSTATUS st = RegEnumValueW(key, index, name, &cch, nullptr, &type, nullptr, &size);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) return st;
    std::vector<BYTE> data(size);
    // The first call replaced cch with the length of the name, which leaves no room for the
    // terminator, so the full capacity is set again.
    cch = 16384;
    st = RegEnumValueW(key, index, name, &cch, nullptr, &type, data.data(), &size);
    if (st != ERROR_SUCCESS) return st;
    // size now holds the bytes actually delivered; trimming to it drops the tail if the value
    // became shorter between the two calls.
    data.resize(size);
    *out += ValueLine(std::u16string(name, cch), type, data) + "\n";
  }
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // cch is the capacity including the terminator on the way in and the name's length without it
    // on the way out. It is declared inside the loop so that each subkey starts with the full 256.
    DWORD cch = 256;
    LSTATUS st = RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) return st;
    RegKey child;
    st = RegOpenKeyExW(key, name, 0, KEY_READ, child.put());
    if (st == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (st != ERROR_SUCCESS) return st;
    st = ExportKey(child.get(), path + "\\" + WideToUtf8(std::u16string(name, cch)), out);
    if (st != ERROR_SUCCESS) return st;
  }
  return ERROR_SUCCESS;
}

int ExportRegistry(std::string keyName) {
  // Used both to strip the root from the argument and to build the headers. The match is
  // case-sensitive and must end at a backslash or the end of the name: "HKEY_CLASSES_ROOT\CLSID"
  // loses 18 characters and leaves "CLSID", the bare root leaves an empty name, meaning the whole
  // registry, and "HKEY_CLASSES_ROOTX" is left alone.
  static const std::string kRoot = "HKEY_CLASSES_ROOT";
  // Accept the key with or without the root's name in front.
  if (keyName.compare(0, kRoot.size(), kRoot) == 0 &&
      (keyName.size() == kRoot.size() || keyName[kRoot.size()] == '\\'))
    keyName.erase(0, std::min(keyName.size(), kRoot.size() + 1));
  const std::u16string wide = Utf8ToWide(keyName);
  // An empty result from a name that was not empty means the conversion failed. Without this check
  // the empty name would open the root and export everything instead of the one key asked for.
  if (!keyName.empty() && wide.empty()) {
    std::fprintf(stderr, "vxreg: the key name '%s' is not valid UTF-8\n", keyName.c_str());
    return kExitUsage;
  }
  RegKey key;
  const LSTATUS st = key.Open(HKEY_CLASSES_ROOT, wide);
  if (st == ERROR_FILE_NOT_FOUND) {
    struct stat file;
    // The file is looked up only to word the message: a mistyped key and a registry that has not
    // been created yet both arrive here as "not found".
    const bool storeExists = stat(VxRegistryPath().c_str(), &file) == 0;
    std::fprintf(stderr, "vxreg: there is no key 'HKEY_CLASSES_ROOT%s%s' in the registry '%s'%s\n",
                 keyName.empty() ? "" : "\\", keyName.c_str(), VxRegistryPath().c_str(),
                 storeExists ? "" : " (the file does not exist yet: nothing is registered there)");
    return kExitRegistryFailed;
  }
  if (st != ERROR_SUCCESS) {
    std::fprintf(stderr, "vxreg: cannot open 'HKEY_CLASSES_ROOT%s%s' in '%s': %s\n",
                 keyName.empty() ? "" : "\\", keyName.c_str(), VxRegistryPath().c_str(),
                 DescribeHResult(HRESULT_FROM_WIN32(static_cast<DWORD>(st))).c_str());
    return kExitRegistryFailed;
  }
  // ExportKey starts every header with a newline, which supplies the blank line that .reg text has
  // after this first line.
  std::string text = "Windows Registry Editor Version 5.00\n";
  while (!keyName.empty() && keyName.back() == '\\') keyName.pop_back();
  // Trailing backslashes were removed just above, so the argument "CLSID\" gives the header
  // [HKEY_CLASSES_ROOT\CLSID] and its subkeys do not get a doubled separator.
  const LSTATUS exported =
      ExportKey(key.get(), keyName.empty() ? kRoot : kRoot + "\\" + keyName, &text);
  key.Close();
  if (exported != ERROR_SUCCESS) {
    std::fprintf(stderr, "vxreg: cannot read the registry '%s': %s\n", VxRegistryPath().c_str(),
                 DescribeHResult(HRESULT_FROM_WIN32(static_cast<DWORD>(exported))).c_str());
    return kExitRegistryFailed;
  }
  // The text is collected in full and printed only now, so an export that fails midway writes
  // nothing to stdout that could be mistaken for a complete file.
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

// Another process holds the registry's lock: a registration that pauses
// says why, once, rather than looking hung.
void SayWhyWeWait(const std::string& path, int limitMs) {
  static std::atomic<bool> said{false};
  // exchange returns the previous value, so just the first call sees false and prints, even if
  // calls were to come from several threads.
  if (said.exchange(true)) return;
  std::fprintf(stderr,
               "vxreg: waiting for another process that is writing the registry '%s' "
               "(giving up after %d s)\n",
               ForTerminal(path, stderr).c_str(), limitMs / 1000);
}

}  // namespace

// Options are bound to local variables, the command line is parsed, the registry is chosen and
// checked, and then the one command runs. That order matters: each command works on whichever
// registry path is set by then.
int main(int argc, char** argv) {
  CLI::App app(kDescription, "vxreg");
  app.footer(kFooter);
  app.set_version_flag(
      "--version", [] { return std::string(); },
      "print the version of vxreg and of the filter module, then exit");
  // Exactly one command is required, which is what lets the end of main treat "none of the others"
  // as export.
  app.require_subcommand(1);
  // --registry and --system may come after the command too, where people
  // often put them: vxreg list --registry FILE.
  app.fallthrough();

  std::string registry;
  app.add_option(
         "--registry", registry,
         "the registry file to use (default: $VX_REGISTRY, else $XDG_DATA_HOME/vx/registry.db)")
      ->type_name("FILE");
  bool system = false;
  app.add_flag("--system", system,
               "use the machine-wide registry, " + VxSystemRegistryPath() +
                   ", which every user reads (root's default; default for others: their own)")
      ->excludes("--registry");

  // register and unregister share this variable; only one of them can be given in a run. CLI11
  // keeps references to these locals and fills them while parsing, so they must stay alive until
  // ParseCommandLine returns.
  std::string module;
  CLI::App* reg = app.add_subcommand("register", "load MODULE and call its DllRegisterServer");
  reg->add_option("MODULE", module, "the module file, e.g. VXMFSourceReader.ax")
      ->required()
      ->type_name("");
  CLI::App* unreg =
      app.add_subcommand("unregister", "load MODULE and call its DllUnregisterServer");
  unreg->add_option("MODULE", module, "the module file")->required()->type_name("");

  bool json = false;
  CLI::App* list = app.add_subcommand(
      "list", "list the filters the filter mapper holds: name, class id, merit, module");
  list->add_flag("--json", json, "print a JSON array instead of text (default: text)");

  // KEY is not marked as required; left out, it stays empty, and ExportRegistry takes that as the
  // whole registry.
  std::string key;
  CLI::App* exp = app.add_subcommand(
      "export",
      "print the registry, or KEY and everything below it, as .reg text (UTF-8) on stdout");
  exp->add_option(
         "KEY", key,
         "a key below HKEY_CLASSES_ROOT, e.g. 'CLSID\\{...}' (default: the whole registry)")
      ->type_name("");

  std::string regFile;
  CLI::App* imp = app.add_subcommand(
      "import", "write the keys and values of a .reg file (as export writes it) into the registry");
  imp->add_option("FILE", regFile, "the .reg file; all of it is checked before anything is written")
      ->required()
      ->type_name("");

  // Zero or more is an exit code and ends the run here; a negative result means there is a command
  // to carry out.
  const int parsed = ParseCommandLine(app, argc, argv);
  if (parsed >= 0) return FinishStandardOutput("vxreg", parsed);
  // With neither option given no path is set and the default applies. The two cannot both take
  // effect, because --system excludes --registry.
  if (!registry.empty()) VxSetRegistryPath(registry);
  if (system) VxSetRegistryPath(VxSystemRegistryPath());
  // Installed before any command can touch the registry, so that the first wait for a lock is
  // already explained. The location check that follows comes after the path is chosen, as it has
  // to judge the registry that will really be used.
  VxSetRegistryWaitNotice(SayWhyWeWait);
  // A registry that another user could have put in place or can change is
  // never used: say why before any command touches it.
  if (const std::string why = VxRegistryLocationProblem(); !why.empty()) {
    std::fprintf(stderr, "vxreg: %s\n", ForTerminal(why, stderr).c_str());
    return kExitRegistryFailed;
  }

  // What vxreg says, a list or an export that never reached its reader is
  // a failure (a registration still stands; the message says what was lost).
  if (reg->parsed())
    return FinishStandardOutput("vxreg", CallModuleEntryPoint(module, "DllRegisterServer"));
  // The command is an argument of FinishStandardOutput, so it has run to its end, and its exit
  // code is known, before the output is finished.
  if (unreg->parsed())
    return FinishStandardOutput("vxreg", CallModuleEntryPoint(module, "DllUnregisterServer"));
  if (imp->parsed()) return FinishStandardOutput("vxreg", ImportRegistryFile(regFile));
  if (list->parsed()) return FinishStandardOutput("vxreg", ListFilters(json));
  return FinishStandardOutput("vxreg", ExportRegistry(key));
}
