/*
 * Parses the tools' command lines, words their errors and checks typed numbers. ParseCommandLine
 * returns -1 to go on, or an exit code once help, versions or an error has been printed. A parser
 * error passes through InOwnWords to UsageError. The number validators run inside that parse and
 * start their messages with the option's name, which InOwnWords relies on to drop the parser's own
 * prefix.
 */
#include "tools/common/tool_cli.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/common/hresult_text.h"
#include "tools/common/safe_output.h"

namespace {

// What a value of this option looks like, from the name its help gives it.
std::string ExpectedValue(const CLI::App& app, const std::string& optionName) {
  const CLI::Option* option = app.get_option_no_throw(optionName);
  const std::string type = option ? option->get_type_name() : "";
  if (type == "SECONDS") return "a number of seconds, such as 12.5";
  if (type == "RATE") return "a number, such as 2";
  return "a number";
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

std::string SubcommandList(const CLI::App& app) {
  std::string names;
  // Passing a filter yields the subcommands the app defines; without one, CLI11 returns those that
  // were parsed.
  const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  for (size_t i = 0; i < subcommands.size(); ++i) {
    // Three names come out as "a, b or c".
    if (i > 0) names += i + 1 == subcommands.size() ? " or " : ", ";
    names += subcommands[i]->get_name();
  }
  return names;
}

// The parser's error in the tool's own words, naming the option and the
// value it was given.
std::string InOwnWords(CLI::App& app, const CLI::ParseError& error) {
  // The cases below cut up the library's message text, so each checks for the expected pattern
  // first. One that does not match falls through, in the end to the message as it came.
  const std::string what = error.what();
  // "Could not convert: --seek = abc"; for a flag, "--quiet=x".
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    const std::string prefix = "Could not convert: ";
    // The first " = " ends the name, so a value that contains the same characters stays whole.
    const size_t equals = what.find(" = ");
    if (what.rfind(prefix, 0) == 0 && equals != std::string::npos) {
      const std::string name = what.substr(prefix.size(), equals - prefix.size());
      const std::string value = what.substr(equals + 3);
      const CLI::Option* option = app.get_option_no_throw(name);
      // An expected maximum of zero values is how the parser describes a flag.
      if (option && option->get_expected_max() == 0)
        return name + "=" + value + ": " + name + " is a flag and takes no value";
      return name + " " + value + ": not " + ExpectedValue(app, name);
    }
  }
  // "--seek: 1 required SECONDS missing", "--seek: At Most 1 required but
  // received 2"
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    const size_t colon = what.find(':');
    if (colon != std::string::npos && what.rfind("-", 0) == 0) {
      const std::string name = what.substr(0, colon);
      // Repeating an option gives the "At Most" wording; other mismatches are reported as a
      // missing value.
      if (what.find(": At Most ", colon) == colon) return name + ": give it once";
      return name + ": needs a value";
    }
  }
  // "--registry excludes --system"
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    const size_t excludes = what.find(" excludes ");
    if (excludes != std::string::npos)
      return what.substr(0, excludes) + " and " + what.substr(excludes + 10) +
             " cannot be given together; give one";
  }
  // A word that is no option or subcommand, or one too many files, after
  // the command or after one of its subcommands.
  std::vector<std::string> extra = app.remaining(true);
  // A RequiredError is checked for stray words too: a mistyped command leaves the required one
  // missing, and the word itself explains more.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) ||
      dynamic_cast<const CLI::RequiredError*>(&error)) {
    // All words are searched for an option before a plain word is blamed, since an unknown option
    // may leave its value behind as well. A lone "-" counts as a plain word.
    for (const std::string& word : extra) {
      if (word.size() > 1 && word[0] == '-') return word + ": no such option";
    }
    // The parameterless get_subcommands returns the commands that were recognised. A stray word is
    // taken for a mistyped command only if the tool has commands and none was recognised.
    if (!extra.empty() && !app.get_subcommands([](const CLI::App*) { return true; }).empty() &&
        app.get_subcommands().empty())
      return "'" + extra.front() + "' is not a command; the commands are " + SubcommandList(app);
    if (!extra.empty()) return "'" + extra.front() + "': one argument too many";
  }
  // Has to come before the "is required" case, which would match this text too and answer "give
  // the A subcommand to work on".
  if (what.find("A subcommand is required") != std::string::npos)
    return "name a command: " + SubcommandList(app);
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    // "FILE is required"
    const size_t is = what.find(" is required");
    if (is != std::string::npos) return "give the " + what.substr(0, is) + " to work on";
  }
  // A validator's own words, which name the option; the parser puts the
  // option's name (empty for some) and a colon before them.
  if (dynamic_cast<const CLI::ValidationError*>(&error)) {
    const size_t colon = what.find(": ");
    // "--seek: --seek abc: not a number" loses its first "--seek: ". Without a second option name
    // the message is kept whole.
    if (colon != std::string::npos && what.compare(colon + 2, 2, "--") == 0)
      return Trim(what.substr(colon + 2));
  }
  return Trim(what);
}

// A typed argument as a message shows it: quoted when it is empty or
// holds a space, so that it can be seen.
std::string Shown(const std::string& text) {
  return text.empty() || text.find_first_of(" \t") != std::string::npos ? "'" + text + "'" : text;
}

}  // namespace

void SetUpFileToolApp(CLI::App& app, const std::string& footer, const std::string& tool) {
  app.footer(footer);
  // The callback's empty text is not what the user sees: ParseCommandLine catches CallForVersion
  // and prints VersionText.
  app.set_version_flag(
      "--version", [] { return std::string(); },
      "print the versions of " + tool + " and the filter module");
  app.get_formatter()->column_width(28);
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  // The help and version exceptions derive from ParseError, so they are caught before it;
  // otherwise asking for help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::fputs(VersionText(app.get_name()).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return UsageError(app.get_name(), InOwnWords(app, e));
  }
  return -1;
}

// The text may quote what the user typed, so it is escaped when stderr is a terminal.
int UsageError(const std::string& tool, const std::string& text) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", tool.c_str(),
               ForTerminal(text, stderr).c_str(), tool.c_str());
  return kExitUsage;
}

// Returns exitCode unchanged, so a caller can print and leave in one statement. An empty `doing`
// drops the middle part of the message.
int Fail(int exitCode, const std::string& subject, const std::string& doing, HRESULT hr) {
  std::string text = subject + ": ";
  if (!doing.empty()) text += doing + ": ";
  text += DescribeHResult(hr);
  std::fprintf(stderr, "%s\n", ForTerminal(text, stderr).c_str());
  return exitCode;
}

// Stricter than strtod, which also takes "inf", "nan", hexadecimal and leading blanks. "5.", ".5"
// and "-1e3" pass; "." and "1e" do not.
bool IsDecimalNumber(const std::string& text) {
  size_t at = 0;
  // Moves `at` past a run of digits and returns how many there were.
  const auto digits = [&] {
    const size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  // Text left over, as in "12.5s", makes the whole argument invalid.
  return at == text.size();
}

CLI::Validator DecimalNumber(const std::string& option, const std::string& what) {
  // The strings are captured by value because the validator outlives this call. An empty result
  // means the text is accepted, any other is the error message.
  return CLI::Validator(
      [option, what](std::string& text) {
        const std::string typed = option + " " + Shown(text) + ": not " + what;
        if (!IsDecimalNumber(text)) return typed;
        // Beyond the range of a double it would be read as infinity.
        if (!std::isfinite(std::strtod(text.c_str(), nullptr))) return typed + " (far too large)";
        return std::string();
      },
      "");
}

CLI::Validator DecimalCount(const std::string& option, const std::string& what, uint64_t least,
                            uint64_t most) {
  return CLI::Validator(
      [=](std::string& text) {
        const std::string refused = option + " " + Shown(text) + ": not " + what;
        // Nineteen digits always fit 64 bits, so stoull cannot throw. Signs and blanks are
        // refused, and leading zeros count towards the length.
        if (text.empty() || text.size() > 19 ||
            text.find_first_not_of("0123456789") != std::string::npos)
          return refused;
        const uint64_t value = std::stoull(text);
        // Both bounds are themselves allowed.
        return value < least || value > most ? refused : std::string();
      },
      "");
}

bool SecondsToReferenceTime(double seconds, REFERENCE_TIME* time) {
  // NaN needs the isfinite test, since both comparisons are false for it. On refusal *time is left
  // alone; 1.5 gives 15000000, rounded to the nearest 100 ns.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLatestPositionSeconds) return false;
  *time = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
  return true;
}
