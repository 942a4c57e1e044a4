#include "tools/common/tool_cli.h"

#include <cmath>
#include <cstdio>

#include "tools/common/hresult_text.h"
#include "tools/common/safe_output.h"

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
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
    return UsageError(app.get_name(), e.what());
  }
  return -1;
}

int UsageError(const std::string& tool, const std::string& text) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", tool.c_str(),
               ForTerminal(text, stderr).c_str(), tool.c_str());
  return kExitUsage;
}

int Fail(int exitCode, const std::string& subject, const std::string& doing, HRESULT hr) {
  std::string text = subject + ": ";
  if (!doing.empty()) text += doing + ": ";
  text += DescribeHResult(hr);
  std::fprintf(stderr, "%s\n", ForTerminal(text, stderr).c_str());
  return exitCode;
}

bool SecondsToReferenceTime(double seconds, REFERENCE_TIME* time) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLatestPositionSeconds) return false;
  *time = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
  return true;
}
