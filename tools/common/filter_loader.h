// Creating the VX source filter the way a tool user asks for it: from the
// module beside the executable (or the installed one in lib/vx/), from a
// module named on the command line, or through the registry as any COM
// client would. Called from the tools' main thread.
#pragma once

#include <memory>
#include <string>

#include "module/vx_source_filter.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"

inline constexpr const char* kFilterModuleName = kVXSourceReaderModule;

struct FilterSource {
  std::string modulePath;   // empty: look beside the executable, then in ../lib/vx/
  bool registered = false;  // through CoCreateInstance and the registry instead
};

// A module the tool loaded itself. It stays loaded while objects made from
// it may live: the destructor unloads it only when DllCanUnloadNow agrees.
class FilterModule {
 public:
  FilterModule(const FilterModule&) = delete;
  FilterModule& operator=(const FilterModule&) = delete;
  ~FilterModule();

  const std::string& Path() const { return m_path; }

 private:
  friend HRESULT CreateSourceFilter(const FilterSource&, std::unique_ptr<FilterModule>*,
                                    ComPtr<IBaseFilter>*, std::string*);
  FilterModule(std::string path, void* handle) : m_path(std::move(path)), m_handle(handle) {}
  std::string m_path;
  void* m_handle;
};

// The module file the tool would load when no --module is given, or an
// empty string when neither place has one. `searched` lists where it looked.
std::string DefaultModulePath(std::string* searched);

// Creates the filter. On failure `*problem` says, in words, what could not be
// done ("cannot load module /x/VXMFSourceReader.ax: <reason>") and the
// HRESULT says why. `*module` receives the loaded module (null with
// --registered, where the platform keeps it); release the filter first.
HRESULT CreateSourceFilter(const FilterSource& source, std::unique_ptr<FilterModule>* module,
                           ComPtr<IBaseFilter>* filter, std::string* problem);
