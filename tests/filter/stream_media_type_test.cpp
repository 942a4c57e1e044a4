// GetStreamMediaType: representations copied as the reader gives them, the
// DV video rewrite from VIDEOINFOHEADER2 to VIDEOINFOHEADER, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/filter_test_access.h"
#include "tests/support/scripted_reader.h"
#include "tests/support/source_filter_fixture.h"

namespace {

using vxtest::kAudio;
using vxtest::kVideo;
using vxtest::LeakCheckedTest;
using vxtest::OwnedFilter;
using vxtest::ReaderMethod;
using vxtest::ReaderScript;
using vxtest::ScriptedMediaType;
using vxtest::ScriptedReader;
using vxtest::ScriptedStream;

// Distinct values in every field, so a field that lands in the wrong place
// or survives where it should not is seen.
VIDEOINFOHEADER2 DistinctVideoInfo2() {
  VIDEOINFOHEADER2 v;
  // Zeroes the bitmap fields not set below as well, since bmiHeader is later compared byte for
  // byte.
  std::memset(&v, 0, sizeof(v));
  v.rcSource = RECT{1, 2, 720, 576};
  v.rcTarget = RECT{3, 4, 704, 560};
  v.dwBitRate = 28800000;
  v.dwBitErrorRate = 17;
  v.AvgTimePerFrame = 400000;
  // From here to dwReserved2 are the six values VIDEOINFOHEADER cannot hold. The rewrite test
  // searches the result for each of them, so each must stay nonzero and differ from any four bytes
  // the kept fields can form.
  v.dwInterlaceFlags = 0xA1B2C3D4;
  v.dwCopyProtectFlags = 0x0BADF00D;
  v.dwPictAspectRatioX = 0x11223344;
  v.dwPictAspectRatioY = 0x55667788;
  v.dwControlFlags = 0x99AABBCC;
  v.dwReserved2 = 0xDDEEFF01;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = 720;
  v.bmiHeader.biHeight = 576;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biCompression = VxFourCC('d', 'v', 's', 'd');
  v.bmiHeader.biSizeImage = 144000;
  return v;
}

// Copies the raw bytes into a vector, so a scripted type does not depend on the local struct it
// was built from.
std::vector<BYTE> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + size);
}

// Tries each byte offset, not just multiples of four, so a value that slid to an odd position is
// found too. In an 88-byte block the last offset tried is 84. A null block, or one under four
// bytes, counts as not containing the value.
bool Contains(const BYTE* block, size_t size, DWORD value) {
  if (!block || size < sizeof(value)) return false;
  for (size_t i = 0; i + sizeof(value) <= size; ++i) {
    if (std::memcmp(block + i, &value, sizeof(value)) == 0) return true;
  }
  return false;
}

// The subtype is DVSD whatever the format type, so a test can pair DV video with a format type
// other than VIDEOINFOHEADER2 and see which of the two decides.
ScriptedMediaType DvType(std::vector<BYTE> format, const GUID& formattype = FORMAT_VideoInfo2) {
  ScriptedMediaType type =
      vxtest::MakeRawType(MFMediaType_Video, MFVideoFormat_DVSD, formattype, std::move(format));
  type.representation.header.bFixedSizeSamples = TRUE;
  type.representation.header.bTemporalCompression = FALSE;
  type.representation.header.lSampleSize = 144000;
  return type;
}

// An IUnknown whose references are counted, to follow pUnk through copies.
class CountedUnknown final : public IUnknown {
 public:
  // Refuses each interface, so the count moves through AddRef and Release alone.
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes, because the object is a local of the test. The count starts at 1 for the test
  // itself and has to be back at 1 once the copies are gone.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 1;
};

// Installs a scripted reader directly in the filter's fields, without loading a file, so the DV
// flag can be chosen independently of the streams.
class StreamMediaTypeTest : public LeakCheckedTest {
 protected:
  // Gives the filter a reader with these streams, as an open file would.
  void Open(std::optional<ScriptedStream> video, std::optional<ScriptedStream> audio, BOOL dv) {
    ReaderScript script;
    script.video = std::move(video);
    script.audio = std::move(audio);
    // A new reader for each call, so the call counts a loop checks cover its current case alone.
    m_reader = ScriptedReader::Create(script);
    // A second reference for the filter: detach gives it up without releasing it and the filter's
    // field takes it over. m_reader keeps its own, so the test can still read the call log.
    ComPtr<ScriptedReader> held = m_reader;
    VXSourceReaderTestAccess access(m_filter.get());
    access.Reader() = held.detach();
    access.DVVideo() = dv;
  }
  void TearDown() override {
    // Filter and reader go before the base TearDown, so this fixture holds neither when that runs.
    m_filter.Release();
    m_reader = nullptr;
    LeakCheckedTest::TearDown();
  }

  OwnedFilter m_filter;
  ComPtr<ScriptedReader> m_reader;
};

TEST_F(StreamMediaTypeTest, DvVideoIsRewrittenToVideoInfo) {
  const VIDEOINFOHEADER2 source = DistinctVideoInfo2();
  std::vector<BYTE> exact = Bytes(&source, sizeof(source));
  // One byte short of the 112-byte VIDEOINFOHEADER2, the closest size that must not be converted.
  std::vector<BYTE> shortBlock(exact.begin(), exact.end() - 1);
  std::vector<BYTE> withPalette = exact;
  // Adds 1024 bytes, giving 1136. The result must still be exactly one VIDEOINFOHEADER, so the
  // palette is dropped.
  withPalette.insert(withPalette.end(), 256 * 4, 0xEE);  // RGBQUAD entries after bmiHeader

  struct Case {
    const char* name;
    std::vector<BYTE> format;
    bool converted;  // false: the block is too short and the result all zeros
  };
  const Case cases[] = {
      {"exactly 112 bytes", exact, true},
      {"111 bytes", shortBlock, false},
      {"palette after bmiHeader", withPalette, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(ScriptedStream{{DvType(c.format)}, {}}, std::nullopt, TRUE);

    CMediaType mt;
    // The short block also returns S_OK; it shows in the zeroed format block, not in the return
    // code.
    ASSERT_EQ(m_filter->GetStreamMediaType(kVideo, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MFMediaType_Video));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MFVideoFormat_DVSD));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, 144000u);
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    ASSERT_NE(mt.pbFormat, nullptr);

    VIDEOINFOHEADER expected;
    // Stays all zeros for the short block, so a partial copy of its 111 bytes would fail the
    // comparison.
    std::memset(&expected, 0, sizeof(expected));
    if (c.converted) {
      expected.rcSource = source.rcSource;
      expected.rcTarget = source.rcTarget;
      expected.dwBitRate = source.dwBitRate;
      expected.dwBitErrorRate = source.dwBitErrorRate;
      expected.AvgTimePerFrame = source.AvgTimePerFrame;
      expected.bmiHeader = source.bmiHeader;
    }
    EXPECT_EQ(std::memcmp(mt.pbFormat, &expected, sizeof(expected)), 0);

    // The fields VIDEOINFOHEADER has no room for are nowhere in the result.
    for (DWORD dropped :
         {source.dwInterlaceFlags, source.dwCopyProtectFlags, source.dwPictAspectRatioX,
          source.dwPictAspectRatioY, source.dwControlFlags, source.dwReserved2}) {
      EXPECT_FALSE(Contains(mt.pbFormat, mt.cbFormat, dropped)) << std::hex << dropped;
    }

    // DV asks for the current type, never a native one.
    EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetCurrentMediaType, kVideo), 1u);
    EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType), 0u);
    m_filter.Renew();
  }
}

TEST_F(StreamMediaTypeTest, DvPunkIsReferencedByTheResult) {
  const VIDEOINFOHEADER2 source = DistinctVideoInfo2();
  // Declared before the media types that point to it, so it outlives them.
  CountedUnknown unk;
  ScriptedMediaType type = DvType(Bytes(&source, sizeof(source)));
  type.representation.header.pUnk = &unk;
  Open(ScriptedStream{{type}, {}}, std::nullopt, TRUE);
  {
    // The inner scope destroys mt, and with it the reference it holds, before the final count is
    // checked.
    CMediaType mt;
    ASSERT_EQ(m_filter->GetStreamMediaType(kVideo, &mt), S_OK);
    EXPECT_EQ(mt.pUnk, &unk);
    // One reference is the test's and one belongs to mt. The check is a minimum because the reader
    // side may hold more.
    EXPECT_GE(unk.refs, 2u);
  }
  // Released here rather than in TearDown, which runs after the test body, when unk no longer
  // exists.
  m_filter.Release();
  m_reader = nullptr;
  EXPECT_EQ(unk.refs, 1u);
}

// Any other format type on the DV stream gives the zero-filled type, which
// the pin will not keep as its offered type.
TEST_F(StreamMediaTypeTest, DvVideoWithoutVideoInfo2GivesTheZeroType) {
  VIDEOINFOHEADER vih;
  // Nonzero filler, so bytes copied from this block could not pass for the zero type.
  std::memset(&vih, 0x3C, sizeof(vih));
  Open(ScriptedStream{{DvType(Bytes(&vih, sizeof(vih)), FORMAT_VideoInfo)}, {}}, std::nullopt,
       TRUE);
  CMediaType mt;
  // The target starts with a type and a block, so anything left over from before the call shows
  // up.
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetFormat(reinterpret_cast<const BYTE*>("old"), 3);
  ASSERT_EQ(m_filter->GetStreamMediaType(kVideo, &mt), S_OK);
  AM_MEDIA_TYPE zero;
  std::memset(&zero, 0, sizeof(zero));
  // Compares the whole base struct, so the block pointer, its size and pUnk must be zero too. In
  // 64-bit builds this includes padding bytes.
  EXPECT_EQ(std::memcmp(static_cast<AM_MEDIA_TYPE*>(&mt), &zero, sizeof(zero)), 0);
}

// Everything but DV video is copied as the reader gives it, with a block of
// the target's own; a block the target held before is replaced.
TEST_F(StreamMediaTypeTest, OtherStreamsAreCopiedUnchanged) {
  // The H.264 case uses the same 112-byte block as the DV tests, but with the DV flag off it must
  // come back whole.
  const VIDEOINFOHEADER2 source = DistinctVideoInfo2();
  ScriptedMediaType h264 = vxtest::MakeRawType(MFMediaType_Video, MFVideoFormat_H264,
                                               FORMAT_VideoInfo2, Bytes(&source, sizeof(source)));
  ScriptedMediaType aac = vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16, {0x11, 0x90});
  ScriptedMediaType dvAsAudio = DvType(Bytes(&source, sizeof(source)));  // not the video stream

  struct Case {
    const char* name;
    BOOL dv;
    DWORD stream;
    ScriptedMediaType type;
  };
  const Case cases[] = {
      {"H.264 in VIDEOINFOHEADER2", FALSE, kVideo, h264},
      {"audio while the video is DV", TRUE, kAudio, aac},
      {"DV fields on the audio stream", TRUE, kAudio, dvAsAudio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The audio cases keep a DV video stream beside the audio, so the flag matches a real stream
    // and reading the wrong one would give a different type.
    std::optional<ScriptedStream> video = ScriptedStream{{DvType({})}, {}};
    std::optional<ScriptedStream> audio;
    if (c.stream == kVideo) video = ScriptedStream{{c.type}, {}};
    if (c.stream == kAudio) audio = ScriptedStream{{c.type}, {}};
    Open(video, audio, c.dv);

    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetFormat(reinterpret_cast<const BYTE*>("previous block"), 14);
    ASSERT_EQ(m_filter->GetStreamMediaType(c.stream, &mt), S_OK);

    const AM_MEDIA_TYPE& rep = c.type.representation.header;
    EXPECT_TRUE(IsEqualGUID(mt.majortype, rep.majortype));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, rep.subtype));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, rep.formattype));
    EXPECT_EQ(mt.lSampleSize, rep.lSampleSize);
    EXPECT_EQ(mt.bFixedSizeSamples, rep.bFixedSizeSamples);
    // Stops the test on a size mismatch, since the next line reads cbFormat bytes from both
    // blocks.
    ASSERT_EQ(mt.cbFormat, c.type.representation.format.size());
    EXPECT_EQ(std::memcmp(mt.pbFormat, c.type.representation.format.data(), mt.cbFormat), 0);

    // The first native type, by index 0.
    EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetNativeMediaType, c.stream), 1u);
    EXPECT_EQ(m_reader->CountCalls(ReaderMethod::GetCurrentMediaType), 0u);
    for (const vxtest::ReaderCall& call : m_reader->Calls()) EXPECT_EQ(call.typeIndex, 0u);
    m_filter.Renew();
  }
}

TEST_F(StreamMediaTypeTest, FailuresLeaveTheTargetUntouched) {
  ScriptedMediaType repFails = vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240);
  repFails.representation.hr = MF_E_UNSUPPORTED_REPRESENTATION;
  // Reports success but supplies no representation, so the call returns S_OK with nothing copied.
  // A caller cannot tell from the return code alone that the target was filled.
  ScriptedMediaType repMissing = vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240);
  repMissing.representation.present = false;
  ScriptedStream nativeFails{{vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240)}, {}};
  nativeFails.nativeTypeHr = MF_E_INVALIDSTREAMNUMBER;
  // Paired with the DV flag below, because only the DV path asks for the current type.
  ScriptedStream currentFails{{DvType({})}, {}};
  currentFails.currentTypeHr = MF_E_INVALIDREQUEST;

  struct Case {
    const char* name;
    bool open;
    ScriptedStream video;
    BOOL dv;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no reader", false, {}, FALSE, MF_E_NOT_INITIALIZED},
      {"native type fails", true, nativeFails, FALSE, MF_E_INVALIDSTREAMNUMBER},
      {"current type fails (DV)", true, currentFails, TRUE, MF_E_INVALIDREQUEST},
      {"representation fails", true, {{repFails}, {}}, FALSE, MF_E_UNSUPPORTED_REPRESENTATION},
      {"no representation", true, {{repMissing}, {}}, FALSE, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case skips Open, so the filter has no reader at all.
    if (c.open) Open(c.video, std::nullopt, c.dv);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MFVideoFormat_MJPG);
    // Four bytes without the terminator; type, subtype and block must all survive the call.
    mt.SetFormat(reinterpret_cast<const BYTE*>("kept"), 4);
    EXPECT_EQ(m_filter->GetStreamMediaType(kVideo, &mt), c.expected);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MFVideoFormat_MJPG));
    ASSERT_EQ(mt.cbFormat, 4u);
    EXPECT_EQ(std::memcmp(mt.pbFormat, "kept", 4), 0);
    m_filter.Renew();
  }
}

}  // namespace
