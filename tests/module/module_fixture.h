// The real filter module loaded into the test process, a registry of the
// test's own (for this process and for the programs it starts), and a way to
// run those programs and read what they print.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/interfaces.h"
#include "tests/platform/temp_registry.h"

// {3AA3A577-B842-46DC-A554-EA2D630592FF}
inline constexpr GUID kVXSourceReaderClass = {
    0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};
inline const std::u16string kClassKey = u"CLSID\\{3AA3A577-B842-46DC-A554-EA2D630592FF}";
inline const std::u16string kMapperKey =
    u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{3AA3A577-B842-46DC-A554-"
    u"EA2D630592FF}";
inline constexpr char16_t kFilterName[] = u"Vexamo MFT Wrapper (SourceReader)";

// The module's four exports, looked up once; the module stays loaded for the
// whole test program, as a process that once used a filter keeps it.
struct FilterModule {
  void* handle = nullptr;
  HRESULT (*DllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*DllCanUnloadNow)() = nullptr;
  HRESULT (*DllRegisterServer)() = nullptr;
  HRESULT (*DllUnregisterServer)() = nullptr;

  static const FilterModule& Get() {
    static const FilterModule module = [] {
      FilterModule m;
      m.handle = dlopen(VX_FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
      if (!m.handle) return m;
      m.DllGetClassObject =
          reinterpret_cast<decltype(m.DllGetClassObject)>(dlsym(m.handle, "DllGetClassObject"));
      m.DllCanUnloadNow =
          reinterpret_cast<decltype(m.DllCanUnloadNow)>(dlsym(m.handle, "DllCanUnloadNow"));
      m.DllRegisterServer =
          reinterpret_cast<decltype(m.DllRegisterServer)>(dlsym(m.handle, "DllRegisterServer"));
      m.DllUnregisterServer =
          reinterpret_cast<decltype(m.DllUnregisterServer)>(dlsym(m.handle, "DllUnregisterServer"));
      return m;
    }();
    return module;
  }
};

struct ProgramResult {
  int exitCode = -1;   // -1: did not exit normally
  std::string output;  // stdout and stderr together
};

// Runs a program with the given arguments and waits for it.
inline ProgramResult RunProgram(const std::vector<std::string>& args) {
  ProgramResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  return result;
}

class ModuleTest : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    // The programs the tests start use the same registry.
    setenv("VX_REGISTRY", path().c_str(), 1);
    ASSERT_NE(module().handle, nullptr) << dlerror();
    ASSERT_NE(module().DllGetClassObject, nullptr);
    ASSERT_NE(module().DllCanUnloadNow, nullptr);
    ASSERT_NE(module().DllRegisterServer, nullptr);
    ASSERT_NE(module().DllUnregisterServer, nullptr);
    ASSERT_EQ(module().DllCanUnloadNow(), S_OK)
        << "an earlier test left an object of the module alive";
  }
  void TearDown() override {
    EXPECT_EQ(module().DllCanUnloadNow(), S_OK) << "the test left an object of the module alive";
    unsetenv("VX_REGISTRY");
    TempRegistry::TearDown();
  }

  static const FilterModule& module() { return FilterModule::Get(); }

  // The module's full path as the loader sees it.
  static std::string ModulePath() {
    char* real = realpath(VX_FILTER_MODULE, nullptr);
    std::string path = real ? real : VX_FILTER_MODULE;
    std::free(real);
    return path;
  }

  ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(
        module().DllGetClassObject(kVXSourceReaderClass, IID_IClassFactory, factory.put_void()),
        S_OK);
    return factory;
  }
};
