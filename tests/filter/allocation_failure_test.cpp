// Running out of memory at any allocation of the filter's COM methods and of
// the framework's under them: the method answers E_OUTOFMEMORY (or works),
// and no std::bad_alloc ever crosses it. Before, a file whose codec data did
// not fit in memory ended the process with an uncaught std::bad_alloc.
//
// This test program replaces the global operator new: on the test's own
// thread, when armed, exactly the n-th allocation throws (nothrow forms
// return null), so a sweep over n fails every allocation of a call in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "platform/dshow/class_factory.h"
#include "platform/mf/mfapi.h"
#include "tests/support/scripted_reader.h"
#include "tests/support/source_filter_fixture.h"

namespace {

thread_local long t_allocationsLeft = -1;  // -1: never fail
thread_local bool t_failed = false;

bool FailThisAllocation() {
  if (t_allocationsLeft < 0) return false;
  if (t_allocationsLeft-- > 0) return false;
  t_failed = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (FailThisAllocation()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size) noexcept {
  if (FailThisAllocation()) return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using vxtest::LeakCheckedTest;
using vxtest::ReaderScript;
using vxtest::ScopedReaderFactory;
using vxtest::ScriptedReader;
using vxtest::ScriptedStream;

// Fails the n-th allocation on this thread while in scope.
class FailAllocation {
 public:
  explicit FailAllocation(long n) {
    t_failed = false;
    t_allocationsLeft = n;
  }
  ~FailAllocation() { t_allocationsLeft = -1; }
  static bool Failed() { return t_failed; }
};

// Runs `attempt` with its n-th allocation failing, for n = 0, 1, ... until
// it runs through without a failed one: each run must answer E_OUTOFMEMORY
// or succeed (never throw), the last must succeed, and at least one must
// have answered E_OUTOFMEMORY. `attempt` gets the run's number for its trace
// and keeps what it builds inside its own scope.
void SweepAllocationFailures(const std::function<HRESULT()>& attempt,
                             const std::function<void()>& afterEach = {}) {
  int outOfMemory = 0;
  bool completed = false;
  for (long n = 0; n < 10000 && !completed; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    HRESULT hr = S_OK;
    bool failed = false;
    {
      FailAllocation fail(n);
      hr = attempt();
      failed = FailAllocation::Failed();
    }
    if (afterEach) afterEach();
    if (!failed) {
      EXPECT_EQ(hr, S_OK);
      completed = true;
    } else {
      EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << "0x" << std::hex << hr;
      if (hr == E_OUTOFMEMORY) ++outOfMemory;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(outOfMemory, 0);
}

ReaderScript TwoStreams() {
  ReaderScript script;
  script.video =
      ScriptedStream{{vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240, 400000, {1, 2, 3})}, {}};
  script.audio = ScriptedStream{{vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16)}, {}};
  script.duration = 10'000'000;
  return script;
}

class AllocationFailureTest : public LeakCheckedTest {};

// Creation through the class factory and Load of a long name (which the
// filter copies, and which builds both pins): every allocation fails once,
// in turn, until the whole call succeeds without one.
TEST_F(AllocationFailureTest, CreationAndLoadAnswerOutOfMemoryAtEveryAllocation) {
  ComPtr<ScriptedReader> reader = ScriptedReader::Create(TwoStreams());
  ScopedReaderFactory factory(reader.get());
  ComPtr<IClassFactory> classFactory;
  ASSERT_EQ(VxDllGetClassObject(CLSID_VXSourceReader, IID_IClassFactory, classFactory.put_void()),
            S_OK);
  const std::u16string name = u"/media/" + std::u16string(4000, u'n') + u".mp4";

  SweepAllocationFailures([&] {
    ComPtr<IBaseFilter> filter;
    HRESULT hr = classFactory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void());
    ComPtr<IFileSourceFilter> source;
    if (SUCCEEDED(hr)) hr = filter.As(&source);
    if (SUCCEEDED(hr)) hr = source->Load(name.c_str(), nullptr);
    return hr;
  });
}

// The platform's media type under the filter's GetStreamMediaType: storing
// codec data and building the AM_MEDIA_TYPE from it, every allocation failed
// in turn.
TEST_F(AllocationFailureTest, MediaTypeAttributesAndRepresentationAnswerOutOfMemory) {
  const std::vector<BYTE> codecData(64 * 1024, 0x5A);
  ComPtr<IMFMediaType> type;
  void* representation = nullptr;
  SweepAllocationFailures(
      [&] {
        HRESULT hr = MFCreateMediaType(type.put());
        if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
        if (SUCCEEDED(hr)) hr = type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{320} << 32) | 240);
        if (SUCCEEDED(hr))
          hr = type->SetBlob(MF_MT_USER_DATA, codecData.data(),
                             static_cast<UINT32>(codecData.size()));
        if (SUCCEEDED(hr))
          hr = type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &representation);
        return hr;
      },
      [&] {
        // Freed outside the failing scope, as the caller would.
        if (representation) {
          EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, representation), S_OK);
        }
        representation = nullptr;
        type.reset();
      });
}

}  // namespace
