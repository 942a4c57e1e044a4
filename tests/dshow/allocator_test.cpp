// The memory allocator and its samples: properties, commit and decommit,
// blocking and non-blocking GetBuffer, samples coming home on their last
// Release, and the sample's times, flags, length and type.
#include "platform/dshow/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/dshow/media_type.h"
#include "tests/dshow/dshow_fakes.h"
#include "tests/support/leak_check.h"

namespace {

// Each test gets a fresh allocator from SetUp and reaches it in two ways: alloc_ owns the
// reference and carries the interface calls, while raw_ is a borrowed pointer for asking how many
// samples are out. A test usually sets the properties, commits, draws samples and lets them go,
// checking the result codes on the way. Samples held in a test's local variables are released
// before TearDown runs, so when TearDown drops alloc_ the allocator can go too and the leak check
// sees the starting state again.
class AllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(object, nullptr);
    raw_ = static_cast<CMemAllocator*>(object);
    // The reference taken by this query is the one alloc_ owns; raw_ adds none, so it must not be
    // used once alloc_ and the samples have let go.
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IMemAllocator, alloc_.put_void()), S_OK);
  }
  void TearDown() override {
    raw_ = nullptr;
    alloc_ = nullptr;
    // The check has to come after alloc_ is cleared, because the allocator itself would still
    // count as a living object.
    leaks_.Verify();
  }

  // Needs a decommitted allocator with no samples out, as SetProperties refuses otherwise. A
  // failed ASSERT here leaves only this helper, and the calling test carries on.
  void Configure(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc_->SetProperties(&request, &actual), S_OK);
  }

  // Constructed with the fixture, before SetUp makes the allocator, so the counts in Before() do
  // not include it.
  vxtest::LeakCheck leaks_;
  CMemAllocator* raw_ = nullptr;
  ComPtr<IMemAllocator> alloc_;
};

TEST_F(AllocatorTest, SetPropertiesValidatesTheRequest) {
  struct Case {
    const char* name;
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
  };
  // The fields are count, size, alignment and prefix. In the 2 GiB row each value is acceptable
  // alone, but 3 buffers of 0x40000000 bytes come to 0xC0000000, more than a signed 32-bit size
  // can hold.
  const Case cases[] = {
      {"alignment 0", {1, 16, 0, 0}, VFW_E_BADALIGN},
      {"alignment not a power of two", {1, 16, 3, 0}, VFW_E_BADALIGN},
      {"negative alignment", {1, 16, -4, 0}, VFW_E_BADALIGN},
      {"negative count", {-1, 16, 1, 0}, E_INVALIDARG},
      {"negative size", {1, -16, 1, 0}, E_INVALIDARG},
      {"negative prefix", {1, 16, 1, -1}, E_INVALIDARG},
      {"block beyond 2 GiB", {3, 0x40000000, 1, 0}, E_INVALIDARG},
      {"plain", {2, 100, 1, 0}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ALLOCATOR_PROPERTIES request = c.request;
    // The -7 filler makes sure that matching values after a success were really written by the
    // call.
    ALLOCATOR_PROPERTIES actual{-7, -7, -7, -7};
    EXPECT_EQ(alloc_->SetProperties(&request, &actual), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
      EXPECT_EQ(actual.cbBuffer, c.request.cbBuffer);
    }
  }
  ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
  EXPECT_EQ(alloc_->SetProperties(nullptr, &request), E_POINTER);
  EXPECT_EQ(alloc_->SetProperties(&request, nullptr), E_POINTER);
  EXPECT_EQ(alloc_->GetProperties(nullptr), E_POINTER);
}

TEST_F(AllocatorTest, AlignmentRoundsTheBufferAndAlignsEverySample) {
  // The prefix and buffer need 8 + 100 = 108 bytes, which round up to 128; taking the prefix off
  // again leaves 120 bytes for data.
  ALLOCATOR_PROPERTIES request{3, 100, 64, 8};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(alloc_->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 3);
  EXPECT_EQ(actual.cbBuffer, 120);  // prefix + buffer fill two 64-byte units
  EXPECT_EQ(actual.cbAlign, 64);
  EXPECT_EQ(actual.cbPrefix, 8);
  ALLOCATOR_PROPERTIES read{};
  ASSERT_EQ(alloc_->GetProperties(&read), S_OK);
  EXPECT_EQ(read.cbBuffer, 120);

  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> samples[3];
  for (auto& s : samples) {
    ASSERT_EQ(alloc_->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(s->GetPointer(&data), S_OK);
    // It is the start of the prefix that falls on the 64-byte boundary, so the data pointer itself
    // lies 8 bytes past one.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(data) - 8) % 64, 0u);
    EXPECT_EQ(s->GetSize(), 120);
    std::memset(data - 8, 0xAB, 128);  // prefix and buffer are ours to write
  }
  // The array still holds all three samples, so none has gone home yet.
  EXPECT_EQ(raw_->OutstandingSamples(), 3);
}

TEST_F(AllocatorTest, CommitStatesAndRefusals) {
  // A non-null filler that is never dereferenced; finding null afterwards proves that the failing
  // GetBuffer cleared the pointer.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(0x1);
  EXPECT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  // Committing needs a size first, and the fixture has set none so far.
  EXPECT_EQ(alloc_->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(alloc_->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);

  Configure(1, 32);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  // Repeating Commit, or Decommit further down, is harmless and still answers S_OK.
  EXPECT_EQ(alloc_->Commit(), S_OK);
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  // SetProperties has two separate refusals: this one while committed, and
  // VFW_E_BUFFERS_OUTSTANDING after Decommit for as long as a sample is out.
  EXPECT_EQ(alloc_->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

  ComPtr<IMediaSample> out;
  ASSERT_EQ(alloc_->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(alloc_->Decommit(), S_OK);
  EXPECT_EQ(alloc_->Decommit(), S_OK);
  EXPECT_EQ(alloc_->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  EXPECT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

  // The sample out across Decommit is still good memory until it comes home.
  BYTE* data = nullptr;
  ASSERT_EQ(out->GetPointer(&data), S_OK);
  std::memset(data, 0x5A, 32);
  // Dropping the last reference sends the sample home, which completes the decommit and lets the
  // properties change.
  out = nullptr;
  EXPECT_EQ(raw_->OutstandingSamples(), 0);
  EXPECT_EQ(alloc_->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ASSERT_EQ(alloc_->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
  // The size is 64 rather than 32, so the second Commit allocated for the new request.
  EXPECT_EQ(out->GetSize(), 64);
}

TEST_F(AllocatorTest, RecommitWhileASampleIsOutKeepsItsMemory) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> out;
  ASSERT_EQ(alloc_->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
  BYTE* first = nullptr;
  out->GetPointer(&first);
  ASSERT_EQ(alloc_->Decommit(), S_OK);
  // Committing again with unchanged properties while the only sample is out must take the existing
  // block back into use, not replace it under its holder.
  ASSERT_EQ(alloc_->Commit(), S_OK);
  out = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(out.put(), nullptr, nullptr, 0), S_OK);
  BYTE* again = nullptr;
  out->GetPointer(&again);
  // With a single buffer, the sample that came home is the only one GetBuffer can hand out, so the
  // address must match.
  EXPECT_EQ(again, first);
}

TEST_F(AllocatorTest, NoWaitAnswersTimeoutWhenEverySampleIsOut) {
  Configure(2, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> a, b;
  ASSERT_EQ(alloc_->GetBuffer(a.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  ASSERT_EQ(alloc_->GetBuffer(b.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_NE(a.get(), b.get());
  IMediaSample* none = reinterpret_cast<IMediaSample*>(0x1);
  EXPECT_EQ(alloc_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
  // One of the two samples goes home, so the next request succeeds without waiting.
  a = nullptr;
  ComPtr<IMediaSample> c;
  EXPECT_EQ(alloc_->GetBuffer(c.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

TEST_F(AllocatorTest, BlockedGetBufferWakesForAReturnedSample) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(alloc_->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
  // Kept only to compare addresses once held has let go; it owns no reference.
  IMediaSample* handed = held.get();
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    const HRESULT hr = alloc_->GetBuffer(&s, nullptr, nullptr, 0);
    return std::make_pair(hr, s);
  });
  // The other thread may or may not have reached GetBuffer by now. The expectations hold in either
  // order, because the sample becomes free in both.
  held = nullptr;
  ASSERT_EQ(waiter.wait_for(vx_test::kWait), std::future_status::ready);
  auto [hr, sample] = waiter.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(sample, handed);
  // GetBuffer handed the thread a reference through a raw pointer, so it must be released by hand
  // before TearDown checks for leaks.
  if (sample) sample->Release();
}

TEST_F(AllocatorTest, DecommitWakesEveryBlockedGetBuffer) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(alloc_->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
  // The lambda only reports a bool, leaving the expectations to the test's own thread.
  auto wait = [&] {
    IMediaSample* s = reinterpret_cast<IMediaSample*>(0x1);
    const HRESULT hr = alloc_->GetBuffer(&s, nullptr, nullptr, 0);
    return hr == VFW_E_NOT_COMMITTED && s == nullptr;
  };
  auto first = std::async(std::launch::async, wait);
  auto second = std::async(std::launch::async, wait);
  // The only sample stays in held, so no returned buffer can satisfy the two threads and Decommit
  // alone ends their wait. A thread that calls GetBuffer late gets the same VFW_E_NOT_COMMITTED.
  ASSERT_EQ(alloc_->Decommit(), S_OK);
  ASSERT_EQ(first.wait_for(vx_test::kWait), std::future_status::ready);
  ASSERT_EQ(second.wait_for(vx_test::kWait), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST_F(AllocatorTest, AnOutstandingSampleKeepsTheAllocatorAlive) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  alloc_->Decommit();
  alloc_ = nullptr;
  raw_ = nullptr;
  // Both of the test's pointers are gone, yet one object more than at the start is alive: the
  // allocator, kept by the sample that is still out.
  EXPECT_EQ(CBaseObject::ObjectsActive(), leaks_.Before().objects + 1);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  // Index 15 is the last byte of the 16-byte buffer, so the whole block must still be there.
  data[15] = 1;
  // The last Release returns the sample and with it the last hold on the allocator, which brings
  // the object count back to where it began.
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), leaks_.Before().objects);
}

TEST_F(AllocatorTest, SampleTimesFollowWhatWasSet) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> s;
  ASSERT_EQ(alloc_->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);

  REFERENCE_TIME start = -5, stop = -5;
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME t0 = 1000, t1 = 2000;
  ASSERT_EQ(s->SetTime(&t0, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(stop, 2000);
  // A start without a stop is allowed: GetTime then reports a success code of its own and fills in
  // a stop one unit after the start, 1000 giving 1001.
  ASSERT_EQ(s->SetTime(&t0, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(stop, 1001);
  // Without a start the stop counts for nothing, and the sample goes back to having no time.
  ASSERT_EQ(s->SetTime(nullptr, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetTime(nullptr, &stop), E_POINTER);

  // Media times have their own setter and getter, and passing two nulls clears them.
  LONGLONG m0 = 7, m1 = 9, r0 = 0, r1 = 0;
  EXPECT_EQ(s->GetMediaTime(&r0, &r1), VFW_E_MEDIA_TIME_NOT_SET);
  ASSERT_EQ(s->SetMediaTime(&m0, &m1), S_OK);
  EXPECT_EQ(s->GetMediaTime(&r0, &r1), S_OK);
  EXPECT_EQ(r0, 7);
  EXPECT_EQ(r1, 9);
  ASSERT_EQ(s->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetMediaTime(&r0, &r1), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(AllocatorTest, SampleFlagsLengthAndTypeAndTheirResetOnReturn) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ComPtr<IMediaSample> s;
  ASSERT_EQ(alloc_->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);

  struct Flag {
    const char* name;
    HRESULT (IMediaSample::*is)();
    HRESULT (IMediaSample::*set)(BOOL);
  };
  // Pairing each getter with its setter lets one loop check all three flags, which it leaves set
  // for the checks that follow.
  const Flag flags[] = {
      {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
      {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
      {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    IMediaSample* p = s.get();
    EXPECT_EQ((p->*f.is)(), S_FALSE);
    EXPECT_EQ((p->*f.set)(TRUE), S_OK);
    EXPECT_EQ((p->*f.is)(), S_OK);
  }
  // Each flag is its own bit: clearing one leaves the others.
  s->SetPreroll(FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->IsSyncPoint(), S_OK);
  EXPECT_EQ(s->IsDiscontinuity(), S_OK);

  EXPECT_EQ(s->GetActualDataLength(), 0);
  EXPECT_EQ(s->SetActualDataLength(16), S_OK);
  // The limit is the buffer size of 16. Neither refused value may disturb the stored length, which
  // the read below confirms.
  EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), E_INVALIDARG);
  EXPECT_EQ(s->GetActualDataLength(), 16);

  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
  // Having no type attached is not an error: the call answers S_FALSE and clears the pointer.
  EXPECT_EQ(s->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  CMediaType mt(&MEDIATYPE_Audio);
  const BYTE block[] = {4, 3, 2, 1};
  ASSERT_TRUE(mt.SetFormat(block, sizeof(block)));
  ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  mt.pbFormat[0] = 0;  // the sample keeps a copy of its own
  ASSERT_EQ(s->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(IsEqualGUID(got->majortype, MEDIATYPE_Audio));
  ASSERT_EQ(got->cbFormat, 4u);
  EXPECT_EQ(got->pbFormat[0], 4);
  // GetMediaType hands out an allocated copy that the caller has to free.
  DeleteMediaType(got);
  // Setting null removes the type from the sample.
  ASSERT_EQ(s->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(s->GetMediaType(&got), S_FALSE);

  // Gives the sample a time and a type again, so that with the flags and the length of 16 still in
  // place there is something for the return to wipe.
  REFERENCE_TIME t0 = 1, t1 = 2;
  s->SetTime(&t0, &t1);
  s->SetMediaType(&mt);
  IMediaSample* first = s.get();
  s = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
  // The checks below mean something only if this is the very sample that was just returned; the
  // count of 1 guarantees it.
  ASSERT_EQ(s.get(), first);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), 0);
  EXPECT_EQ(s->GetMediaType(&got), S_FALSE);
}

TEST_F(AllocatorTest, ManyThreadsSharingFewSamplesLoseNone) {
  // Two buffers for four threads mean that at least two threads have no sample at any moment, so
  // calls have to wait for each other's returns over the 2000 draws.
  Configure(2, 8);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        IMediaSample* s = nullptr;
        if (alloc_->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
          // The worker only counts its failure and stops; the test's thread judges the total after
          // the joins.
          ++failures;
          return;
        }
        s->SetActualDataLength(8);
        // Sends the sample home, which is what lets a thread waiting in GetBuffer go on.
        s->Release();
      }
    });
  }
  // The threads use the test's local variables and the allocator by reference, so they must all
  // end before the results are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // A sample lost in the contention would leave this count above zero.
  EXPECT_EQ(raw_->OutstandingSamples(), 0);
  EXPECT_EQ(alloc_->Decommit(), S_OK);
}

}  // namespace
