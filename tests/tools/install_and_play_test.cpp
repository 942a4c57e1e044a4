// The ways users meet the tools outside the build tree: scripts/play on its
// generated clip, an installed tree (cmake --install) whose vxplay finds the
// module in lib/vx/ on its own, and the filter created through the registry.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

TEST(ScriptsPlay, GeneratesItsClipAndPlaysItToTheEnd) {
  REQUIRE_MEDIA();
  TempDir cache;
  // The build is the test's own tree, already built: skip setup and build.
  ProcessOptions options;
  options.env = {"VX_PLAY_NO_BUILD=1", std::string("VX_BUILD_DIR=") + VX_BINARY_DIR,
                 "XDG_CACHE_HOME=" + cache.Path().string(), "VX_REGISTRY=" + TestMedia().registry};
  options.timeout = std::chrono::seconds(180);
  const std::string script = std::string(VX_SOURCE_DIR) + "/scripts/play";
  const ProcessResult r = RunProcess({script}, TestMedia().dir.Path(), options);
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  EXPECT_NE(r.out.find(": played to the end"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VideoOut"), std::string::npos);
  EXPECT_NE(r.out.find("AudioOut"), std::string::npos);
  // The clip is kept for the next run, complete (no temporary left over).
  size_t clips = 0;
  for (const auto& entry : fs::directory_iterator(cache.Path() / "vx")) {
    EXPECT_EQ(entry.path().filename().string().rfind(".clip-", 0), std::string::npos)
        << entry.path();
    clips += entry.path().extension() == ".mp4";
  }
  EXPECT_EQ(clips, 1u);

  const ProcessResult help = RunProcess({script, "--help"}, TestMedia().dir.Path(), options);
  EXPECT_EQ(help.exitCode, 0) << Explain(help);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
}

// With the tree built, a run of scripts/play that sets up and builds (the
// packages are there, the targets up to date) prints nothing but vxplay's
// own answer.
TEST(ScriptsPlay, ARunWithEverythingBuiltPrintsOnlyTheAnswer) {
  REQUIRE_MEDIA();
  ProcessOptions options;
  options.env = {std::string("VX_BUILD_DIR=") + VX_BINARY_DIR,
                 "VX_REGISTRY=" + TestMedia().registry};
  options.timeout = std::chrono::seconds(300);
  const std::string script = std::string(VX_SOURCE_DIR) + "/scripts/play";
  const ProcessResult r =
      RunProcess({script, TestMedia().avMp4, "--quiet"}, TestMedia().dir.Path(), options);
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(TestMedia().avMp4 + ": played to the end\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("ninja"), std::string::npos) << r.out;
}

// The installed man pages are made from the tools' own --help: each page
// names its tool and carries every long option the tool's --help lists.
TEST(Install, EachToolsManPageIsInstalledAndCarriesEveryOptionOfItsHelp) {
  if (!VX_MAN_PAGES) GTEST_SKIP() << "this tree was configured without man pages (no help2man)";
  TempDir prefix;
  const ProcessResult install = RunProcess(
      {"cmake", "--install", VX_BINARY_DIR, "--prefix", prefix.Path().string()}, prefix.Path());
  ASSERT_EQ(install.exitCode, 0) << Explain(install);
  for (const std::string tool : {"vxplay", "vxprobe", "vxreg"}) {
    SCOPED_TRACE(tool);
    const fs::path page = prefix.Path() / "share" / "man" / "man1" / (tool + ".1");
    ASSERT_TRUE(fs::exists(page));
    std::ifstream in(page);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // roff writes a hyphen as "\-".
    for (size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;) text.erase(at, 1);
    std::string upper = tool;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find(".TH " + upper + " \"1\""), std::string::npos) << text.substr(0, 300);
    const ProcessResult help =
        RunProcess({std::string(VX_BINARY_DIR) + "/bin/" + tool, "--help"}, prefix.Path());
    ASSERT_EQ(help.exitCode, 0) << Explain(help);
    const std::regex option(R"((^|[\s,])(--[a-z][a-z0-9-]*))");
    size_t options = 0;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
      ++options;
      EXPECT_NE(text.find((*it)[2].str()), std::string::npos) << (*it)[2].str();
    }
    EXPECT_GE(options, 3u) << help.out;  // --help, --version and the tool's own
  }
}

TEST(Install, InstalledVxplayFindsTheModuleInLibVx) {
  REQUIRE_MEDIA();
  TempDir prefix;
  const ProcessResult install =
      RunProcess({"cmake", "--install", VX_BINARY_DIR, "--prefix", prefix.Path().string()},
                 TestMedia().dir.Path());
  ASSERT_EQ(install.exitCode, 0) << Explain(install);
  const fs::path vxplay = prefix.Path() / "bin" / "vxplay";
  ASSERT_TRUE(fs::exists(vxplay));
  ASSERT_TRUE(fs::exists(prefix.Path() / "bin" / "vxprobe"));
  bool moduleInLibVx = false;
  for (const auto& entry : fs::recursive_directory_iterator(prefix.Path()))
    moduleInLibVx = moduleInLibVx || (entry.path().filename() == "VXMFSourceReader.ax" &&
                                      entry.path().parent_path().filename() == "vx");
  EXPECT_TRUE(moduleInLibVx);
  EXPECT_FALSE(fs::exists(prefix.Path() / "bin" / "VXMFSourceReader.ax"));

  ProcessOptions options;
  options.env = {"VX_REGISTRY=" + TestMedia().registry};
  const ProcessResult r = RunProcess({vxplay.string(), "--quiet", "--json", TestMedia().avMp4},
                                     TestMedia().dir.Path(), options);
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  EXPECT_EQ(json::parse(r.out).at("result"), "complete");
}

}  // namespace
}  // namespace tool_test

namespace tool_test {
namespace {

TEST(Registered, FilterComesFromTheRegistryOnlyOnceTheModuleIsRegistered) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string registry = dir.File("registry.db");
  const std::string file = TestMedia().avMp4;
  for (const std::string tool : {"vxplay", "vxprobe"}) {
    SCOPED_TRACE(tool);
    const ProcessResult r = RunTool(tool, {"--registered", "--registry", registry, file});
    EXPECT_EQ(r.exitCode, 2) << Explain(r);
    EXPECT_NE(r.err.find("0x80040154 REGDB_E_CLASSNOTREG: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(registry), std::string::npos) << r.err;
  }

  const ProcessResult reg =
      RunTool("vxreg", {"--registry", registry, "register", ToolPath("VXMFSourceReader.ax")});
  ASSERT_EQ(reg.exitCode, 0) << Explain(reg);
  // The registry option may follow the command as well as precede it.
  const ProcessResult list = RunTool("vxreg", {"list", "--json", "--registry", registry});
  ASSERT_EQ(list.exitCode, 0) << Explain(list);
  ASSERT_EQ(json::parse(list.out).size(), 1u) << list.out;
  const ProcessResult play =
      RunTool("vxplay", {"--registered", "--registry", registry, "--quiet", "--json", file});
  ASSERT_EQ(play.exitCode, 0) << Explain(play);
  EXPECT_EQ(json::parse(play.out).at("result"), "complete");
  const ProcessResult probe =
      RunTool("vxprobe", {"--registered", "--registry", registry, "--json", file});
  ASSERT_EQ(probe.exitCode, 0) << Explain(probe);
  EXPECT_EQ(json::parse(probe.out).at("pins").size(), 2u);
}

}  // namespace
}  // namespace tool_test
