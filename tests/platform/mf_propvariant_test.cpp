// PROPVARIANT helpers: the conversion the filter reads source
// characteristics with, and the copy / clear pair that owns variant memory.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com.h"
#include "platform/mf/propvariant.h"

namespace {

constexpr HRESULT kOverflow = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);

// Initialises the variant before setting the type, so the payload is empty until a test fills it.
// Tests point it at their own stack data, and such a variant must not be passed to
// PropVariantClear, which would free it.
PROPVARIANT Make(VARTYPE vt) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = vt;
  return v;
}

// Counts its references, to show which variant operations take or drop one.
class CountedUnknown final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // A plain integer is enough, since this file uses the object from a single thread. It starts at
  // 1 for the test's own reference.
  ULONG refs = 1;
};

TEST(MfPropVariant, ToUInt32ConvertsWhatFitsAndRefusesTheRest) {
  // The texts are writable arrays because pwszVal is not a pointer to const. The cases keep only
  // the pointers, so these arrays must live until the loop has run.
  char16_t digits[] = u" 42 ";
  char16_t big[] = u"4294967296";
  char16_t word[] = u"seek";
  char16_t negativeZero[] = u"-0";
  GUID guid = MF_PD_DURATION;
  struct Case {
    const char* name;
    PROPVARIANT value;
    HRESULT hr;
    ULONG expected;
  };
  std::vector<Case> cases;
  // Starts from an empty variant of the given type and lets the setter fill the one member that
  // type uses. The variant is stored by plain assignment, so no text or GUID is copied.
  auto add = [&](const char* name, VARTYPE vt, auto set, HRESULT hr, ULONG expected) {
    PROPVARIANT v = Make(vt);
    set(v);
    cases.push_back({name, v, hr, expected});
  };
  add(
      "empty gives 0", VT_EMPTY, [](PROPVARIANT&) {}, S_OK, 0);
  add(
      "ui4", VT_UI4, [](PROPVARIANT& v) { v.ulVal = 0xFFFFFFFF; }, S_OK, 0xFFFFFFFF);
  add(
      "ui1", VT_UI1, [](PROPVARIANT& v) { v.bVal = 200; }, S_OK, 200);
  add(
      "i2 positive", VT_I2, [](PROPVARIANT& v) { v.iVal = 300; }, S_OK, 300);
  add(
      "i4 negative", VT_I4, [](PROPVARIANT& v) { v.lVal = -1; }, kOverflow, 0);
  // 0xFFFFFFFF is the largest value that fits. The next case is one higher, 2^32, and must be
  // refused instead of wrapping round to 0 with S_OK.
  add(
      "ui8 at the limit", VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = 0xFFFFFFFFull; }, S_OK,
      0xFFFFFFFF);
  add(
      "ui8 one past", VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = 0x100000000ull; }, kOverflow,
      0);
  add(
      "i8 small", VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = 6; }, S_OK, 6);
  add(
      "i8 negative", VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = -6; }, kOverflow, 0);
  // A variant's true is stored as -1. It must come out as 1 and not be refused as a negative
  // number.
  add(
      "bool true", VT_BOOL, [](PROPVARIANT& v) { v.boolVal = -1; }, S_OK, 1);
  // 2.5 lies halfway and goes to the even 2, and 3.5 goes to the even 4. Rounding halves up would
  // give 3 here, and cutting the fraction would give 3 for the next case.
  add(
      "r8 ties to even (2.5)", VT_R8, [](PROPVARIANT& v) { v.dblVal = 2.5; }, S_OK, 2);
  add(
      "r8 ties to even (3.5)", VT_R8, [](PROPVARIANT& v) { v.dblVal = 3.5; }, S_OK, 4);
  add(
      "r8 negative", VT_R8, [](PROPVARIANT& v) { v.dblVal = -1.0; }, kOverflow, 0);
  add(
      "text with spaces", VT_LPWSTR, [&](PROPVARIANT& v) { v.pwszVal = digits; }, S_OK, 42);
  // The minus sign alone is no reason to refuse: the value is 0, which fits, unlike the negative
  // numbers above.
  add(
      "text minus zero", VT_LPWSTR, [&](PROPVARIANT& v) { v.pwszVal = negativeZero; }, S_OK, 0);
  add(
      "text too large", VT_LPWSTR, [&](PROPVARIANT& v) { v.pwszVal = big; }, kOverflow, 0);
  add(
      "text not a number", VT_LPWSTR, [&](PROPVARIANT& v) { v.pwszVal = word; },
      TYPE_E_TYPEMISMATCH, 0);
  add(
      "guid", VT_CLSID, [&](PROPVARIANT& v) { v.puuid = &guid; }, TYPE_E_TYPEMISMATCH, 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ULONG out = 0xDEADBEEF;
    EXPECT_EQ(PropVariantToUInt32(c.value, &out), c.hr);
    EXPECT_EQ(out, c.expected);  // 0 after a failure, never the poison
  }
  EXPECT_EQ(PropVariantToUInt32(Make(VT_UI4), nullptr), E_POINTER);
}

TEST(MfPropVariant, CopyIsDeepAndClearFreesAndEmpties) {
  char16_t text[] = u"clip";
  BYTE bytes[] = {1, 2, 3};
  GUID guid = MF_MT_SUBTYPE;
  CountedUnknown unk;

  // One source for each kind of payload that needs ownership: a string, a counted byte array, a
  // GUID behind a pointer and an object reference.
  PROPVARIANT sources[4] = {Make(VT_LPWSTR), Make(VT_VECTOR | VT_UI1), Make(VT_CLSID),
                            Make(VT_UNKNOWN)};
  sources[0].pwszVal = text;
  sources[1].caub = CAUB{3, bytes};
  sources[2].puuid = &guid;
  sources[3].punkVal = &unk;

  PROPVARIANT copies[4];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    PropVariantInit(&copies[i]);
    // This is an ASSERT because the checks below follow the pointers inside the copies.
    ASSERT_EQ(PropVariantCopy(&copies[i], &sources[i]), S_OK);
    EXPECT_EQ(copies[i].vt, sources[i].vt);
  }
  EXPECT_NE(copies[0].pwszVal, text);
  EXPECT_EQ(std::u16string(copies[0].pwszVal), u"clip");
  EXPECT_NE(copies[1].caub.pElems, bytes);
  EXPECT_EQ(std::memcmp(copies[1].caub.pElems, bytes, 3), 0);
  EXPECT_NE(copies[2].puuid, &guid);
  EXPECT_TRUE(IsEqualGUID(*copies[2].puuid, guid));
  // An object is shared and not cloned: the copy holds the same pointer and adds one reference,
  // taking the count from 1 to 2. Clearing the copy gives that reference back.
  EXPECT_EQ(copies[3].punkVal, &unk);
  EXPECT_EQ(unk.refs, 2u);

  // The copies own their memory: clearing frees it (the sanitizer builds
  // see a leak or a double free) and leaves an empty variant.
  for (auto& copy : copies) {
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
  }
  EXPECT_EQ(unk.refs, 1u);
}

TEST(MfPropVariant, UnknownTypesAndFailedCopiesAreReported) {
  PROPVARIANT odd = Make(static_cast<VARTYPE>(0x0FFF));
  odd.ulVal = 7;
  EXPECT_EQ(PropVariantClear(&odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(odd.vt, 0x0FFF);  // left untouched
  EXPECT_EQ(odd.ulVal, 7u);

  PROPVARIANT dest = Make(VT_UI4);
  // The source's type is unknown, so there is no telling what a copy would have to own. The
  // destination started as VT_UI4, so finding it empty shows that the failed call reset it.
  EXPECT_EQ(PropVariantCopy(&dest, &odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(dest.vt, VT_EMPTY);

  char16_t text[] = u"clip";
  PROPVARIANT source = Make(VT_LPWSTR);
  source.pwszVal = text;
  dest = Make(VT_UI4);
  // Set just before the copy, so the string's allocation is the one that fails. It is switched off
  // straight afterwards so that later allocations work again.
  VxFailCoTaskMemAllocAfter(0);
  EXPECT_EQ(PropVariantCopy(&dest, &source), E_OUTOFMEMORY);
  VxFailCoTaskMemAllocAfter(-1);
  EXPECT_EQ(dest.vt, VT_EMPTY);
  EXPECT_EQ(PropVariantCopy(nullptr, &source), E_POINTER);
}

}  // namespace
