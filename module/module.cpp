// VXMFSourceReader.ax: the in-process server that publishes the source
// filter. It supplies the class-factory template and the registration record;
// the framework's module support does the work behind each exported entry
// point. Loaded by CoCreateInstance or by a registration tool; the exports
// may be called from any thread.
#include "filter/vx_source_reader.h"
#include "platform/dshow/class_factory.h"

namespace {

// No pins are registered: the filter is created by its class identifier,
// never picked by automatic graph building (merit "do not use").
const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_VXSourceReader, kVXSourceReaderName,
                                         MERIT_DO_NOT_USE, 0, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kVXSourceReaderName, &CLSID_VXSourceReader, VXSourceReader::CreateInstance, nullptr,
     &kSetupFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return VxDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return VxDllCanUnloadNow(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

// The module's entry point: every notification goes to the framework. The
// system's loader calls it (on Linux, the platform's load hooks do).
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, ULONG ulReason, LPVOID pv) {
  return DllEntryPoint(hInstance, ulReason, pv);
}
