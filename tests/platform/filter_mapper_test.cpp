// The filter mapper: its registry layout for both interfaces, replacement of
// an earlier entry, the absent-filter code, FilterData and the listing.
#include "platform/dshow/filter_mapper.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "tests/platform/temp_registry.h"

namespace {

constexpr GUID kFilter = {
    0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};
// The text form of kFilter, which the registry keys are built from; the two must stay equal.
const std::u16string kFilterText = u"{3AA3A577-B842-46DC-A554-EA2D630592FF}";
// Where IFilterMapper2 stores an entry: the category's class key, then Instance, then the filter's
// own GUID as the instance name.
const std::u16string kInstanceKey =
    u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + kFilterText;
// What the mapper returns for a filter that is not registered: 0x80070002.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

class FilterMapperTest : public TempRegistry {
 protected:
  // The temporary registry has to be in place before the mapper is used. Both members are
  // interfaces of one object, so tests can go through either the newer or the older one.
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_EQ(VxCreateFilterMapper(nullptr, IID_IFilterMapper2, m_mapper.put_void()), S_OK);
    ASSERT_EQ(m_mapper.As(&m_older), S_OK);
  }

  // Gives an empty vector when the key or value is missing or is not REG_BINARY, so a comparison
  // with the expected bytes fails plainly.
  std::vector<BYTE> FilterData() {
    RegKey key;
    std::vector<BYTE> data;
    DWORD type = 0;
    if (key.Open(HKEY_CLASSES_ROOT, kInstanceKey) != ERROR_SUCCESS ||
        key.QueryBytes(u"FilterData", &type, &data) != ERROR_SUCCESS || type != REG_BINARY)
      data.clear();
    return data;
  }

  ComPtr<IFilterMapper2> m_mapper;
  ComPtr<IFilterMapper> m_older;
};

TEST_F(FilterMapperTest, RegistersUnderTheDirectShowFiltersCategory) {
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = MERIT_DO_NOT_USE;
  ASSERT_EQ(m_mapper->RegisterFilter(kFilter, u"Vexamo MFT Wrapper (SourceReader)", nullptr,
                                     nullptr, nullptr, &rf2),
            S_OK);
  std::u16string text;
  ASSERT_EQ(GetStringValue(kInstanceKey, u"FriendlyName", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Vexamo MFT Wrapper (SourceReader)");
  ASSERT_EQ(GetStringValue(kInstanceKey, u"CLSID", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, kFilterText);
  // Four little-endian DWORDs: format 2 (although dwVersion is 1), the merit 0x00200000, no pins,
  // and a zero. With no pins this 16-byte header is the whole value.
  const std::vector<BYTE> expected = {2, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(FilterData(), expected);

  // Again, with another name and merit: one entry, the new one.
  rf2.dwMerit = MERIT_NORMAL;
  ASSERT_EQ(m_mapper->RegisterFilter(kFilter, u"Renamed", nullptr, nullptr, nullptr, &rf2), S_OK);
  std::vector<VxRegisteredFilter> filters;
  ASSERT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Renamed");
  EXPECT_EQ(filters[0].merit, MERIT_NORMAL);
  EXPECT_TRUE(IsEqualGUID(filters[0].clsid, kFilter));

  // Null for category and instance means the defaults, the category and GUID in kInstanceKey, as
  // the next check shows.
  EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);
  EXPECT_FALSE(KeyExists(kInstanceKey));
  EXPECT_EQ(m_mapper->UnregisterFilter(nullptr, nullptr, kFilter), kNotFound);
  // Naming the category explicitly with an instance that was not registered gives the same code as
  // a repeated removal.
  EXPECT_EQ(m_mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, u"never", kFilter),
            kNotFound);
}

// Each call breaks one thing in an otherwise acceptable request, and the last check makes sure
// that none of them left a key behind.
TEST_F(FilterMapperTest, RefusesWhatItCannotStore) {
  REGFILTER2 rf2{};
  rf2.dwVersion = 3;
  EXPECT_EQ(m_mapper->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, &rf2), E_INVALIDARG);
  rf2.dwVersion = 1;
  rf2.cPins = 1;  // pins promised, none given
  EXPECT_EQ(m_mapper->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, &rf2), E_POINTER);
  rf2.cPins = 0;
  EXPECT_EQ(m_mapper->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, nullptr), E_POINTER);
  // Passing the address of a moniker pointer is what is refused, even though the pointer itself is
  // null.
  IMoniker* moniker = nullptr;
  EXPECT_EQ(m_mapper->RegisterFilter(kFilter, u"x", &moniker, nullptr, nullptr, &rf2), E_NOTIMPL);
  // A backslash separates registry keys, so this instance name would be stored as nested keys
  // rather than one entry.
  EXPECT_EQ(m_mapper->RegisterFilter(kFilter, u"x", nullptr, nullptr, u"a\\b", &rf2), E_INVALIDARG);
  EXPECT_FALSE(KeyExists(kInstanceKey));
}

// Checks the binary layout by offset. The header ends at 16, the pin record runs from 16 to 40,
// and the type records start at 40 and 56. The GUIDs follow from 72 to the end at 120.
TEST_F(FilterMapperTest, FilterDataHoldsPinsTypesAndTheirGuids) {
  const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
                               {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
  REGFILTERPINS pins[1] = {};
  pins[0].bOutput = TRUE;
  pins[0].bMany = TRUE;
  pins[0].nMediaTypes = 2;
  pins[0].lpMediaType = types;
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = MERIT_NORMAL;
  rf2.cPins = 1;
  rf2.rgPins = pins;
  std::vector<BYTE> data;
  ASSERT_EQ(VxBuildFilterData(rf2, &data), S_OK);
  // Header 16, pin 24, two types of 16, then three distinct GUIDs.
  ASSERT_EQ(data.size(), 16u + 24u + 32u + 48u);
  // Copies the bytes out instead of casting, so no offset has to be aligned for a DWORD.
  auto dword = [&](size_t at) {
    DWORD v;
    std::memcpy(&v, &data[at], 4);
    return v;
  };
  EXPECT_EQ(dword(0), 2u);
  EXPECT_EQ(dword(4), MERIT_NORMAL);
  EXPECT_EQ(dword(8), 1u);
  EXPECT_EQ(std::memcmp(&data[16], "0pi3", 4), 0);
  // The pin's flags come 4 bytes after its signature, and its number of media types 12 bytes after
  // it, at 28.
  EXPECT_EQ(dword(20), REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY);
  EXPECT_EQ(dword(28), 2u);
  // Each type record begins with a signature whose first character counts up from '0'.
  EXPECT_EQ(std::memcmp(&data[40], "0ty3", 4), 0);
  EXPECT_EQ(std::memcmp(&data[56], "1ty3", 4), 0);
  auto guidAt = [&](DWORD offset) {
    GUID g;
    std::memcpy(&g, &data[offset], sizeof g);
    return g;
  };
  // A type record holds offsets, not GUIDs: the major type's at +8 and the subtype's at +12, so 48
  // and 52 for the first record. Offsets count from the start of the whole value.
  EXPECT_TRUE(IsEqualGUID(guidAt(dword(48)), MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(guidAt(dword(52)), MEDIASUBTYPE_NULL));
  EXPECT_TRUE(IsEqualGUID(guidAt(dword(64)), MEDIATYPE_Audio));
  // Four references share three stored GUIDs, which is why the size above ends in 48 and not 64.
  EXPECT_EQ(dword(68), dword(52)) << "the shared subtype is stored once";

  DWORD merit = 0, count = 0;
  EXPECT_EQ(VxParseFilterDataHeader(data.data(), data.size(), &merit, &count), S_OK);
  EXPECT_EQ(merit, MERIT_NORMAL);
  EXPECT_EQ(count, 1u);
  // One byte short of the 16-byte header must be refused, even though the buffer behind it is
  // larger.
  EXPECT_EQ(VxParseFilterDataHeader(data.data(), 15, &merit, &count), E_INVALIDARG);
}

TEST_F(FilterMapperTest, OlderInterfaceUsesTheFilterKeyAndLeavesTheClassKey) {
  // Stands for a class key that was there before the mapper ran. Unregistering has to remove the
  // mapper's own data and keep this name.
  ASSERT_EQ(SetStringValue(u"CLSID\\" + kFilterText, nullptr, u"Vexamo MFT Wrapper (SourceReader)"),
            ERROR_SUCCESS);
  // The class key alone does not make a registered filter, so there is nothing to remove yet.
  ASSERT_EQ(m_older->UnregisterFilter(kFilter), kNotFound);
  ASSERT_EQ(
      m_older->RegisterFilter(kFilter, u"Vexamo MFT Wrapper (SourceReader)", MERIT_DO_NOT_USE),
      S_OK);
  ASSERT_EQ(m_older->RegisterPin(kFilter, u"Output", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr),
            S_OK);
  // Types are attached to a pin by its name, so the pin has to be registered first; the unknown
  // name below gives the not-found code.
  ASSERT_EQ(m_older->RegisterPinType(kFilter, u"Output", MEDIATYPE_Video, MEDIASUBTYPE_NULL), S_OK);
  EXPECT_EQ(m_older->RegisterPinType(kFilter, u"NoSuchPin", MEDIATYPE_Video, MEDIASUBTYPE_NULL),
            kNotFound);

  std::u16string text;
  ASSERT_EQ(GetStringValue(u"Filter\\" + kFilterText, nullptr, &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Vexamo MFT Wrapper (SourceReader)");
  // Pins and types are kept under the class key, not under Filter. The last part is
  // MEDIATYPE_Video written as text.
  EXPECT_TRUE(KeyExists(u"CLSID\\" + kFilterText +
                        u"\\Pins\\Output\\Types\\{73646976-0000-0010-8000-00AA00389B71}"));
  std::vector<VxRegisteredFilter> filters;
  ASSERT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  ASSERT_EQ(filters.size(), 1u);
  // The listing marks entries that came through the older interface, and still reports their merit
  // and pin count.
  EXPECT_TRUE(filters[0].legacyMapper);
  EXPECT_EQ(filters[0].merit, MERIT_DO_NOT_USE);
  EXPECT_EQ(filters[0].pins, 1u);

  // Removal has to clean two places, the Filter key and the mapper's data inside the class key,
  // without deleting the class key itself.
  ASSERT_EQ(m_older->UnregisterFilter(kFilter), S_OK);
  EXPECT_FALSE(KeyExists(u"Filter\\" + kFilterText));
  EXPECT_FALSE(KeyExists(u"CLSID\\" + kFilterText + u"\\Pins"));
  ASSERT_EQ(GetStringValue(u"CLSID\\" + kFilterText, nullptr, &text), ERROR_SUCCESS)
      << "the class key stays";
  RegKey cls;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + kFilterText).c_str(), 0, KEY_READ, cls.put()),
      ERROR_SUCCESS);
  DWORD size = 0;
  // No data buffer is passed, since the question is just whether the value exists. Merit must not
  // stay behind in the surviving class key.
  EXPECT_EQ(RegQueryValueExW(cls.get(), u"Merit", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(FilterMapperTest, ListingReadsTheServerPathAndSurvivesBadEntries) {
  REGFILTER2 rf2{};
  // Version 2 is accepted as well as version 1; only version 3 is refused above.
  rf2.dwVersion = 2;
  rf2.dwMerit = MERIT_DO_NOT_USE;
  ASSERT_EQ(m_mapper->RegisterFilter(kFilter, u"Vexamo", nullptr, nullptr, nullptr, &rf2), S_OK);
  // The mapper does not write the module path. The listing picks it up from the class's server
  // key, so the test has to add it.
  ASSERT_EQ(SetStringValue(u"CLSID\\" + kFilterText + u"\\InprocServer32", nullptr,
                           u"/opt/vx/VXMFSourceReader.ax"),
            ERROR_SUCCESS);
  // Someone else's broken entry: no FilterData at all.
  ASSERT_EQ(SetStringValue(u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\Broken",
                           u"FriendlyName", u"Broken"),
            ERROR_SUCCESS);
  std::vector<VxRegisteredFilter> filters;
  ASSERT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  ASSERT_EQ(filters.size(), 2u);
  // The order of the listing is not relied on, so the entries are told apart by name. The size
  // check before this makes both indexes valid.
  const VxRegisteredFilter& vx = filters[0].name == "Vexamo" ? filters[0] : filters[1];
  const VxRegisteredFilter& broken = filters[0].name == "Vexamo" ? filters[1] : filters[0];
  EXPECT_EQ(vx.modulePath, "/opt/vx/VXMFSourceReader.ax");
  EXPECT_EQ(vx.merit, MERIT_DO_NOT_USE);
  EXPECT_EQ(vx.pins, 0u);
  EXPECT_TRUE(vx.filterDataValid);
  EXPECT_EQ(broken.name, "Broken");
  // A bad entry is still listed, with its name and this flag cleared, and does not make the call
  // fail or hide the good one.
  EXPECT_FALSE(broken.filterDataValid);
}

TEST_F(FilterMapperTest, EmptyStoreListsNothing) {
  // Starts with three elements, so an empty result proves that the call clears the vector. It also
  // shows that a store without the category key is a success, not an error.
  std::vector<VxRegisteredFilter> filters(3);
  EXPECT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  EXPECT_TRUE(filters.empty());
}

}  // namespace

namespace {

// Two registrations of one filter racing each other (two threads here, two
// processes in the field): each deletes and rewrites the same entry, so one
// may see its fresh key deleted under it. Both must still succeed and leave
// one whole entry.
TEST_F(FilterMapperTest, RacingRegistrationsOfOneFilterBothSucceed) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      // Each thread has a mapper of its own, so what they compete for is the stored entry, not one
      // object.
      ComPtr<IFilterMapper2> mapper;
      if (FAILED(VxCreateFilterMapper(nullptr, IID_IFilterMapper2, mapper.put_void()))) {
        ++failures;
        return;
      }
      REGFILTER2 rf2{};
      rf2.dwVersion = 1;
      rf2.dwMerit = MERIT_DO_NOT_USE;
      // Twelve rounds in each thread, 24 registrations in all, give the delete and rewrite steps
      // many chances to overlap.
      for (int i = 0; i < 12; ++i) {
        if (mapper->RegisterFilter(kFilter, u"Vexamo", nullptr, nullptr, nullptr, &rf2) != S_OK)
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<VxRegisteredFilter> filters;
  ASSERT_EQ(VxEnumRegisteredFilters(&filters), S_OK);
  // However the 24 calls interleaved, they replaced one another, so one complete entry remains.
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_TRUE(filters[0].filterDataValid);
  EXPECT_EQ(filters[0].name, "Vexamo");
}

}  // namespace
