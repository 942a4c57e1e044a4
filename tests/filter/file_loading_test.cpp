// Load, GetCurFile and pin creation, with the scripted reader behind
// MFCreateSourceReaderFromURL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "tests/support/filter_test_access.h"
#include "tests/support/scripted_reader.h"
#include "tests/support/source_filter_fixture.h"

namespace {

using vxtest::LeakCheckedTest;
using vxtest::OwnedFilter;
using vxtest::ReaderScript;
using vxtest::ScopedReaderFactory;
using vxtest::ScriptedReader;
using vxtest::ScriptedStream;

ScriptedStream VideoStream(const GUID& subtype) {
  return ScriptedStream{{vxtest::MakeVideoType(subtype, 320, 240)}, {}};
}
ScriptedStream AudioStream() {
  return ScriptedStream{{vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16)}, {}};
}

// A stream not asked for stays unset in the script, which is how a test gets a file without video
// or without audio; the subtype is then ignored for a missing video. The duration counts in units
// of 100 ns, so 100000000 / 10000000 gives the 10 seconds.
ReaderScript Script(bool video, bool audio, const GUID& videoSubtype = MFVideoFormat_H264) {
  ReaderScript script;
  if (video) script.video = VideoStream(videoSubtype);
  if (audio) script.audio = AudioStream();
  script.duration = 100000000;  // 10 s
  return script;
}

// A null pin gives an empty name, so a missing pin shows up as a failed comparison and not as a
// crash.
std::u16string PinName(VXSourcePin* pin) { return pin ? std::u16string(pin->Name()) : u""; }

// QueryId hands out a string the caller must free, so it is copied before CoTaskMemFree. The "?"
// of a failed query matches none of the ids the tests expect, which are digits.
std::u16string PinId(VXSourcePin* pin) {
  LPWSTR id = nullptr;
  if (pin->QueryId(&id) != S_OK) return u"?";
  std::u16string text(id);
  CoTaskMemFree(id);
  return text;
}

// Release returns the count left after it, so raising the count first gives back the number there
// was before the call: from 3, AddRef makes 4 and Release answers 3. The figure includes the
// references held by the test's own pointers, so the tests compare two readings and do not expect
// a fixed number.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Reads GetCurFile into owned copies; returns its result.
HRESULT CurFile(VXSourceReader* filter, std::u16string* name, CMediaType* type) {
  // A non-null start value makes the null check in the failure branch mean something: it passes
  // only if GetCurFile itself cleared the pointer.
  LPOLESTR raw = reinterpret_cast<LPOLESTR>(0x1);  // poisoned
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0xCD, sizeof(mt));
  // With no type wanted, a null record is passed on, so the same helper covers the call that asks
  // for the name alone.
  const HRESULT hr = filter->GetCurFile(&raw, type ? &mt : nullptr);
  if (hr == S_OK) {
    EXPECT_NE(raw, nullptr);
    if (raw) *name = raw;
    CoTaskMemFree(raw);
    if (type) {
      *type = mt;
      // The record's format block belongs to the caller of GetCurFile and is released here; what
      // the test goes on to look at is the copy in type.
      FreeMediaType(mt);
    }
  } else {
    EXPECT_EQ(raw, nullptr);
    // The untouched record is checked for E_INVALIDARG alone. A call that runs out of memory at
    // the format block has already written to the record, as the out-of-memory test below expects.
    if (type && hr == E_INVALIDARG) {
      // Nothing to report means nothing written: the record keeps its poison.
      AM_MEDIA_TYPE poison;
      // Both records are filled by memset, padding included, so comparing them as raw bytes is
      // exact.
      std::memset(&poison, 0xCD, sizeof(poison));
      EXPECT_EQ(std::memcmp(&mt, &poison, sizeof(mt)), 0) << "the media type record was written";
    }
  }
  return hr;
}

class FileLoadingTest : public LeakCheckedTest {
 protected:
  // The order matters. The allocation failure is switched off first, in case a test left early
  // with it armed. The filter is then released by hand, because a fixture member would otherwise
  // live on until after TearDown, and the base class has to run its part with the filter already
  // gone.
  void TearDown() override {
    VxFailCoTaskMemAllocAfter(-1);
    m_filter.Release();
    LeakCheckedTest::TearDown();
  }
  // Made anew at each call, so it follows whatever m_filter holds. Several of its accessors return
  // references, which lets a test set the filter's state as well as read it.
  VXSourceReaderTestAccess Access() { return VXSourceReaderTestAccess(m_filter.get()); }

  OwnedFilter m_filter;
};

// Pins come in the order video, audio, with no gap for a missing stream, and a pin's id is its
// position plus one. AudioOut therefore has id "2" in a file with both streams and "1" in a file
// with audio only.
TEST_F(FileLoadingTest, CreatesOnePinPerStreamVideoFirst) {
  struct Case {
    const char* name;
    bool video;
    bool audio;
    std::vector<std::u16string> pins;
  };
  const Case cases[] = {
      {"video and audio", true, true, {u"VideoOut", u"AudioOut"}},
      {"audio only", false, true, {u"AudioOut"}},
      {"video only", true, false, {u"VideoOut"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, since a second Load on the same filter would add its pins behind
    // those of the case before and the counts would no longer fit.
    OwnedFilter filter;
    VXSourceReaderTestAccess access(filter.get());
    auto reader = ScriptedReader::Create(Script(c.video, c.audio));
    ScopedReaderFactory factory(reader.get());

    EXPECT_EQ(filter->Load(u"/media/clip.mp4", nullptr), S_OK);
    // This has to stop the test when it fails, as the loop below indexes the pins by the expected
    // count.
    ASSERT_EQ(filter->GetPinCount(), static_cast<int>(c.pins.size()));
    for (size_t i = 0; i < c.pins.size(); ++i) {
      VXSourcePin* pin = filter.Pin(static_cast<int>(i));
      ASSERT_NE(pin, nullptr);
      EXPECT_EQ(PinName(pin), c.pins[i]);
      EXPECT_EQ(PinId(pin), std::u16string(1, static_cast<char16_t>(u'1' + i)));
    }
    // The audio pin sits at 1 behind a video pin and at 0 without one. A stream the file lacks
    // must leave its link null, which the two comparisons below check along with the right pin.
    VXSourcePin* video = c.video ? filter.Pin(0) : nullptr;
    VXSourcePin* audio = c.audio ? filter.Pin(c.video ? 1 : 0) : nullptr;
    EXPECT_EQ(static_cast<VXSourcePin*>(access.VideoPin()), video);
    EXPECT_EQ(static_cast<VXSourcePin*>(access.AudioPin()), audio);
    if (video) {
      EXPECT_NE(dynamic_cast<VXVideoSourcePin*>(video), nullptr);
      // A pin names its stream by the reader's "first video" or "first audio" constant and not by
      // its own position in the filter.
      EXPECT_EQ(video->StreamIndex(), MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    }
    if (audio) {
      EXPECT_NE(dynamic_cast<VXAudioSourcePin*>(audio), nullptr);
      EXPECT_EQ(audio->StreamIndex(), MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    }
    EXPECT_FALSE(access.DVVideo());

    // The file is opened exactly as named, with no attribute store, and the
    // duration read at Load serves the pins: the reader is asked once.
    ASSERT_EQ(factory.Urls().size(), 1u);
    EXPECT_EQ(factory.Urls()[0], u"/media/clip.mp4");
    EXPECT_TRUE(factory.AllAttributesNull());
    EXPECT_EQ(access.Reader(), static_cast<IMFSourceReader*>(reader.get()));
    EXPECT_EQ(access.FileDuration().load(), 100000000);
    // (The streams' own attributes, their language and name, are asked of
    // each stream for the stream list.)
    size_t durationCalls = 0;
    for (const vxtest::ReaderCall& call : reader->Calls()) {
      if (call.method == vxtest::ReaderMethod::GetPresentationAttribute &&
          IsEqualGUID(call.attribute, MF_PD_DURATION))
        ++durationCalls;
    }
    EXPECT_EQ(durationCalls, 1u);
    EXPECT_EQ(filter.Release(), 0u);
  }
}

// The flag needs both halves of the type to match, major type video and subtype dvsd, in the first
// native type of the video stream. The cases below break one condition at a time, and a type that
// cannot be read counts as no match, not as an error of Load.
TEST_F(FileLoadingTest, DvVideoIsDetectedFromTheFirstNativeType) {
  struct Case {
    const char* name;
    ReaderScript script;
    BOOL dv;
  };
  ReaderScript dvWithoutMajor = Script(true, true, MFVideoFormat_DVSD);
  dvWithoutMajor.video->nativeTypes[0].majorType.reset();  // cannot be read: no match
  ReaderScript dvSecond = Script(true, false);
  dvSecond.video->nativeTypes.push_back(vxtest::MakeVideoType(MFVideoFormat_DVSD, 720, 576));
  // The two GUIDs as published, written out rather than taken from the
  // platform's names: the video major type and the 'dvsd' subtype.
  constexpr GUID kVideoMajor = {
      0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // The first field holds the four-character code with its low byte first: 0x64737664 is stored as
  // the bytes 64 76 73 64, which spell dvsd. The constants here share the remaining fields, so the
  // near misses differ from the real ones in the code alone.
  constexpr GUID kDvsd = {
      0x64737664, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // Near misses: the other DV subtypes, and the DV subtype under another
  // major type.
  constexpr GUID kDvsl = {
      0x6C737664, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  constexpr GUID kDvhd = {
      0x64687664, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  constexpr GUID kAudioMajor = {
      0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // Only the major type is overwritten, so a case with the audio major type still describes the
  // script's video stream. It shows that the subtype by itself does not set the flag.
  auto withGuids = [](const GUID& major, const GUID& subtype) {
    ReaderScript script = Script(true, true, subtype);
    script.video->nativeTypes[0].majorType = major;
    return script;
  };
  const Case cases[] = {
      {"DV", Script(true, true, MFVideoFormat_DVSD), TRUE},
      {"DV by the published GUIDs", withGuids(kVideoMajor, kDvsd), TRUE},
      {"dvsl", withGuids(kVideoMajor, kDvsl), FALSE},
      {"dvhd", withGuids(kVideoMajor, kDvhd), FALSE},
      {"the DV subtype as audio", withGuids(kAudioMajor, kDvsd), FALSE},
      {"H.264", Script(true, true, MFVideoFormat_H264), FALSE},
      {"no video", Script(false, true), FALSE},
      {"DV subtype, major type unreadable", dvWithoutMajor, FALSE},
      {"DV only as the second native type", dvSecond, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag stays set once a DV file was loaded, so with a shared filter the FALSE cases after
    // the first two would inherit TRUE.
    OwnedFilter filter;
    auto reader = ScriptedReader::Create(c.script);
    ScopedReaderFactory factory(reader.get());
    EXPECT_EQ(filter->Load(u"clip.avi", nullptr), S_OK);
    EXPECT_EQ(VXSourceReaderTestAccess(filter.get()).DVVideo(), c.dv);
    // Load must ask for type 0 and no other. This is what makes DV as the second native type go
    // unnoticed, and it rules out a search through the list.
    for (const vxtest::ReaderCall& call : reader->Calls()) {
      if (call.method == vxtest::ReaderMethod::GetNativeMediaType) {
        EXPECT_EQ(call.typeIndex, 0u);
      }
    }
    EXPECT_EQ(filter.Release(), 0u);
  }
}

TEST_F(FileLoadingTest, FileThatCannotBeOpenedIsReportedAndRemembered) {
  // A first file is open: the failed Load must still let it go.
  auto first = ScriptedReader::Create(Script(true, true));
  ScopedReaderFactory factory(first.get());
  ASSERT_EQ(m_filter->Load(u"first.mp4", nullptr), S_OK);

  // The literal does not fit a signed 32-bit value, hence the cast. The opener's own code must
  // come back from Load unchanged.
  const HRESULT kMissing = static_cast<HRESULT>(0x80070002);  // ERROR_FILE_NOT_FOUND
  factory.SetFailure(kMissing);
  // Read after SetFailure, so anything the factory does with its own reference there stays out of
  // the comparison. What remains is the one reference the filter has to drop.
  const ULONG withFilter = RefCount(first.get());
  EXPECT_EQ(m_filter->Load(u"missing.mp4", nullptr), kMissing);
  EXPECT_EQ(Access().Reader(), nullptr);
  EXPECT_EQ(RefCount(first.get()), withFilter - 1);
  EXPECT_EQ(m_filter->GetPinCount(), 2);  // the first file's pins stay

  std::u16string name;
  CMediaType type;
  EXPECT_EQ(CurFile(m_filter.get(), &name, &type), S_OK);
  EXPECT_EQ(name, u"missing.mp4");
  // The type of a failed Load is the empty one: the default stream type is
  // only set once the file is open.
  EXPECT_TRUE(IsEqualGUID(type.majortype, GUID_NULL));

  // Without a reader, the reader operations say so.
  CMediaType streamType;
  EXPECT_EQ(m_filter->CreatePins(), MF_E_NOT_INITIALIZED);
  EXPECT_EQ(m_filter->GetStreamMediaType(m_filter->VideoStream(), &streamType),
            MF_E_NOT_INITIALIZED);
}

// With no usable stream, Load returns what the audio query answered, since that is the later of
// the two. Unlike a file that cannot be opened, the file here was opened, so the reader stays with
// the filter although there are no pins.
TEST_F(FileLoadingTest, NeitherStreamFailsWithTheAudioQueryButKeepsTheReader) {
  constexpr HRESULT kAudioFailure = MF_E_INVALIDMEDIATYPE;
  ReaderScript script = Script(false, true);
  script.audio->nativeTypeHr = kAudioFailure;
  auto reader = ScriptedReader::Create(script);
  ScopedReaderFactory factory(reader.get());

  EXPECT_EQ(m_filter->Load(u"data.bin", nullptr), kAudioFailure);
  EXPECT_EQ(m_filter->GetPinCount(), 0);
  EXPECT_EQ(Access().Reader(), static_cast<IMFSourceReader*>(reader.get()));
  EXPECT_EQ(Access().VideoPin(), nullptr);
  EXPECT_EQ(Access().AudioPin(), nullptr);

  // No stream at all in the script: the reader's own "no such stream".
  OwnedFilter other;
  auto empty = ScriptedReader::Create(ReaderScript{});
  // The factory hands out this reader from the next open on; the first filter keeps the one it
  // has.
  factory.SetReader(empty.get());
  EXPECT_EQ(other->Load(u"empty.bin", nullptr), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(other->GetPinCount(), 0);
  EXPECT_EQ(other.Release(), 0u);
}

TEST_F(FileLoadingTest, NullNameIsRefusedAndChangesNothing) {
  EXPECT_EQ(m_filter->Load(nullptr, nullptr), E_POINTER);
  std::u16string name;
  EXPECT_EQ(CurFile(m_filter.get(), &name, nullptr), E_INVALIDARG);

  // On a loaded filter: the file, its type, its reader and its pins stay.
  auto reader = ScriptedReader::Create(Script(true, true));
  ScopedReaderFactory factory(reader.get());
  ASSERT_EQ(m_filter->Load(u"clip.mp4", nullptr), S_OK);
  // A type comes along with the null name to show that it is not stored either: the major type
  // read back below must still be the byte stream of the first Load, not video.
  AM_MEDIA_TYPE given{};
  given.majortype = MEDIATYPE_Video;
  EXPECT_EQ(m_filter->Load(nullptr, &given), E_POINTER);
  // Still the one open of the first Load, so the null name was refused before the factory was
  // asked.
  EXPECT_EQ(factory.CallCount(), 1u);
  EXPECT_EQ(Access().Reader(), static_cast<IMFSourceReader*>(reader.get()));
  EXPECT_EQ(m_filter->GetPinCount(), 2);
  CMediaType type;
  EXPECT_EQ(CurFile(m_filter.get(), &name, &type), S_OK);
  EXPECT_EQ(name, u"clip.mp4");
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
}

TEST_F(FileLoadingTest, GetCurFileBeforeAnyLoadAndWithBadArguments) {
  CMediaType type;
  std::u16string name;
  EXPECT_EQ(CurFile(m_filter.get(), &name, &type), E_INVALIDARG);
  AM_MEDIA_TYPE mt;
  // No file is loaded at this point either, so the answer also fixes the order of the checks: a
  // null name pointer is E_POINTER before the missing file can be E_INVALIDARG.
  EXPECT_EQ(m_filter->GetCurFile(nullptr, &mt), E_POINTER);

  // An empty name counts as none.
  auto reader = ScriptedReader::Create(Script(false, true));
  ScopedReaderFactory factory(reader.get());
  EXPECT_EQ(m_filter->Load(u"", nullptr), S_OK);
  EXPECT_EQ(CurFile(m_filter.get(), &name, nullptr), E_INVALIDARG);
}

TEST_F(FileLoadingTest, DefaultTypeIsAByteStream) {
  auto reader = ScriptedReader::Create(Script(true, true));
  ScopedReaderFactory factory(reader.get());
  ASSERT_EQ(m_filter->Load(u"C:\\media\\clip.mp4", nullptr), S_OK);

  std::u16string name;
  CMediaType type;
  EXPECT_EQ(CurFile(m_filter.get(), &name, &type), S_OK);
  EXPECT_EQ(name, u"C:\\media\\clip.mp4");
  EXPECT_TRUE(IsEqualGUID(type.majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_NULL));
  EXPECT_TRUE(IsEqualGUID(type.formattype, GUID_NULL));
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.pUnk, nullptr);

  // Without a record, the name alone.
  name.clear();
  EXPECT_EQ(CurFile(m_filter.get(), &name, nullptr), S_OK);
  EXPECT_EQ(name, u"C:\\media\\clip.mp4");
}

// A caller's type with a format block, which the caller frees right after
// Load; the filter must have its own copy, and hand out another.
TEST_F(FileLoadingTest, GivenTypeIsKeptAsASeparateCopy) {
  const BYTE block[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  AM_MEDIA_TYPE given{};
  given.majortype = MEDIATYPE_Stream;
  given.subtype = MFVideoFormat_MP4V;
  given.formattype = FORMAT_None;
  given.lSampleSize = 4096;
  given.cbFormat = sizeof(block);
  // Allocated with CoTaskMemAlloc because FreeMediaType releases the block with the matching
  // CoTaskMemFree.
  given.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(block)));
  std::memcpy(given.pbFormat, block, sizeof(block));

  auto reader = ScriptedReader::Create(Script(true, false));
  ScopedReaderFactory factory(reader.get());
  ASSERT_EQ(m_filter->Load(u"clip.mp4", &given), S_OK);
  const BYTE* callersBlock = given.pbFormat;
  EXPECT_NE(Access().FileMediaType().pbFormat, callersBlock);
  // Zeroed before it is freed: a filter that had kept the caller's pointer would hand out zeros,
  // or freed memory, and fail the comparison with the block below.
  std::memset(given.pbFormat, 0, sizeof(block));
  FreeMediaType(given);

  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE out;
  std::memset(&out, 0xCD, sizeof(out));
  ASSERT_EQ(m_filter->GetCurFile(&name, &out), S_OK);
  EXPECT_TRUE(IsEqualGUID(out.majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(out.subtype, MFVideoFormat_MP4V));
  EXPECT_TRUE(IsEqualGUID(out.formattype, FORMAT_None));
  EXPECT_EQ(out.lSampleSize, 4096u);
  ASSERT_EQ(out.cbFormat, sizeof(block));
  ASSERT_NE(out.pbFormat, nullptr);
  // Three separate blocks are in play: the caller's, the filter's and the one handed out. Sharing
  // the last two would have FreeMediaType below free the filter's own.
  EXPECT_NE(out.pbFormat, Access().FileMediaType().pbFormat);
  EXPECT_EQ(std::memcmp(out.pbFormat, block, sizeof(block)), 0);
  FreeMediaType(out);
  CoTaskMemFree(name);
}

TEST_F(FileLoadingTest, GetCurFileOutOfMemoryLeavesTheCallerNothingToFree) {
  AM_MEDIA_TYPE given{};
  given.majortype = MEDIATYPE_Stream;
  // The type needs a format block, or GetCurFile would have no second allocation to fail.
  given.cbFormat = 16;
  given.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(16));
  std::memset(given.pbFormat, 0x5A, 16);
  auto reader = ScriptedReader::Create(Script(false, true));
  ScopedReaderFactory factory(reader.get());
  ASSERT_EQ(m_filter->Load(u"clip.wav", &given), S_OK);
  FreeMediaType(given);

  struct Case {
    const char* name;
    int allocationsBeforeFailure;  // 0: the name, 1: the format block
  };
  for (const Case& c : {Case{"name", 0}, Case{"format block", 1}}) {
    SCOPED_TRACE(c.name);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(0x1);
    AM_MEDIA_TYPE out;
    std::memset(&out, 0xCD, sizeof(out));
    // The number is how many allocations still succeed before one fails. With 0 the name fails at
    // once; with 1 the name is allocated and the format block fails, so the name already made has
    // to be freed and its pointer cleared again.
    VxFailCoTaskMemAllocAfter(c.allocationsBeforeFailure);
    EXPECT_EQ(m_filter->GetCurFile(&name, &out), E_OUTOFMEMORY);
    VxFailCoTaskMemAllocAfter(-1);
    EXPECT_EQ(name, nullptr);
    if (c.allocationsBeforeFailure == 0) {
      // The name comes first: no block of the type was handed out before it.
      AM_MEDIA_TYPE poison;
      std::memset(&poison, 0xCD, sizeof(poison));
      EXPECT_EQ(std::memcmp(&out, &poison, sizeof(out)), 0);
    }
    if (c.allocationsBeforeFailure == 1) {
      // With size and pointers cleared, a caller that frees the record regardless finds nothing in
      // it to free.
      EXPECT_EQ(out.cbFormat, 0u);
      EXPECT_EQ(out.pbFormat, nullptr);
      EXPECT_EQ(out.pUnk, nullptr);
    }
  }
  // The stored copy is unharmed.
  EXPECT_EQ(Access().FileMediaType().cbFormat, 16u);
}

// Load replaces the reader and the name but adds to the pin list. The first file's pins keep
// positions 0 and 1, the second file's take 2 and 3 with ids "3" and "4", and the names repeat, so
// a name alone does not identify a pin. The filter's own video and audio links move to the newest
// pin of their kind.
TEST_F(FileLoadingTest, SecondLoadReplacesTheReaderAndAddsPinsAfterTheFirst) {
  ReaderScript firstScript = Script(true, true, MFVideoFormat_DVSD);
  auto first = ScriptedReader::Create(firstScript);
  ScopedReaderFactory factory(first.get());
  ASSERT_EQ(m_filter->Load(u"first.avi", nullptr), S_OK);
  VXSourcePin* firstVideo = m_filter.Pin(0);
  VXSourcePin* firstAudio = m_filter.Pin(1);

  // The second file has no readable duration and no DV video.
  ReaderScript secondScript = Script(true, true, MFVideoFormat_H264);
  secondScript.durationHr = MF_E_ATTRIBUTENOTFOUND;
  auto second = ScriptedReader::Create(secondScript);
  factory.SetReader(second.get());
  const ULONG withFilter = RefCount(first.get());
  ASSERT_EQ(m_filter->Load(u"second.mp4", nullptr), S_OK);

  EXPECT_EQ(RefCount(first.get()), withFilter - 1);
  EXPECT_EQ(Access().Reader(), static_cast<IMFSourceReader*>(second.get()));
  ASSERT_EQ(m_filter->GetPinCount(), 4);
  EXPECT_EQ(m_filter.Pin(0), firstVideo);
  EXPECT_EQ(m_filter.Pin(1), firstAudio);
  const std::u16string names[] = {u"VideoOut", u"AudioOut", u"VideoOut", u"AudioOut"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PinName(m_filter.Pin(i)), names[i]);
    EXPECT_EQ(PinId(m_filter.Pin(i)), std::u16string(1, static_cast<char16_t>(u'1' + i)));
  }
  EXPECT_EQ(static_cast<VXSourcePin*>(Access().VideoPin()), m_filter.Pin(2));
  EXPECT_EQ(static_cast<VXSourcePin*>(Access().AudioPin()), m_filter.Pin(3));
  EXPECT_TRUE(Access().DVVideo());                       // once set, it stays
  EXPECT_EQ(Access().FileDuration().load(), 100000000);  // the first file's value
  std::u16string name;
  EXPECT_EQ(CurFile(m_filter.get(), &name, nullptr), S_OK);
  EXPECT_EQ(name, u"second.mp4");

  // A third file with audio only leaves the video link on the earlier pin,
  // and its readable duration replaces the cached one. Loading is no seek:
  // the segment, the end flags, the seek master and the drain time stay.
  Access().SeekStart() = 20000000;
  // Values that a reset would be seen to change: a segment from 2 to 5 seconds, both end flags
  // set, and a drain time of 3 seconds, in units of 100 ns.
  Access().SeekStop() = 50000000;
  Access().VideoDone() = TRUE;
  Access().AudioDone() = TRUE;
  Access().SeekStream() = MF_SOURCE_READER_FIRST_AUDIO_STREAM;
  Access().VideoDrainTime() = 30000000;
  ReaderScript thirdScript = Script(false, true);
  thirdScript.duration = 300000000;
  auto third = ScriptedReader::Create(thirdScript);
  factory.SetReader(third.get());
  ASSERT_EQ(m_filter->Load(u"third.m4a", nullptr), S_OK);
  // Four pins and one more for the audio, which takes position 4.
  EXPECT_EQ(m_filter->GetPinCount(), 5);
  EXPECT_EQ(static_cast<VXSourcePin*>(Access().VideoPin()), m_filter.Pin(2));
  EXPECT_EQ(static_cast<VXSourcePin*>(Access().AudioPin()), m_filter.Pin(4));
  EXPECT_EQ(Access().FileDuration().load(), 300000000);
  EXPECT_EQ(Access().SeekStart(), 20000000);
  EXPECT_EQ(Access().SeekStop(), 50000000);
  EXPECT_TRUE(Access().VideoDone());
  EXPECT_TRUE(Access().AudioDone());
  EXPECT_EQ(Access().SeekStream(), MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  EXPECT_EQ(Access().VideoDrainTime(), 30000000);
}

// A duration that cannot be read is no error of Load. On a new filter the cached value is then 0,
// whereas on a filter that had loaded another file it would be that file's, as the test above
// shows.
TEST_F(FileLoadingTest, UnreadableDurationStillLoads) {
  ReaderScript script = Script(true, true);
  script.durationHr = MF_E_ATTRIBUTENOTFOUND;
  auto reader = ScriptedReader::Create(script);
  ScopedReaderFactory factory(reader.get());
  EXPECT_EQ(m_filter->Load(u"live.ts", nullptr), S_OK);
  EXPECT_EQ(Access().FileDuration().load(), 0);
  EXPECT_EQ(m_filter->GetPinCount(), 2);
}

// A pin the filter's list refuses is not kept half-made: it is deleted (the
// leak check shows it), its link stays clear, and Load says what happened.
TEST_F(FileLoadingTest, PinThatCannotRegisterIsDeletedAndReported) {
  auto reader = ScriptedReader::Create(Script(true, true));
  ScopedReaderFactory factory(reader.get());
  // Only the next registration fails. The video pin is made first and so is the one refused; the
  // audio pin is still created and takes position 0. Load reports the failure even though one pin
  // is usable.
  VxFailNextAddPin();
  EXPECT_EQ(m_filter->Load(u"clip.mp4", nullptr), E_OUTOFMEMORY);
  ASSERT_EQ(m_filter->GetPinCount(), 1);
  EXPECT_EQ(PinName(m_filter.Pin(0)), u"AudioOut");
  EXPECT_EQ(Access().VideoPin(), nullptr);
  EXPECT_EQ(static_cast<VXSourcePin*>(Access().AudioPin()), m_filter.Pin(0));
}

// Paused is enough for the refusal, which comes before the file is opened: the factory's count
// stays at 1, and the reader, pins and name are those of the first Load.
TEST_F(FileLoadingTest, LoadIsRefusedUnlessStopped) {
  auto reader = ScriptedReader::Create(Script(true, true));
  ScopedReaderFactory factory(reader.get());
  ASSERT_EQ(m_filter->Load(u"clip.mp4", nullptr), S_OK);
  ASSERT_EQ(m_filter->Pause(), S_OK);

  auto other = ScriptedReader::Create(Script(true, true));
  factory.SetReader(other.get());
  EXPECT_EQ(m_filter->Load(u"other.mp4", nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(factory.CallCount(), 1u);
  EXPECT_EQ(Access().Reader(), static_cast<IMFSourceReader*>(reader.get()));
  EXPECT_EQ(m_filter->GetPinCount(), 2);
  std::u16string name;
  EXPECT_EQ(CurFile(m_filter.get(), &name, nullptr), S_OK);
  EXPECT_EQ(name, u"clip.mp4");

  // The same Load goes through once the filter is stopped, so the refusal came from the state and
  // left nothing behind that blocks a later file.
  ASSERT_EQ(m_filter->Stop(), S_OK);
  EXPECT_EQ(m_filter->Load(u"other.mp4", nullptr), S_OK);
}

}  // namespace
