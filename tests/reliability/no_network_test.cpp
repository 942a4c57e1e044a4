// No network, ever: every clip and a set of inputs that invite network access
// (a session description on the loopback, playlists naming URLs, a URL as the
// file name) are played by vxplay under strace, which lists every
// network-family system call; there must be none. Skipped where strace is
// missing or tracing is not permitted.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/reliability/reliability_media.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NoNetwork, PlayingFilesMakesNoSocketCall) {
  if (!vx_media_test::Run("command -v strace >/dev/null 2>&1")) GTEST_SKIP() << "no strace";
  if (!vx_media_test::Run("strace -f -o /dev/null true 2>/dev/null"))
    GTEST_SKIP() << "tracing is not permitted here";

  const std::string trace = vx_media_test::FixtureDir() + "/network.trace";
  // The trace does show a socket when one is made (a socket, no traffic).
  ASSERT_TRUE(vx_media_test::Run("strace -f -qq -e trace=network -o '" + trace +
                                 "' python3 -c 'import socket; socket.socket()'"));
  ASSERT_NE(Slurp(trace).find("socket("), std::string::npos);

  std::vector<std::string> inputs;
  for (const vxrel::Clip& clip : vxrel::Clips()) inputs.push_back(clip.Path());
  inputs.push_back(vxrel::WriteFile(
      "net.sdp",
      "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"));
  inputs.push_back(
      vxrel::WriteFile("net.m3u8",
                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhttp://127.0.0.1:9/a.ts\n"
                       "#EXT-X-ENDLIST\n"));
  inputs.push_back(
      vxrel::WriteFile("net.ffconcat", "ffconcat version 1.0\nfile 'http://127.0.0.1:9/a.mp4'\n"));
  inputs.push_back(vxrel::WriteFile("truncated.mp4", vxrel::ReadBytes(inputs[0]).substr(0, 3000)));
  inputs.push_back("http://127.0.0.1:9/clip.mp4");
  inputs.push_back("rtsp://127.0.0.1:9/clip");

  const size_t clips = vxrel::Clips().size();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    SCOPED_TRACE(input);
    // LeakSanitizer cannot run under ptrace; the other sanitizers can.
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq -e trace=network -e "
        "signal=none -o '" +
        trace + "' " + VX_VXPLAY + std::string(" --quiet '") + input + "' >/dev/null 2>&1";
    // The clips must really play (else nothing was tested); for the rest
    // vxplay's verdict is not the point.
    const int status = std::system(command.c_str());
    if (i < clips) {
      EXPECT_EQ(status, 0) << "the clip did not play";
    }
    const std::string calls = Slurp(trace);
    EXPECT_EQ(calls, "") << "network calls:\n" << calls;
  }
}

}  // namespace
