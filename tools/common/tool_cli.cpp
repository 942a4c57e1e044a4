#include "tools/common/tool_cli.h"

#include <cmath>
#include <cstdio>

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
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", app.get_name().c_str(),
                 e.what(), app.get_name().c_str());
    return kExitUsage;
  }
  return -1;
}

bool SecondsToReferenceTime(double seconds, REFERENCE_TIME* time) {
  // 9.2e11 s is where 100 ns counts leave 63 bits; far beyond any media.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.0e11) return false;
  *time = static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
  return true;
}
