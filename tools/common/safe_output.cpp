#include "tools/common/safe_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/text_conversion.h"
#include "tools/common/tool_cli.h"

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
  size_t next = i;
  char32_t cp = 0;
  if (!VxDecodeUtf8(text, &next, &cp)) return 0;
  // C1 controls (U+0080..U+009F) act as escapes on some terminals.
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return next - i;
}

void AppendHex(std::string* out, unsigned char value) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[value >> 4]);
  out->push_back(kDigits[value & 0xF]);
}

}  // namespace

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t len = c >= 0x80 ? Utf8Length(text, i) : 0;
    if (len == 0) {
      // A control character, or a byte of a sequence that is not UTF-8 (or
      // encodes a C1 control): each of its bytes shown by value.
      const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                      static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                      static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      const size_t bytes = c1 ? 2 : 1;
      for (size_t k = 0; k < bytes; ++k) AppendHex(&out, static_cast<unsigned char>(text[i + k]));
      i += bytes;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string ForTerminal(const std::string& text, FILE* stream) {
  return isatty(fileno(stream)) ? EscapeControls(text) : text;
}

int FinishStandardOutput(const std::string& tool, int exitCode) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return exitCode;
  std::fprintf(stderr, "%s: writing to standard output failed: %s\n", tool.c_str(),
               std::strerror(error ? error : EIO));
  return exitCode == kExitOk ? kExitUsage : exitCode;
}
