// What every tool's command line shares: the exit codes, the parse step
// that turns CLI11's outcomes into them, the two forms of error message,
// seconds on the command line, and the --version text (the tool's and the
// module's version record).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/types.h"

// Declared only: CLI11 is header-only and costs seconds in every file that
// includes it, and most files that include this one never touch the parser.
// The files that do include <CLI/CLI.hpp> themselves.
namespace CLI {
class App;
class Validator;
}  // namespace CLI

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;       // bad command line
inline constexpr int kExitLoadFailed = 2;  // the file (or the filter) could not be opened or loaded
inline constexpr int kExitStreamFailed = 3;   // a stream failed while playing (EC_ERRORABORT)
inline constexpr int kExitCheckFailed = 4;    // vxplay --check: the delivery differs from the file
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// What a file tool's manual starts with: the footer (the examples, exit
// codes and environment), "--version", whose text ParseCommandLine prints,
// and the column the options' help text starts at.
void SetUpFileToolApp(CLI::App& app, const std::string& footer, const std::string& tool);

// Parses; returns -1 when the tool should go on, else the exit code to
// return: 0 after --help or --version (printed to stdout), kExitUsage after
// a parse error (reported on stderr with a pointer to --help).
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// "<tool>: <text>" and a pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& tool, const std::string& text);

// "<subject>: <doing>: 0x80070002 ERROR_FILE_NOT_FOUND: the file does not
// exist" on stderr (without "<doing>: " when it is empty); returns exitCode.
int Fail(int exitCode, const std::string& subject, const std::string& doing, HRESULT hr);

// The version block printed by --version of every tool.
std::string VersionText(const std::string& tool);

// The latest position a user may type: where 100 ns counts leave 63 bits
// (9.2e11 s), rounded down; far beyond any media.
inline constexpr double kLatestPositionSeconds = 9.0e11;

// True when `text` is a number written in decimal: an optional sign,
// digits with an optional point, and an optional exponent ("12.5", "-1",
// "2e3"). The option parser alone also reads 0x10 as 16 and 1_000 as 1000,
// and inf and nan as numbers; a tool takes none of those.
bool IsDecimalNumber(const std::string& text);

// The check of an option that takes a decimal number: anything else, an
// empty argument too, is refused as "<option> <text>: not <what>", e.g.
// DecimalNumber("--seek", "a number of seconds, such as 12.5").
CLI::Validator DecimalNumber(const std::string& option, const std::string& what);

// The same for a count: decimal digits only, from `least` to `most`.
CLI::Validator DecimalCount(const std::string& option, const std::string& what, uint64_t least,
                            uint64_t most);

// Seconds typed by a user to 100 ns units, rounded to the nearest unit.
// False for a negative, non-finite or out-of-range value.
bool SecondsToReferenceTime(double seconds, REFERENCE_TIME* time);
