// MFCreateSourceReaderFromURL and the installable reader factory behind it.
// The default factory is the libavformat reader; tests install their own.

#include "platform/com/com_ptr.h"
#include "platform/mf/lavf/lavf_source_reader.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/vx_mutex.h"

namespace {

VxMutex g_factoryLock;
VxSourceReaderFactory g_factory GUARDED_BY(g_factoryLock);  // empty: the default

}  // namespace

void VxSetSourceReaderFactory(VxSourceReaderFactory factory) {
  VxMutexLock lock(&g_factoryLock);
  g_factory = std::move(factory);
}

HRESULT MFCreateSourceReaderFromURL(LPCWSTR pwszURL, IMFAttributes* pAttributes,
                                    IMFSourceReader** ppSourceReader) {
  if (!ppSourceReader) return E_POINTER;
  *ppSourceReader = nullptr;
  if (!pwszURL) return E_POINTER;
  // The factory is called on a copy, outside the lock, so that a factory
  // may take its time (open a file) or install another factory.
  VxSourceReaderFactory factory;
  {
    VxMutexLock lock(&g_factoryLock);
    factory = g_factory;
  }
  const HRESULT hr = factory ? factory(pwszURL, pAttributes, ppSourceReader)
                             : VxCreateLavfSourceReader(pwszURL, pAttributes, ppSourceReader);
  // Whatever a factory did, a failure hands back no reader and a success
  // hands back one.
  if (FAILED(hr)) {
    ReleaseAndClear(*ppSourceReader);
    return hr;
  }
  if (!*ppSourceReader) return E_UNEXPECTED;
  return hr;
}
