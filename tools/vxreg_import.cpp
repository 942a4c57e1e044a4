/*
 * Reads .reg text and writes its keys and values into the registry in two phases. Parser first
 * turns the whole file into a list of Operation records without touching the registry, and stops
 * at the first mistake with a message naming the line. ImportRegistryFile then opens a
 * transaction, replays the records in file order through Apply and commits only if each one
 * succeeded. The order matters, because a value needs the key that an earlier record created and a
 * file may delete a key and then build it again.
 */
#include "tools/vxreg_import.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/win32/reg_key.h"
#include "platform/win32/registry.h"
#include "tools/common/hresult_text.h"
#include "tools/common/tool_cli.h"
#include "tools/common/wide_text.h"

namespace {

constexpr int kExitBadFile = 1;         // the file is not registry text we can take
constexpr int kExitRegistryFailed = 4;  // as vxreg's other commands

constexpr char kRoot[] = "HKEY_CLASSES_ROOT";

// One step of the import, as Parser records it and Apply carries it out. type and data matter only
// for kSetValue; line lets an error in the second phase still point into the file.
struct Operation {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  std::u16string key;    // below HKEY_CLASSES_ROOT
  std::u16string value;  // empty: the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // For a value folded over several lines this is the first of them.
  int line = 0;
};

// Holds the state of one pass over one file: line and operations keep growing, so use a new Parser
// for each file. error is set only when Parse returns false, and operations must then be ignored,
// as it holds the lines before the mistake.
struct Parser {
  std::string path;
  std::vector<Operation> operations;
  std::string error;
  int line = 0;

  // Returns false so that a caller can report and leave in one statement. The message takes the
  // current value of line, which Parse sets to the start of the entry beforehand.
  bool Fail(const std::string& text) {
    error = path + ":" + std::to_string(line) + ": " + text;
    return false;
  }

  // "text" with \" and \\ escapes, from `at`; `at` ends past the quote.
  bool QuotedString(const std::string& text, size_t* at, std::string* out) {
    if (*at >= text.size() || text[*at] != '"') return Fail("expected a quoted name or string");
    out->clear();
    for (size_t i = *at + 1; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        out->push_back(text[++i]);
      } else if (text[i] == '"') {
        *at = i + 1;
        return true;
      } else {
        out->push_back(text[i]);
      }
    }
    return Fail("a string without its closing quote");
  }

  // Gathers digits and turns each pair into a byte as soon as it is complete. A separator after a
  // full pair finds digits empty and is skipped, so "01, 02" gives two bytes and a trailing comma
  // does no harm; "1,02" fails, because the comma meets a single digit. Empty text gives no bytes
  // and is valid.
  bool HexBytes(const std::string& text, std::vector<BYTE>* out) {
    out->clear();
    std::string digits;
    for (char c : text) {
      if (c == ',' || c == ' ' || c == '\t') {
        if (digits.empty()) continue;
      } else {
        digits.push_back(c);
        if (digits.size() < 2) continue;
      }
      if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
          !std::isxdigit(static_cast<unsigned char>(digits[1])))
        return Fail("'" + digits + "' is not a hex byte");
      out->push_back(static_cast<BYTE>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
    if (!digits.empty()) return Fail("'" + digits + "' is not a hex byte");
    return true;
  }

  // [HKEY_CLASSES_ROOT\...] opens a key (the root itself included, as
  // export writes it); [-HKEY_CLASSES_ROOT\...] deletes one.
  bool KeyLine(const std::string& text, std::optional<std::u16string>* key) {
    // Parse calls this only for text that starts with '[', so back() has a character to read; a
    // lone '[' fails here.
    if (text.back() != ']') return Fail("a key line must end with ']'");
    std::string name = text.substr(1, text.size() - 2);
    const bool remove = !name.empty() && name[0] == '-';
    if (remove) name.erase(0, 1);
    const std::string root = kRoot;
    // The root must be the whole name or be followed by a backslash, so HKEY_CLASSES_ROOTS\x is
    // refused and not cut to a wrong key.
    if (name.compare(0, root.size(), root) != 0 ||
        (name.size() > root.size() && name[root.size()] != '\\'))
      return Fail("'" + name + "' is not below " + root + ", the only root this registry holds");
    name.erase(0, std::min(name.size(), root.size() + 1));
    if (name.empty() && remove) return Fail("the root itself cannot be deleted");
    const std::u16string wide = Utf8ToWide(name);
    if (!name.empty() && wide.empty()) return Fail("the key name is not valid UTF-8");
    // A line for the root itself records no operation, as there is nothing to create, but it still
    // becomes the current key, so values below it go to the root.
    if (!name.empty())
      operations.push_back(
          {remove ? Operation::kDeleteKey : Operation::kCreateKey, wide, {}, REG_NONE, {}, line});
    // Values after a deleted key have no key to go to.
    if (remove) {
      key->reset();
    } else {
      *key = wide;
    }
    return true;
  }

  bool ValueLine(const std::string& text, const std::optional<std::u16string>& key) {
    if (!key) return Fail("a value before any [key] line, or after a deleted one");
    // The operation starts as a set with an empty value name; the branches below fill it in or
    // turn it into a deletion.
    Operation op{Operation::kSetValue, *key, {}, REG_NONE, {}, line};
    size_t at = 0;
    // @ leaves op.value empty, which Apply passes on as the default value. A quoted empty name has
    // the same effect.
    if (text[0] == '@') {
      at = 1;
    } else {
      std::string name;
      if (!QuotedString(text, &at, &name)) return false;
      op.value = Utf8ToWide(name);
      if (!name.empty() && op.value.empty()) return Fail("the value name is not valid UTF-8");
    }
    if (at >= text.size() || text[at] != '=') return Fail("expected '=' after the value name");
    // The data starts directly after the equals sign, and the tests below look at its first
    // characters, so a space after the sign is an error.
    const std::string data = text.substr(at + 1);
    if (data == "-") {
      op.kind = Operation::kDeleteValue;
    } else if (!data.empty() && data[0] == '"') {
      size_t end = 0;
      std::string value;
      if (!QuotedString(data, &end, &value)) return false;
      if (end != data.size()) return Fail("text after the closing quote");
      std::u16string wide = Utf8ToWide(value);
      if (!value.empty() && wide.empty()) return Fail("the string is not valid UTF-8");
      // REG_SZ data is stored with its terminator: "ab" becomes three UTF-16 units, 6 bytes.
      wide.push_back(u'\0');
      op.type = REG_SZ;
      op.data.assign(reinterpret_cast<const BYTE*>(wide.data()),
                     reinterpret_cast<const BYTE*>(wide.data() + wide.size()));
    } else if (data.rfind("dword:", 0) == 0) {
      const std::string digits = data.substr(6);
      // At most eight digits fit a DWORD, and checking the characters first keeps stoul from
      // accepting a sign or stopping early at a stray letter. Fewer digits are allowed: dword:a is
      // 10.
      if (digits.empty() || digits.size() > 8 ||
          digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return Fail("'" + data + "' is not dword:XXXXXXXX");
      const DWORD value = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
      op.type = REG_DWORD;
      op.data.resize(4);
      std::memcpy(op.data.data(), &value, 4);
    } else if (data.rfind("hex:", 0) == 0) {
      op.type = REG_BINARY;
      if (!HexBytes(data.substr(4), &op.data)) return false;
    } else if (data.rfind("hex(", 0) == 0 && data.find("):") != std::string::npos) {
      // In hex(2):41,00 the parenthesis closes at index 5, so the type is the one character at
      // index 4 and the bytes start at index 7.
      const size_t close = data.find("):");
      const std::string type = data.substr(4, close - 4);
      if (type.empty() || type.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return Fail("'hex(" + type + ")' names no value type");
      op.type = static_cast<DWORD>(std::stoul(type, nullptr, 16));
      if (!HexBytes(data.substr(close + 2), &op.data)) return false;
    } else {
      return Fail("'" + data + "' is no value: expected \"text\", dword:, hex: or -");
    }
    operations.push_back(std::move(op));
    return true;
  }

  bool Parse(std::istream& in) {
    std::string text;
    std::optional<std::u16string> key;
    bool header = false;
    int startLine = 0;
    for (std::string raw; std::getline(in, raw);) {
      ++line;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      if (line == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
      // A value folded over lines ends each but the last with a backslash.
      if (text.empty()) startLine = line;
      const size_t first = raw.find_first_not_of(" \t");
      text +=
          first == std::string::npos ? "" : (text.empty() ? raw.substr(first) : raw.substr(first));
      if (!text.empty() && text.back() == '\\' && text.find('=') != std::string::npos &&
          text.find("=\"") == std::string::npos) {
        text.pop_back();
        continue;
      }
      // Errors and operations should name the line where an entry starts, so line is set back to
      // startLine while the entry is handled and restored afterwards to keep the count right.
      const int here = line;
      line = startLine;
      bool ok = true;
      if (!header) {
        if (text.empty()) {
          line = here;
          continue;
        }
        // Both headers are accepted and the rest is parsed the same way. Blank lines may come
        // before the header, but nothing else.
        if (text != "Windows Registry Editor Version 5.00" && text != "REGEDIT4") {
          return Fail(
              "not registry text: the first line must be "
              "'Windows Registry Editor Version 5.00'");
        }
        header = true;
      } else if (text.empty() || text[0] == ';') {
      } else if (text[0] == '[') {
        ok = KeyLine(text, &key);
      } else {
        ok = ValueLine(text, key);
      }
      line = here;
      text.clear();
      if (!ok) return false;
    }
    // Reached when the file had no lines or only blank ones.
    if (!header) return Fail("the file is empty: no registry text");
    return true;
  }
};

// Carries out one operation and returns the registry's status. It takes for granted that an open
// transaction surrounds it, so it does not undo anything itself.
LSTATUS Apply(const Operation& op) {
  switch (op.kind) {
    case Operation::kCreateKey: {
      RegKey key;  // only made; closed again at once
      return RegCreateKeyW(HKEY_CLASSES_ROOT, op.key.c_str(), key.put());
    }
    case Operation::kDeleteKey: {
      const LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, op.key.c_str());
      return st == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : st;  // as regedit: nothing to delete
    }
    case Operation::kSetValue:
    case Operation::kDeleteValue: {
      RegKey key;
      // Opens the key without creating it. The [key] line above the value has already queued a
      // kCreateKey, so the key exists by now; for the root, op.key is empty.
      LSTATUS st = key.Open(HKEY_CLASSES_ROOT, op.key, KEY_WRITE);
      if (st != ERROR_SUCCESS) return st;
      if (op.kind == Operation::kSetValue) {
        st = RegSetValueExW(key.get(), op.value.empty() ? nullptr : op.value.c_str(), 0, op.type,
                            op.data.data(), static_cast<DWORD>(op.data.size()));
      } else {
        st = RegDeleteValueW(key.get(), op.value.empty() ? nullptr : op.value.c_str());
        // Deleting a value that is not there counts as done, as it does for keys, so importing the
        // same file twice succeeds.
        if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
      }
      return st;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

int ImportRegistryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vxreg: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
    return kExitBadFile;
  }
  Parser parser;
  parser.path = path;
  // Nothing has been written at this point, which is what lets the message promise that nothing
  // was imported.
  if (!parser.Parse(in)) {
    std::fprintf(stderr, "vxreg: %s; nothing was imported\n", parser.error.c_str());
    return kExitBadFile;
  }
  // Opened before the first operation, so that all of them belong to one commit.
  VxRegistryTransaction transaction;
  // These count operations and not distinct names: deletions are included, a key named twice
  // counts twice, and a line for the root counts as none.
  size_t keys = 0, values = 0;
  for (const Operation& op : parser.operations) {
    const LSTATUS st = Apply(op);
    if (st != ERROR_SUCCESS) {
      std::fprintf(stderr, "vxreg: %s:%d: cannot write it to the registry '%s': %s\n", path.c_str(),
                   op.line, VxRegistryPath().c_str(),
                   DescribeHResult(HRESULT_FROM_WIN32(static_cast<DWORD>(st))).c_str());
      // Returning here leaves out the Commit call, which runs only after the last operation has
      // succeeded.
      return kExitRegistryFailed;
    }
    (op.kind == Operation::kCreateKey || op.kind == Operation::kDeleteKey ? keys : values) += 1;
  }
  // The commit can fail even though each operation worked, so success is reported only after it.
  if (const LSTATUS st = transaction.Commit(); st != ERROR_SUCCESS) {
    std::fprintf(stderr, "vxreg: cannot store the import in '%s': %s\n", VxRegistryPath().c_str(),
                 DescribeHResult(HRESULT_FROM_WIN32(static_cast<DWORD>(st))).c_str());
    return kExitRegistryFailed;
  }
  std::printf("imported '%s' into %s: %zu keys, %zu values\n", path.c_str(),
              VxRegistryPath().c_str(), keys, values);
  return kExitOk;
}
