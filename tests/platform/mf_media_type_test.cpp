// Media types: the AM_MEDIA_TYPE representation built from the attributes
// (video as VIDEOINFOHEADER2, audio as WAVEFORMATEX, codec data after the
// header), who owns it, the fixed representation seam, and type comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mfapi.h"
#include "tests/support/media_type_builder.h"
#include "tests/support/scripted_reader.h"

namespace {

using vx_test::NewType;
using vx_test::Pack;

// Holds a representation and hands it back when the test ends.
class Representation {
 public:
  // Keeps the result instead of asserting here, because a fatal gtest assertion cannot be used in
  // a constructor. Tests check hr() before they touch the record.
  explicit Representation(IMFMediaType* type) : type_(type) {
    hr_ = type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&mt_));
  }
  ~Representation() {
    // After a failed call there is nothing to hand back. Otherwise the type must still recognise
    // the pointer, so a test must not free it by hand as well.
    if (mt_) {
      EXPECT_EQ(type_->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, mt_), S_OK);
    }
  }
  HRESULT hr() const { return hr_; }
  // Null when GetRepresentation failed, hence the ASSERT on hr() before the first use in each
  // test.
  AM_MEDIA_TYPE* operator->() const { return mt_; }
  AM_MEDIA_TYPE* get() const { return mt_; }
  // Copies the start of the format block into a record returned by value, so the result outlives
  // the representation. T has to be trivially copyable and match the formattype.
  template <class T>
  T Format() const {
    T record{};
    EXPECT_GE(mt_->cbFormat, sizeof(T));
    std::memcpy(&record, mt_->pbFormat, sizeof(T));
    return record;
  }
  // The bytes from offset to the end of the format block: codec data when offset is the header's
  // size, the whole block when it is 0. The offset must not exceed cbFormat.
  std::vector<BYTE> After(size_t offset) const {
    return std::vector<BYTE>(mt_->pbFormat + offset, mt_->pbFormat + mt_->cbFormat);
  }

 private:
  // Not reference-counted here: the test's ComPtr has to be declared before this object, so that
  // it is destroyed after it.
  IMFMediaType* type_;
  AM_MEDIA_TYPE* mt_ = nullptr;
  HRESULT hr_;
};

// Sets the attributes of a typical H.264 stream and reads each one back from the place it takes in
// the header. The pixel aspect is left unset, so the picture aspect has to be derived.
TEST(MfMediaType, VideoBecomesVideoInfo2WithTheCodecDataAfterIt) {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFVideoFormat_H264);
  const std::vector<BYTE> avcC = {0x01, 0x64, 0x00, 0x1F, 0xFF};
  // The first number comes back as the width and the second as the height.
  type->SetUINT64(MF_MT_FRAME_SIZE, Pack(1920, 1080));
  type->SetUINT64(MF_MT_FRAME_RATE, Pack(30000, 1001));
  type->SetUINT32(MF_MT_AVG_BITRATE, 4000000);
  type->SetBlob(MF_MT_USER_DATA, avcC.data(), static_cast<UINT32>(avcC.size()));

  Representation rep(type.get());
  ASSERT_EQ(rep.hr(), S_OK);
  EXPECT_TRUE(IsEqualGUID(rep->majortype, MEDIATYPE_Video));
  EXPECT_TRUE(IsEqualGUID(rep->subtype, MFVideoFormat_H264));
  EXPECT_TRUE(IsEqualGUID(rep->formattype, FORMAT_VideoInfo2));
  // Nothing marks the samples as independent, so the type counts as temporally compressed, with
  // samples of varying size and therefore lSampleSize 0.
  EXPECT_EQ(rep->bTemporalCompression, TRUE);
  EXPECT_EQ(rep->bFixedSizeSamples, FALSE);
  EXPECT_EQ(rep->lSampleSize, 0u);
  EXPECT_EQ(rep->pUnk, nullptr);
  // Fatal on a mismatch, because the reads below rely on the block holding the header and the
  // codec data.
  ASSERT_EQ(rep->cbFormat, sizeof(VIDEOINFOHEADER2) + avcC.size());

  const auto vih = rep.Format<VIDEOINFOHEADER2>();
  EXPECT_EQ(vih.rcSource.right, 1920);
  EXPECT_EQ(vih.rcSource.bottom, 1080);
  EXPECT_EQ(vih.rcTarget.right, 1920);
  // In units of 100 ns: 10,000,000 * 1001 / 30000 = 333666.67, which rounds up. Truncation would
  // give 333666.
  EXPECT_EQ(vih.AvgTimePerFrame, 333667);  // 1001/30000 s, rounded
  EXPECT_EQ(vih.dwBitRate, 4000000u);
  // 1920:1080 divided by 120; with no pixel aspect set, pixels count as square.
  EXPECT_EQ(vih.dwPictAspectRatioX, 16u);
  EXPECT_EQ(vih.dwPictAspectRatioY, 9u);
  // The bitmap header's own size only; the codec data behind it is not counted here but in
  // cbFormat.
  EXPECT_EQ(vih.bmiHeader.biSize, 40u);
  EXPECT_EQ(vih.bmiHeader.biWidth, 1920);
  EXPECT_EQ(vih.bmiHeader.biHeight, 1080);
  EXPECT_EQ(vih.bmiHeader.biPlanes, 1);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
  EXPECT_EQ(vih.bmiHeader.biCompression, VxFourCC('H', '2', '6', '4'));
  EXPECT_EQ(rep.After(sizeof(VIDEOINFOHEADER2)), avcC);
}

// The expected ratio is width * pixel x to height * pixel y, in lowest terms. For NTSC DV that is
// 7200:5280, divided by 480 = 15:11; for PAL DV 42480:31104, divided by 144 = 295:216.
TEST(MfMediaType, PictureAspectComesFromFrameSizeAndPixelAspect) {
  const struct {
    const char* name;
    UINT32 width, height;
    UINT64 pixelAspect;  // 0: not set
    DWORD x, y;
  } cases[] = {
      {"square pixels", 1280, 720, 0, 16, 9},
      {"NTSC DV 10:11", 720, 480, Pack(10, 11), 15, 11},
      {"PAL DV 59:54", 720, 576, Pack(59, 54), 295, 216},
      {"anamorphic 4:3", 1440, 1080, Pack(4, 3), 16, 9},
      {"a zero term counts as square", 640, 480, Pack(0, 1), 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFVideoFormat_DVSD);
    type->SetUINT64(MF_MT_FRAME_SIZE, Pack(c.width, c.height));
    // Pack(0, 1) is not zero as a whole, so the last row does set the attribute and reaches the
    // handling of a zero term.
    if (c.pixelAspect) type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, c.pixelAspect);
    Representation rep(type.get());
    ASSERT_EQ(rep.hr(), S_OK);
    const auto vih = rep.Format<VIDEOINFOHEADER2>();
    EXPECT_EQ(vih.dwPictAspectRatioX, c.x);
    EXPECT_EQ(vih.dwPictAspectRatioY, c.y);
    // The compression code keeps the lower case of the subtype's FourCC, although the constant is
    // spelled DVSD.
    EXPECT_EQ(vih.bmiHeader.biCompression, VxFourCC('d', 'v', 's', 'd'));
  }
}

// States each audio attribute explicitly and expects it unchanged in the header, with the codec
// data directly behind it.
TEST(MfMediaType, AudioBecomesWaveFormatExWithTheCodecDataCounted) {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Audio, MFAudioFormat_AAC);
  const std::vector<BYTE> config = {0x11, 0x90};
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
  type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 16000);
  type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
  type->SetBlob(MF_MT_USER_DATA, config.data(), static_cast<UINT32>(config.size()));

  Representation rep(type.get());
  ASSERT_EQ(rep.hr(), S_OK);
  EXPECT_TRUE(IsEqualGUID(rep->majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(rep->subtype, MFAudioFormat_AAC));
  EXPECT_TRUE(IsEqualGUID(rep->formattype, FORMAT_WaveFormatEx));
  EXPECT_EQ(rep->bTemporalCompression, FALSE);
  ASSERT_EQ(rep->cbFormat, sizeof(WAVEFORMATEX) + config.size());
  const auto wfx = rep.Format<WAVEFORMATEX>();
  // No attribute gives the tag; it comes from the subtype GUID, whose first group is 0x1610.
  EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_MPEG_HEAAC);
  EXPECT_EQ(wfx.nChannels, 2);
  EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.wBitsPerSample, 16);
  // The stated values win over derived ones: two 16-bit channels would otherwise give a block of 4
  // bytes and 192000 bytes per second.
  EXPECT_EQ(wfx.nBlockAlign, 1);
  EXPECT_EQ(wfx.nAvgBytesPerSec, 16000u);
  // Counts just the bytes after the header, here 2, while cbFormat counts the header too.
  EXPECT_EQ(wfx.cbSize, config.size());
  EXPECT_EQ(rep.After(sizeof(WAVEFORMATEX)), config);
}

// Leaves out block alignment and byte rate for PCM, then tries a subtype without a format tag, and
// last a codec block one byte too long.
TEST(MfMediaType, PcmDerivesItsSizesAndOtherTagsFallBack) {
  ComPtr<IMFMediaType> pcm = NewType(MFMediaType_Audio, MFAudioFormat_PCM);
  pcm->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
  pcm->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
  pcm->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
  {
    Representation rep(pcm.get());
    ASSERT_EQ(rep.hr(), S_OK);
    const auto wfx = rep.Format<WAVEFORMATEX>();
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
    // 2 channels * 16 bits / 8 = 4 bytes per block, and 44100 * 4 = 176400 bytes per second.
    EXPECT_EQ(wfx.nBlockAlign, 4);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(wfx.cbSize, 0);
    EXPECT_EQ(rep->cbFormat, sizeof(WAVEFORMATEX));
    // Each PCM block has the same size, so the sample size is the block alignment.
    EXPECT_EQ(rep->bFixedSizeSamples, TRUE);
    EXPECT_EQ(rep->lSampleSize, 4u);
  }
  // A subtype that is not built on a format tag cannot name one.
  ComPtr<IMFMediaType> ac3 = NewType(MFMediaType_Audio, MFAudioFormat_Dolby_AC3);
  Representation rep(ac3.get());
  ASSERT_EQ(rep.hr(), S_OK);
  // A missing tag is no error: the representation is still built, with tag 0.
  EXPECT_EQ(rep.Format<WAVEFORMATEX>().wFormatTag, 0);
  EXPECT_EQ(rep->bFixedSizeSamples, FALSE);

  // Codec data that a 16-bit cbSize cannot count is refused, not cut.
  std::vector<BYTE> huge(0x10000, 0xAB);
  // 0x10000 is 65536, one more than a 16-bit field can hold. The representation taken above is
  // still out while the attribute changes.
  ac3->SetBlob(MF_MT_USER_DATA, huge.data(), static_cast<UINT32>(huge.size()));
  // Starts as a non-null pointer, so the null check below proves that the failing call cleared it.
  AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(&huge);
  EXPECT_EQ(ac3->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&mt)),
            MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(mt, nullptr);
}

// A stream type has neither a video nor an audio header, so the call succeeds with FORMAT_None and
// an empty block instead of failing.
TEST(MfMediaType, OtherMajorTypesCarryNoFormat) {
  ComPtr<IMFMediaType> type = NewType(MEDIATYPE_Stream, GUID_NULL);
  Representation rep(type.get());
  ASSERT_EQ(rep.hr(), S_OK);
  EXPECT_TRUE(IsEqualGUID(rep->majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(rep->formattype, FORMAT_None));
  EXPECT_EQ(rep->cbFormat, 0u);
  EXPECT_EQ(rep->pbFormat, nullptr);
}

// Follows two representations of one type through handing out, handing back and the type's own
// release.
TEST(MfMediaType, TheTypeOwnsEachRepresentationUntilItComesBack) {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFVideoFormat_MP4V);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &first), S_OK);
  ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &second), S_OK);
  // Both the record and its format block must be separate, or freeing the first would break the
  // second.
  EXPECT_NE(first, second);
  EXPECT_NE(static_cast<AM_MEDIA_TYPE*>(first)->pbFormat,
            static_cast<AM_MEDIA_TYPE*>(second)->pbFormat);

  EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, first), S_OK);
  // Handing the same one back twice, or one it never gave, changes nothing.
  EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, first), E_INVALIDARG);
  // A record on the stack: the type must refuse it without trying to free it.
  AM_MEDIA_TYPE foreign{};
  EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &foreign), E_INVALIDARG);

  // Non-null beforehand, so the check after the call shows that an unsupported representation also
  // clears the output.
  void* other = &foreign;
  EXPECT_EQ(type->GetRepresentation(FORMAT_VideoInfo, &other), MF_E_UNSUPPORTED_REPRESENTATION);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, nullptr), E_POINTER);
  // `second` is never handed back: it goes with the type (the sanitizer
  // builds would report it otherwise).
  EXPECT_EQ(type.detach()->Release(), 0u);
}

// Sets a representation by hand, overwrites the source, and expects the original bytes from the
// type.
TEST(MfMediaType, AFixedRepresentationIsADeepCopyOfWhatWasGiven) {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFVideoFormat_DVSD);
  // Three bytes more than the header, so a copy of the header alone would be noticed.
  std::vector<BYTE> block(sizeof(VIDEOINFOHEADER2) + 3, 0x5A);
  AM_MEDIA_TYPE given{};
  given.majortype = MEDIATYPE_Video;
  given.subtype = MFVideoFormat_DVSD;
  given.formattype = FORMAT_VideoInfo2;
  // No attribute of this type states this size, so finding it later shows that the record's fields
  // were taken over too.
  given.lSampleSize = 120000;
  given.cbFormat = static_cast<ULONG>(block.size());
  given.pbFormat = block.data();
  ASSERT_EQ(VxSetMediaTypeRepresentation(type.get(), &given), S_OK);
  std::fill(block.begin(), block.end(), 0);  // the caller's memory is not used any more

  {
    Representation rep(type.get());
    ASSERT_EQ(rep.hr(), S_OK);
    EXPECT_EQ(rep->lSampleSize, 120000u);
    ASSERT_EQ(rep->cbFormat, sizeof(VIDEOINFOHEADER2) + 3);
    // A different address and the old 0x5A bytes, though the source is zero by now, together prove
    // the deep copy.
    EXPECT_NE(rep->pbFormat, block.data());
    EXPECT_EQ(rep.After(0), std::vector<BYTE>(block.size(), 0x5A));
  }
  // Null goes back to building from the attributes.
  ASSERT_EQ(VxSetMediaTypeRepresentation(type.get(), nullptr), S_OK);
  {
    Representation rep(type.get());
    ASSERT_EQ(rep.hr(), S_OK);
    // The three extra bytes are gone, since the type has no codec data attribute.
    EXPECT_EQ(rep->cbFormat, sizeof(VIDEOINFOHEADER2));
  }
  // Another implementation of IMFMediaType: the call refuses it as an invalid argument, while a
  // null type gives E_POINTER.
  ComPtr<IMFMediaType> foreign = vxtest::MakeScriptedMediaType({});
  EXPECT_EQ(VxSetMediaTypeRepresentation(foreign.get(), &given), E_INVALIDARG);
  EXPECT_EQ(VxSetMediaTypeRepresentation(nullptr, &given), E_POINTER);
}

// A large format block is built once, in task memory, and adopted: the type
// hands it out itself to the first caller, copies only for a second one out
// at once, and frees it (also when it refuses it).
TEST(MfMediaType, AnAdoptedRepresentationIsTheTypesWithoutACopy) {
  ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFVideoFormat_H264);
  // Allocates record and block separately with CoTaskMemAlloc, because the adopting type frees
  // both. Once passed on, the pointer is no longer the caller's, even when the call fails.
  auto adoptable = [](size_t cbFormat) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Video;
    mt->formattype = FORMAT_VideoInfo2;
    mt->cbFormat = static_cast<ULONG>(cbFormat);
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
    std::memset(mt->pbFormat, 0x6B, cbFormat);
    return mt;
  };
  ASSERT_EQ(VxAdoptMediaTypeRepresentation(type.get(), adoptable(1 << 20)), S_OK);
  {
    Representation rep(type.get());
    ASSERT_EQ(rep.hr(), S_OK);
    ASSERT_EQ(rep->cbFormat, 1u << 20);
    EXPECT_EQ(rep.After(0), std::vector<BYTE>(1 << 20, 0x6B));
  }
  // The first one out is the adopted block itself; one more out at the same
  // time is a copy; either stays whole while the type adopts another.
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &first), S_OK);
  ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &second), S_OK);
  EXPECT_NE(first, second);
  // Replaces the adopted block while both pointers are out; neither may be freed or changed by
  // that.
  ASSERT_EQ(VxAdoptMediaTypeRepresentation(type.get(), adoptable(32)), S_OK);
  for (void* out : {first, second}) {
    const auto* mt = static_cast<const AM_MEDIA_TYPE*>(out);
    ASSERT_EQ(mt->cbFormat, 1u << 20);
    // The last byte, index 1048575, shows that the block is whole to its end, not just that its
    // header survived.
    EXPECT_EQ(mt->pbFormat[(1 << 20) - 1], 0x6B);
    EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, out), S_OK);
  }
  // Being the adopted block itself gives it no special standing: once handed back, it is unknown
  // to the type.
  EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, first), E_INVALIDARG);
  {
    Representation rep(type.get());
    ASSERT_EQ(rep.hr(), S_OK);
    // New callers get the 32-byte block adopted while the large ones were still out.
    EXPECT_EQ(rep->cbFormat, 32u);
  }
  // Refused, and freed rather than leaked (the sanitizer build checks).
  ComPtr<IMFMediaType> foreign = vxtest::MakeScriptedMediaType({});
  EXPECT_EQ(VxAdoptMediaTypeRepresentation(foreign.get(), adoptable(16)), E_INVALIDARG);
  EXPECT_EQ(VxAdoptMediaTypeRepresentation(nullptr, adoptable(16)), E_POINTER);
  // A record that claims 16 bytes but has no block. The block is freed by hand first, and the
  // pointer cleared so that the refusing call does not free it again.
  AM_MEDIA_TYPE* broken = adoptable(16);
  CoTaskMemFree(broken->pbFormat);
  broken->pbFormat = nullptr;
  EXPECT_EQ(VxAdoptMediaTypeRepresentation(type.get(), broken), E_INVALIDARG);
}

TEST(MfMediaType, CompressionAndEqualityFollowTheAttributes) {
  ComPtr<IMFMediaType> a = NewType(MFMediaType_Video, MFVideoFormat_H264);
  // Neither TRUE nor FALSE, so a call that leaves the output alone is caught.
  BOOL compressed = 7;
  EXPECT_EQ(a->IsCompressedFormat(&compressed), S_OK);
  EXPECT_EQ(compressed, TRUE);
  // Independent samples make the type count as uncompressed, even with an H.264 subtype: the
  // attribute decides.
  a->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  EXPECT_EQ(a->IsCompressedFormat(&compressed), S_OK);
  EXPECT_EQ(compressed, FALSE);
  GUID major = GUID_NULL;
  EXPECT_EQ(a->GetMajorType(&major), S_OK);
  EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Video));

  const BYTE data[] = {1, 2};
  a->SetBlob(MF_MT_USER_DATA, data, 2);
  const DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                     MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
  const struct {
    const char* name;
    GUID major, subtype;
    bool sameUserData;
    HRESULT hr;
    // Names the parts that match, so a bit missing from kAll is a difference. Another subtype
    // clears both format bits but keeps the user data bit; another major type clears everything,
    // though subtype and user data agree.
    DWORD flags;
  } cases[] = {
      {"equal", MFMediaType_Video, MFVideoFormat_H264, true, S_OK, kAll},
      {"other subtype", MFMediaType_Video, MFVideoFormat_HEVC, true, S_FALSE,
       kAll & ~MF_MEDIATYPE_EQUAL_FORMAT_TYPES & ~MF_MEDIATYPE_EQUAL_FORMAT_DATA},
      {"other user data", MFMediaType_Video, MFVideoFormat_H264, false, S_FALSE,
       kAll & ~MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA},
      {"other major type", MFMediaType_Audio, MFVideoFormat_H264, true, S_FALSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFMediaType> b = NewType(c.major, c.subtype);
    // Same as on the first type, so that a row differs only in what its name says.
    b->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    const BYTE otherData[] = {1, 3};
    b->SetBlob(MF_MT_USER_DATA, c.sameUserData ? data : otherData, 2);
    // Has bits set beyond those in kAll, so the call must overwrite the value rather than add to
    // it.
    DWORD flags = 0xFFFF;
    EXPECT_EQ(a->IsEqual(b.get(), &flags), c.hr);
    EXPECT_EQ(flags, c.flags);
  }
  // A type with no attributes has no major type to compare: that is an error, not S_FALSE, and the
  // flags are still cleared.
  ComPtr<IMFMediaType> untyped;
  ASSERT_EQ(MFCreateMediaType(untyped.put()), S_OK);
  DWORD flags = 0xFFFF;
  EXPECT_EQ(a->IsEqual(untyped.get(), &flags), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(flags, 0u);
}

}  // namespace
