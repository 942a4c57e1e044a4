// A client that links only the platform: it creates the filter the way an
// application does, by class identifier through the registry, and reports
// each step's HRESULT on stdout ("create 0x...", "load 0x...", ...) for the
// module tests to read. Usage: vx_activation_client [MEDIA_FILE]
#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

namespace {

// {3AA3A577-B842-46DC-A554-EA2D630592FF}, written out: this program must not
// include anything of the filter.
constexpr GUID kVXSourceReader = {
    0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};

void Report(const char* step, HRESULT hr) {
  std::printf("%s 0x%08X\n", step, static_cast<unsigned>(hr));
}

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  {
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(kVXSourceReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  filter.put_void());
    Report("create", hr);
    if (SUCCEEDED(hr)) {
      ComPtr<IFileSourceFilter> source;
      Report("query", filter.As(&source));
      CLSID clsid = GUID_NULL;
      Report("classid", filter->GetClassID(&clsid));
      std::printf("same-class %d\n", IsEqualCLSID(clsid, kVXSourceReader) ? 1 : 0);
      if (source && argc > 1) {
        const std::string name = argv[1];
        const std::u16string wide(name.begin(), name.end());  // the tests pass ASCII paths
        Report("load", source->Load(wide.c_str(), nullptr));
        LPOLESTR current = nullptr;
        Report("curfile", source->GetCurFile(&current, nullptr));
        std::printf("same-file %d\n", current && wide == current ? 1 : 0);
        CoTaskMemFree(current);
      }
    }
    std::printf("modules-loaded %d\n", VxLoadedModuleCount());
  }
  CoFreeUnusedLibraries();
  std::printf("modules-after-free %d\n", VxLoadedModuleCount());
  CoUninitialize();
  return 0;
}
