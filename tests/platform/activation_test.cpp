// Activation: platform classes without a registry entry, classes through
// InprocServer32 and a real module, the failures of each step, and unloading.
#include <sys/stat.h>

#include <fstream>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/filter_mapper.h"
#include "platform/win32/module_path.h"
#include "tests/platform/temp_registry.h"

namespace {

// The class of the test module (tests/com_module).
constexpr GUID kTestClass = {
    0x6F1C2D3E, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
// The registry form of kTestClass. The two must change together, or the tests would register one
// class and ask for another.
const std::u16string kTestClassKey = u"CLSID\\{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}";

// Turns each byte into one UTF-16 unit without decoding, so it fits ASCII paths.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class ActivationTest : public TempRegistry {
 protected:
  // The null value name selects the key's default value, which is where the module path belongs. A
  // failed ASSERT here returns from this helper, not from the test that called it.
  void RegisterServer(const std::string& modulePath) {
    ASSERT_EQ(SetStringValue(kTestClassKey + u"\\InprocServer32", nullptr, Wide(modulePath)),
              ERROR_SUCCESS);
  }
  // The test body's ComPtrs are already destroyed at this point, so one sweep must bring the
  // module count to zero. A leaked object or an unbalanced server lock shows up here, and the base
  // class then cleans up its registry.
  void TearDown() override {
    CoFreeUnusedLibraries();
    EXPECT_EQ(VxLoadedModuleCount(), 0);
    TempRegistry::TearDown();
  }
};

TEST_F(ActivationTest, FilterMapperResolvesInProcessWithoutARegistryEntry) {
  for (const CLSID& clsid : {CLSID_FilterMapper2, CLSID_FilterMapper}) {
    void* out = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, &out),
              S_OK);
    ComPtr<IFilterMapper2> mapper;
    // CoCreateInstance hands over a reference, so it is attached rather than counted a second
    // time.
    mapper.attach(static_cast<IFilterMapper2*>(out));
    ComPtr<IFilterMapper> older;
    EXPECT_EQ(mapper.As(&older), S_OK);
    ComPtr<IClassFactory> unrelated;
    EXPECT_EQ(mapper->QueryInterface(IID_IClassFactory, unrelated.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(unrelated);
  }
  EXPECT_EQ(VxLoadedModuleCount(), 0);
  EXPECT_NE(access(path().c_str(), F_OK), 0) << "the registry was not even opened";

  ComPtr<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             outer.put_void()),
            S_OK);
  // A bogus non-null start value proves that the failing call itself writes null to the output.
  // The same trick is used in the tests below.
  void* out = reinterpret_cast<void*>(0x1);
  // IID_IUnknown is the interface COM demands for aggregation, so the outer object is the one
  // thing left to refuse.
  EXPECT_EQ(
      CoCreateInstance(CLSID_FilterMapper2, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
      CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

// Walks the module through each reason to stay loaded: two live objects, then a server lock alone.
// The count stays at 1 through both and falls to 0 at the sweep after the last reason has gone.
TEST_F(ActivationTest, LoadsTheRegisteredModuleAndUnloadsItOnceUnused) {
  RegisterServer(VX_TEST_COM_MODULE);
  void* out = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), S_OK);
  ComPtr<IUnknown> object;
  object.attach(static_cast<IUnknown*>(out));
  EXPECT_EQ(VxLoadedModuleCount(), 1);

  ComPtr<IUnknown> second;
  ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, second.put_void()),
            S_OK);
  EXPECT_EQ(VxLoadedModuleCount(), 1) << "the module is loaded once";

  CoFreeUnusedLibraries();
  EXPECT_EQ(VxLoadedModuleCount(), 1) << "objects of the module are alive";
  // Both objects go before the lock part starts, so they cannot be what keeps the module there.
  object = nullptr;
  second = nullptr;

  // A held class object with a lock keeps the module too.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // With the factory released, the lock is the sole thing left holding the module when the sweep
  // runs.
  factory = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_EQ(VxLoadedModuleCount(), 1) << "a server lock is held";
  // The unlock goes through a newly fetched class object, which shows that the lock count outlives
  // the factory it was taken on.
  ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory = nullptr;

  CoFreeUnusedLibraries();
  EXPECT_EQ(VxLoadedModuleCount(), 0);
}

TEST_F(ActivationTest, EachFailingStepHasItsOwnCode) {
  const std::string notAModule = dir() + "/not-a-module.ax";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything tries to load it.
  std::ofstream(notAModule) << "MZ this is text, not a shared object\n";
  const std::string fifo = dir() + "/fifo.ax";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Finds the module that contains CoTaskMemAlloc, the platform code itself: a real module that
  // loads but has no DllGetClassObject, as the fourth case needs.
  HMODULE platform = VxModuleFromAddress(reinterpret_cast<const void*>(&CoTaskMemAlloc));
  char platformPath[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(platform, platformPath, MAX_PATH), 0u);

  struct Case {
    const char* what;
    std::string server;  // empty: no InprocServer32 key at all
    HRESULT expected;
  } cases[] = {
      {"unregistered class", "", REGDB_E_CLASSNOTREG},
      {"module path does not exist", dir() + "/missing.ax", CO_E_DLLNOTFOUND},
      {"file is not a module", notAModule, CO_E_DLLNOTFOUND},
      {"module without DllGetClassObject", platformPath, CO_E_ERRORINDLL},
      // dlopen of a FIFO waited for a writer for ever.
      {"module path is a FIFO", fifo, CO_E_DLLNOTFOUND},
      {"module path is a directory", dir(), CO_E_DLLNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case registered, so that an empty `server` really means no key.
    // The result is ignored because the key may not exist yet.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kTestClassKey.c_str());
    if (!c.server.empty()) RegisterServer(c.server);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              c.expected);
    EXPECT_EQ(out, nullptr);
    // Holds for the platform module too: a module that loads but lacks the entry point must not
    // stay counted.
    EXPECT_EQ(VxLoadedModuleCount(), 0);
  }

  // A class key without a server, and a server key without a path.
  ASSERT_EQ(SetStringValue(kTestClassKey, nullptr, u"name only"), ERROR_SUCCESS);
  // The last case left the directory path registered; with that subkey gone the class key holds
  // just its name.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (kTestClassKey + u"\\InprocServer32").c_str());
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  // This creates InprocServer32 with a named value but no default value, which must count as not
  // registered.
  ASSERT_EQ(SetStringValue(kTestClassKey + u"\\InprocServer32", u"ThreadingModel", u"Both"),
            ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);

  // The module answers for its own classes only, and only in-process.
  RegisterServer(VX_TEST_COM_MODULE);
  // The registration is valid now, so the class context alone causes the refusal.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  // Here the module is loaded and the object is asked for an interface it lacks. TearDown checks
  // that this failure leaves no reference behind.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
}

TEST_F(ActivationTest, CorruptRegistryIsAReadFailureNotAMissingClass) {
  // Overwrites the registry's backing file with 4096 bytes that are no registry content. A store
  // that cannot be read must not look like one without the class.
  std::ofstream(path()) << std::string(4096, 'x');
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            REGDB_E_READREGDB);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
