// The largest sample a video type states where no index lists packet sizes:
// for a codec whose frames may be as large as the picture uncompressed
// (intra-only, lossless-only, H.264 in its 4:4:4 profiles) twice the raw
// picture of its pixel format and 64 KiB; for any other codec nothing, so
// the pins keep their default buffers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/mf/mfapi.h"
#include "tests/support/media_fixtures.h"

using namespace vx_media_test;

namespace {

constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr UINT32 kHeaders = 0x10000;

TEST(LavfFrameBound, UnindexedVideoStatesRoomForTheLargestFrameItsCodecMayMake) {
  const struct {
    const char* name;
    const char* args;
    std::optional<UINT32> figure;
  } kRows[] = {
      {"bound_mjpeg_444.mkv",
       "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v mjpeg -pix_fmt yuvj444p",
       2 * 320 * 240 * 3 + kHeaders},
      {"bound_mjpeg_420.nut",
       "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v mjpeg -pix_fmt yuvj420p",
       2 * 320 * 240 * 3 / 2 + kHeaders},
      {"bound_lossless_h264.ts",
       "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v libx264 -qp 0 -pix_fmt yuv420p "
       "-f mpegts",
       2 * 320 * 240 * 3 / 2 + kHeaders},
      {"bound_ffv1.mkv",
       "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v ffv1 -pix_fmt yuv422p",
       2 * 320 * 240 * 2 + kHeaders},
      // Lossy H.264 (High profile) and MPEG-4 part 2: no figure.
      {"bound_lossy_h264.mkv",
       "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv420p",
       std::nullopt},
      {"bound_mpeg4.mkv", "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2 -c:v mpeg4",
       std::nullopt},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(Fixture(row.name, row.args), &reader), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(reader->GetNativeMediaType(kVideo, 0, type.put()), S_OK);
    UINT32 figure = 0;
    const HRESULT hr = type->GetUINT32(VX_MT_LARGEST_SAMPLE_SIZE, &figure);
    if (row.figure) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(figure, *row.figure);
    } else {
      EXPECT_EQ(hr, MF_E_ATTRIBUTENOTFOUND) << "figure " << figure;
    }
  }
}

}  // namespace
