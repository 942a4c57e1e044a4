// COM basics: code names, GUID text, task memory and its failure seam,
// per-thread initialisation.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/text_conversion.h"

namespace {

// In the table a null `name` means the code must have no name, and a null `described` skips the
// comparison of the full text. Codes without a name must still yield a message.
TEST(HResultText, NamesAndDescribesKnownCodes) {
  struct Case {
    HRESULT hr;
    const char* name;
    const char* described;
  } cases[] = {
      {S_OK, "S_OK", "0x00000000 S_OK: the operation succeeded"},
      {S_FALSE, "S_FALSE", nullptr},
      {E_INVALIDARG, "E_INVALIDARG", "0x80070057 E_INVALIDARG: an argument is not valid"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND",
       "0x80070002 ERROR_FILE_NOT_FOUND: the file does not exist"},
      {HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT), "ERROR_REGISTRY_CORRUPT", nullptr},
      {E_ACCESSDENIED, "E_ACCESSDENIED", nullptr},  // its COM name wins over ERROR_ACCESS_DENIED
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", nullptr},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", nullptr},
      {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED", nullptr},
      {MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED", nullptr},
      {static_cast<HRESULT>(0x8000ABCD), nullptr,
       "0x8000ABCD (unknown code): an error this system has no description for"},
      {static_cast<HRESULT>(0x8007FFFE), nullptr, nullptr},  // facility 7, but no known Win32 code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hr);
    const char* name = HResultName(c.hr);
    if (c.name) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(name, nullptr);
    }
    ASSERT_NE(HResultMessage(c.hr), nullptr);
    // Rejects an empty or token message; the exact wording is pinned just for the rows that give
    // it.
    EXPECT_GT(std::strlen(HResultMessage(c.hr)), 5u);
    if (c.described) {
      EXPECT_EQ(VxDescribeHResult(c.hr), c.described);
    }
  }
}

// Every code the system can return has a name and a sentence: these were
// printed as unnamed codes (E_PENDING after a source's call-again answers,
// ERROR_TIMEOUT from an open past its limit), or collapsed into E_FAIL (a
// symbolic-link loop, a name too long), or are new.
TEST(HResultText, NamesTheCodesTheSystemReturns) {
  // These rows hold only the start of the text, up to the colon, so the sentences can be reworded
  // freely. A Win32 code appears in its HRESULT form: ERROR_TIMEOUT is 1460, or 0x5B4, and becomes
  // 0x800705B4.
  struct Case {
    HRESULT hr;
    const char* described;
  } cases[] = {
      {E_PENDING, "0x8000000A E_PENDING: "},
      {HRESULT_FROM_WIN32(ERROR_TIMEOUT), "0x800705B4 ERROR_TIMEOUT: "},
      {HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME), "0x80070781 ERROR_CANT_RESOLVE_FILENAME: "},
      {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), "0x800700CE ERROR_FILENAME_EXCED_RANGE: "},
      {HRESULT_FROM_WIN32(ERROR_FILE_INVALID), "0x800703EE ERROR_FILE_INVALID: "},
      {HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW), "0x80070216 ERROR_ARITHMETIC_OVERFLOW: "},
      {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
       "0x80070459 ERROR_NO_UNICODE_TRANSLATION: "},
      {HRESULT_FROM_WIN32(ERROR_BUSY), "0x800700AA ERROR_BUSY: "},
      {DISP_E_BADVARTYPE, "0x80020008 DISP_E_BADVARTYPE: "},
      {VFW_S_DUPLICATE_NAME, "0x0004022D VFW_S_DUPLICATE_NAME: "},
      {VFW_E_BUFFER_OVERFLOW, "0x8004020D VFW_E_BUFFER_OVERFLOW: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described);
    const std::string text = VxDescribeHResult(c.hr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(c.described, 0), 0u) << text;
    // The sentence for unknown codes contains these words, as the 0x8000ABCD row above shows.
    // Their absence proves that the code has a sentence of its own.
    EXPECT_EQ(text.find("no description"), std::string::npos) << text;
  }
}

constexpr GUID kVx = {0x3AA3A577, 0xB842, 0x46DC, {0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92, 0xFF}};

TEST(GuidText, WritesTheBracedUpperCaseFormAndReadsEitherCase) {
  WCHAR text[40];
  // Fills the buffer with non-zero units, so the string comparison below can succeed only if the
  // function wrote the terminator itself.
  std::memset(text, 0x55, sizeof text);
  // The result counts the terminator: 38 characters from brace to brace plus the null make 39. A
  // buffer of 39 is therefore just enough, and one of 38 gives 0.
  ASSERT_EQ(StringFromGUID2(kVx, text, 40), 39);
  EXPECT_EQ(std::u16string(text), u"{3AA3A577-B842-46DC-A554-EA2D630592FF}");
  EXPECT_EQ(StringFromGUID2(kVx, text, 38), 0) << "no room for the null";
  EXPECT_EQ(StringFromGUID2(kVx, text, 39), 39);

  // Starts as a different GUID, so equality afterwards shows that the parse wrote it.
  CLSID parsed = IID_IUnknown;
  EXPECT_EQ(CLSIDFromString(u"{3aa3a577-b842-46dc-a554-ea2d630592ff}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, kVx));
  EXPECT_EQ(CLSIDFromString(u"{083863F1-70DE-11D0-BD40-00A0C911CE86}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, CLSID_LegacyAmFilterCategory));

  const char16_t* bad[] = {
      u"",
      u"3AA3A577-B842-46DC-A554-EA2D630592FF",     // no braces
      u"{3AA3A577-B842-46DC-A554-EA2D630592F}",    // short
      u"{3AA3A577-B842-46DC-A554-EA2D630592FFF}",  // long
      u"{3AA3A577-B842-46DC-A554-EA2D630592FG}",   // not hex
      u"{3AA3A577+B842-46DC-A554-EA2D630592FF}",   // wrong separator
      u"{3AA3A577-B842-46DC-A554-EA2D630592FF}x",  // trailing text
  };
  for (const char16_t* text16 : bad) {
    SCOPED_TRACE(std::string(text16, text16 + std::char_traits<char16_t>::length(text16)));
    // A rejected text must leave the caller's value alone, so this starts as a known GUID and is
    // compared again after the call.
    CLSID untouched = kVx;
    EXPECT_EQ(CLSIDFromString(text16, &untouched), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(untouched, kVx));
  }
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), E_INVALIDARG);
}

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
  // A request for zero bytes still yields a block, which has to be freed like another.
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  // Four bytes take in the terminator, so the string can be checked as a whole after the block has
  // grown and perhaps moved.
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  // The block is gone after this call, so `p` must not be freed again.
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr) << "a zero size frees the block";
  CoTaskMemFree(nullptr);
}

// The argument is the number of allocations that still succeed before the one that fails. With 2,
// blocks 0 and 1 are allocated, block 2 is null, and the seam is then spent, so blocks 3 and 4 are
// allocated again.
TEST(TaskMemory, SeamFailsExactlyTheChosenAllocationOnce) {
  VxFailCoTaskMemAllocAfter(2);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(CoTaskMemAlloc(8));
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  EXPECT_NE(blocks[4], nullptr);
  for (void* b : blocks) CoTaskMemFree(b);

  VxFailCoTaskMemAllocAfter(0);
  // Armed with 0 the next allocation would fail; -1 cancels that before any allocation has used it
  // up.
  VxFailCoTaskMemAllocAfter(-1);
  void* b = CoTaskMemAlloc(8);
  EXPECT_NE(b, nullptr) << "-1 turns the seam off";
  CoTaskMemFree(b);
}

// The countdown is shared by the threads. Together they make 4 x 1000 = 4000 allocations, well
// past the 500 that may succeed first, so the seam must fire, and exactly one thread may see it.
TEST(TaskMemory, SeamFailsOnceAcrossThreads) {
  VxFailCoTaskMemAllocAfter(500);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        void* b = CoTaskMemAlloc(16);
        if (!b) ++failures;
        CoTaskMemFree(b);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 1);
  // Switches the seam off even if it did not fire, so a failed test cannot make a later one run
  // out of memory.
  VxFailCoTaskMemAllocAfter(-1);
}

// An S_FALSE answer counts as a call too and needs its own CoUninitialize. On this thread the
// count goes 1, 2, back to 1, up to 2 again (hence S_FALSE), down to 0, and then a fresh start
// gives S_OK.
TEST(ComInitialisation, IsCountedPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT other = E_FAIL;
  // The join comes before `other` is read, so a plain variable is enough.
  std::thread([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK) << "another thread starts its own count";
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "one call still outstanding";
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK) << "balanced: the next call is the first again";
  CoUninitialize();
}

}  // namespace
