// The reader's two pure translations, each on its own: a caller's name to
// the local path it stands for, and a libav error code to the HRESULT the
// reader reports for it in each step.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/mf/lavf/lavf_error.h"
#include "platform/mf/lavf/lavf_local_path.h"
#include "platform/mf/lavf/lavf_log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

using vx_lavf::AvStep;

TEST(LavfLocalPath, FileUrlsAreDecodedToThePathTheyName) {
  struct Row {
    std::u16string name;
    HRESULT expected;
    std::string path;
  } rows[] = {
      {u"/media/clip.mp4", S_OK, "/media/clip.mp4"},
      {u"relative/clip.mp4", S_OK, "relative/clip.mp4"},
      {u"file:///media/a%20b%C3%A9.mp4", S_OK, "/media/a b\xC3\xA9.mp4"},
      {u"File://LOCALHOST/media/clip.mp4", S_OK, "/media/clip.mp4"},
      {u"file:/media/clip.mp4", S_OK, "/media/clip.mp4"},
      {u"/media/\u00e9\U0001F3B5.mp4", S_OK, "/media/\xC3\xA9\xF0\x9F\x8E\xB5.mp4"},
      // A colon without "//" is a file name (C:clip, a:b), never a scheme.
      {u"a:b.mp4", S_OK, "a:b.mp4"},
      {u"http://host/clip.mp4", MF_E_UNSUPPORTED_SCHEME, ""},
      {u"file://host/media/clip.mp4", MF_E_UNSUPPORTED_SCHEME, ""},
      {u"file://localhost", E_INVALIDARG, ""},
      {u"file:///media/%4", E_INVALIDARG, ""},
      {u"file:///media/%00x", E_INVALIDARG, ""},
      {u"file://", E_INVALIDARG, ""},
      {u"", E_INVALIDARG, ""},
      // Lone surrogates, written as \x code units. (Appending them to a short
      // std::u16string made gcc 12 report a false -Warray-bounds inside
      // char_traits::copy once the tests' precompiled header was in use.)
      {u"/a\xD800"
       u"b",
       E_INVALIDARG, ""},
      {u"/a\xDC00", E_INVALIDARG, ""},
      // A byte that is not UTF-8, carried as U+DC00 + byte, is that byte again.
      {u"/caf\xDCE9.mp4", S_OK, "/caf\xE9.mp4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row with expected path \"" << row.path << "\"");
    std::string path = "poison";
    EXPECT_EQ(vx_lavf::LocalPathFromName(row.name.c_str(), &path), row.expected);
    if (SUCCEEDED(row.expected)) {
      EXPECT_EQ(path, row.path);
    }
  }
}

// The same code means different things in different steps: the end of the
// data in a probe is "nothing recognised", in a seek a cut-short file.
TEST(LavfErrorTable, EachStepMapsItsOwnCodesAndFallsBackOnTheCommonRows) {
  struct Row {
    AvStep step;
    int err;
    HRESULT expected;
  } rows[] = {
      {AvStep::kRead, 0, S_OK},
      {AvStep::kRead, AVERROR_EOF, MF_E_END_OF_STREAM},
      {AvStep::kRead, AVERROR_INVALIDDATA, MF_E_INVALID_FILE_FORMAT},
      {AvStep::kRead, AVERROR(ENOENT), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {AvStep::kRead, AVERROR(EACCES), E_ACCESSDENIED},
      {AvStep::kRead, AVERROR(EIO), HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
      {AvStep::kRead, AVERROR_EXIT, HRESULT_FROM_WIN32(vx_lavf::ERROR_TIMEOUT)},
      {AvStep::kRead, AVERROR(EAGAIN), vx_lavf::E_PENDING},
      {AvStep::kRead, AVERROR(ENOSPC), E_FAIL},
      {AvStep::kRead, AVERROR(ELOOP), HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)},
      {AvStep::kRead, AVERROR(ENAMETOOLONG), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
      {AvStep::kProbe, AVERROR_EOF, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
      {AvStep::kProbe, AVERROR_INVALIDDATA, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
      {AvStep::kProbe, AVERROR(EIO), HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
      {AvStep::kOpen, AVERROR_INVALIDDATA, MF_E_INVALID_FILE_FORMAT},
      {AvStep::kOpen, AVERROR_EOF, MF_E_INVALID_FILE_FORMAT},
      {AvStep::kOpen, AVERROR(EIO), MF_E_INVALID_FILE_FORMAT},
      {AvStep::kOpen, AVERROR(ENOMEM), E_OUTOFMEMORY},
      {AvStep::kOpen, AVERROR_EXIT, HRESULT_FROM_WIN32(vx_lavf::ERROR_TIMEOUT)},
      {AvStep::kSeek, AVERROR_EOF, HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
      {AvStep::kSeek, AVERROR(EPERM), E_ACCESSDENIED},
      {AvStep::kSeek, AVERROR(EINVAL), E_INVALIDARG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "step " << static_cast<int>(row.step) << ", error " << row.err);
    EXPECT_EQ(vx_lavf::HResultFromAvError(row.err, row.step), row.expected);
  }
}

TEST(LavfLog, LevelsByName) {
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("quiet"), AV_LOG_QUIET);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("error"), AV_LOG_ERROR);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("warning"), AV_LOG_WARNING);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("info"), AV_LOG_INFO);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("debug"), AV_LOG_DEBUG);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("Error"), std::nullopt);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed(""), std::nullopt);
  EXPECT_EQ(vx_lavf::LavfLogLevelNamed("48"), std::nullopt);
}

}  // namespace
