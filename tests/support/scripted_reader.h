// ScriptedReader: an IMFSourceReader whose streams, media types, reads and
// failures a test lays out as a table, for the filter's and the pins' tests.
// It records every reader call with its arguments, in order. Any thread may
// call it (two pin workers read at once); one lock (m_lock) guards its state.
// ScopedReaderFactory hands it to MFCreateSourceReaderFromURL.
//
//   vxtest::ReaderScript script;
//   script.video = vxtest::ScriptedStream{{vxtest::MakeVideoType(MFVideoFormat_H264, 320, 240)},
//                                         vxtest::MakeRegularReads(10, {})};
//   auto reader = vxtest::ScriptedReader::Create(script);
//   vxtest::ScopedReaderFactory factory(reader.get());
//   ... filter->Load(u"clip.mp4", nullptr) ...
//   EXPECT_EQ(reader->CountCalls(vxtest::ReaderMethod::ReadSample, kVideo), 10u);
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mfapi.h"

namespace vxtest {

// The selectors the filter reads with, as short names for tests.
inline constexpr DWORD kVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
inline constexpr DWORD kAudio = MF_SOURCE_READER_FIRST_AUDIO_STREAM;

// An AM_MEDIA_TYPE representation exactly as GetRepresentation hands it out.
struct ScriptedRepresentation {
  HRESULT hr = S_OK;       // GetRepresentation's result
  bool present = true;     // false: *ppv is null (with hr, S_OK included)
  AM_MEDIA_TYPE header{};  // every field but cbFormat / pbFormat, which come from `format`
  std::vector<BYTE> format;
};

// One media type of a stream: the two GUIDs the filter reads and the
// representation. An absent GUID makes GetGUID fail with MF_E_ATTRIBUTENOTFOUND.
struct ScriptedMediaType {
  std::optional<GUID> majorType;
  std::optional<GUID> subtype;
  ScriptedRepresentation representation;
  // Further UINT32 attributes the type carries (MF_MT_SAMPLE_SIZE ...).
  std::vector<std::pair<GUID, UINT32>> uint32Attributes;
  // Every attribute of this store is copied in as well (after the above), to
  // give the fake the attributes of another reader's type.
  ComPtr<IMFAttributes> attributesOf;
};

// One ReadSample answer. After the list, reads report
// MF_SOURCE_READERF_ENDOFSTREAM with no sample.
struct ScriptedRead {
  HRESULT hr = S_OK;  // ReadSample's result
  DWORD flags = 0;    // the stream flags reported (set CURRENTMEDIATYPECHANGED yourself)
  bool hasSample = true;
  LONGLONG timestamp = 0;               // through pllTimestamp
  std::optional<LONGLONG> sampleTime;   // none: GetSampleTime fails
  std::optional<LONGLONG> duration;     // none: GetSampleDuration fails
  std::optional<UINT32> discontinuity;  // MFSampleExtension_Discontinuity; none: GetUINT32 fails
  std::optional<UINT32> cleanPoint;     // MFSampleExtension_CleanPoint; none: GetUINT32 fails
  std::vector<BYTE> bytes;
  HRESULT contiguousHr = S_OK;  // ConvertToContiguousBuffer fails with this (no buffer)
  HRESULT lockHr = S_OK;        // the buffer's Lock fails with this
  // Becomes the stream's current media type when this read is answered
  // (a mid-stream format change).
  std::optional<ScriptedMediaType> newCurrentType;
};

struct ScriptedStream {
  std::vector<ScriptedMediaType>
      nativeTypes;  // index 0 first; the first is the initial current type
  std::vector<ScriptedRead> reads;
  HRESULT nativeTypeHr = S_OK;   // when failed: every GetNativeMediaType of this stream fails so
  HRESULT currentTypeHr = S_OK;  // when failed: GetCurrentMediaType fails with it
};

// A stream's descriptor, through GetPresentationAttribute with its index:
// MF_SD_LANGUAGE and MF_SD_STREAM_NAME when not empty, VX_SD_DEFAULT_STREAM
// (UINT32 1) when set.
struct ScriptedStreamInfo {
  DWORD index = 0;
  std::u16string language;
  std::u16string name;
  bool isDefault = false;
};

// What a successful SetCurrentPosition does. The default (empty function):
// each stream goes on from its last read with a sample whose timestamp is at
// or before the position (or its first read), and that read's sample carries
// discontinuity 1.
class ScriptedReader;
using RepositionFn = std::function<void(ScriptedReader& reader, LONGLONG position)>;

struct ReaderScript {
  std::optional<ScriptedStream> video;  // absent: MF_E_INVALIDSTREAMNUMBER for its type queries
  std::optional<ScriptedStream> audio;
  // Further audio streams, at the indices after the first audio stream's.
  // They start deselected; reading a deselected stream is
  // MF_E_INVALIDREQUEST. A stream selected again takes up, with a
  // discontinuity, at its read at or before the last timestamp read from
  // the audio stream deselected last (its first read when none).
  std::vector<ScriptedStream> moreAudio;
  std::vector<ScriptedStreamInfo> streamInfo;

  // GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION): VT_UI8.
  HRESULT durationHr = S_OK;
  UINT64 duration = 0;
  // ...(MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS), with the VARTYPE given.
  HRESULT characteristicsHr = S_OK;
  VARTYPE characteristicsType = VT_UI4;
  LONGLONG characteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;

  HRESULT setPositionHr = S_OK;  // SetCurrentPosition's result; a failure moves nothing
  RepositionFn onReposition;     // empty: the default described above
};

enum class ReaderMethod {
  GetStreamSelection,
  SetStreamSelection,
  GetNativeMediaType,
  GetCurrentMediaType,
  SetCurrentMediaType,
  SetCurrentPosition,
  ReadSample,
  Flush,
  GetServiceForStream,
  GetPresentationAttribute,
};
const char* ReaderMethodName(ReaderMethod method);

// One recorded call. Fields a method does not take are zero.
struct ReaderCall {
  ReaderMethod method;
  DWORD stream = 0;     // selector as passed
  DWORD typeIndex = 0;  // GetNativeMediaType
  DWORD flags = 0;      // ReadSample control flags
  GUID timeFormat{};    // SetCurrentPosition
  VARTYPE positionType = VT_EMPTY;
  LONGLONG position = 0;  // SetCurrentPosition, hVal
  GUID attribute{};       // GetPresentationAttribute
  HRESULT result = S_OK;  // what the fake answered
};

// Counters of the sample buffers the fake handed out.
struct ScriptedBufferStats {
  int contiguousCalls = 0;  // ConvertToContiguousBuffer calls
  int locks = 0;            // successful Lock calls
  int unlocks = 0;
};

class ScriptedReader final : public IMFSourceReader {
 public:
  static ComPtr<ScriptedReader> Create(ReaderScript script);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMFSourceReader. Selectors: the FIRST_VIDEO / FIRST_AUDIO selectors, or
  // the streams' indices (video 0, audio next, then moreAudio). Others:
  // MF_E_INVALIDSTREAMNUMBER.
  STDMETHODIMP GetStreamSelection(DWORD dwStreamIndex, BOOL* pfSelected) override;
  STDMETHODIMP SetStreamSelection(DWORD dwStreamIndex, BOOL fSelected) override;
  STDMETHODIMP GetNativeMediaType(DWORD dwStreamIndex, DWORD dwMediaTypeIndex,
                                  IMFMediaType** ppMediaType) override;
  STDMETHODIMP GetCurrentMediaType(DWORD dwStreamIndex, IMFMediaType** ppMediaType) override;
  // The fake delivers its scripted types only: MF_E_INVALIDREQUEST (recorded).
  STDMETHODIMP SetCurrentMediaType(DWORD dwStreamIndex, DWORD* pdwReserved,
                                   IMFMediaType* pMediaType) override;
  STDMETHODIMP SetCurrentPosition(REFGUID guidTimeFormat, REFPROPVARIANT varPosition) override;
  STDMETHODIMP ReadSample(DWORD dwStreamIndex, DWORD dwControlFlags, DWORD* pdwActualStreamIndex,
                          DWORD* pdwStreamFlags, LONGLONG* pllTimestamp,
                          IMFSample** ppSample) override;
  STDMETHODIMP Flush(DWORD dwStreamIndex) override;
  STDMETHODIMP GetServiceForStream(DWORD dwStreamIndex, REFGUID guidService, REFIID riid,
                                   LPVOID* ppvObject) override;
  STDMETHODIMP GetPresentationAttribute(DWORD dwStreamIndex, REFGUID guidAttribute,
                                        PROPVARIANT* pvarAttribute) override;

  // The call log, in call order.
  std::vector<ReaderCall> Calls() const;
  size_t CountCalls(ReaderMethod method) const;
  size_t CountCalls(ReaderMethod method, DWORD stream) const;
  void ClearCalls();

  // The next scripted read of a stream (kVideo / kAudio, or an index), and moving it; an
  // onReposition function uses these. SetReadCursor's `markDiscontinuity`
  // makes that read's sample carry discontinuity 1.
  size_t ReadCursor(DWORD stream) const;
  void SetReadCursor(DWORD stream, size_t index, bool markDiscontinuity);
  // Position of the latest successful SetCurrentPosition (nullopt: none yet).
  std::optional<LONGLONG> LastPosition() const;

  // Changes the script while the reader is in use (under the reader's lock).
  void Update(const std::function<void(ReaderScript&)>& change);

  ScriptedBufferStats BufferStats() const;

 private:
  struct StreamState {
    size_t cursor = 0;
    bool markNextDiscontinuity = false;
    bool selected = true;
    std::optional<ScriptedMediaType> current;
    std::optional<LONGLONG> lastTimestamp;  // of the last read with a sample
  };

  explicit ScriptedReader(ReaderScript script);
  ~ScriptedReader();

  // Which stream a selector names: 0 video, 1 audio, 2... moreAudio, -1
  // none (m_lock held); and the index a stream has.
  int StreamOf(DWORD selector) const;
  DWORD IndexOf(int stream) const;
  ScriptedStream* ScriptOf(int stream);
  void Record(const ReaderCall& call);
  void RepositionByDefault(LONGLONG position);

  mutable std::recursive_mutex m_lock;
  ReaderScript m_script;             // guarded by m_lock
  std::vector<StreamState> m_state;  // guarded by m_lock; [0] video, [1] audio, moreAudio
  std::optional<LONGLONG> m_releasedAudioTime;  // guarded by m_lock; see moreAudio
  std::vector<ReaderCall> m_calls;              // guarded by m_lock
  std::optional<LONGLONG> m_position;           // guarded by m_lock
  // Shared with the buffers the reader handed out (they may outlive it).
  std::shared_ptr<std::pair<std::mutex, ScriptedBufferStats>> m_bufferStats;
  std::atomic<ULONG> m_refs{1};
};

// Builds one of the fake's own media types (for tests that need an
// IMFMediaType with a given representation, or a failing one).
ComPtr<IMFMediaType> MakeScriptedMediaType(const ScriptedMediaType& type);

// Live fake objects (readers, media types, samples, buffers) and
// representations not yet handed back: tests end by checking both are back
// where they started.
int ScriptedObjectsAlive();
int ScriptedRepresentationsOutstanding();

// Media types with a representation built as a reader would give it:
// FORMAT_VideoInfo2 with a VIDEOINFOHEADER2 (video), FORMAT_WaveFormatEx with
// a WAVEFORMATEX (audio), `extra` bytes after the header.
ScriptedMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height,
                                REFERENCE_TIME avgTimePerFrame = 400000,
                                std::vector<BYTE> extra = {});
ScriptedMediaType MakeAudioType(const GUID& subtype, WORD channels, DWORD samplesPerSec,
                                WORD bitsPerSample, std::vector<BYTE> extra = {});
// A type with a representation made of the given header fields and format
// block, byte for byte.
ScriptedMediaType MakeRawType(const GUID& major, const GUID& subtype, const GUID& formattype,
                              std::vector<BYTE> format);

// The bytes MakeRegularReads puts in sample `index`, for checking delivered data.
std::vector<BYTE> ScriptedBytes(size_t index, size_t size, BYTE seed);

struct RegularReadsOptions {
  LONGLONG start = 0;
  LONGLONG interval = 400000;        // between timestamps
  std::optional<LONGLONG> duration;  // default: the interval; set to nullopt via noDuration
  bool noDuration = false;           // GetSampleDuration fails
  size_t keyEvery = 1;               // clean point 1 on every k-th sample (0: never; others 0)
  size_t bytes = 64;                 // per sample
  BYTE seed = 0;
};
// `count` reads with samples: timestamp = sample time = start + i * interval,
// discontinuity 0, bytes ScriptedBytes(i, bytes, seed).
std::vector<ScriptedRead> MakeRegularReads(size_t count, const RegularReadsOptions& options);

#ifndef _WIN32
// The reader factory is this platform's seam; on Windows a stand-in
// mfreadwrite.dll hands the scripted reader to the system's callers.
// Installs a reader factory for its lifetime (the default comes back after).
// Each MFCreateSourceReaderFromURL call gets a new reference on the given
// reader, or the failure; the URLs asked for are recorded.
class ScopedReaderFactory {
 public:
  explicit ScopedReaderFactory(IMFSourceReader* reader);
  explicit ScopedReaderFactory(HRESULT failure);
  ~ScopedReaderFactory();
  ScopedReaderFactory(const ScopedReaderFactory&) = delete;
  ScopedReaderFactory& operator=(const ScopedReaderFactory&) = delete;

  // What later calls hand out.
  void SetReader(IMFSourceReader* reader);
  void SetFailure(HRESULT failure);

  std::vector<std::u16string> Urls() const;  // in call order
  size_t CallCount() const;
  bool AllAttributesNull() const;  // every call came without an attribute store

 private:
  struct State;
  std::shared_ptr<State> m_state;
};
#endif  // _WIN32

}  // namespace vxtest
