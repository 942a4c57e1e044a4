// The scripted reader the filter tests stand on: where it has logic of its
// own (types per stream, reads then end of stream, repositioning, format
// changes, the call log under two reading threads) it must be right, or the
// filter tests prove nothing.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com_ptr.h"
#include "tests/support/scripted_reader.h"

namespace {

using vxtest::kAudio;
using vxtest::kVideo;
using vxtest::ReaderMethod;

// What one ReadSample call gave back. The ComPtr owns the sample, so a Read kept in a variable
// keeps that sample alive.
struct Read {
  HRESULT hr;
  DWORD flags;
  LONGLONG timestamp;
  ComPtr<IMFSample> sample;
};

// The fields are filled with unlikely values before the call, so an output the reader forgets to
// write fails the comparison instead of passing as 0. The actual stream index is received but not
// handed on.
Read ReadOne(IMFSourceReader* reader, DWORD stream) {
  Read r{E_FAIL, 0xFFFF, -1, {}};
  DWORD actual = 0xFFFF;
  r.hr = reader->ReadSample(stream, 0, &actual, &r.flags, &r.timestamp, r.sample.put());
  return r;
}

// Returns 99 when the attribute is absent, which keeps "not set" apart from a stored 0 or 1. The
// sample must not be null.
UINT32 Discontinuity(IMFSample* sample) {
  UINT32 value = 0;
  return SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &value)) ? value : 99;
}

// Every test here is also a leak test: the count of live scripted objects is taken before the body
// and compared after it. The body's local ComPtrs are already destroyed when TearDown runs, so a
// difference means that a reference was lost.
class ScriptedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { alive_ = vxtest::ScriptedObjectsAlive(); }
  void TearDown() override {
    EXPECT_EQ(vxtest::ScriptedObjectsAlive(), alive_);
    // Compared with 0 rather than a saved count, so each GetRepresentation that hands out a block
    // needs its FreeRepresentation within the test.
    EXPECT_EQ(vxtest::ScriptedRepresentationsOutstanding(), 0);
  }
  int alive_ = 0;
};

TEST_F(ScriptedReaderTest, TypesAreThereOnlyForScriptedStreams) {
  vxtest::ReaderScript script;
  const std::vector<BYTE> extra = {0xAA, 0xBB};
  script.audio =
      vxtest::ScriptedStream{{vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16, extra)}, {}};
  ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create(script);

  ComPtr<IMFMediaType> type;
  // Two different failures: a stream the script does not have, and a type index past the end of a
  // stream it does have.
  EXPECT_EQ(reader->GetNativeMediaType(kVideo, 0, type.put()), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(reader->GetNativeMediaType(kAudio, 1, type.put()), MF_E_NO_MORE_TYPES);
  ASSERT_EQ(reader->GetNativeMediaType(kAudio, 0, type.put()), S_OK);
  GUID subtype = GUID_NULL;
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_TRUE(IsEqualGUID(subtype, MFAudioFormat_AAC));

  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void**>(&mt)),
            S_OK);
  // The two extra bytes follow the WAVEFORMATEX directly, so the last one, 0xBB, sits at offset
  // sizeof(WAVEFORMATEX) + 1.
  ASSERT_EQ(mt->cbFormat, sizeof(WAVEFORMATEX) + 2);
  EXPECT_EQ(mt->pbFormat[sizeof(WAVEFORMATEX) + 1], 0xBB);
  EXPECT_EQ(vxtest::ScriptedRepresentationsOutstanding(), 1);
  EXPECT_EQ(type->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, mt), S_OK);

  // A failing representation, and one that "succeeds" with nothing.
  vxtest::ScriptedMediaType failing;
  failing.representation.hr = E_OUTOFMEMORY;
  type = vxtest::MakeScriptedMediaType(failing);
  // Any non-null address will do; it shows that the failing call clears the pointer instead of
  // leaving it as it was.
  void* rep = &failing;
  EXPECT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &rep), E_OUTOFMEMORY);
  EXPECT_EQ(rep, nullptr);
  // Here the result is S_OK while the pointer is null, so code under test that looks only at the
  // HRESULT can be caught out.
  failing.representation = {S_OK, false, {}, {}};
  type = vxtest::MakeScriptedMediaType(failing);
  rep = &failing;
  EXPECT_EQ(type->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &rep), S_OK);
  EXPECT_EQ(rep, nullptr);
  EXPECT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &subtype), MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(ScriptedReaderTest, ReadsComeInOrderThenEndOfStreamWithoutASample) {
  vxtest::ReaderScript script;
  vxtest::ScriptedRead bare;  // no time, no duration, no attributes
  // This is the timestamp ReadSample returns. The sample's own time is scripted separately and
  // stays unset, so the two can disagree.
  bare.timestamp = 777;
  bare.bytes = {1, 2, 3};
  // The error is kept for the buffer's Lock: the read and the conversion to one buffer still
  // succeed, which lets a test reach exactly that failure.
  bare.lockHr = E_ACCESSDENIED;
  vxtest::ScriptedRead failed;
  failed.hr = E_FAIL;
  failed.flags = MF_SOURCE_READERF_ERROR;
  failed.hasSample = false;
  script.video = vxtest::ScriptedStream{{}, {bare, failed}};
  ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create(script);

  Read r = ReadOne(reader.get(), kVideo);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.timestamp, 777);
  ASSERT_TRUE(r.sample);
  LONGLONG t = 5;
  EXPECT_EQ(r.sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(r.sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
  UINT32 flag = 0;
  EXPECT_EQ(r.sample->GetUINT32(MFSampleExtension_CleanPoint, &flag), MF_E_ATTRIBUTENOTFOUND);
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(r.sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), E_ACCESSDENIED);

  // A scripted failure uses up its place in the list like any other read, so the call after it
  // goes on to the end of the stream.
  r = ReadOne(reader.get(), kVideo);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_EQ(r.flags, static_cast<DWORD>(MF_SOURCE_READERF_ERROR));
  EXPECT_FALSE(r.sample);
  // Asked twice, because the end of the stream has to be repeated for as long as the caller keeps
  // reading.
  for (int i = 0; i < 2; ++i) {
    r = ReadOne(reader.get(), kVideo);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.flags, static_cast<DWORD>(MF_SOURCE_READERF_ENDOFSTREAM));
    EXPECT_FALSE(r.sample);
  }
  EXPECT_EQ(ReadOne(reader.get(), kAudio).hr, MF_E_INVALIDSTREAMNUMBER);
}

TEST_F(ScriptedReaderTest, RepositioningGoesBackToTheReadAtOrBeforeThePosition) {
  vxtest::ReaderScript script;
  // Ten reads 400000 units of 100 ns apart: timestamps 0, 400000 and so on up to 3600000.
  script.video = vxtest::ScriptedStream{{}, vxtest::MakeRegularReads(10, {})};  // every 0.04 s
  vxtest::RegularReadsOptions audio;
  audio.interval = 1000000;
  // Three reads at 0, 1000000 and 2000000, a different spacing from the video's, so one position
  // can lead to different timestamps in the two streams.
  script.audio = vxtest::ScriptedStream{{}, vxtest::MakeRegularReads(3, audio)};
  ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create(script);

  // For position 1000000, video lands on 800000 because the next read, 1200000, is already past
  // it, while audio has a read at exactly 1000000.
  const struct {
    LONGLONG position;
    LONGLONG video, audio;  // timestamps read next
  } cases[] = {
      {1000000, 800000, 1000000},    // between video reads: the earlier one
      {1200000, 1200000, 1000000},   // exactly on a read
      {-5, 0, 0},                    // before everything: the first
      {99000000, 3600000, 2000000},  // past the end: the last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    PROPVARIANT position;
    PropVariantInit(&position);
    // A position is a VT_I8 variant holding 100 ns units, and GUID_NULL names that time format.
    position.vt = VT_I8;
    position.hVal.QuadPart = c.position;
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);
    Read v = ReadOne(reader.get(), kVideo);
    Read a = ReadOne(reader.get(), kAudio);
    // Must be an ASSERT, since Discontinuity below dereferences both samples.
    ASSERT_TRUE(v.sample && a.sample);
    EXPECT_EQ(v.timestamp, c.video);
    EXPECT_EQ(a.timestamp, c.audio);
    EXPECT_EQ(Discontinuity(v.sample.get()), 1u);  // the first after a move
    EXPECT_EQ(Discontinuity(a.sample.get()), 1u);
    // After the last video read, at 3600000, the next one has no sample to look at. In the other
    // rows the second read must carry the attribute with value 0; a missing one would give 99.
    if (c.video < 3600000) {
      EXPECT_EQ(Discontinuity(ReadOne(reader.get(), kVideo).sample.get()), 0u);
    }
  }
  // The position is remembered as it was asked for, not as the 3600000 where the video really
  // landed.
  EXPECT_EQ(reader->LastPosition(), 99000000);

  // A failing reposition moves nothing.
  reader->Update([](vxtest::ReaderScript& s) { s.setPositionHr = MF_E_INVALID_POSITION; });
  const size_t cursor = reader->ReadCursor(kVideo);
  PROPVARIANT position;
  PropVariantInit(&position);
  // The value itself stays 0 from PropVariantInit, so a failed move that was recorded anyway would
  // show up as 0 instead of 99000000.
  position.vt = VT_I8;
  EXPECT_EQ(reader->SetCurrentPosition(GUID_NULL, position), MF_E_INVALID_POSITION);
  EXPECT_EQ(reader->ReadCursor(kVideo), cursor);
  EXPECT_EQ(reader->LastPosition(), 99000000);

  // A test can decide what a move does.
  reader->Update([](vxtest::ReaderScript& s) {
    s.setPositionHr = S_OK;
    // The callback places the video cursor itself: read 5 is at 5 * 400000 = 2000000, although the
    // requested position is 0. Passing false leaves the discontinuity mark off, hence the 0
    // expected below.
    s.onReposition = [](vxtest::ScriptedReader& r, LONGLONG) { r.SetReadCursor(kVideo, 5, false); };
  });
  ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);
  Read v = ReadOne(reader.get(), kVideo);
  EXPECT_EQ(v.timestamp, 2000000);
  EXPECT_EQ(Discontinuity(v.sample.get()), 0u);
}

TEST_F(ScriptedReaderTest, AReadCanChangeTheCurrentType) {
  vxtest::ReaderScript script;
  vxtest::ScriptedRead change;
  change.flags = MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
  // The new type travels with the read and becomes the current type when that read is delivered,
  // not when the reader is created.
  change.newCurrentType = vxtest::MakeAudioType(MFAudioFormat_PCM, 1, 8000, 8);
  script.audio =
      vxtest::ScriptedStream{{vxtest::MakeAudioType(MFAudioFormat_AAC, 2, 48000, 16)}, {change}};
  ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create(script);

  auto currentSubtype = [&] {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(reader->GetCurrentMediaType(kAudio, type.put()), S_OK);
    GUID subtype = GUID_NULL;
    // Without a type the lambda returns GUID_NULL, so the comparison fails instead of the test
    // crashing on a null pointer.
    if (type) type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
  };
  // Nobody has set a current type yet, so the stream's native type is expected to stand in for it.
  EXPECT_TRUE(IsEqualGUID(currentSubtype(), MFAudioFormat_AAC));
  EXPECT_EQ(ReadOne(reader.get(), kAudio).flags,
            static_cast<DWORD>(MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED));
  EXPECT_TRUE(IsEqualGUID(currentSubtype(), MFAudioFormat_PCM));

  // Update changes the script of a reader already in use. The audio stream must be scripted,
  // because the lambda reaches through it.
  reader->Update([](vxtest::ReaderScript& s) { s.audio->currentTypeHr = MF_E_INVALIDREQUEST; });
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(reader->GetCurrentMediaType(kAudio, type.put()), MF_E_INVALIDREQUEST);
  EXPECT_FALSE(type);
}

TEST_F(ScriptedReaderTest, PresentationAttributesFollowTheScript) {
  vxtest::ReaderScript script;
  script.duration = 600000000;
  // The script picks the variant type as well as the value, so code under test can be given a
  // signed 64-bit number here.
  script.characteristicsType = VT_I8;
  script.characteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_HAS_SLOW_SEEK;
  ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create(script);

  PROPVARIANT v;
  PropVariantInit(&v);
  ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &v),
            S_OK);
  EXPECT_EQ(v.vt, VT_UI8);
  EXPECT_EQ(v.uhVal.QuadPart, 600000000u);
  ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE,
                                             MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &v),
            S_OK);
  EXPECT_EQ(v.vt, VT_I8);
  // 0x2 for seeking and 0x8 for slow seeking.
  EXPECT_EQ(v.hVal.QuadPart, 0xA);

  reader->Update([](vxtest::ReaderScript& s) { s.durationHr = MF_E_ATTRIBUTENOTFOUND; });
  EXPECT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &v),
            MF_E_ATTRIBUTENOTFOUND);
  const auto calls = reader->Calls();
  // Failed calls are logged too, with their result, while Create and Update add no entries: two
  // successes and one failure make three.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].method, ReaderMethod::GetPresentationAttribute);
  EXPECT_TRUE(IsEqualGUID(calls[1].attribute, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS));
  EXPECT_EQ(calls[2].result, MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(ScriptedReaderTest, TwoReadingThreadsAreLoggedCallForCall) {
  constexpr size_t kReads = 2000;
  vxtest::ReaderScript script;
  script.video = vxtest::ScriptedStream{{}, vxtest::MakeRegularReads(kReads, {})};
  script.audio = vxtest::ScriptedStream{{}, vxtest::MakeRegularReads(kReads, {})};
  ComPtr<vxtest::ScriptedReader> reader = vxtest::ScriptedReader::Create(script);

  // Reads one stream until a read brings no sample. Each thread writes only to its own counter and
  // flag, so these need no lock. Starting from -1 lets the first timestamp, 0, pass, and the
  // strict comparison also catches a read delivered twice.
  auto worker = [&](DWORD stream, size_t* samples, bool* inOrder) {
    LONGLONG last = -1;
    for (;;) {
      Read r = ReadOne(reader.get(), stream);
      if (!r.sample) break;
      if (r.timestamp <= last) *inOrder = false;
      last = r.timestamp;
      ++*samples;
    }
  };
  size_t video = 0, audio = 0;
  bool videoInOrder = true, audioInOrder = true;
  std::thread a(worker, kVideo, &video, &videoInOrder);
  std::thread b(worker, kAudio, &audio, &audioInOrder);
  // Both joins must come before the counters and flags are looked at, as these are plain variables
  // written by the threads.
  a.join();
  b.join();
  EXPECT_EQ(video, kReads);
  EXPECT_EQ(audio, kReads);
  EXPECT_TRUE(videoInOrder);
  EXPECT_TRUE(audioInOrder);
  // Every read, the final end-of-stream one included, is in the log.
  EXPECT_EQ(reader->CountCalls(ReaderMethod::ReadSample, kVideo), kReads + 1);
  EXPECT_EQ(reader->CountCalls(ReaderMethod::ReadSample, kAudio), kReads + 1);
  // 2 * 2000 reads with a sample plus one end-of-stream read per thread, 4002 in all; an entry
  // lost between the threads would lower it.
  EXPECT_EQ(reader->CountCalls(ReaderMethod::ReadSample), 2 * kReads + 2);
  const vxtest::ScriptedBufferStats stats = reader->BufferStats();
  EXPECT_EQ(stats.locks, stats.unlocks);
}

TEST_F(ScriptedReaderTest, RegularReadsCarryTimesKeysAndCheckableBytes) {
  vxtest::RegularReadsOptions options;
  options.start = 1000;
  options.interval = 500;
  options.keyEvery = 3;
  options.bytes = 4;
  options.seed = 0x40;
  const auto reads = vxtest::MakeRegularReads(4, options);
  ASSERT_EQ(reads.size(), 4u);
  // Start plus index times interval: 1000 + 3 * 500 = 2500.
  EXPECT_EQ(reads[3].timestamp, 2500);
  EXPECT_EQ(reads[3].sampleTime, 2500);
  EXPECT_EQ(reads[3].duration, 500);
  // With keyEvery at 3, the reads at indexes 0 and 3 are clean points and those between are not.
  EXPECT_EQ(reads[0].cleanPoint, 1u);
  EXPECT_EQ(reads[1].cleanPoint, 0u);
  EXPECT_EQ(reads[3].cleanPoint, 1u);
  // The bytes follow from the index, the length and the seed, so a test can work out what a given
  // read must contain and notice when two reads were swapped.
  EXPECT_EQ(reads[2].bytes, vxtest::ScriptedBytes(2, 4, 0x40));
  EXPECT_NE(reads[1].bytes, reads[2].bytes);
  options.noDuration = true;
  EXPECT_FALSE(vxtest::MakeRegularReads(1, options)[0].duration);
}

}  // namespace
