// Win32 pieces: the OS version seam, module paths, the thread's last error,
// UTF-8 <-> UTF-16 conversion, and the bounded spin threads use before they
// sleep.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/com/com.h"
#include "platform/win32/file_name.h"
#include "platform/win32/module_path.h"
#include "platform/win32/os_version.h"
#include "platform/win32/spin_wait.h"
#include "platform/win32/text_conversion.h"

namespace {

// The 0xAB fill makes any field that the call leaves unwritten show up as garbage instead of a
// plausible zero. The size field has to be set afterwards, since GetVersionExW refuses a record
// whose size is wrong.
OSVERSIONINFOW FreshInfo() {
  OSVERSIONINFOW info;
  std::memset(&info, 0xAB, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  return info;
}

TEST(OsVersion, ReportsTenByDefaultAndWhatTheSeamSets) {
  VxResetOsVersion();
  OSVERSIONINFOW info = FreshInfo();
  ASSERT_EQ(GetVersionExW(&info), TRUE);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.szCSDVersion[0], 0) << "the record is cleared";

  // The record is filled with garbage again before the next call, so the 6 and 1 below must come
  // from that call and not from the earlier one.
  VxSetReportedOsVersion(6, 1);
  info = FreshInfo();
  ASSERT_EQ(GetVersionExW(&info), TRUE);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);

  // The forced failure lasts until VxResetOsVersion. The reset also keeps the reported 6.1 from
  // reaching later tests in the same process.
  VxFailGetVersionEx(true);
  info = FreshInfo();
  EXPECT_EQ(GetVersionExW(&info), FALSE);
  VxResetOsVersion();
  info = FreshInfo();
  EXPECT_EQ(GetVersionExW(&info), TRUE);

  // The seam has just been reset and a call has succeeded, so these two failures come from the
  // arguments alone: a wrong size, then a null record.
  info.dwOSVersionInfoSize = 275;
  EXPECT_EQ(GetVersionExW(&info), FALSE);
  EXPECT_EQ(GetVersionExW(nullptr), FALSE);
}

// The path of the running program, or an empty string on failure. readlink writes no terminating
// null, so the string is built from the returned length.
std::string Executable() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(ModulePath, NamesTheSharedObjectItselfNotTheExecutable) {
  // The function's address serves only as a location inside the library; it is never called here.
  HMODULE platform = VxModuleFromAddress(reinterpret_cast<const void*>(&CoTaskMemAlloc));
  ASSERT_NE(platform, nullptr);
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(platform, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The text is built from the returned count, so a count that included the null would leave it
  // inside the string. access() below instead relies on the buffer being terminated.
  const std::string text(path, n);
  EXPECT_EQ(text[0], '/');
  EXPECT_NE(text.find("libvxplatform.so"), std::string::npos) << text;
  EXPECT_EQ(access(path, R_OK), 0);

  // Any address inside the module gives the same handle.
  EXPECT_EQ(VxModuleFromAddress(reinterpret_cast<const void*>(&CoInitialize)), platform);

  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
  EXPECT_EQ(std::string(exe), Executable());
  // A static variable lives in the data of the module that defines it, here the test program, so
  // its address must lead to the same path as the null handle.
  static int local;
  ASSERT_GT(GetModuleFileNameA(VxModuleFromAddress(&local), exe, MAX_PATH), 0u);
  EXPECT_EQ(std::string(exe), Executable());
}

TEST(ModulePath, TruncatesToTheBufferAndFailsForUnknownHandles) {
  HMODULE platform = VxModuleFromAddress(reinterpret_cast<const void*>(&CoTaskMemAlloc));
  char full[MAX_PATH];
  const DWORD n = GetModuleFileNameA(platform, full, MAX_PATH);
  ASSERT_GT(n, 5u);
  // Six bytes hold five characters and the null. Because n is above 5, the whole path cannot fit.
  // The 'x' fill would expose a missing null, as the string built from the buffer would then run
  // past the fifth character.
  char small[6];
  std::memset(small, 'x', sizeof small);
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(platform, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(full, 5));

  // The stack belongs to no loaded module, so its address is no valid handle and has no module to
  // be found.
  int onStack = 0;
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&onStack), full, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(VxModuleFromAddress(&onStack), nullptr);
}

// The wide path is the same path, in UTF-16: a folder name outside ASCII
// (as ANSI code pages cannot spell it on Windows) comes through whole.
TEST(ModulePath, WidePathIsTheSamePathInUtf16) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    "\xE3\x83\x93\xE3\x83\x87\xE3\x82\xAA";  // ビデオ
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "vx_test_com_module.so";
  std::filesystem::copy_file(VX_TEST_COM_MODULE, copy,
                             std::filesystem::copy_options::overwrite_existing);
  void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  HMODULE module = VxModuleFromAddress(dlsym(library, "DllGetClassObject"));
  ASSERT_NE(module, nullptr);

  char narrow[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, narrow, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(narrow, n), copy.string());
  WCHAR wide[MAX_PATH];
  std::memset(wide, 0xFF, sizeof wide);
  const DWORD w = GetModuleFileNameW(module, wide, MAX_PATH);
  const std::u16string want = copy.u16string();
  EXPECT_EQ(w, want.size());
  EXPECT_EQ(std::u16string(wide), want);
  EXPECT_NE(want.find(u"\u30D3\u30C7\u30AA"), std::u16string::npos);

  // Cut to the buffer in WCHARs, as the narrow form is in bytes.
  WCHAR small[4];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(module, small, 4), 3u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), want.substr(0, 3));
  int onStack = 0;
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&onStack), wide, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  dlclose(library);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // The odd starting value proves that the thread really stored its own code, which for a new
  // thread is ERROR_SUCCESS. The join comes before the read of seen.
  DWORD seen = 0xDEAD;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The budgets here are far longer than any test runs, so a spin that ends
// early or never sees the condition fails, and one that never ends hangs;
// no time is measured.
constexpr std::chrono::seconds kLongBudget{30};

// A thread confined to one processor must count one, however many the
// machine has online: spinning there only keeps the awaited thread off it.
TEST(UsableProcessors, CountsTheThreadsAffinityNotTheProcessorsOnline) {
  // A pid of 0 means the calling thread, both here and in sched_setaffinity below.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(UsableProcessors(), CPU_COUNT(&all));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "only one processor to confine to";
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int confined = 0;
  // The confinement happens in a thread of its own, so it ends with that thread and later tests
  // keep all their processors. UsableProcessors must look at the caller's mask at each call: a
  // value remembered from the check above would be at least 2. If the mask cannot be set, confined
  // stays 0 and the test fails.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) confined = UsableProcessors();
  }).join();
  EXPECT_EQ(confined, 1);
}

TEST(SpinUntil, StopsLookingAsSoonAsTheConditionHolds) {
  int looks = 0;
  // Even a budget of zero allows one look, and a condition that already holds then counts as
  // success.
  EXPECT_TRUE(SpinUntil([&] { return ++looks == 1; }, std::chrono::nanoseconds(0)));
  EXPECT_EQ(looks, 1);
  if (!SpinningPays()) GTEST_SKIP() << "one processor: SpinUntil looks only once";
  looks = 0;
  // The condition is true on the 1000th look only, so a further look after success would leave the
  // count at 1001.
  EXPECT_TRUE(SpinUntil([&] { return ++looks == 1000; }, kLongBudget));
  EXPECT_EQ(looks, 1000);
}

TEST(SpinUntil, GivesUpOnceTheBudgetIsSpent) {
  int looks = 0;
  // The count only grows from zero, so this condition never holds. How many looks fit is left
  // open; at least one must happen.
  EXPECT_FALSE(SpinUntil([&] { return ++looks < 0; }, std::chrono::nanoseconds(0)));
  EXPECT_GE(looks, 1);
}

TEST(SpinUntil, SeesAFlagSetByAnotherThread) {
  if (!SpinningPays()) GTEST_SKIP() << "one processor: SpinUntil looks only once";
  std::atomic<bool> flag{false};
  std::atomic<bool> spinning{false};
  // The setter waits until the condition has been evaluated once, so the flag cannot be raised
  // before the spin has begun. That first look also guarantees that the setter finishes and can be
  // joined.
  std::thread setter([&] {
    while (!spinning.load()) std::this_thread::yield();
    flag.store(true);
  });
  EXPECT_TRUE(SpinUntil(
      [&] {
        spinning.store(true);
        return flag.load();
      },
      kLongBudget));
  setter.join();
}

TEST(TextConversion, ConvertsUtf8ToUtf16AndBack) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"C:/media/clip.avi", u"C:/media/clip.avi"},
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},  // the last code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // -1: null-terminated, the null converted and counted.
    const int needed = MultiByteToWideChar(CP_ACP, 0, c.utf8, -1, nullptr, 0);
    // Both sides count the null. For "caf\xC3\xA9", five bytes become four UTF-16 units, so 5 is
    // needed here and 6 bytes on the way back.
    ASSERT_EQ(needed, static_cast<int>(c.utf16.size()) + 1);
    WCHAR wide[32];
    // The fill is not zero, so a conversion that forgot the null would give a longer string below.
    std::memset(wide, 0x55, sizeof wide);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.utf8, -1, wide, 32), needed);
    EXPECT_EQ(std::u16string(wide), c.utf16);

    char back[32];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, sizeof back, nullptr, nullptr);
    ASSERT_EQ(bytes, static_cast<int>(std::strlen(c.utf8)) + 1);
    EXPECT_STREQ(back, c.utf8);
  }
  // An explicit length converts exactly that many bytes, no null.
  WCHAR two[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 2, two, 2), 2);
  EXPECT_EQ(two[1], u'b');
}

TEST(TextConversion, RejectsIllFormedInputAndSmallBuffers) {
  const char* bad[] = {
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // a lone continuation byte
      "a\xFF",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    WCHAR wide[8];
    // Clearing the code each time keeps the error of the previous round from passing for this one.
    // Eight units are ample for every input, so the buffer size cannot be the cause.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
  // The high surrogate is followed by an ordinary letter and the low one has nothing before it, so
  // neither forms a pair.
  const std::u16string loneHigh{u'a', 0xD800, u'b', 0};
  const std::u16string loneLow{0xDC00, 0};
  for (const auto& text : {loneHigh, loneLow}) {
    char out[16];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }

  // With its null, "abc" needs four units and gets three. The euro sign below needs three bytes
  // and a null, and gets two.
  WCHAR small[3];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char smallOut[2];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ac", -1, smallOut, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, small, 3), 0)
      << "only the UTF-8 code pages exist";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, small, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, small, 3), 0);
}

// Names that are not valid UTF-8 could not be played at all. Every byte
// string converts and comes back the same; stray bytes travel as lone
// U+DC80..U+DCFF, valid UTF-8 exactly as UTF-8 converts.
TEST(FileNames, EveryByteNameRoundTripsThroughUtf16) {
  // A stray byte becomes 0xDC00 plus its value, so 0xE9 gives U+DCE9. The encoded surrogate would
  // decode to U+DC80, which already stands for the byte 0x80; taking its three bytes one by one
  // keeps the two names apart.
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"ASCII", "clip.mp4", u"clip.mp4"},
      {"valid UTF-8", "caf\xC3\xA9 \xF0\x9F\x8E\xAC.mp4", u"caf\u00E9 \U0001F3AC.mp4"},
      {"a Latin-1 byte", "caf\xE9.mp4", u"caf\xDCE9.mp4"},
      {"a cut sequence", "a\xE2\x82", u"a\xDCE2\xDC82"},
      {"an encoded surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
      {"an overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string wide = VxFileNameToWide(c.bytes);
    EXPECT_TRUE(wide == c.wide);
    // The old content must be replaced, not appended to.
    std::string back = "poison";
    ASSERT_TRUE(VxFileNameFromWide(wide.c_str(), &back));
    EXPECT_EQ(back, c.bytes);
  }
  // Lone surrogates that no byte stands for name no file.
  std::string bytes;
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' is
  // one.
  EXPECT_FALSE(
      VxFileNameFromWide(u"a\xD800"
                         u"b",
                         &bytes));
  // U+DC7F lies just below the range; it would stand for 0x7F, an ASCII byte that converts as
  // itself.
  EXPECT_FALSE(VxFileNameFromWide(u"a\xDC7F", &bytes));
  EXPECT_FALSE(VxFileNameFromWide(nullptr, &bytes));
}

}  // namespace
