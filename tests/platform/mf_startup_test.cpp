// Start-up and shut-down counting with its failure seam, and
// MFCreateSourceReaderFromURL's dispatch to the installed reader factory.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mfapi.h"
#include "tests/support/scripted_reader.h"

namespace {

TEST(MfStartup, OnlyPublishedVersionWordsStartAndEveryCallIsCounted) {
  // The counters belong to the whole process, so the checks compare with this snapshot instead of
  // with 0.
  const VxMFStartupStats before = VxGetMFStartupStats();
  const struct {
    ULONG version;
    HRESULT hr;
  } cases[] = {
      {0x10070, S_OK},
      {0x20070, S_OK},
      {0x00070, MF_E_BAD_STARTUP_VERSION},
      {0x20071, MF_E_BAD_STARTUP_VERSION},
      {0, MF_E_BAD_STARTUP_VERSION},
  };
  int started = 0;
  // A refused call still records its version and flags, but only a success raises the outstanding
  // count: it goes 1, 2, 2, 2, 2 above the snapshot.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(MFStartup(c.version, MFSTARTUP_LITE), c.hr);
    const VxMFStartupStats now = VxGetMFStartupStats();
    EXPECT_EQ(now.lastVersion, c.version);
    EXPECT_EQ(now.lastFlags, MFSTARTUP_LITE);
    if (SUCCEEDED(c.hr)) ++started;
    EXPECT_EQ(now.outstanding, before.outstanding + started);
  }
  // One shutdown for each start that succeeded; the refused ones took nothing that has to be given
  // back.
  for (int i = 0; i < started; ++i) EXPECT_EQ(MFShutdown(), S_OK);
  const VxMFStartupStats after = VxGetMFStartupStats();
  EXPECT_EQ(after.startupCalls, before.startupCalls + 5);
  EXPECT_EQ(after.shutdownCalls, before.shutdownCalls + started);
  EXPECT_EQ(after.outstanding, before.outstanding);
}

TEST(MfStartup, TheSeamFailsStartUpWithTheChosenCodeUntilReset) {
  const VxMFStartupStats before = VxGetMFStartupStats();
  // The chosen result holds for every later start in the process, so it must be set back to S_OK
  // before the test ends or later tests would fail to start.
  VxSetMFStartupResult(E_OUTOFMEMORY);
  EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), E_OUTOFMEMORY);
  // Called twice to show that the failure stays in force and is not used up by the first call.
  EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), E_OUTOFMEMORY);
  EXPECT_EQ(VxGetMFStartupStats().outstanding, before.outstanding);
  VxSetMFStartupResult(S_OK);
  EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
  const VxMFStartupStats after = VxGetMFStartupStats();
  // The two failed starts are counted along with the good one.
  EXPECT_EQ(after.startupCalls, before.startupCalls + 3);
  EXPECT_EQ(after.outstanding, before.outstanding);
}

TEST(MfStartup, BalancedPairsFromManyThreadsLeaveNothingOutstanding) {
  const VxMFStartupStats before = VxGetMFStartupStats();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        // Shuts down only after a successful start, so a start that failed under load would leave
        // the shutdown count short of 4 * 500 = 2000.
        if (MFStartup(MF_VERSION, MFSTARTUP_FULL) == S_OK) MFShutdown();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const VxMFStartupStats after = VxGetMFStartupStats();
  EXPECT_EQ(after.startupCalls, before.startupCalls + 2000);
  EXPECT_EQ(after.shutdownCalls, before.shutdownCalls + 2000);
  EXPECT_EQ(after.outstanding, before.outstanding);
}

TEST(MfReaderFactory, TheInstalledFactoryAnswersWithTheCallersArguments) {
  const int alive = vxtest::ScriptedObjectsAlive();
  {
    ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create({});
    // Declared after the reader, so it is destroyed first and the reader outlives the factory that
    // was given its raw pointer.
    vxtest::ScopedReaderFactory factory(reader.get());
    ComPtr<IMFSourceReader> opened;
    ASSERT_EQ(MFCreateSourceReaderFromURL(u"C:\\media\\clip.avi", nullptr, opened.put()), S_OK);
    EXPECT_EQ(opened.get(), static_cast<IMFSourceReader*>(reader.get()));
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(MFCreateAttributes(attributes.put(), 0), S_OK);
    // An empty name reaches the factory unchanged; only a null one is refused before that, as the
    // next test shows.
    ASSERT_EQ(MFCreateSourceReaderFromURL(u"", attributes.get(), opened.put()), S_OK);
    EXPECT_EQ(factory.Urls(), (std::vector<std::u16string>{u"C:\\media\\clip.avi", u""}));
    EXPECT_FALSE(factory.AllAttributesNull());

    factory.SetFailure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Any non-null address, never dereferenced, to show that a failure clears the output. It is a
    // raw pointer because a ComPtr would try to release it.
    IMFSourceReader* poison = reinterpret_cast<IMFSourceReader*>(&factory);
    EXPECT_EQ(MFCreateSourceReaderFromURL(u"missing.mp4", nullptr, &poison),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(poison, nullptr);
    // Two successes and the failed call.
    EXPECT_EQ(factory.CallCount(), 3u);
  }
  EXPECT_EQ(vxtest::ScriptedObjectsAlive(), alive);
}

TEST(MfReaderFactory, BadArgumentsAndBrokenFactoriesGiveClearAnswers) {
  ComPtr<IMFSourceReader> out;
  EXPECT_EQ(MFCreateSourceReaderFromURL(u"clip.mp4", nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFCreateSourceReaderFromURL(nullptr, nullptr, out.put()), E_POINTER);

  // A factory that claims success without a reader, and one that fails but
  // leaves a reader behind: the caller gets a clear failure and no reader,
  // and the stray reference is not leaked.
  const int alive = vxtest::ScriptedObjectsAlive();
  // Success without a reader has to be turned into an error, or callers that trust S_OK would use
  // a null pointer.
  VxSetSourceReaderFactory([](LPCWSTR, IMFAttributes*, IMFSourceReader** reader) {
    *reader = nullptr;
    return S_OK;
  });
  EXPECT_EQ(MFCreateSourceReaderFromURL(u"clip.mp4", nullptr, out.put()), E_UNEXPECTED);
  EXPECT_FALSE(out);
  // detach passes the new reader's only reference to the caller. It must be released there
  // although the factory reports E_FAIL, which the live count below checks.
  VxSetSourceReaderFactory([](LPCWSTR, IMFAttributes*, IMFSourceReader** reader) {
    *reader = vxtest::ScriptedReader::Create({}).detach();
    return E_FAIL;
  });
  EXPECT_EQ(MFCreateSourceReaderFromURL(u"clip.mp4", nullptr, out.put()), E_FAIL);
  EXPECT_FALSE(out);
  EXPECT_EQ(vxtest::ScriptedObjectsAlive(), alive);

  // An empty factory is the default one again, which cannot open a file
  // that is not there.
  VxSetSourceReaderFactory(nullptr);
  HRESULT hr = MFCreateSourceReaderFromURL(u"/nonexistent/vx/clip.mp4", nullptr, out.put());
  // Only failure is required here, not a particular code; the code is printed in hex if the call
  // succeeds after all.
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_FALSE(out);
}

}  // namespace
