// The module's entry points on the real VXMFSourceReader.ax: class objects,
// the class factory, unloading, and the registration it writes.
#include <cstring>
#include <fstream>

#include "platform/dshow/filter_mapper.h"
#include "platform/mf/mfapi.h"
#include "tests/module/module_fixture.h"

namespace {

// The tests call the loaded module's entry points directly and check the result codes, the output
// pointers and the registry they leave behind. DllCanUnloadNow serves as the leak check: the
// fixture expects S_OK from it before and after each test, so a test has to drop its objects and
// server locks before it ends. The registration tests write through the module and read back both
// the raw values and the filter enumeration, which have to agree.
constexpr GUID kOtherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// The last row has both arguments wrong and expects E_NOINTERFACE, not CLASS_E_CLASSNOTAVAILABLE;
// it is the one that fixes the order of the two checks.
TEST_F(ModuleTest, DllGetClassObjectAnswersByInterfaceFirstThenClass) {
  struct Case {
    const char* what;
    const GUID* clsid;
    const GUID* iid;
    HRESULT expected;
  } cases[] = {
      {"the filter, IClassFactory", &kVXSourceReaderClass, &IID_IClassFactory, S_OK},
      {"the filter, IUnknown", &kVXSourceReaderClass, &IID_IUnknown, S_OK},
      {"another class", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"another class, IUnknown", &kOtherClass, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
      {"the filter, IBaseFilter", &kVXSourceReaderClass, &IID_IBaseFilter, E_NOINTERFACE},
      {"another class, IBaseFilter", &kOtherClass, &IID_IBaseFilter, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null start value: a callee that fails without touching the pointer leaves 0x1 there,
    // and the nullptr check catches it.
    void* out = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(module().DllGetClassObject(*c.clsid, *c.iid, &out), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    auto* unknown = static_cast<IUnknown*>(out);
    EXPECT_EQ(module().DllCanUnloadNow(), S_FALSE) << "a class factory is a live object";
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, factory.put_void()), S_OK);
    // This reference has to go first. If it stayed, the Release below would return 1, not 0, and
    // the factory would still be alive when the next row runs.
    factory = nullptr;
    EXPECT_EQ(unknown->Release(), 0u);
  }
  EXPECT_EQ(module().DllGetClassObject(kVXSourceReaderClass, IID_IClassFactory, nullptr),
            E_POINTER);
}

TEST_F(ModuleTest, ClassFactoryBuildsTheFilterAndRefusesAggregatedInterfaces) {
  ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  // Compared as a difference, so start-ups made earlier in the process do not matter. Building a
  // filter raises the count.
  const int startups = VxGetMFStartupStats().startupCalls;

  // An outer unknown with an interface other than IUnknown: nothing is built.
  ComPtr<IUnknown> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             outer.put_void()),
            S_OK);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IBaseFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(VxGetMFStartupStats().startupCalls, startups) << "a filter was constructed";
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

  out = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), S_OK);
  ComPtr<IBaseFilter> filter;
  // attach takes over the reference that CreateInstance returned without adding one; an extra one
  // would make the final Release return 1.
  filter.attach(static_cast<IBaseFilter*>(out));
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kVXSourceReaderClass));
  ComPtr<IFileSourceFilter> source;
  EXPECT_EQ(filter.As(&source), S_OK);
  source = nullptr;

  // An interface the filter lacks: the new object is freed, not leaked.
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // A start-up failure comes back from CreateInstance and the object goes.
  const HRESULT kStartupFailure = MF_E_BAD_STARTUP_VERSION;
  // The forced result stays in force until it is set back to S_OK below; left in place, it would
  // break the next test that builds a filter.
  VxSetMFStartupResult(kStartupFailure);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), kStartupFailure);
  EXPECT_EQ(out, nullptr);
  VxSetMFStartupResult(S_OK);

  EXPECT_EQ(filter.detach()->Release(), 0u);
  factory = nullptr;
  EXPECT_EQ(module().DllCanUnloadNow(), S_OK) << "every object the factory built is gone";
}

TEST_F(ModuleTest, CanUnloadOnlyOnceNoFilterPinOrLockRemains) {
  ComPtr<IClassFactory> factory = Factory();
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);

  // A pin needs a loaded file.
  const std::string media = dir() + "/clip.mp4";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
      "-f lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac -shortest '" +
      media + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ComPtr<IFileSourceFilter> source;
  ASSERT_EQ(filter.As(&source), S_OK);
  const std::u16string wide(media.begin(), media.end());
  ASSERT_EQ(source->Load(wide.c_str(), nullptr), S_OK);
  source = nullptr;
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  ASSERT_EQ(pins->Next(1, pin.put(), &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  pins = nullptr;

  // The lock belongs to the module and not to this factory: it outlives the factory's release on
  // the next line and is undone further down through a new one.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory = nullptr;
  EXPECT_EQ(module().DllCanUnloadNow(), S_FALSE) << "filter, pin and lock alive";

  filter = nullptr;
  EXPECT_EQ(module().DllCanUnloadNow(), S_FALSE) << "the pin keeps the filter alive";
  pin = nullptr;
  EXPECT_EQ(module().DllCanUnloadNow(), S_FALSE) << "the server lock is still held";

  factory = Factory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory = nullptr;
  EXPECT_EQ(module().DllCanUnloadNow(), S_OK);
}

// A missing key, a missing value and a value of another type all give an empty vector, so a
// comparison with the expected bytes fails in each case. The clear matters for the wrong type,
// where the bytes may already have been read.
std::vector<BYTE> BinaryValue(const std::u16string& keyPath, const char16_t* name) {
  RegKey key;
  std::vector<BYTE> data;
  DWORD type = 0;
  if (key.Open(HKEY_CLASSES_ROOT, keyPath) != ERROR_SUCCESS ||
      key.QueryBytes(name, &type, &data) != ERROR_SUCCESS || type != REG_BINARY)
    data.clear();
  return data;
}

size_t SubkeyCount(const std::u16string& keyPath) {
  RegKey key;
  std::vector<std::u16string> names;
  if (key.Open(HKEY_CLASSES_ROOT, keyPath) != ERROR_SUCCESS) return 0;
  key.SubkeyNames(&names);
  return names.size();
}

// ASSERT macros return from the function they stand in, so this has to be void, and a failed one
// ends these checks but not the calling test.
void ExpectRegistered(const std::string& modulePath) {
  std::u16string text;
  ASSERT_EQ(GetStringValue(kClassKey, nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, kFilterName);
  ASSERT_EQ(GetStringValue(kClassKey + u"\\InprocServer32", nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, std::u16string(modulePath.begin(), modulePath.end()));
  ASSERT_EQ(GetStringValue(kClassKey + u"\\InprocServer32", u"ThreadingModel", &text),
            ERROR_SUCCESS);
  EXPECT_EQ(text, u"Both");

  ASSERT_EQ(GetStringValue(kMapperKey, u"FriendlyName", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, kFilterName);
  // Version 2 record, merit 0x200000 (do not use), no pins.
  const std::vector<BYTE> filterData = {2, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The numbers are little-endian: bytes 4 to 7 are 00 00 20 00, which read as 0x00200000, and
  // bytes 8 to 11 give 0 pins. The enumeration below has to report the same merit and pin count.
  EXPECT_EQ(BinaryValue(kMapperKey, u"FilterData"), filterData);
  EXPECT_EQ(SubkeyCount(u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance"), 1u)
      << "one mapper entry, never two";

  std::vector<VxRegisteredFilter> filters;
  ASSERT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, kVXSourceReaderClass));
  EXPECT_TRUE(IsEqualCLSID(filters[0].category, CLSID_LegacyAmFilterCategory));
  EXPECT_EQ(filters[0].merit, 0x200000u);
  EXPECT_EQ(filters[0].pins, 0u);
  EXPECT_EQ(filters[0].modulePath, modulePath);
}

TEST_F(ModuleTest, RegistrationWritesTheServerAndMapperEntriesOnceEvenTwice) {
  ASSERT_EQ(module().DllRegisterServer(), S_OK);
  ExpectRegistered(ModulePath());
  // The second call meets its own entries and has to reuse them; an added mapper entry would make
  // the subkey count 2.
  ASSERT_EQ(module().DllRegisterServer(), S_OK);
  ExpectRegistered(ModulePath());
  // CoInitialize returns S_OK just for the first call on a thread and S_FALSE when COM is already
  // initialised there, so S_OK shows that registration balanced its own calls. The CoUninitialize
  // undoes this one.
  EXPECT_EQ(CoInitialize(nullptr), S_OK) << "registration left COM initialised on this thread";
  CoUninitialize();
}

TEST_F(ModuleTest, UnregistrationRemovesEverythingBelowTheClassKeyAndOnlyThat) {
  ASSERT_EQ(module().DllUnregisterServer(), S_OK) << "never registered";
  EXPECT_FALSE(KeyExists(kClassKey));

  ASSERT_EQ(module().DllRegisterServer(), S_OK);
  // Others hang their own keys below the class key; a neighbour stays.
  ASSERT_EQ(SetStringValue(kClassKey + u"\\InprocServer32\\Extra\\Deeper", nullptr, u"x"),
            ERROR_SUCCESS);
  ASSERT_EQ(SetStringValue(kClassKey + u"\\ProgID", nullptr, u"Vexamo.SourceReader"),
            ERROR_SUCCESS);
  ASSERT_EQ(SetStringValue(u"CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr, u"neighbour"),
            ERROR_SUCCESS);

  // The Deeper key lies three levels below the class key, so removal has to walk the whole tree,
  // not just the keys that registration wrote.
  ASSERT_EQ(module().DllUnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists(kMapperKey));
  EXPECT_TRUE(KeyExists(u"CLSID\\{00000000-0000-0000-0000-000000000001}"));

  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(
      CoCreateInstance(kVXSourceReaderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &out),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ModuleTest, RegistryFailuresComeBackAsWin32ErrorsAndWriteNothing) {
  const std::string garbage(4096, 'x');
  { std::ofstream(path(), std::ios::binary) << garbage; }
  // ERROR_REGISTRY_CORRUPT is 1015, or 0x3F7, so the HRESULT is 0x800703F7. 4096 letters are no
  // registry store, and both calls have to say so without replacing the file.
  EXPECT_EQ(module().DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT));
  EXPECT_EQ(module().DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT));
  std::ifstream in(path(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            garbage);
}

}  // namespace
