// Memory buffers and samples: lengths and locking, unset times, joining
// several buffers into one, and copying a sample's data out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mfapi.h"

namespace {

// The capacity is maxLength, or the number of bytes when maxLength is 0, so ({1, 2, 3}, 8) gives
// capacity 8 and length 3. A non-zero maxLength must be at least the number of bytes, because the
// copy does not check it.
ComPtr<IMFMediaBuffer> BufferWith(const std::vector<BYTE>& bytes, DWORD maxLength = 0) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(
      MFCreateMemoryBuffer(maxLength ? maxLength : static_cast<DWORD>(bytes.size()), buffer.put()),
      S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  // An empty vector may hand out a null data pointer, which memcpy does not accept even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  EXPECT_EQ(buffer->Unlock(), S_OK);
  // Writing through the locked pointer does not move the current length, which starts at 0;
  // without this call Contents would see no bytes.
  EXPECT_EQ(buffer->SetCurrentLength(static_cast<DWORD>(bytes.size())), S_OK);
  return buffer;
}

// Copies the current length, not the capacity. The vector is filled before Unlock because the
// pointer is only good while the lock is held.
std::vector<BYTE> Contents(IMFMediaBuffer* buffer) {
  BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  std::vector<BYTE> out(data, data + length);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  return out;
}

TEST(MfMemoryBuffer, LengthsAndLocksBehave) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.put()), S_OK);
  DWORD max = 0;
  // Starts at a value the buffer cannot report, so the 0 expected below must have been written by
  // Lock.
  DWORD current = 99;
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(&data, &max, &current), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(max, 16u);
  EXPECT_EQ(current, 0u);  // a new buffer holds no data
  BYTE* again = nullptr;
  EXPECT_EQ(buffer->Lock(&again, nullptr, nullptr), S_OK);  // locks nest
  EXPECT_EQ(again, data);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  // Two unlocks balanced the two locks; a third has no lock left to give back.
  EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);

  // The capacity itself is a legal length. The refused 17 must leave the 16 in place, which the
  // next read checks.
  EXPECT_EQ(buffer->SetCurrentLength(16), S_OK);
  EXPECT_EQ(buffer->SetCurrentLength(17), E_INVALIDARG);
  EXPECT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(current, 16u);
  EXPECT_EQ(buffer->Lock(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFCreateMemoryBuffer(0, buffer.put()), S_OK);  // empty, yet lockable
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  EXPECT_NE(data, nullptr);
  buffer->Unlock();
  EXPECT_EQ(MFCreateMemoryBuffer(4, nullptr), E_POINTER);
  // detach gives up the pointer without releasing it, so a count of 0 here shows that the lock and
  // unlock kept no reference.
  EXPECT_EQ(buffer.detach()->Release(), 0u);
}

TEST(MfSample, TimesFailUntilSetAndAttributesWork) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  // The odd starting value shows that a getter which fails leaves the caller's variable alone.
  LONGLONG time = 12345;
  EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(time, 12345);
  EXPECT_EQ(sample->GetSampleDuration(&time), MF_E_NO_SAMPLE_DURATION);
  EXPECT_EQ(time, 12345);

  // Negative and zero values are real times, not "unset".
  ASSERT_EQ(sample->SetSampleTime(-400000), S_OK);
  ASSERT_EQ(sample->SetSampleDuration(0), S_OK);
  EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
  // In Media Foundation's 100 ns units this is 40 ms before zero.
  EXPECT_EQ(time, -400000);
  EXPECT_EQ(sample->GetSampleDuration(&time), S_OK);
  EXPECT_EQ(time, 0);

  ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);
  UINT32 clean = 0;
  EXPECT_EQ(sample->GetUINT32(MFSampleExtension_CleanPoint, &clean), S_OK);
  EXPECT_EQ(clean, 1u);
  // An attribute that was not set is reported as missing, not as 0.
  EXPECT_EQ(sample->GetUINT32(MFSampleExtension_Discontinuity, &clean), MF_E_ATTRIBUTENOTFOUND);
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(sample.As(&attributes), S_OK);
  // As took a second reference; it has to go first, or the Release below would return 1.
  attributes = nullptr;
  EXPECT_EQ(sample.detach()->Release(), 0u);
}

TEST(MfSample, ContiguousBufferIsTheOneBufferOrAJoinOfAll) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  ComPtr<IMFMediaBuffer> out;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(out.put()), E_UNEXPECTED);  // nothing to give
  EXPECT_FALSE(out);

  // The capacity of 8 exceeds the 3 bytes held, so a join that went by capacity would give the
  // wrong total and contents.
  ComPtr<IMFMediaBuffer> first = BufferWith({1, 2, 3}, 8);
  ASSERT_EQ(sample->AddBuffer(first.get()), S_OK);
  ASSERT_EQ(sample->ConvertToContiguousBuffer(out.put()), S_OK);
  EXPECT_EQ(out.get(), first.get());  // one buffer: itself, with a reference

  // The temporary ComPtr is gone at the end of the statement, so the sample has to hold a
  // reference of its own.
  ASSERT_EQ(sample->AddBuffer(BufferWith({}).get()), S_OK);  // empty ones count for nothing
  ASSERT_EQ(sample->AddBuffer(BufferWith({4, 5}).get()), S_OK);
  DWORD total = 0;
  EXPECT_EQ(sample->GetTotalLength(&total), S_OK);
  // 3 + 0 + 2 bytes, counted by current length.
  EXPECT_EQ(total, 5u);
  ASSERT_EQ(sample->ConvertToContiguousBuffer(out.put()), S_OK);
  EXPECT_NE(out.get(), first.get());
  EXPECT_EQ(Contents(out.get()), (std::vector<BYTE>{1, 2, 3, 4, 5}));
  // The joined buffer replaces the pieces.
  DWORD count = 0;
  EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<IMFMediaBuffer> only;
  EXPECT_EQ(sample->GetBufferByIndex(0, only.put()), S_OK);
  EXPECT_EQ(only.get(), out.get());
  // Only index 0 is left after the join. The pointer held the joined buffer before this call and
  // must come back empty.
  EXPECT_EQ(sample->GetBufferByIndex(1, only.put()), E_INVALIDARG);
  EXPECT_FALSE(only);
}

TEST(MfSample, CopyToBufferNeedsRoomForAllTheData) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.put()), S_OK);
  sample->AddBuffer(BufferWith({7, 8}).get());
  sample->AddBuffer(BufferWith({9}).get());

  // The sample holds 2 + 1 = 3 bytes and this buffer has room for 2. The marker byte shows that
  // the refusal comes before anything is copied.
  ComPtr<IMFMediaBuffer> small = BufferWith({0xEE}, 2);
  EXPECT_EQ(sample->CopyToBuffer(small.get()), MF_E_BUFFERTOOSMALL);
  EXPECT_EQ(Contents(small.get()), std::vector<BYTE>{0xEE});  // untouched

  // Room is judged by capacity, since the current length is 0 here. The copy must also set the
  // length to 3, or Contents would return nothing.
  ComPtr<IMFMediaBuffer> room = BufferWith({}, 3);
  EXPECT_EQ(sample->CopyToBuffer(room.get()), S_OK);
  EXPECT_EQ(Contents(room.get()), (std::vector<BYTE>{7, 8, 9}));

  // CopyToBuffer, unlike the conversion, leaves the pieces separate: indexes 0 and 1 exist and 2
  // is the first bad one. Removing index 0 leaves the single byte 9.
  EXPECT_EQ(sample->RemoveBufferByIndex(2), E_INVALIDARG);
  EXPECT_EQ(sample->RemoveBufferByIndex(0), S_OK);
  DWORD total = 0;
  EXPECT_EQ(sample->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(sample->RemoveAllBuffers(), S_OK);
  EXPECT_EQ(sample->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(sample->AddBuffer(nullptr), E_POINTER);
}

}  // namespace
