// The filter mapper over the registry. See filter_mapper.h for the layout.
#include "platform/dshow/filter_mapper.h"

#include <atomic>
#include <cstring>
#include <map>
#include <new>

#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/exception_barrier.h"
#include "platform/win32/reg_key.h"
#include "platform/win32/registry.h"
#include "platform/win32/text_conversion.h"

namespace {

// --- small registry helpers ------------------------------------------------------

std::u16string GuidText(REFGUID guid) {
  // The braced text of a GUID is 38 characters, 39 with its terminator, so 40 is enough.
  WCHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

std::string Utf8(const std::u16string& text) {
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
  // Otherwise the first call measures and the second converts; as the length is passed explicitly,
  // no terminator is counted in n.
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The path is relative to HKEY_CLASSES_ROOT. Registration, removal and listing all build on it, so
// a change here moves the whole store.
std::u16string InstanceRoot(REFCLSID category) {
  return u"CLSID\\" + GuidText(category) + u"\\Instance";
}

// ERROR_SUCCESS becomes S_OK; ERROR_FILE_NOT_FOUND (2), for example, becomes 0x80070002.
HRESULT FromWin32(LSTATUS st) { return HRESULT_FROM_WIN32(static_cast<DWORD>(st)); }

// --- FilterData -------------------------------------------------------------------

class BlobWriter {
 public:
  void Dword(DWORD v) {
    const size_t at = m_data.size();
    m_data.resize(at + 4);
    std::memcpy(&m_data[at], &v, 4);
  }
  // Writes four characters without a terminator: the index digit, then the first three of `rest`,
  // which must have that many.
  void Tag(char index, const char* rest) {
    m_data.push_back(static_cast<BYTE>(index));
    for (int i = 0; i < 3; ++i) m_data.push_back(static_cast<BYTE>(rest[i]));
  }
  // A field holding the offset of `bytes` in the pool that follows the
  // records; equal entries are stored once. Offsets are patched in Finish,
  // once the records' size is known.
  void PoolOffset(const void* bytes, size_t size) {
    const auto* b = static_cast<const BYTE*>(bytes);
    std::vector<BYTE> entry(b, b + size);
    size_t slot = 0;
    while (slot < m_pool.size() && m_pool[slot] != entry) ++slot;
    if (slot == m_pool.size()) m_pool.push_back(std::move(entry));
    // The size is taken before the placeholder is appended, so it is the placeholder's own
    // position.
    m_fixups.push_back({m_data.size(), slot});
    Dword(0);
  }
  void GuidOffset(const GUID& guid) { PoolOffset(&guid, sizeof guid); }
  std::vector<BYTE> Finish() {
    std::vector<size_t> starts;
    // The pool begins where the records end. For a version 1 filter with one pin and one media
    // type the records take 16 + 24 + 16 = 56 bytes, so the major type lies at offset 56 and a
    // different minor type at 72, 88 bytes in all. If both GUIDs are equal, both offsets are 56
    // and the blob ends at 72.
    size_t at = m_data.size();
    for (const auto& entry : m_pool) {
      starts.push_back(at);
      at += entry.size();
    }
    for (const Fixup& f : m_fixups) {
      const DWORD offset = static_cast<DWORD>(starts[f.slot]);
      std::memcpy(&m_data[f.at], &offset, 4);
    }
    // The pool is appended in slot order, the order in which `starts` was worked out; any other
    // order would make the patched offsets wrong.
    for (const auto& entry : m_pool) m_data.insert(m_data.end(), entry.begin(), entry.end());
    return std::move(m_data);
  }

 private:
  struct Fixup {
    size_t at;
    size_t slot;
  };
  std::vector<BYTE> m_data;
  std::vector<std::vector<BYTE>> m_pool;
  std::vector<Fixup> m_fixups;
};

// Writes 16 bytes for each type: tag, reserved word and two offsets. A null GUID pointer is stored
// as GUID_NULL, so both offsets point at a real pool entry. The tag's digit is the index modulo
// 10, so it does not tell the eleventh type from the first.
void WriteTypes(BlobWriter* w, UINT count, const REGPINTYPES* types) {
  for (UINT t = 0; t < count; ++t) {
    w->Tag(static_cast<char>('0' + t % 10), "ty3");
    w->Dword(0);
    w->GuidOffset(types[t].clsMajorType ? *types[t].clsMajorType : GUID_NULL);
    w->GuidOffset(types[t].clsMinorType ? *types[t].clsMinorType : GUID_NULL);
  }
}

// --- the mapper object ------------------------------------------------------------------

std::atomic<LONG> g_liveMappers{0};  // atomic: mappers alive in this process

// The object keeps no registration state of its own; the calls work on the registry directly, so
// two mappers see the same store. The two interfaces write to different places: the IFilterMapper2
// overload of RegisterFilter to a category's Instance key, the IFilterMapper one to Filter and the
// class key. Each UnregisterFilter overload undoes its own form alone.
class FilterMapper final : public VxComObject<VxInterfaces<IFilterMapper2, IFilterMapper>,
                                              IFilterMapper2, IFilterMapper> {
 public:
  FilterMapper() { ++g_liveMappers; }
  ~FilterMapper() override { --g_liveMappers; }

  // IFilterMapper2 ------------------------------------------------------------------

  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }

  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                REFCLSID Filter) override {
    return VxNoThrow([&] {
      // The defaults match those of RegisterFilter: the DirectShow filters category, and the
      // filter's class id as instance name. An entry registered with defaults is thus found again
      // with defaults.
      const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
      const std::u16string instance = szInstance ? std::u16string(szInstance) : GuidText(Filter);
      const std::u16string path = InstanceRoot(category) + u"\\" + instance;
      // Absent is reported as ERROR_FILE_NOT_FOUND; callers treat that as done.
      return FromWin32(RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str()));
    });
  }

  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                              const CLSID* pclsidCategory, LPCOLESTR szInstance,
                              const REGFILTER2* prf2) override {
    return VxNoThrow([&] {
      if (!Name || !prf2) return E_POINTER;
      // This mapper hands out no monikers; a caller that wants one must not be
      // told it has one.
      if (ppMoniker) return E_NOTIMPL;
      std::vector<BYTE> data;
      // The blob is built before the registry is touched, so a bad record is refused with any
      // earlier entry still in place.
      RETURN_IF_FAILED(VxBuildFilterData(*prf2, &data));
      const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
      const std::u16string instance =
          szInstance ? std::u16string(szInstance) : GuidText(clsidFilter);
      // The instance must name exactly one key below Instance. A backslash would reach into a
      // deeper key, and an empty name would leave the path at the Instance key itself, whose whole
      // tree WriteInstance would then delete.
      if (instance.empty() || instance.find(u'\\') != std::u16string::npos) return E_INVALIDARG;
      const std::u16string path = InstanceRoot(category) + u"\\" + instance;

      // Replace, never add to, an earlier entry of the same instance. Another
      // process registering the same filter at the same moment may delete the
      // entry between our calls (ERROR_KEY_DELETED); write it again then, so
      // that both registrations succeed and one whole entry is left.
      LSTATUS st = ERROR_KEY_DELETED;
      // The starting value of st is there to enter the loop. Success or any other error ends it at
      // once; if all 16 attempts meet a deleted key, that error is what the caller gets.
      for (int attempt = 0; attempt < 16 && st == ERROR_KEY_DELETED; ++attempt) {
        st = WriteInstance(path, Name, clsidFilter, data);
      }
      return FromWin32(st);
    });
  }

  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD,
                                   const GUID*, const REGPINMEDIUM*, const CLSID*, BOOL, BOOL,
                                   DWORD, const GUID*, const REGPINMEDIUM*, const CLSID*) override {
    return VxNoThrow([&] {
      // The out pointer is cleared even though the call is not implemented, so the caller is not
      // left with a stale pointer to release.
      if (ppEnum) *ppEnum = nullptr;
      return E_NOTIMPL;
    });
  }

  // IFilterMapper -------------------------------------------------------------------

  STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override {
    return VxNoThrow([&] {
      if (!Name) return E_POINTER;
      const std::u16string clsidText = GuidText(clsid);
      RegKey filter;
      // The key under Filter is what makes VxEnumRegisteredFilters list this filter; the merit is
      // read from the class key written below. A filter with the first but not the second is
      // listed with filterDataValid false.
      if (LSTATUS st = filter.Create(HKEY_CLASSES_ROOT, u"Filter\\" + clsidText);
          st != ERROR_SUCCESS)
        return FromWin32(st);
      if (LSTATUS st = filter.SetString(nullptr, Name); st != ERROR_SUCCESS) return FromWin32(st);
      RegKey cls;
      if (LSTATUS st = cls.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + clsidText); st != ERROR_SUCCESS)
        return FromWin32(st);
      if (LSTATUS st = cls.SetString(nullptr, Name); st != ERROR_SUCCESS) return FromWin32(st);
      if (LSTATUS st = cls.SetDword(u"Merit", dwMerit); st != ERROR_SUCCESS) return FromWin32(st);
      return S_OK;
    });
  }

  STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID* MRId) override {
    if (MRId) *MRId = GUID_NULL;
    return E_NOTIMPL;
  }

  STDMETHODIMP RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                           BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override {
    return VxNoThrow([&] {
      if (!Name) return E_POINTER;
      // The name becomes one key below Pins, so it must be neither empty nor hold a path
      // separator.
      if (!*Name || std::u16string(Name).find(u'\\') != std::u16string::npos) return E_INVALIDARG;
      RegKey pin;
      if (LSTATUS st =
              pin.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(Filter) + u"\\Pins\\" + Name);
          st != ERROR_SUCCESS)
        return FromWin32(st);
      // A BOOL may hold any nonzero value for true; the registry gets exactly 1 or 0. Direction is
      // 1 for an output pin, which agrees with PINDIR_OUTPUT.
      const struct {
        const char16_t* name;
        DWORD value;
      } flags[] = {{u"AllowedMany", bMany ? 1u : 0u},
                   {u"AllowedZero", bZero ? 1u : 0u},
                   {u"Direction", bOutput ? 1u : 0u},
                   {u"IsRendered", bRendered ? 1u : 0u}};
      for (const auto& f : flags) {
        if (LSTATUS st = pin.SetDword(f.name, f.value); st != ERROR_SUCCESS) return FromWin32(st);
      }
      if (LSTATUS st = pin.SetString(u"ConnectsToFilter", GuidText(ConnectsToFilter));
          st != ERROR_SUCCESS)
        return FromWin32(st);
      // A missing pin name is stored as empty text, so the value exists either way.
      if (LSTATUS st = pin.SetString(u"ConnectsToPin", ConnectsToPin ? ConnectsToPin : u"");
          st != ERROR_SUCCESS)
        return FromWin32(st);
      return S_OK;
    });
  }

  STDMETHODIMP RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                               CLSID clsSubType) override {
    return VxNoThrow([&] {
      if (!strName) return E_POINTER;
      const std::u16string pinPath = u"CLSID\\" + GuidText(clsFilter) + u"\\Pins\\" + strName;
      RegKey pin;
      // Types belong to a pin that RegisterPin made.
      if (LSTATUS st = pin.Open(HKEY_CLASSES_ROOT, pinPath); st != ERROR_SUCCESS)
        return FromWin32(st);
      RegKey type;
      // The key path itself is the record: the major type's key holds one subkey for each subtype,
      // with no values written. Registering the same pair again adds nothing.
      if (LSTATUS st = type.Create(
              pin.get(), u"Types\\" + GuidText(clsMajorType) + u"\\" + GuidText(clsSubType));
          st != ERROR_SUCCESS)
        return FromWin32(st);
      return S_OK;
    });
  }

  STDMETHODIMP UnregisterFilter(CLSID Filter) override {
    return VxNoThrow([&] {
      const std::u16string clsidText = GuidText(Filter);
      // The Filter key goes first and decides the result: if it is absent, the call returns that
      // error and leaves the class key alone.
      const LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Filter\\" + clsidText).c_str());
      if (st != ERROR_SUCCESS) return FromWin32(st);
      // The class key itself belongs to the module's own registration: only
      // what RegisterFilter and RegisterPin added to it goes.
      RegKey cls;
      if (cls.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + clsidText) == ERROR_SUCCESS) {
        // An absent Merit value or Pins key counts as already removed. Pins is missing whenever
        // RegisterPin was not called for this filter.
        const LSTATUS merit = RegDeleteValueW(cls.get(), u"Merit");
        if (merit != ERROR_SUCCESS && merit != ERROR_FILE_NOT_FOUND) return FromWin32(merit);
        const LSTATUS pins = RegDeleteTreeW(cls.get(), u"Pins");
        if (pins != ERROR_SUCCESS && pins != ERROR_FILE_NOT_FOUND) return FromWin32(pins);
      }
      return S_OK;
    });
  }

  STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }

  STDMETHODIMP UnregisterPin(CLSID Filter, LPCWSTR Name) override {
    return VxNoThrow([&] {
      if (!Name) return E_POINTER;
      // An empty name would make the path stand for the Pins key itself, and the tree delete below
      // would take all the filter's pins.
      if (!*Name || std::u16string(Name).find(u'\\') != std::u16string::npos) return E_INVALIDARG;
      return FromWin32(RegDeleteTreeW(
          HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(Filter) + u"\\Pins\\" + Name).c_str()));
    });
  }

  STDMETHODIMP EnumMatchingFilters(IUnknown** ppEnum, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                   CLSID) override {
    return VxNoThrow([&] {
      if (ppEnum) *ppEnum = nullptr;
      return E_NOTIMPL;
    });
  }

 private:
  // Deletes the old entry and writes a new one, so no value of the old one survives. It returns
  // the plain Win32 code because RegisterFilter compares it with ERROR_KEY_DELETED to decide on
  // another attempt. FilterData is written last; a listing that comes in between sees an entry
  // with filterDataValid false.
  static LSTATUS WriteInstance(const std::u16string& path, LPCWSTR name, REFCLSID clsid,
                               const std::vector<BYTE>& data) {
    LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) return st;
    RegKey key;
    if ((st = key.Create(HKEY_CLASSES_ROOT, path)) != ERROR_SUCCESS) return st;
    if ((st = key.SetString(u"FriendlyName", name)) != ERROR_SUCCESS) return st;
    if ((st = key.SetString(u"CLSID", GuidText(clsid))) != ERROR_SUCCESS) return st;
    return key.SetBinary(u"FilterData", data);
  }
};

// The mapper's class object: a process-wide static that is never deleted,
// so its reference count is only bookkeeping.
class FilterMapperFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
      return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // Fixed nonzero results: callers can balance AddRef and Release as usual, but no count is kept
  // and no Release reaches zero.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    return VxCreateFilterMapper(pUnkOuter, riid, ppv);
  }
  // There is nothing to hold: the factory is a static and lives regardless of locks.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Must stay defined ahead of the registration below, since statics within one source file are
// initialised in the order of their definition.
FilterMapperFactory g_mapperFactory;

// Both mapper classes become known to CoGetClassObject as the platform
// library loads (it is a shared library, so this file is always in it).
[[maybe_unused]] const bool g_mapperClassesRegistered = [] {
  VxRegisterInprocClass(CLSID_FilterMapper2, VxGetFilterMapperClassObject);
  VxRegisterInprocClass(CLSID_FilterMapper, VxGetFilterMapperClassObject);
  return true;
}();

// False both when the value is missing and when its text is not a GUID; the caller then has to
// find the class id elsewhere.
bool ReadGuidValue(const RegKey& key, const char16_t* name, CLSID* clsid) {
  std::u16string text;
  return key.QueryString(name, &text) == ERROR_SUCCESS &&
         SUCCEEDED(CLSIDFromString(text.c_str(), clsid));
}

// The path is the default value of InprocServer32. Any failure gives an empty string, so a filter
// without a registered module is still listed.
std::string ModulePathOf(REFCLSID clsid) {
  RegKey server;
  if (server.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32") !=
      ERROR_SUCCESS)
    return {};
  std::u16string path;
  if (server.QueryString(nullptr, &path) != ERROR_SUCCESS) return {};
  return Utf8(path);
}

}  // namespace

HRESULT VxBuildFilterData(const REGFILTER2& filter, std::vector<BYTE>* data) {
  if (!data) return E_POINTER;
  // The version also selects the union member, so it has to be checked before the pin count or the
  // pin array is read.
  if (filter.dwVersion != 1 && filter.dwVersion != 2) return E_INVALIDARG;
  const ULONG pins = filter.dwVersion == 1 ? filter.cPins : filter.cPins2;
  if (pins > 0 && (filter.dwVersion == 1 ? filter.rgPins == nullptr : filter.rgPins2 == nullptr))
    return E_POINTER;
  // The blob grows in this local writer and reaches *data in one assignment at the end. The early
  // returns in the loop therefore leave the caller's vector as it was.
  BlobWriter w;
  // The stored form is always version 2, whichever record was given.
  w.Dword(2);
  w.Dword(filter.dwMerit);
  w.Dword(pins);
  w.Dword(0);
  for (ULONG p = 0; p < pins; ++p) {
    // One digit is all the tag has room for, so the index wraps: pin 3 is tagged '3', and so is
    // pin 13. Readers have to go by the order of the records.
    const char index = static_cast<char>('0' + p % 10);
    w.Tag(index, "pi3");
    if (filter.dwVersion == 1) {
      const REGFILTERPINS& pin = filter.rgPins[p];
      // Turns the four BOOLs of the older record into flag bits. An output pin that allows many
      // instances, with the other two false, gives 0x4 | 0x8 = 0xC.
      const DWORD flags =
          (pin.bZero ? REG_PINFLAG_B_ZERO : 0) | (pin.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
          (pin.bMany ? REG_PINFLAG_B_MANY : 0) | (pin.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
      if (pin.nMediaTypes > 0 && !pin.lpMediaType) return E_POINTER;
      w.Dword(flags);
      w.Dword(0);  // instances
      w.Dword(pin.nMediaTypes);
      w.Dword(0);  // mediums
      w.Dword(0);  // no category
      WriteTypes(&w, pin.nMediaTypes, pin.lpMediaType);
    } else {
      const REGFILTERPINS2& pin = filter.rgPins2[p];
      // A null array is accepted when its count is zero, as the loops below then do not touch it.
      if ((pin.nMediaTypes > 0 && !pin.lpMediaType) || (pin.nMediums > 0 && !pin.lpMedium))
        return E_POINTER;
      w.Dword(pin.dwFlags);
      w.Dword(pin.cInstances);
      w.Dword(pin.nMediaTypes);
      w.Dword(pin.nMediums);
      // Zero can stand for "no category" because no real offset is zero: the pool lies behind at
      // least the 16-byte header.
      if (pin.clsPinCategory) {
        w.GuidOffset(*pin.clsPinCategory);
      } else {
        w.Dword(0);
      }
      WriteTypes(&w, pin.nMediaTypes, pin.lpMediaType);
      // A medium has no record of its own, just a 4-byte offset here; its 24 bytes (class id and
      // two words) go to the pool, where equal mediums share one entry.
      for (UINT m = 0; m < pin.nMediums; ++m) {
        w.PoolOffset(&pin.lpMedium[m], sizeof(REGPINMEDIUM));
      }
    }
  }
  *data = w.Finish();
  return S_OK;
}

HRESULT VxParseFilterDataHeader(const BYTE* data, size_t size, DWORD* merit, DWORD* pins) {
  if (!data || !merit || !pins) return E_POINTER;
  // The header is four DWORDs, 16 bytes. It is copied out with memcpy, as `data` need not be
  // aligned for a DWORD.
  if (size < 16) return E_INVALIDARG;
  DWORD header[4];
  std::memcpy(header, data, sizeof header);
  // The outputs are written after this check, so on failure the caller's merit and pins keep their
  // values. VxEnumRegisteredFilters relies on it to leave both at 0 for an unreadable blob.
  if (header[0] != 2) return E_INVALIDARG;
  *merit = header[1];
  *pins = header[2];
  return S_OK;
}

HRESULT VxCreateFilterMapper(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  auto* mapper = new (std::nothrow) FilterMapper;
  if (!mapper) return E_OUTOFMEMORY;
  // `held` takes over the mapper's first reference without adding one. If the query succeeds, the
  // caller's reference keeps the object alive; if it fails, letting go of `held` destroys it.
  ComPtr<IFilterMapper2> held;
  held.attach(mapper);
  return held->QueryInterface(riid, ppv);
}

bool VxIsFilterMapperClass(REFCLSID rclsid) {
  return IsEqualCLSID(rclsid, CLSID_FilterMapper2) || IsEqualCLSID(rclsid, CLSID_FilterMapper);
}

HRESULT VxGetFilterMapperClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // One class object serves both class ids, so the id is used for this check and then dropped.
  if (!VxIsFilterMapperClass(rclsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_mapperFactory.QueryInterface(riid, ppv);
}

// Works in two passes: the instances of the DirectShow filters category first, then the older
// Filter key. A filter registered both ways is reported once, from the first pass. Failing to list
// either key ends the call, while a single entry that cannot be opened is passed over.
HRESULT VxEnumRegisteredFilters(std::vector<VxRegisteredFilter>* filters) {
  if (!filters) return E_POINTER;
  filters->clear();
  std::map<std::u16string, bool> seen;  // class ids already listed

  RegKey instances;
  LSTATUS st = instances.Open(HKEY_CLASSES_ROOT, InstanceRoot(CLSID_LegacyAmFilterCategory));
  if (st == ERROR_SUCCESS) {
    std::vector<std::u16string> names;
    if ((st = instances.SubkeyNames(&names)) != ERROR_SUCCESS) return FromWin32(st);
    for (const std::u16string& name : names) {
      RegKey entry;
      if (entry.Open(instances.get(), name) != ERROR_SUCCESS) continue;  // removed meanwhile
      VxRegisteredFilter f;
      f.category = CLSID_LegacyAmFilterCategory;
      std::u16string friendly;
      // The result is not checked: an entry without a friendly name is listed with an empty one.
      entry.QueryString(u"FriendlyName", &friendly);
      f.name = Utf8(friendly);
      // Without a usable CLSID value the key's own name is tried, since RegisterFilter names an
      // instance after the class id by default.
      if (!ReadGuidValue(entry, u"CLSID", &f.clsid)) CLSIDFromString(name.c_str(), &f.clsid);
      DWORD type = 0;
      std::vector<BYTE> data;
      // The value must be present, be REG_BINARY and have a readable version 2 header. Otherwise
      // the entry is still listed, marked as not valid.
      f.filterDataValid =
          entry.QueryBytes(u"FilterData", &type, &data) == ERROR_SUCCESS && type == REG_BINARY &&
          SUCCEEDED(VxParseFilterDataHeader(data.data(), data.size(), &f.merit, &f.pins));
      f.modulePath = ModulePathOf(f.clsid);
      // Keyed by the text GuidText makes, not by the key name, so different letter case in the
      // registry cannot hide a duplicate from the second pass.
      seen[GuidText(f.clsid)] = true;
      filters->push_back(std::move(f));
    }
  } else if (st != ERROR_FILE_NOT_FOUND) {
    return FromWin32(st);
  }

  RegKey legacy;
  st = legacy.Open(HKEY_CLASSES_ROOT, u"Filter");
  // No Filter key means that nothing was registered in the older form; the first pass is then the
  // whole result.
  if (st == ERROR_FILE_NOT_FOUND) return S_OK;
  if (st != ERROR_SUCCESS) return FromWin32(st);
  std::vector<std::u16string> names;
  if ((st = legacy.SubkeyNames(&names)) != ERROR_SUCCESS) return FromWin32(st);
  for (const std::u16string& name : names) {
    VxRegisteredFilter f;
    f.legacyMapper = true;
    f.category = CLSID_LegacyAmFilterCategory;
    if (FAILED(CLSIDFromString(name.c_str(), &f.clsid))) continue;  // not a filter entry
    if (seen.count(GuidText(f.clsid))) continue;
    RegKey entry;
    if (entry.Open(legacy.get(), name) != ERROR_SUCCESS) continue;
    std::u16string friendly;
    entry.QueryString(nullptr, &friendly);
    f.name = Utf8(friendly);
    RegKey cls;
    // This form has no FilterData blob, so the flag tells instead whether the merit could be read
    // from the class key.
    f.filterDataValid = cls.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + name) == ERROR_SUCCESS &&
                        cls.QueryDword(u"Merit", &f.merit) == ERROR_SUCCESS;
    // The handle is null when the class key could not be opened. The pin count is the number of
    // subkeys under Pins, one for each RegisterPin name, and stays 0 when there are none.
    if (cls.get()) {
      RegKey pinsKey;
      std::vector<std::u16string> pins;
      if (pinsKey.Open(cls.get(), u"Pins") == ERROR_SUCCESS &&
          pinsKey.SubkeyNames(&pins) == ERROR_SUCCESS)
        f.pins = static_cast<DWORD>(pins.size());
    }
    f.modulePath = ModulePathOf(f.clsid);
    filters->push_back(std::move(f));
  }
  return S_OK;
}
