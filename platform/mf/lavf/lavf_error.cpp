// Translation of libav errors into HRESULTs (see lavf_error.h).
#include "platform/mf/lavf/lavf_error.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace vx_lavf {

HRESULT HResultFromAvError(int err) {
  if (err >= 0) return S_OK;
  switch (err) {
    case AVERROR_EOF:
      return MF_E_END_OF_STREAM;
    case AVERROR_INVALIDDATA:
      return MF_E_INVALID_FILE_FORMAT;
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
      return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    case AVERROR_PROTOCOL_NOT_FOUND:
      return MF_E_UNSUPPORTED_SCHEME;
    case AVERROR_EXIT:
      // Only the reader's own interrupt callback stops libav, and it does so
      // when an open has run past its time limit.
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    default:
      break;
  }
  switch (AVUNERROR(err)) {
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case EISDIR:
      return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EINVAL:
      return E_INVALIDARG;
    case EAGAIN:
      return E_PENDING;
    case EIO:
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    case ETIMEDOUT:
      return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    default:
      return E_FAIL;
  }
}

}  // namespace vx_lavf
