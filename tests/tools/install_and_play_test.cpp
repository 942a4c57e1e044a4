// The ways users meet the tools outside the build tree: scripts/play on its
// generated clip, an installed tree (cmake --install) whose vxplay finds the
// module in lib/vx/ on its own, and the filter created through the registry.
#include <gtest/gtest.h>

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
