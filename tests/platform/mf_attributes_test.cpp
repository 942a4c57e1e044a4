// The attribute store every platform object shares (MFAttributesImpl, made
// here through MFCreateAttributes): typed values, lookup errors, buffer
// sizes, object references, comparison, copying and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mfapi.h"

namespace {

// The Win32 code is wrapped as a failure HRESULT, so the short-buffer checks can compare it
// directly with what GetString and GetBlob return.
constexpr HRESULT kTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
// The three keys differ only in Data1, so a lookup that skipped that field would mistake one for
// another. The thread test changes Data2 of kKeyA to get further distinct keys.
constexpr GUID kKeyA = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kKeyB = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kKeyC = {0x33333333, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Lives on a test's stack and exposes its count, so a test can read how many references the store
// holds. The count starts at 1 for the test itself. Release does not delete, so the count must be
// back at 1 before the object leaves scope.
class CountedUnknown final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is the one interface granted, which gives the tests a stored object that must
    // refuse a request for IMFAttributes.
    if (!IsEqualIID(riid, IID_IUnknown)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

// The 4 is an initial size, not a limit: the first test stores six items. The check is an EXPECT
// because a gtest ASSERT cannot be used in a function that returns a value.
ComPtr<IMFAttributes> NewStore() {
  ComPtr<IMFAttributes> store;
  EXPECT_EQ(MFCreateAttributes(store.put(), 4), S_OK);
  return store;
}

TEST(MfAttributes, EachTypeRoundTripsAndReportsItsType) {
  ComPtr<IMFAttributes> store = NewStore();
  const BYTE blob[] = {9, 8, 7};
  ASSERT_EQ(store->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 6), S_OK);
  // Width 1920 (0x780) sits in the high half and height 1080 (0x438) in the low half. Both halves
  // are non-zero, so losing either one on the way through the store would show.
  ASSERT_EQ(store->SetUINT64(MF_MT_FRAME_SIZE, 0x0000078000000438ull), S_OK);
  // 0.25 is exact in binary, so the value read back can be compared with plain equality.
  ASSERT_EQ(store->SetDouble(kKeyA, 0.25), S_OK);
  ASSERT_EQ(store->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), S_OK);
  ASSERT_EQ(store->SetString(kKeyB, u"VideoOut"), S_OK);
  ASSERT_EQ(store->SetBlob(MF_MT_USER_DATA, blob, sizeof(blob)), S_OK);

  UINT32 u32 = 0;
  UINT64 u64 = 0;
  double d = 0;
  GUID g = GUID_NULL;
  EXPECT_EQ(store->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &u32), S_OK);
  EXPECT_EQ(u32, 6u);
  EXPECT_EQ(store->GetUINT64(MF_MT_FRAME_SIZE, &u64), S_OK);
  EXPECT_EQ(u64, 0x0000078000000438ull);
  EXPECT_EQ(store->GetDouble(kKeyA, &d), S_OK);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(store->GetGUID(MF_MT_SUBTYPE, &g), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, MFVideoFormat_H264));

  const struct {
    GUID key;
    MF_ATTRIBUTE_TYPE type;
  } types[] = {{MF_MT_AUDIO_NUM_CHANNELS, MF_ATTRIBUTE_UINT32},
               {MF_MT_FRAME_SIZE, MF_ATTRIBUTE_UINT64},
               {kKeyA, MF_ATTRIBUTE_DOUBLE},
               {MF_MT_SUBTYPE, MF_ATTRIBUTE_GUID},
               {kKeyB, MF_ATTRIBUTE_STRING},
               {MF_MT_USER_DATA, MF_ATTRIBUTE_BLOB}};
  for (const auto& t : types) {
    // 0xFFFF matches no type in the table, so a call that returned S_OK without writing the type
    // would fail the next check.
    MF_ATTRIBUTE_TYPE type = static_cast<MF_ATTRIBUTE_TYPE>(0xFFFF);
    EXPECT_EQ(store->GetItemType(t.key, &type), S_OK);
    EXPECT_EQ(type, t.type);
  }
  UINT32 count = 0;
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 6u);

  // Setting a key again replaces its value, with its type, in place.
  ASSERT_EQ(store->SetUINT64(MF_MT_AUDIO_NUM_CHANNELS, 2), S_OK);
  // The count stays at 6 because the key already existed. Its type has changed from UINT32 to
  // UINT64, so it is now read with the 64-bit getter.
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(store->GetUINT64(MF_MT_AUDIO_NUM_CHANNELS, &u64), S_OK);
  EXPECT_EQ(u64, 2u);
  // Detaching gives up the smart pointer's reference without dropping it, so this Release drops
  // the last one. A result of 0 shows that none of the calls above kept a reference to the store.
  EXPECT_EQ(store.detach()->Release(), 0u);
}

TEST(MfAttributes, MissingKeysAndWrongTypesAreTold) {
  ComPtr<IMFAttributes> store = NewStore();
  ASSERT_EQ(store->SetString(kKeyA, u"text"), S_OK);
  ASSERT_EQ(store->SetUINT32(kKeyB, 1), S_OK);

  // Each getter on a missing key, then on a key of another type; the out
  // value keeps its poison either way.
  for (const GUID& key : {kKeyC, kKeyA}) {
    // At this point kKeyC has never been set, and kKeyA holds a string, a type that none of the
    // getters in this loop accepts. One loop body therefore serves both errors.
    const HRESULT expected = IsEqualGUID(key, kKeyC) ? MF_E_ATTRIBUTENOTFOUND : MF_E_INVALIDTYPE;
    SCOPED_TRACE(IsEqualGUID(key, kKeyC) ? "missing" : "wrong type");
    UINT32 u32 = 0xDEAD;
    EXPECT_EQ(store->GetUINT32(key, &u32), expected);
    EXPECT_EQ(u32, 0xDEADu);
    UINT64 u64 = 0xDEAD;
    EXPECT_EQ(store->GetUINT64(key, &u64), expected);
    EXPECT_EQ(u64, 0xDEADu);
    double d = -1;
    EXPECT_EQ(store->GetDouble(key, &d), expected);
    GUID g = kKeyC;
    EXPECT_EQ(store->GetGUID(key, &g), expected);
    EXPECT_EQ(store->GetBlobSize(key, &u32), expected);
    ComPtr<IUnknown> unk;
    EXPECT_EQ(store->GetUnknown(key, IID_IUnknown, unk.put_void()), expected);
    EXPECT_FALSE(unk);
  }
  // The string getter needs its own wrong-type check against the UINT32 under kKeyB, because the
  // wrong-type key in the loop is itself a string.
  UINT32 length = 0;
  EXPECT_EQ(store->GetStringLength(kKeyB, &length), MF_E_INVALIDTYPE);
  EXPECT_EQ(store->GetItem(kKeyC, nullptr), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(store->GetItem(kKeyA, nullptr), S_OK);  // null value: just "is it there"
  // The key exists and has the right type, so the null out pointer is the one thing left to
  // refuse.
  EXPECT_EQ(store->GetUINT32(kKeyB, nullptr), E_POINTER);

  // Only the seven attribute types are stored.
  PROPVARIANT i4;
  PropVariantInit(&i4);
  // A signed 32-bit variant is a valid PROPVARIANT, but the store's 32-bit integer is the unsigned
  // VT_UI4. The lookup that follows checks that the refused call left no entry behind.
  i4.vt = VT_I4;
  EXPECT_EQ(store->SetItem(kKeyC, i4), MF_E_INVALIDTYPE);
  EXPECT_EQ(store->GetItem(kKeyC, nullptr), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(store->SetString(kKeyC, nullptr), E_POINTER);
  // A null pointer is refused when the length says there are 4 bytes to read, while null with
  // length 0 is accepted on the next line.
  EXPECT_EQ(store->SetBlob(kKeyC, nullptr, 4), E_POINTER);
  EXPECT_EQ(store->SetBlob(kKeyC, nullptr, 0), S_OK);  // an empty blob is a value
  EXPECT_EQ(store->GetBlobSize(kKeyC, &length), S_OK);
  EXPECT_EQ(length, 0u);

  // Deleting what is not there succeeds.
  EXPECT_EQ(store->DeleteItem(MF_MT_SUBTYPE), S_OK);
  EXPECT_EQ(store->DeleteItem(kKeyA), S_OK);
  EXPECT_EQ(store->GetItem(kKeyA, nullptr), MF_E_ATTRIBUTENOTFOUND);
}

TEST(MfAttributes, StringsAndBlobsNeedRoomForAllOfThem) {
  ComPtr<IMFAttributes> store = NewStore();
  const BYTE blob[] = {1, 2, 3, 4};
  ASSERT_EQ(store->SetString(kKeyA, u"abc"), S_OK);
  ASSERT_EQ(store->SetBlob(kKeyB, blob, sizeof(blob)), S_OK);

  // The buffer starts full of x with no terminator, so text[0] shows whether the refused call
  // wrote anything. The later string comparison relies on the fourth unit having become the null.
  WCHAR text[4] = {u'x', u'x', u'x', u'x'};
  // 99 is a wrong length on purpose: even the call that fails for lack of room must report the
  // real one. That length is 3 without the null, so the buffer needs 3 + 1 = 4 units.
  UINT32 length = 99;
  EXPECT_EQ(store->GetString(kKeyA, text, 3, &length), kTooSmall);  // no room for the null
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(text[0], u'x');
  EXPECT_EQ(store->GetString(kKeyA, text, 4, &length), S_OK);
  EXPECT_EQ(std::u16string(text), u"abc");

  BYTE out[4] = {};
  UINT32 size = 0;
  // A blob has no terminator, so its reported size is exactly the room it needs: 3 bytes fail and
  // 4 succeed.
  EXPECT_EQ(store->GetBlob(kKeyB, out, 3, &size), kTooSmall);
  EXPECT_EQ(size, 4u);
  // The size pointer is optional here, and null is passed to show it.
  EXPECT_EQ(store->GetBlob(kKeyB, out, 4, nullptr), S_OK);
  EXPECT_EQ(std::vector<BYTE>(out, out + 4), std::vector<BYTE>(blob, blob + 4));

  // Allocated copies belong to the caller (freed with CoTaskMemFree).
  LPWSTR allocated = nullptr;
  EXPECT_EQ(store->GetAllocatedString(kKeyA, &allocated, &length), S_OK);
  EXPECT_EQ(std::u16string(allocated), u"abc");
  EXPECT_EQ(length, 3u);
  CoTaskMemFree(allocated);
  UINT8* bytes = nullptr;
  EXPECT_EQ(store->GetAllocatedBlob(kKeyB, &bytes, &size), S_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(bytes[3], 4);
  CoTaskMemFree(bytes);

  // Makes the next task-memory allocation fail. The switch is not tied to this store, so it is
  // turned off again with -1 right after the one call under test.
  VxFailCoTaskMemAllocAfter(0);
  // Points at something non-null first, so the null check at the end proves that the failed call
  // cleared the out pointer. Nothing is freed through it afterwards.
  allocated = reinterpret_cast<LPWSTR>(text);
  EXPECT_EQ(store->GetAllocatedString(kKeyA, &allocated, &length), E_OUTOFMEMORY);
  VxFailCoTaskMemAllocAfter(-1);
  EXPECT_EQ(allocated, nullptr);
}

TEST(MfAttributes, StoredObjectsAreHeldUntilReplacedDeletedOrTheStoreGoes) {
  // Both objects are declared outside the inner block so that they outlive the store, whose
  // destruction must still call Release on them.
  CountedUnknown a;
  CountedUnknown b;
  {
    ComPtr<IMFAttributes> store = NewStore();
    ASSERT_EQ(store->SetUnknown(kKeyA, &a), S_OK);
    EXPECT_EQ(a.refs, 2u);
    ComPtr<IUnknown> got;
    EXPECT_EQ(store->GetUnknown(kKeyA, IID_IUnknown, got.put_void()), S_OK);
    EXPECT_EQ(got.get(), &a);
    // The getter handed out a reference of its own. It is dropped here so that the count of 2
    // below stands for the test plus the store, and also shows that the refused interface request
    // leaked nothing.
    got = nullptr;
    ComPtr<IMFAttributes> wrong;
    EXPECT_EQ(store->GetUnknown(kKeyA, IID_IMFAttributes, wrong.put_void()), E_NOINTERFACE);
    EXPECT_EQ(a.refs, 2u);

    ASSERT_EQ(store->SetUnknown(kKeyA, &b), S_OK);  // replaces a
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 2u);
    ASSERT_EQ(store->SetUnknown(kKeyB, &a), S_OK);
    ASSERT_EQ(store->DeleteItem(kKeyB), S_OK);
    EXPECT_EQ(a.refs, 1u);
    // Puts a back so that the store ends its life holding both objects, b under kKeyA and a under
    // kKeyB. The counts after the block then show that destruction releases each of them.
    ASSERT_EQ(store->SetUnknown(kKeyB, &a), S_OK);
    EXPECT_EQ(store->SetUnknown(kKeyC, nullptr), E_POINTER);
  }
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
}

TEST(MfAttributes, CompareFollowsTheMatchType) {
  ComPtr<IMFAttributes> small = NewStore();  // A=1
  ComPtr<IMFAttributes> large = NewStore();  // A=1, B=2
  ComPtr<IMFAttributes> other = NewStore();  // A=1, C=5: shares A only
  ComPtr<IMFAttributes> clash = NewStore();  // A=9
  small->SetUINT32(kKeyA, 1);
  large->SetUINT32(kKeyA, 1);
  large->SetUINT32(kKeyB, 2);
  other->SetUINT32(kKeyA, 1);
  other->SetUINT32(kKeyC, 5);
  clash->SetUINT32(kKeyA, 9);

  // Compare is called on "ours" with "theirs" as the argument, so swapping the two pointers tests
  // the direction of a match. In the last row both stores hold two items: whichever counts as the
  // smaller, its B or C is missing from the other, so the answer is FALSE either way.
  const struct {
    const char* name;
    IMFAttributes* ours;
    IMFAttributes* theirs;
    MF_ATTRIBUTES_MATCH_TYPE match;
    BOOL expected;
  } cases[] = {
      {"ours in theirs", small.get(), large.get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, TRUE},
      {"ours not in theirs", large.get(), small.get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, FALSE},
      {"theirs in ours", large.get(), small.get(), MF_ATTRIBUTES_MATCH_THEIR_ITEMS, TRUE},
      {"all: sizes differ", small.get(), large.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, FALSE},
      {"all: same", large.get(), large.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, TRUE},
      {"intersection agrees", large.get(), other.get(), MF_ATTRIBUTES_MATCH_INTERSECTION, TRUE},
      {"intersection clashes", large.get(), clash.get(), MF_ATTRIBUTES_MATCH_INTERSECTION, FALSE},
      {"smaller of the two", large.get(), small.get(), MF_ATTRIBUTES_MATCH_SMALLER, TRUE},
      {"smaller, unequal", other.get(), large.get(), MF_ATTRIBUTES_MATCH_SMALLER, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 is neither TRUE nor FALSE, so a result that was never written cannot pass for an answer.
    BOOL result = 7;
    EXPECT_EQ(c.ours->Compare(c.theirs, c.match, &result), S_OK);
    EXPECT_EQ(result, c.expected);
  }
  BOOL result = 7;
  EXPECT_EQ(small->Compare(nullptr, MF_ATTRIBUTES_MATCH_OUR_ITEMS, &result), E_POINTER);

  PROPVARIANT one;
  PropVariantInit(&one);
  one.vt = VT_UI4;
  one.ulVal = 1;
  EXPECT_EQ(small->CompareItem(kKeyA, one, &result), S_OK);
  EXPECT_EQ(result, TRUE);
  one.vt = VT_UI8;  // same number, other type
  one.uhVal.QuadPart = 1;
  EXPECT_EQ(small->CompareItem(kKeyA, one, &result), S_OK);
  EXPECT_EQ(result, FALSE);
  // A key the store lacks is an ordinary "not equal" with S_OK, unlike the getters, which report a
  // missing key as an error.
  EXPECT_EQ(small->CompareItem(kKeyC, one, &result), S_OK);
  EXPECT_EQ(result, FALSE);
}

TEST(MfAttributes, CopyAllItemsReplacesTheDestinationAndIndexesInOrder) {
  ComPtr<IMFAttributes> source = NewStore();
  ComPtr<IMFAttributes> dest = NewStore();
  source->SetUINT32(kKeyA, 1);
  source->SetString(kKeyB, u"two");
  // The destination starts with a key the source lacks. A merge would leave three items, while a
  // replacement leaves the source's two.
  dest->SetUINT32(kKeyC, 3);
  ASSERT_EQ(source->CopyAllItems(dest.get()), S_OK);

  UINT32 count = 0;
  dest->GetCount(&count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(dest->GetItem(kKeyC, nullptr), MF_E_ATTRIBUTENOTFOUND);
  BOOL same = FALSE;
  EXPECT_EQ(source->Compare(dest.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
  EXPECT_EQ(same, TRUE);

  GUID key = GUID_NULL;
  PROPVARIANT value;
  PropVariantInit(&value);
  // Indexes start at 0 and follow the order in which the source was filled, so 1 is kKeyB. Index 2
  // equals the count and is already out of range, as checked below.
  EXPECT_EQ(dest->GetItemByIndex(1, &key, &value), S_OK);
  EXPECT_TRUE(IsEqualGUID(key, kKeyB));
  EXPECT_EQ(std::u16string(value.pwszVal), u"two");
  // The variant received its own copy of the string, which has to be freed before the variant is
  // used again.
  PropVariantClear(&value);
  EXPECT_EQ(dest->GetItemByIndex(2, &key, &value), E_INVALIDARG);

  ASSERT_EQ(dest->DeleteAllItems(), S_OK);
  dest->GetCount(&count);
  EXPECT_EQ(count, 0u);
}

TEST(MfAttributes, ManyThreadsWriteAndReadOneStore) {
  ComPtr<IMFAttributes> store = NewStore();
  constexpr int kThreads = 4;
  constexpr UINT32 kRounds = 2000;
  // The workers only count mismatches in this atomic, and the main thread asserts on the total
  // once they have all been joined.
  std::atomic<int> wrongValues{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while threads
    // start. Everything else is captured by reference, which holds only because the threads are
    // joined before those locals go away.
    threads.emplace_back([&, t] {
      GUID key = kKeyA;
      // Gives each thread a key that no other thread writes, so the value it reads back must be
      // the i it has just set, however the threads interleave.
      key.Data2 = static_cast<WORD>(t);
      for (UINT32 i = 0; i < kRounds; ++i) {
        store->SetUINT32(key, i);
        UINT32 got = 0;
        if (store->GetUINT32(key, &got) != S_OK || got != i) ++wrongValues;
        // A consistent walk while the others write.
        store->LockStore();
        // The count and the walk happen under one hold of the lock, so no index below the count
        // can vanish midway. These calls come from the thread that already holds the lock, so they
        // must be able to enter it again.
        UINT32 count = 0;
        store->GetCount(&count);
        for (UINT32 k = 0; k < count; ++k) {
          GUID any;
          if (FAILED(store->GetItemByIndex(k, &any, nullptr))) ++wrongValues;
        }
        store->UnlockStore();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongValues.load(), 0);
  UINT32 count = 0;
  store->GetCount(&count);
  // Each thread rewrote its single key 2000 times, so four items remain rather than one for each
  // write.
  EXPECT_EQ(count, static_cast<UINT32>(kThreads));
  // A thread that does not hold the store cannot unlock it.
  EXPECT_EQ(store->UnlockStore(), E_UNEXPECTED);
}

}  // namespace
