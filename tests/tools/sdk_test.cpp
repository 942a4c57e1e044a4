// The SDK as a client meets it: `cmake --install` into a prefix, then the
// example program built from its own folder against nothing but that tree,
// once through find_package(VX) and once through pkg-config, and run on a
// clip through the registered module. What it prints is checked against
// ffprobe's packets.
#include <gtest/gtest.h>

#include <regex>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

struct PinReport {
  int samples = -1;
  std::vector<int64_t> firstSizes;
};

// "VideoOut: start 0 stop 400000 bytes 5423 sync" ... "VideoOut: 50 samples"
std::map<std::string, PinReport> ParseExampleOutput(const std::string& out) {
  std::map<std::string, PinReport> pins;
  const std::regex sample(R"(^(\w+): start -?\d+ stop -?\d+ bytes (\d+)( sync)?$)");
  const std::regex total(R"(^(\w+): (\d+) samples$)");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, sample)) pins[m[1]].firstSizes.push_back(std::stoll(m[2]));
    if (std::regex_match(line, m, total)) pins[m[1]].samples = std::stoi(m[2]);
  }
  return pins;
}

void ExpectMatchesFfprobe(const std::string& out, const std::string& file) {
  const ProbeReference ref = FfprobePackets(file);
  const std::map<std::string, PinReport> pins = ParseExampleOutput(out);
  ASSERT_EQ(pins.size(), 2u) << out;
  for (const auto& [pin, kind] : {std::pair{"VideoOut", "video"}, std::pair{"AudioOut", "audio"}}) {
    SCOPED_TRACE(pin);
    std::vector<int64_t> sizes;
    // Every packet, an encoder's priming (flagged for discard, ending at the
    // start) among them.
    for (const Packet& p : ref.packets)
      if (p.codecType == kind) sizes.push_back(p.size);
    ASSERT_TRUE(pins.count(pin)) << out;
    const PinReport& report = pins.at(pin);
    EXPECT_EQ(report.samples, static_cast<int>(sizes.size())) << out;
    ASSERT_EQ(report.firstSizes.size(), 3u) << out;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(report.firstSizes[i], sizes[i]) << "sample " << i;
  }
}

TEST(Sdk, ExampleBuildsAgainstTheInstalledTreeWithCMakeAndPkgConfig) {
  REQUIRE_MEDIA();
  // The prefix lies in the build tree, so a failed run leaves it to look at.
  const fs::path root = fs::path(VX_BINARY_DIR) / "sdk-test";
  const fs::path prefix = root / "prefix";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  ProcessOptions options;
  options.timeout = std::chrono::seconds(300);
  const ProcessResult install =
      RunProcess({"cmake", "--install", VX_BINARY_DIR, "--prefix", prefix.string()}, root, options);
  ASSERT_EQ(install.exitCode, 0) << Explain(install);
  for (const char* file :
       {"include/vx/vx_source_filter.h", "include/vx/graph/filter_graph.h",
        "include/vx/platform/com/guid_names.h", "include/vx/platform/com/media_subtypes.h",
        "include/vx/platform/mf/mfreadwrite.h", "lib/pkgconfig/vx.pc",
        "lib/cmake/VX/VXConfig.cmake", "lib/vx/VXMFSourceReader.ax"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  // Shared libraries with versioned names: the SONAME link and the file.
  for (const char* lib : {"libvxplatform", "libvxdshow", "libvxgraph"}) {
    EXPECT_TRUE(fs::is_symlink(prefix / "lib" / (std::string(lib) + ".so.1"))) << lib;
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib" / (std::string(lib) + ".so.1.0.0"))) << lib;
    const ProcessResult soname =
        RunProcess({"objdump", "-p", (prefix / "lib" / (std::string(lib) + ".so")).string()}, root);
    EXPECT_NE(soname.out.find(std::string("SONAME               ") + lib + ".so.1\n"),
              std::string::npos)
        << soname.out;
  }

  const std::string registry = (root / "registry.db").string();
  options.env = {"VX_REGISTRY=" + registry};
  const ProcessResult reg = RunProcess({(prefix / "bin" / "vxreg").string(), "register",
                                        (prefix / "lib" / "vx" / "VXMFSourceReader.ax").string()},
                                       root, options);
  ASSERT_EQ(reg.exitCode, 0) << Explain(reg);

  // The example folder is copied out, so nothing of the source tree is near.
  const fs::path source = root / "example";
  fs::create_directories(source);
  for (const char* file : {"CMakeLists.txt", "record_samples.cpp"})
    fs::copy_file(fs::path(VX_SOURCE_DIR) / "examples" / file, source / file);

  // A sanitizer build's libraries need the program linked with the same
  // run time.
  const std::string flags = VX_SDK_CXX_FLAGS;
  const std::string linkFlags = VX_SDK_LINK_FLAGS;
  const ProcessResult configure = RunProcess(
      {"cmake", "-S", source.string(), "-B", (root / "cmake-build").string(), "-G", "Ninja",
       "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_CXX_COMPILER=" VX_SDK_CXX,
       "-DCMAKE_CXX_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + linkFlags},
      root, options);
  ASSERT_EQ(configure.exitCode, 0) << Explain(configure);
  const ProcessResult build =
      RunProcess({"cmake", "--build", (root / "cmake-build").string()}, root, options);
  ASSERT_EQ(build.exitCode, 0) << Explain(build);

  // Nothing but what vx.pc gives: no run path of the test's own and no
  // LD_LIBRARY_PATH, so the program must find the libraries as built.
  const std::string pcPath = "PKG_CONFIG_PATH=" + (prefix / "lib" / "pkgconfig").string();
  const ProcessResult pkg = RunProcess(
      {"/bin/sh", "-c",
       pcPath + " && export PKG_CONFIG_PATH && " VX_SDK_CXX " -std=c++20 -Wall -Wextra -Werror " +
           flags + " " + (source / "record_samples.cpp").string() + " -o " +
           (source / "record_samples_pc").string() + " $(pkg-config --cflags --libs vx) " +
           linkFlags},
      source, options);
  ASSERT_EQ(pkg.exitCode, 0) << Explain(pkg);

  for (const fs::path& program :
       {root / "cmake-build" / "record_samples", source / "record_samples_pc"}) {
    SCOPED_TRACE(program.string());
    const ProcessResult run = RunProcess({program.string(), TestMedia().avMp4}, root, options);
    ASSERT_EQ(run.exitCode, 0) << Explain(run);
    EXPECT_NE(run.out.find("result 0x00000000, event 1\n"), std::string::npos) << run.out;
    // Named by the SDK's installed helper: H.264 in MP4 form, AAC.
    EXPECT_NE(run.out.find("VideoOut: MEDIASUBTYPE_AVC1 {31435641-0000-0010-8000-00AA00389B71}\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("AudioOut: MEDIASUBTYPE_MPEG_HEAAC {00001610-0000-0010-8000-00AA00389B71}\n"),
        std::string::npos)
        << run.out;
    ExpectMatchesFfprobe(run.out, TestMedia().avMp4);
  }
}

}  // namespace
}  // namespace tool_test
