// Translation of libav errors into HRESULTs (see lavf_error.h): one table,
// read top down, the first row that matches the step and the code wins.
#include "platform/mf/lavf/lavf_error.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace vx_lavf {
namespace {

// Matches every code of its step (and, with AvStep::kRead, of every step).
constexpr int kAnyError = 0;

struct ErrorRow {
  AvStep step;  // kRead rows apply to every step
  int err;      // a negative libav code, or kAnyError
  HRESULT hr;
};

constexpr ErrorRow kErrorTable[] = {
    // Probing: nothing recognised the bytes (an empty file ends the probe
    // too); genuine I/O failures keep their own code below.
    {AvStep::kProbe, AVERROR_INVALIDDATA, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {AvStep::kProbe, AVERROR_EOF, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    // Opening a recognised format: only running out of time or memory is not
    // the file's fault.
    {AvStep::kOpen, AVERROR_EXIT, HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {AvStep::kOpen, AVERROR(ENOMEM), E_OUTOFMEMORY},
    {AvStep::kOpen, kAnyError, MF_E_INVALID_FILE_FORMAT},
    // A seek that meets the end of the data: the file is shorter than its
    // index says.
    {AvStep::kSeek, AVERROR_EOF, HRESULT_FROM_WIN32(ERROR_READ_FAULT)},

    {AvStep::kRead, AVERROR_EOF, MF_E_END_OF_STREAM},
    {AvStep::kRead, AVERROR_INVALIDDATA, MF_E_INVALID_FILE_FORMAT},
    {AvStep::kRead, AVERROR_DEMUXER_NOT_FOUND, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {AvStep::kRead, AVERROR_DECODER_NOT_FOUND, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {AvStep::kRead, AVERROR_PATCHWELCOME, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    {AvStep::kRead, AVERROR_PROTOCOL_NOT_FOUND, MF_E_UNSUPPORTED_SCHEME},
    // Only the reader's own interrupt callback stops libav, and it does so
    // when an open has run past its time limit.
    {AvStep::kRead, AVERROR_EXIT, HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {AvStep::kRead, AVERROR(ENOENT), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    {AvStep::kRead, AVERROR(ENOTDIR), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    // A name that cannot be resolved: Windows' own codes for a reparse loop
    // and for a name or path component over its limit.
    {AvStep::kRead, AVERROR(ELOOP), HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME)},
    {AvStep::kRead, AVERROR(ENAMETOOLONG), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
    {AvStep::kRead, AVERROR(EACCES), E_ACCESSDENIED},
    {AvStep::kRead, AVERROR(EPERM), E_ACCESSDENIED},
    {AvStep::kRead, AVERROR(EISDIR), HRESULT_FROM_WIN32(ERROR_DIRECTORY_NOT_SUPPORTED)},
    {AvStep::kRead, AVERROR(ENOMEM), E_OUTOFMEMORY},
    {AvStep::kRead, AVERROR(EINVAL), E_INVALIDARG},
    {AvStep::kRead, AVERROR(EAGAIN), E_PENDING},
    {AvStep::kRead, AVERROR(EIO), HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
    {AvStep::kRead, AVERROR(ETIMEDOUT), HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
    {AvStep::kRead, kAnyError, E_FAIL},
};

}  // namespace

HRESULT HResultFromAvError(int err, AvStep step) {
  if (err >= 0) return S_OK;
  for (const ErrorRow& row : kErrorTable) {
    if (row.step != step && row.step != AvStep::kRead) continue;
    if (row.err == err || row.err == kAnyError) return row.hr;
  }
  return E_FAIL;
}

int ReadFrameResult(int ret, AVIOContext* pb, int64_t lastPacketEnd) {
  if (ret == AVERROR(EIO) && pb && pb->eof_reached && pb->error == 0 && lastPacketEnd > 0 &&
      lastPacketEnd == avio_size(pb))
    return AVERROR_EOF;
  if (ret != -1) return ret;
  return pb && pb->eof_reached ? AVERROR_EOF : AVERROR_INVALIDDATA;
}

}  // namespace vx_lavf
