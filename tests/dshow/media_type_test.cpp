// CMediaType and the AM_MEDIA_TYPE helpers: every copy owns its own format
// block and its own pUnk reference, and a failed copy leaves nothing shared.
#include "platform/dshow/media_type.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com.h"
#include "tests/dshow/dshow_fakes.h"

namespace {

using vx_test::CountingUnknown;

// Eight distinct bytes, so a shifted or truncated copy fails the memcmp checks. Tests count on the
// first being 1 and the last being 8 when they change one of them.
const BYTE kFormat[] = {1, 2, 3, 4, 5, 6, 7, 8};

// Builds a type with major type, subtype and format block all set. Given `unk`, the result owns
// one reference to it, so a fresh counter reads 1 on return; otherwise pUnk stays null.
CMediaType VideoType(IUnknown* unk = nullptr) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&vx_test::kSubtypeA);
  mt.SetFormatType(&FORMAT_VideoInfo);
  EXPECT_TRUE(mt.SetFormat(kFormat, sizeof(kFormat)));
  if (unk) {
    // The CMediaType destructor releases pUnk, so storing the pointer without this would take the
    // count to -1.
    unk->AddRef();
    mt.pUnk = unk;
  }
  return mt;
}

class MediaTypeTest : public ::testing::Test {
 protected:
  // -1 switches the forced allocation failure off. It has to happen here because a test may end
  // with the seam still set, as the failed-copy test does, and the next test's allocations would
  // be hit.
  void TearDown() override { VxFailCoTaskMemAllocAfter(-1); }
};

// IsValid being false on an empty type is also what the recording sink's pin goes by when it
// decides whether it has a type to offer.
TEST_F(MediaTypeTest, EmptyTypeHasOnlyFixedSizeAndSampleSizeOne) {
  CMediaType mt;
  EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL));
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_FALSE(mt.IsValid());
}

TEST_F(MediaTypeTest, CopiesOwnTheirBlockAndReferencePUnk) {
  CountingUnknown unk;
  {
    CMediaType source = VideoType(&unk);
    ASSERT_EQ(unk.refs, 1);
    CMediaType copy(source);
    CMediaType assigned;
    // The cast passes the plain structure, so this takes the AM_MEDIA_TYPE route, while the line
    // before the declaration uses the CMediaType copy constructor.
    assigned = static_cast<const AM_MEDIA_TYPE&>(source);
    for (CMediaType* mt : {&copy, &assigned}) {
      // Two objects sharing one block would both free it. Equality further down therefore has to
      // compare the bytes, as the addresses differ.
      EXPECT_NE(mt->pbFormat, source.pbFormat);
      ASSERT_EQ(mt->cbFormat, sizeof(kFormat));
      EXPECT_EQ(std::memcmp(mt->pbFormat, kFormat, sizeof(kFormat)), 0);
      EXPECT_EQ(mt->pUnk, &unk);
      EXPECT_TRUE(*mt == source);
    }
    // One reference each for source, copy and assigned. Leaving the scope brings the count back to
    // 0.
    EXPECT_EQ(unk.refs, 3);
    // Changing a copy's bytes leaves the source alone.
    copy.pbFormat[0] = 99;
    EXPECT_EQ(source.pbFormat[0], 1);
    EXPECT_FALSE(copy == source);
  }
  EXPECT_EQ(unk.refs, 0);
}

// An assignment that released the old block before copying would read freed memory here. The
// unchanged block address and a count of 1 show that all three forms leave the object alone.
TEST_F(MediaTypeTest, SelfAssignmentChangesNothing) {
  CountingUnknown unk;
  {
    CMediaType mt = VideoType(&unk);
    BYTE* block = mt.pbFormat;
    mt = mt;
    mt = static_cast<const AM_MEDIA_TYPE&>(mt);
    EXPECT_EQ(mt.Set(mt), S_OK);
    EXPECT_EQ(mt.pbFormat, block);
    EXPECT_EQ(mt.cbFormat, sizeof(kFormat));
    EXPECT_EQ(std::memcmp(mt.pbFormat, kFormat, sizeof(kFormat)), 0);
    EXPECT_EQ(unk.refs, 1);
  }
  EXPECT_EQ(unk.refs, 0);
}

TEST_F(MediaTypeTest, AssignmentReplacesTheOldBlockAndPUnk) {
  CountingUnknown oldUnk, newUnk;
  {
    CMediaType target = VideoType(&oldUnk);
    CMediaType source(&MEDIATYPE_Audio);
    const BYTE wave[] = {9, 9};
    ASSERT_TRUE(source.SetFormat(wave, sizeof(wave)));
    // Writing pUnk directly takes no reference, so the test takes the source's by hand; the
    // assignment below then raises the count from 1 to 2.
    newUnk.AddRef();
    source.pUnk = &newUnk;

    target = source;
    EXPECT_EQ(oldUnk.refs, 0);
    EXPECT_EQ(newUnk.refs, 2);
    EXPECT_TRUE(IsEqualGUID(target.majortype, MEDIATYPE_Audio));
    ASSERT_EQ(target.cbFormat, sizeof(wave));
    EXPECT_EQ(target.pbFormat[1], 9);

    // A type without a block leaves none behind.
    target = CMediaType(&MEDIATYPE_Video);
    EXPECT_EQ(target.cbFormat, 0u);
    EXPECT_EQ(target.pbFormat, nullptr);
    EXPECT_EQ(target.pUnk, nullptr);
    EXPECT_EQ(newUnk.refs, 1);
  }
  EXPECT_EQ(newUnk.refs, 0);
}

TEST_F(MediaTypeTest, FailedBlockCopyKeepsFieldsWithoutBlockOrPUnk) {
  CountingUnknown oldUnk, unk;
  CMediaType source = VideoType(&unk);
  {
    CMediaType target = VideoType(&oldUnk);
    // Starting from subtype B shows that the failed Set still copied the plain fields: the target
    // ends with A.
    target.SetSubtype(&vx_test::kSubtypeB);
    // The argument is how many allocations succeed before one fails. 0 fails the next one, here
    // the format block; 1, used further down, lets the record through and fails the block.
    VxFailCoTaskMemAllocAfter(0);
    EXPECT_EQ(target.Set(source), E_OUTOFMEMORY);
    VxFailCoTaskMemAllocAfter(-1);
    EXPECT_TRUE(IsEqualGUID(target.subtype, vx_test::kSubtypeA));
    EXPECT_EQ(target.cbFormat, 0u);
    EXPECT_EQ(target.pbFormat, nullptr);
    EXPECT_EQ(target.pUnk, nullptr);
    // The target's old reference is gone although the copy failed, and the source's pUnk was not
    // taken over, so its count stays 1.
    EXPECT_EQ(oldUnk.refs, 0);
    EXPECT_EQ(unk.refs, 1);
  }
  // The destructor of the failed copy released nothing it did not own.
  EXPECT_EQ(unk.refs, 1);

  AM_MEDIA_TYPE raw;
  // CopyMediaType gets a target full of junk, so it must overwrite the pointers without releasing
  // them, and the nulls checked below must have been written by the call.
  std::memset(&raw, 0xCC, sizeof(raw));
  VxFailCoTaskMemAllocAfter(0);
  EXPECT_EQ(CopyMediaType(&raw, &source), E_OUTOFMEMORY);
  EXPECT_EQ(raw.cbFormat, 0u);
  EXPECT_EQ(raw.pbFormat, nullptr);
  EXPECT_EQ(raw.pUnk, nullptr);
  EXPECT_EQ(unk.refs, 1);

  // Record allocated, block not: nothing comes back and nothing leaks.
  VxFailCoTaskMemAllocAfter(1);
  EXPECT_EQ(CreateMediaType(&source), nullptr);
  EXPECT_EQ(unk.refs, 1);
}

TEST_F(MediaTypeTest, HelpersCopyAndFreeTaskMemoryRecords) {
  CountingUnknown unk;
  CMediaType source = VideoType(&unk);
  AM_MEDIA_TYPE* created = CreateMediaType(&source);
  ASSERT_NE(created, nullptr);
  EXPECT_NE(created->pbFormat, source.pbFormat);
  EXPECT_EQ(std::memcmp(created->pbFormat, kFormat, sizeof(kFormat)), 0);
  EXPECT_EQ(unk.refs, 2);

  // Frees the block and drops the pUnk reference but leaves the record itself, which is why its
  // fields can still be read until DeleteMediaType.
  FreeMediaType(*created);
  EXPECT_EQ(created->cbFormat, 0u);
  EXPECT_EQ(created->pbFormat, nullptr);
  EXPECT_EQ(created->pUnk, nullptr);
  EXPECT_EQ(unk.refs, 1);
  DeleteMediaType(created);

  created = CreateMediaType(&source);
  ASSERT_NE(created, nullptr);
  // On a full record this does both steps at once: the count goes from 2 back to 1.
  DeleteMediaType(created);
  EXPECT_EQ(unk.refs, 1);
  DeleteMediaType(nullptr);
}

TEST_F(MediaTypeTest, EqualityAndPartialMatches) {
  const CMediaType full = VideoType();
  CMediaType otherBytes = VideoType();
  // Same length, and only the last byte differs (8 against 0), so the comparison must reach the
  // end of the block.
  otherBytes.pbFormat[7] = 0;
  EXPECT_FALSE(full == otherBytes);
  EXPECT_TRUE(full != otherBytes);

  struct Case {
    const char* name;
    GUID major, sub, format;
    bool matches;
  };
  // GUID_NULL in a row matches anything. In the last row the format type agrees, but naming one
  // brings the block into the comparison, and 0 bytes against 8 do not match.
  const Case cases[] = {
      {"nothing given", GUID_NULL, GUID_NULL, GUID_NULL, true},
      {"major only", MEDIATYPE_Video, GUID_NULL, GUID_NULL, true},
      {"other major", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, false},
      {"major and subtype", MEDIATYPE_Video, vx_test::kSubtypeA, GUID_NULL, true},
      {"other subtype", MEDIATYPE_Video, vx_test::kSubtypeB, GUID_NULL, false},
      {"format type without its block", MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType partial;
    partial.majortype = c.major;
    partial.subtype = c.sub;
    partial.formattype = c.format;
    EXPECT_EQ(full.MatchesPartial(&partial), c.matches ? TRUE : FALSE);
    // Each row leaves at least one GUID null, which is enough to count as partial.
    EXPECT_EQ(partial.IsPartiallySpecified(), TRUE);
  }
  EXPECT_EQ(full.MatchesPartial(&full), TRUE);
  EXPECT_EQ(full.IsPartiallySpecified(), FALSE);
}

TEST_F(MediaTypeTest, SampleSizeAndFormatBufferEditing) {
  CMediaType mt;
  // A sample size of 0 means variable-sized samples, so it clears the fixed-size flag; a positive
  // size sets it again.
  mt.SetSampleSize(0);
  EXPECT_EQ(mt.IsFixedSize(), FALSE);
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  mt.SetSampleSize(4096);
  EXPECT_EQ(mt.IsFixedSize(), TRUE);
  EXPECT_EQ(mt.GetSampleSize(), 4096u);

  ASSERT_TRUE(mt.SetFormat(kFormat, 4));
  BYTE* grown = mt.ReallocFormatBuffer(8);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(mt.cbFormat, 8u);
  // Growing from 4 to 8 bytes keeps the old four. The new four have no promised content, so they
  // are not compared.
  EXPECT_EQ(std::memcmp(grown, kFormat, 4), 0);

  VxFailCoTaskMemAllocAfter(0);
  EXPECT_EQ(mt.AllocFormatBuffer(16), nullptr);
  VxFailCoTaskMemAllocAfter(-1);
  EXPECT_EQ(mt.pbFormat, grown);  // a failed resize keeps the old block
  EXPECT_EQ(mt.cbFormat, 8u);

  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  mt.SetType(&MEDIATYPE_Video);
  // The type has a major type and a sample size of 4096 by now, so both checks below show a real
  // reset.
  mt.InitMediaType();
  EXPECT_FALSE(mt.IsValid());
  EXPECT_EQ(mt.lSampleSize, 1u);
}

}  // namespace
