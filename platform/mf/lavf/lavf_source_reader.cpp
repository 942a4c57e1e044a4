#include "platform/mf/lavf/lavf_source_reader.h"

// Placeholder until the libavformat reader lands: every open is refused.
HRESULT VxCreateLavfSourceReader(LPCWSTR url, IMFAttributes*, IMFSourceReader** reader) {
  if (!reader) return E_POINTER;
  *reader = nullptr;
  if (!url) return E_POINTER;
  return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}
