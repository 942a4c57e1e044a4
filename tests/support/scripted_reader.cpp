// The scripted source reader, its media types, samples and buffers, and the
// scoped reader factory. See scripted_reader.h for the contract.
#include "tests/support/scripted_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/com/com.h"
#include "platform/mf/attributes_impl.h"

namespace vxtest {
namespace {

// Counts the fake media types, buffers and samples through the FakeObject constructor and
// destructor, and the scripted readers through their own. It is one count for the whole process,
// so an object still held from an earlier test shows up in a later one.
std::atomic<int> g_alive{0};            // atomic
// Goes up when GetRepresentation hands out a structure and down only when FreeRepresentation takes
// it back; the type's destructor frees the memory but leaves this count as it is.
std::atomic<int> g_representations{0};  // atomic

using BufferStatsPtr = std::shared_ptr<std::pair<std::mutex, ScriptedBufferStats>>;

// IUnknown for the fakes: counted references and the live-object count.
template <class Self, class Base>
class FakeObject : public Base {
 public:
  // A new object already carries one reference, so its maker takes it over with attach() and does
  // not add another.
  FakeObject() { ++g_alive; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because the member no longer exists once the object is deleted.
    const ULONG refs = --m_refs;
    // Deletes as Self, so the most derived destructor runs whether or not Base has a virtual one.
    if (refs == 0) delete static_cast<Self*>(this);
    return refs;
  }

 protected:
  // Protected, so outside code cannot delete through this base and has to go through Release.
  ~FakeObject() { --g_alive; }
  // The shared body of the fakes' QueryInterface: `iids` lists what the object answers to, and
  // every listed interface gets the same Base pointer, since each is Base itself or one of the
  // interfaces it derives from. An unlisted one gets a null pointer and E_NOINTERFACE.
  HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<GUID> iids) {
    if (!ppv) return E_POINTER;
    for (const GUID& iid : iids) {
      if (IsEqualIID(riid, iid)) {
        *ppv = static_cast<Base*>(this);
        // The pointer handed out carries its own reference, which the caller has to release.
        AddRef();
        return S_OK;
      }
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> m_refs{1};  // atomic
};

// Two separate views of one scripted type: the attributes live in the MFAttributesImpl base and
// are filled once by the constructor, while GetRepresentation builds its structure from m_type
// alone. Setting an attribute later therefore does not change the representation.
class FakeMediaType final : public FakeObject<FakeMediaType, MFAttributesImpl<IMFMediaType>> {
 public:
  explicit FakeMediaType(ScriptedMediaType type) : m_type(std::move(type)) {
    // An identifier the script leaves out is not set at all, so a test can present a type that
    // lacks its major type or subtype.
    if (m_type.majorType) SetGUID(MF_MT_MAJOR_TYPE, *m_type.majorType);
    if (m_type.subtype) SetGUID(MF_MT_SUBTYPE, *m_type.subtype);
    for (const auto& [key, value] : m_type.uint32Attributes) SetUINT32(key, value);
    if (m_type.attributesOf) m_type.attributesOf->CopyAllItems(this);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IUnknown, IID_IMFAttributes, IID_IMFMediaType});
  }
  STDMETHODIMP GetMajorType(GUID* p) override { return GetGUID(MF_MT_MAJOR_TYPE, p); }
  // TRUE for every subtype, PCM included; code under test cannot tell compressed from uncompressed
  // types by this call.
  STDMETHODIMP IsCompressedFormat(BOOL* p) override {
    if (!p) return E_POINTER;
    *p = TRUE;
    return S_OK;
  }
  // Major type and subtype only: the fake's types carry nothing else.
  STDMETHODIMP IsEqual(IMFMediaType* other, DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    if (!other) return E_POINTER;
    GUID a{}, b{};
    // A type without a major type cannot be compared, which is an error and not a mere difference.
    if (FAILED(GetGUID(MF_MT_MAJOR_TYPE, &a)) || FAILED(other->GetGUID(MF_MT_MAJOR_TYPE, &b))) {
      return MF_E_INVALIDMEDIATYPE;
    }
    // With different major types the flags stay 0, and the subtypes are not looked at.
    if (!IsEqualGUID(a, b)) return S_FALSE;
    *flags = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA |
             MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // Both start as GUID_NULL and the two lookups are not checked, so a missing subtype is no
    // error here, unlike a missing major type.
    GUID sa = GUID_NULL, sb = GUID_NULL;
    GetGUID(MF_MT_SUBTYPE, &sa);
    other->GetGUID(MF_MT_SUBTYPE, &sb);
    if (IsEqualGUID(sa, sb)) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    // S_OK needs both identifiers to match. With only the major type the same, the result is
    // S_FALSE and the flags lack MF_MEDIATYPE_EQUAL_FORMAT_TYPES.
    return IsEqualGUID(sa, sb) ? S_OK : S_FALSE;
  }

  // Builds a fresh copy of the scripted header and format block on each call, notes it in
  // m_handedOut and counts it. The caller gives it back through FreeRepresentation on this same
  // type, because another type would not find the pointer in its list.
  STDMETHODIMP GetRepresentation(GUID guid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(guid, AM_MEDIA_TYPE_REPRESENTATION)) return MF_E_UNSUPPORTED_REPRESENTATION;
    const ScriptedRepresentation& rep = m_type.representation;
    // A script with a success code and `present` false returns that success with a null pointer,
    // so a test can check that the caller looks at the pointer too.
    if (FAILED(rep.hr) || !rep.present) return rep.hr;
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return E_OUTOFMEMORY;
    *mt = rep.header;
    // Size and pointer come from the scripted bytes, whatever the scripted header held in these
    // fields. An empty format gives size 0 and a null pointer.
    mt->cbFormat = static_cast<ULONG>(rep.format.size());
    mt->pbFormat = nullptr;
    if (!rep.format.empty()) {
      mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(rep.format.size()));
      if (!mt->pbFormat) {
        // The structure is not yet in the list or the count, so freeing it here is all the
        // clean-up needed.
        CoTaskMemFree(mt);
        return E_OUTOFMEMORY;
      }
      std::memcpy(mt->pbFormat, rep.format.data(), rep.format.size());
    }
    // The header was copied as plain data, so the copy needs a reference of its own; Free or the
    // destructor releases it.
    if (mt->pUnk) mt->pUnk->AddRef();
    {
      // Listed before the caller sees the pointer, so that a later FreeRepresentation can
      // recognise it.
      std::lock_guard<std::mutex> lock(m_lock);
      m_handedOut.push_back(mt);
    }
    ++g_representations;
    *ppv = mt;
    // Not a fixed S_OK: a script may ask for another success code.
    return rep.hr;
  }

  STDMETHODIMP FreeRepresentation(GUID guid, LPVOID pv) override {
    if (!IsEqualGUID(guid, AM_MEDIA_TYPE_REPRESENTATION)) return MF_E_UNSUPPORTED_REPRESENTATION;
    auto* mt = static_cast<AM_MEDIA_TYPE*>(pv);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = std::find(m_handedOut.begin(), m_handedOut.end(), mt);
      // A pointer this type never handed out is a fault of the caller that
      // the test must see, not something to free.
      if (it == m_handedOut.end()) return E_INVALIDARG;
      // Taken off the list before it is freed. A second call with the same pointer then gets
      // E_INVALIDARG, and the destructor does not free the structure again.
      m_handedOut.erase(it);
    }
    Free(mt);
    return S_OK;
  }

  ~FakeMediaType() {
    // Not handed back: stays counted as outstanding so the test sees the
    // leak, but the memory goes with the type.
    for (AM_MEDIA_TYPE* mt : m_handedOut) {
      CoTaskMemFree(mt->pbFormat);
      if (mt->pUnk) mt->pUnk->Release();
      CoTaskMemFree(mt);
    }
  }

 private:
  // Frees the format block and the pUnk reference before the structure that holds them. Only a
  // structure already erased from m_handedOut may come here, as this also lowers the outstanding
  // count.
  static void Free(AM_MEDIA_TYPE* mt) {
    CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
    --g_representations;
  }

  // Const after construction, so GetRepresentation reads it without m_lock.
  const ScriptedMediaType m_type;
  std::mutex m_lock;
  std::vector<AM_MEDIA_TYPE*> m_handedOut;  // guarded by m_lock
};

// A fixed block of bytes whose Lock can be scripted to fail. The lock and unlock counts go to the
// statistics shared by all buffers and samples of one reader, so a test can compare the totals
// after the buffers are gone.
class FakeBuffer final : public FakeObject<FakeBuffer, IMFMediaBuffer> {
 public:
  FakeBuffer(std::vector<BYTE> bytes, HRESULT lockHr, BufferStatsPtr stats)
      : m_bytes(std::move(bytes)), m_lockHr(lockHr), m_stats(std::move(stats)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IUnknown, IID_IMFMediaBuffer});
  }
  STDMETHODIMP Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    if (!data) return E_POINTER;
    // A scripted failure leaves before anything is written or counted: `locks` holds successful
    // locks only, so a caller that behaves ends with as many unlocks as locks.
    if (FAILED(m_lockHr)) return m_lockHr;
    *data = m_bytes.data();
    if (maxLength) *maxLength = static_cast<DWORD>(m_bytes.size());
    if (currentLength) *currentLength = static_cast<DWORD>(m_bytes.size());
    std::lock_guard<std::mutex> lock(m_stats->first);
    ++m_stats->second.locks;
    return S_OK;
  }
  // Counts every call, even one without a Lock before it, so a surplus unlock shows as `unlocks`
  // above `locks`.
  STDMETHODIMP Unlock() override {
    std::lock_guard<std::mutex> lock(m_stats->first);
    ++m_stats->second.unlocks;
    return S_OK;
  }
  STDMETHODIMP GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(m_bytes.size());
    return S_OK;
  }
  STDMETHODIMP SetCurrentLength(DWORD) override { return E_NOTIMPL; }  // read-only data
  // The maximum equals the current length: the buffer has no spare room.
  STDMETHODIMP GetMaxLength(DWORD* length) override { return GetCurrentLength(length); }

 private:
  std::vector<BYTE> m_bytes;  // never resized: Lock hands out its data
  const HRESULT m_lockHr;
  // Shared ownership: the counters stay valid when a caller keeps a buffer longer than the reader
  // that made it.
  const BufferStatsPtr m_stats;
};

// One scripted read as a sample: the flags become attributes in the base, time and duration are
// fixed at construction, and the bytes sit in a single FakeBuffer. The setters for time, duration
// and buffers refuse with E_NOTIMPL, so what the script laid out cannot be altered through them.
class FakeSample final : public FakeObject<FakeSample, MFAttributesImpl<IMFSample>> {
 public:
  FakeSample(const ScriptedRead& read, bool discontinuity, BufferStatsPtr stats)
      : m_time(read.sampleTime),
        m_duration(read.duration),
        m_contiguousHr(read.contiguousHr),
        m_stats(stats) {
    // m_stats has taken its copy by now, so the parameter can be moved on to the buffer.
    m_buffer.attach(new FakeBuffer(read.bytes, read.lockHr, std::move(stats)));
    // The reader's own mark, left by a seek or a stream switch, wins over the script. A read
    // scripted with discontinuity 0 still comes out as 1 when it is the first sample after a seek.
    // With neither, the attribute is absent, which a caller can tell from 0.
    if (discontinuity) {
      SetUINT32(MFSampleExtension_Discontinuity, 1);
    } else if (read.discontinuity) {
      SetUINT32(MFSampleExtension_Discontinuity, *read.discontinuity);
    }
    // Left out when not scripted, so "no clean point attribute" can be tested apart from "not a
    // clean point".
    if (read.cleanPoint) SetUINT32(MFSampleExtension_CleanPoint, *read.cleanPoint);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid, ppv, {IID_IUnknown, IID_IMFAttributes, IID_IMFSample});
  }
  STDMETHODIMP GetSampleFlags(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }
  STDMETHODIMP SetSampleFlags(DWORD) override { return S_OK; }
  STDMETHODIMP GetSampleTime(LONGLONG* time) override {
    if (!time) return E_POINTER;
    // This is the scripted sampleTime, separate from the timestamp ReadSample reports; a script
    // can make the two differ or leave this one out.
    if (!m_time) return MF_E_NO_SAMPLE_TIMESTAMP;
    *time = *m_time;
    return S_OK;
  }
  STDMETHODIMP SetSampleTime(LONGLONG) override { return E_NOTIMPL; }  // scripted
  STDMETHODIMP GetSampleDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    // A read scripted without a duration fails here and does not report 0.
    if (!m_duration) return MF_E_NO_SAMPLE_DURATION;
    *duration = *m_duration;
    return S_OK;
  }
  STDMETHODIMP SetSampleDuration(LONGLONG) override { return E_NOTIMPL; }  // scripted
  STDMETHODIMP GetBufferCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    if (index != 0) return E_INVALIDARG;
    return m_buffer.CopyTo(buffer);
  }
  // Hands out the same single buffer as GetBufferByIndex, with no copy made.
  STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    {
      // Counted before the scripted failure is looked at, so failed conversions are included. The
      // braces let go of the statistics lock before the buffer is handed over.
      std::lock_guard<std::mutex> lock(m_stats->first);
      ++m_stats->second.contiguousCalls;
    }
    if (FAILED(m_contiguousHr)) return m_contiguousHr;
    return m_buffer.CopyTo(buffer);
  }
  STDMETHODIMP AddBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }  // scripted
  STDMETHODIMP RemoveBufferByIndex(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveAllBuffers() override { return E_NOTIMPL; }
  STDMETHODIMP GetTotalLength(DWORD* length) override { return m_buffer->GetCurrentLength(length); }
  STDMETHODIMP CopyToBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

 private:
  const std::optional<LONGLONG> m_time;
  const std::optional<LONGLONG> m_duration;
  const HRESULT m_contiguousHr;
  const BufferStatsPtr m_stats;
  ComPtr<IMFMediaBuffer> m_buffer;
};

// Everything not set here is zero. The format size and pointer stay empty on purpose, as
// GetRepresentation fills them for each copy it hands out.
AM_MEDIA_TYPE Header(const GUID& major, const GUID& subtype, const GUID& formattype) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = subtype;
  mt.formattype = formattype;
  return mt;
}

// Lays out a format block: the fixed record, then the extra bytes directly behind it. T is copied
// as raw memory, so it must be a plain structure without pointers of its own to keep valid.
template <class T>
std::vector<BYTE> Bytes(const T& record, const std::vector<BYTE>& extra) {
  std::vector<BYTE> out(sizeof(T) + extra.size());
  std::memcpy(out.data(), &record, sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!extra.empty()) std::memcpy(out.data() + sizeof(T), extra.data(), extra.size());
  return out;
}

}  // namespace

const char* ReaderMethodName(ReaderMethod method) {
  switch (method) {
    case ReaderMethod::GetStreamSelection:
      return "GetStreamSelection";
    case ReaderMethod::SetStreamSelection:
      return "SetStreamSelection";
    case ReaderMethod::GetNativeMediaType:
      return "GetNativeMediaType";
    case ReaderMethod::GetCurrentMediaType:
      return "GetCurrentMediaType";
    case ReaderMethod::SetCurrentMediaType:
      return "SetCurrentMediaType";
    case ReaderMethod::SetCurrentPosition:
      return "SetCurrentPosition";
    case ReaderMethod::ReadSample:
      return "ReadSample";
    case ReaderMethod::Flush:
      return "Flush";
    case ReaderMethod::GetServiceForStream:
      return "GetServiceForStream";
    case ReaderMethod::GetPresentationAttribute:
      return "GetPresentationAttribute";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new method is not named.
  return "?";
}

int ScriptedObjectsAlive() { return g_alive.load(); }
int ScriptedRepresentationsOutstanding() { return g_representations.load(); }

ComPtr<IMFMediaType> MakeScriptedMediaType(const ScriptedMediaType& type) {
  ComPtr<IMFMediaType> out;
  out.attach(new FakeMediaType(type));
  return out;
}

// ---------------------------------------------------------------------------
// ScriptedReader

ComPtr<ScriptedReader> ScriptedReader::Create(ReaderScript script) {
  ComPtr<ScriptedReader> out;
  out.attach(new ScriptedReader(std::move(script)));
  return out;
}

// Streams are kept in slots: 0 for the video, 1 for the first audio, 2 and up for moreAudio. The
// first two slots exist even when the script lacks the stream, so two further audio streams always
// give four slots. The methods turn a caller's selector into a slot with StreamOf before they
// touch m_state.
ScriptedReader::ScriptedReader(ReaderScript script)
    : m_script(std::move(script)),
      m_bufferStats(std::make_shared<std::pair<std::mutex, ScriptedBufferStats>>()) {
  ++g_alive;
  m_state.resize(2 + m_script.moreAudio.size());
  for (int s = 0; s < static_cast<int>(m_state.size()); ++s) {
    const ScriptedStream* stream = ScriptOf(s);
    // The current type starts as the first native type; after that only a read with newCurrentType
    // replaces it.
    if (stream && !stream->nativeTypes.empty()) m_state[s].current = stream->nativeTypes[0];
    // The video and the first audio start selected. A further audio stream must be selected before
    // ReadSample accepts it.
    m_state[s].selected = s < 2;
  }
}

ScriptedReader::~ScriptedReader() { --g_alive; }

STDMETHODIMP ScriptedReader::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFSourceReader)) {
    *ppv = static_cast<IMFSourceReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) ScriptedReader::AddRef() { return ++m_refs; }
STDMETHODIMP_(ULONG) ScriptedReader::Release() {
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

// The script behind a slot, or null when the script has no such stream. It takes the -1 of
// StreamOf, so callers need not check first. The pointer goes into m_script and is good only until
// the script is changed.
ScriptedStream* ScriptedReader::ScriptOf(int stream) {
  if (stream >= 2) {
    const size_t extra = static_cast<size_t>(stream - 2);
    return extra < m_script.moreAudio.size() ? &m_script.moreAudio[extra] : nullptr;
  }
  if (stream < 0) return nullptr;
  std::optional<ScriptedStream>& s = stream == 0 ? m_script.video : m_script.audio;
  return s ? &*s : nullptr;
}

// Slot to actual stream index, where absent streams take up no number. With no video, one audio
// and one further audio, slot 1 is index 0 and slot 2 is 0 + 1 + 0 = index 1; with a video, both
// move up by one.
DWORD ScriptedReader::IndexOf(int stream) const {
  const DWORD video = m_script.video ? 1 : 0;
  if (stream == 0) return 0;
  if (stream == 1) return video;
  return video + (m_script.audio ? 1 : 0) + static_cast<DWORD>(stream - 2);
}

// The inverse of IndexOf, which also takes the two "first stream" selectors; -1 when nothing
// matches. With no video, one audio and two further ones, selector 0 is slot 1, and selector 2 is
// slot 2 + (2 - 1) = 3.
int ScriptedReader::StreamOf(DWORD selector) const {
  const bool video = m_script.video.has_value();
  const bool audio = m_script.audio.has_value();
  if (selector == MF_SOURCE_READER_FIRST_VIDEO_STREAM) return video ? 0 : -1;
  if (selector == MF_SOURCE_READER_FIRST_AUDIO_STREAM) return audio ? 1 : -1;
  // Actual indices: video first, audio after it, then the further audio.
  if (video && selector == 0) return 0;
  if (audio && selector == (video ? 1u : 0u)) return 1;
  const DWORD first = (video ? 1u : 0u) + (audio ? 1u : 0u);
  // The first comparison keeps the unsigned subtraction from wrapping. The all-streams and
  // media-source selectors are huge values that fail the second one and give -1.
  if (selector >= first && selector - first < m_script.moreAudio.size())
    return 2 + static_cast<int>(selector - first);
  return -1;
}

// Does not lock; the caller must hold m_lock.
void ScriptedReader::Record(const ReaderCall& call) { m_calls.push_back(call); }

STDMETHODIMP ScriptedReader::GetStreamSelection(DWORD stream, BOOL* selected) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::GetStreamSelection};
  call.stream = stream;
  const int s = StreamOf(stream);
  if (!selected) {
    call.result = E_POINTER;
  } else if (s < 0) {
    call.result = MF_E_INVALIDSTREAMNUMBER;
  } else {
    *selected = m_state[s].selected ? TRUE : FALSE;
  }
  // Failed calls are logged too, with the result they returned, so a test sees what was attempted.
  Record(call);
  return call.result;
}

// Besides the flag, this plays out a switch between audio streams. Deselecting one notes how far
// it had got, and selecting another places that stream's cursor at the same time. The caller has
// to deselect the old stream first, or the new one is placed by an earlier release, or at its
// start when there was none.
STDMETHODIMP ScriptedReader::SetStreamSelection(DWORD stream, BOOL selected) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::SetStreamSelection};
  call.stream = stream;
  call.flags = static_cast<DWORD>(selected);
  // The all-streams selector changes only the flags: no release time is noted and no cursor moves.
  if (stream == MF_SOURCE_READER_ALL_STREAMS) {
    for (StreamState& state : m_state) state.selected = selected != FALSE;
  } else if (const int s = StreamOf(stream); s >= 0) {
    StreamState& state = m_state[s];
    if (s >= 1 && state.selected && !selected) {
      // The timestamp of the last sample read from the stream, or the last position set when it
      // gave none. With neither, the value is empty and the next audio stream starts at its first
      // read.
      m_releasedAudioTime = state.lastTimestamp ? state.lastTimestamp : m_position;
    } else if (s >= 1 && !state.selected && selected) {
      // Takes up where the audio let go had got to.
      size_t target = 0;
      const ScriptedStream* script = ScriptOf(s);
      // Picks the last sample at or before the release time. With samples at 0, 400000 and 800000
      // and a release at 500000, `target` ends as 1. Reads without a sample are passed over, and
      // without a release time the loop does not run.
      for (size_t i = 0; script && m_releasedAudioTime && i < script->reads.size(); ++i) {
        const ScriptedRead& read = script->reads[i];
        if (read.hasSample && read.timestamp <= *m_releasedAudioTime) target = i;
      }
      state.cursor = target;
      // The first sample of the newly selected stream has to be marked as a break, as after a
      // seek.
      state.markNextDiscontinuity = true;
    }
    // Set last, because the branches above compare the old state with the new one.
    state.selected = selected != FALSE;
  } else {
    call.result = MF_E_INVALIDSTREAMNUMBER;
  }
  Record(call);
  return call.result;
}

STDMETHODIMP ScriptedReader::GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::GetNativeMediaType};
  call.stream = stream;
  call.typeIndex = index;
  const int s = StreamOf(stream);
  if (!type) {
    call.result = E_POINTER;
  } else {
    *type = nullptr;
    const ScriptedStream* script = s >= 0 ? ScriptOf(s) : nullptr;
    if (!script) {
      call.result = MF_E_INVALIDSTREAMNUMBER;
    } else if (FAILED(script->nativeTypeHr)) {
      call.result = script->nativeTypeHr;
    } else if (index >= script->nativeTypes.size()) {
      // The normal end of an enumeration. A stream scripted with no native types gives it at index
      // 0 already.
      call.result = MF_E_NO_MORE_TYPES;
    } else {
      *type = MakeScriptedMediaType(script->nativeTypes[index]).detach();
    }
  }
  Record(call);
  return call.result;
}

// The type as of the reads so far: the first native type until a read with newCurrentType has been
// delivered. Each call makes a new object, so a caller that alters it does not alter the script.
STDMETHODIMP ScriptedReader::GetCurrentMediaType(DWORD stream, IMFMediaType** type) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::GetCurrentMediaType};
  call.stream = stream;
  const int s = StreamOf(stream);
  if (!type) {
    call.result = E_POINTER;
  } else {
    *type = nullptr;
    const ScriptedStream* script = s >= 0 ? ScriptOf(s) : nullptr;
    if (!script) {
      call.result = MF_E_INVALIDSTREAMNUMBER;
    } else if (FAILED(script->currentTypeHr)) {
      call.result = script->currentTypeHr;
    } else if (!m_state[s].current) {
      // A stream scripted without types has no current type either.
      call.result = MF_E_NO_MORE_TYPES;
    } else {
      *type = MakeScriptedMediaType(*m_state[s].current).detach();
    }
  }
  Record(call);
  return call.result;
}

STDMETHODIMP ScriptedReader::SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType*) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::SetCurrentMediaType};
  call.stream = stream;
  // Every change of type is refused, on any stream, yet logged so a test can see the attempt.
  call.result = MF_E_INVALIDREQUEST;
  Record(call);
  return call.result;
}

// Moves each scripted stream, selected or not, to its last sample at or before `position`. With
// samples at 0, 400000 and 800000, position 500000 puts the cursor at 1. A position before the
// first sample gives 0, and one past the end gives the last sample, not the end of the stream.
// Clean points are not considered; a test that needs them uses onReposition.
void ScriptedReader::RepositionByDefault(LONGLONG position) {
  for (int s = 0; s < static_cast<int>(m_state.size()); ++s) {
    const ScriptedStream* script = ScriptOf(s);
    if (!script) continue;
    size_t target = 0;
    for (size_t i = 0; i < script->reads.size(); ++i) {
      const ScriptedRead& read = script->reads[i];
      if (read.hasSample && read.timestamp <= position) target = i;
    }
    m_state[s].cursor = target;
    // The next sample of each moved stream is delivered with the discontinuity attribute set to 1.
    m_state[s].markNextDiscontinuity = true;
  }
}

// A scripted failure comes before the argument checks. Only an accepted call stores the position
// and moves the cursors, either through the script's onReposition or by default.
STDMETHODIMP ScriptedReader::SetCurrentPosition(REFGUID timeFormat, REFPROPVARIANT position) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::SetCurrentPosition};
  call.timeFormat = timeFormat;
  call.positionType = position.vt;
  // Taken before the type is checked, so in the log this number means something only where
  // positionType is VT_I8.
  call.position = position.hVal.QuadPart;
  if (FAILED(m_script.setPositionHr)) {
    call.result = m_script.setPositionHr;
  } else if (!IsEqualGUID(timeFormat, GUID_NULL)) {
    call.result = MF_E_UNSUPPORTED_TIME_FORMAT;
  } else if (position.vt != VT_I8) {
    call.result = E_INVALIDARG;
  } else {
    // May be a success code other than S_OK, and the seek is still carried out.
    call.result = m_script.setPositionHr;
    // Stored before the hook runs, so onReposition can already read it through LastPosition.
    m_position = position.hVal.QuadPart;
    if (m_script.onReposition) {
      // A copy: the function may change the script through Update.
      RepositionFn reposition = m_script.onReposition;
      // Runs with m_lock held, which works because the mutex is recursive: the hook may call
      // SetReadCursor or Update on this thread. It replaces the default entirely, so any cursor it
      // does not move stays where it was.
      reposition(*this, position.hVal.QuadPart);
    } else {
      RepositionByDefault(position.hVal.QuadPart);
    }
  }
  Record(call);
  return call.result;
}

// Delivers the stream's next scripted read and moves its cursor on by one. Each stream has its own
// cursor, so reading one does not advance another.
STDMETHODIMP ScriptedReader::ReadSample(DWORD stream, DWORD controlFlags, DWORD* actualIndex,
                                        DWORD* streamFlags, LONGLONG* timestamp,
                                        IMFSample** sample) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::ReadSample};
  call.stream = stream;
  call.flags = controlFlags;
  const int s = StreamOf(stream);
  // Flags and sample are required outputs; the actual index and the timestamp may be null.
  if (!streamFlags || !sample) {
    call.result = E_POINTER;
    Record(call);
    return call.result;
  }
  *sample = nullptr;
  ScriptedStream* script = s >= 0 ? ScriptOf(s) : nullptr;
  if (!script) {
    call.result = MF_E_INVALIDSTREAMNUMBER;
    Record(call);
    return call.result;
  }
  if (actualIndex) *actualIndex = IndexOf(s);
  StreamState& state = m_state[s];
  if (!state.selected) {
    call.result = MF_E_INVALIDREQUEST;
    Record(call);
    return call.result;
  }
  // The cursor stays put, so further calls keep reporting the end until a seek, a stream switch or
  // SetReadCursor moves it back. The comparison also covers a cursor set past the last read.
  if (state.cursor >= script->reads.size()) {
    *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
    if (timestamp) *timestamp = 0;
    Record(call);
    return S_OK;
  }
  // Advanced before the result is known: a read scripted to fail is delivered once, and the next
  // call gets the read after it.
  const ScriptedRead& read = script->reads[state.cursor++];
  *streamFlags = read.flags;
  if (timestamp) *timestamp = read.timestamp;
  // Takes effect with this read, so GetCurrentMediaType gives the new type as soon as the call
  // returns.
  if (read.newCurrentType) state.current = read.newCurrentType;
  if (read.hasSample) {
    state.lastTimestamp = read.timestamp;
    const bool discontinuity = state.markNextDiscontinuity;
    // Cleared only when a sample carries it out. A read without a sample, such as a gap, leaves
    // the mark for the next sample.
    state.markNextDiscontinuity = false;
    *sample = new FakeSample(read, discontinuity, m_bufferStats);
  }
  // The scripted result goes out with the other outputs already set, so a failure code can come
  // together with flags, or even with a sample the caller must release.
  call.result = read.hr;
  Record(call);
  return call.result;
}

// Only checks the stream and logs the call; cursors and discontinuity marks stay as they are.
STDMETHODIMP ScriptedReader::Flush(DWORD stream) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::Flush};
  call.stream = stream;
  if (stream != MF_SOURCE_READER_ALL_STREAMS && StreamOf(stream) < 0) {
    call.result = MF_E_INVALIDSTREAMNUMBER;
  }
  Record(call);
  return call.result;
}

STDMETHODIMP ScriptedReader::GetServiceForStream(DWORD stream, REFGUID, REFIID, LPVOID* ppv) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::GetServiceForStream};
  call.stream = stream;
  call.result = ppv ? MF_E_UNSUPPORTED_SERVICE : E_POINTER;
  if (ppv) *ppv = nullptr;
  Record(call);
  return call.result;
}

// Answers from three places: stream attributes from the script's streamInfo, and the duration and
// characteristics from their own fields. Duration and characteristics are known only under the
// media-source selector.
STDMETHODIMP ScriptedReader::GetPresentationAttribute(DWORD stream, REFGUID attribute,
                                                      PROPVARIANT* value) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  ReaderCall call{ReaderMethod::GetPresentationAttribute};
  call.stream = stream;
  call.attribute = attribute;
  if (!value) {
    call.result = E_POINTER;
  } else if (stream != MF_SOURCE_READER_MEDIASOURCE) {
    const int s = StreamOf(stream);
    // The answer that stands unless an entry below supplies a value: an existing stream lacks the
    // attribute, an absent one is an invalid stream.
    call.result = ScriptOf(s) ? MF_E_ATTRIBUTENOTFOUND : MF_E_INVALIDSTREAMNUMBER;
    const ScriptedStreamInfo* script = nullptr;
    for (const ScriptedStreamInfo& info : m_script.streamInfo) {
      // Entries are matched by actual stream index, not by slot: in a script without video the
      // first audio is entry 0. With two entries for one index, the later one wins.
      if (s >= 0 && info.index == IndexOf(s)) script = &info;
    }
    const std::u16string* text = nullptr;
    // An empty language or name counts as not present, so the caller gets MF_E_ATTRIBUTENOTFOUND
    // and not an empty string.
    if (script && IsEqualGUID(attribute, MF_SD_LANGUAGE) && !script->language.empty())
      text = &script->language;
    if (script && IsEqualGUID(attribute, MF_SD_STREAM_NAME) && !script->name.empty())
      text = &script->name;
    if (text) {
      PropVariantInit(value);
      value->vt = VT_LPWSTR;
      // From the COM allocator, because the caller frees the value with PropVariantClear. The
      // extra character is the terminator: a two-letter language takes three.
      value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc((text->size() + 1) * sizeof(WCHAR)));
      std::copy(text->c_str(), text->c_str() + text->size() + 1, value->pwszVal);
      call.result = S_OK;
    }
    // A stream that is not the default has no such attribute at all; 0 is never reported.
    if (script && IsEqualGUID(attribute, VX_SD_DEFAULT_STREAM) && script->isDefault) {
      PropVariantInit(value);
      value->vt = VT_UI4;
      value->ulVal = 1;
      call.result = S_OK;
    }
  } else if (IsEqualGUID(attribute, MF_PD_DURATION)) {
    call.result = m_script.durationHr;
    if (SUCCEEDED(call.result)) {
      PropVariantInit(value);
      value->vt = VT_UI8;
      value->uhVal.QuadPart = m_script.duration;
    }
  } else if (IsEqualGUID(attribute, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS)) {
    call.result = m_script.characteristicsHr;
    if (SUCCEEDED(call.result)) {
      PropVariantInit(value);
      // The variant's type is scripted as well, so a test can see how the caller copes with
      // another type than it expects.
      value->vt = m_script.characteristicsType;
      const LONGLONG c = m_script.characteristics;
      // Writes the union member as wide as the type, so the number is cut to that width: -1 under
      // VT_UI1 is stored as 255.
      switch (value->vt) {
        case VT_I1:
        case VT_UI1:
          value->bVal = static_cast<BYTE>(c);
          break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
          value->uiVal = static_cast<USHORT>(c);
          break;
        case VT_I8:
        case VT_UI8:
          value->hVal.QuadPart = c;
          break;
        case VT_R8:
          value->dblVal = static_cast<double>(c);
          break;
        case VT_EMPTY:
          break;
        default:  // 32-bit types, and whatever a test wants to see fail
          value->ulVal = static_cast<ULONG>(c);
          break;
      }
    }
  } else {
    call.result = MF_E_ATTRIBUTENOTFOUND;
  }
  Record(call);
  return call.result;
}

std::vector<ReaderCall> ScriptedReader::Calls() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_calls;
}

size_t ScriptedReader::CountCalls(ReaderMethod method) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return std::count_if(m_calls.begin(), m_calls.end(),
                       [&](const ReaderCall& c) { return c.method == method; });
}

// Compares the selector as the caller passed it. A call made with
// MF_SOURCE_READER_FIRST_AUDIO_STREAM is not counted under that stream's actual index.
size_t ScriptedReader::CountCalls(ReaderMethod method, DWORD stream) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return std::count_if(m_calls.begin(), m_calls.end(), [&](const ReaderCall& c) {
    return c.method == method && c.stream == stream;
  });
}

void ScriptedReader::ClearCalls() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Only the log goes; cursors, selections and the last position stay.
  m_calls.clear();
}

size_t ScriptedReader::ReadCursor(DWORD stream) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const int s = StreamOf(stream);
  // The index of the read that comes next. An unknown stream also gives 0, the same as one not yet
  // read.
  return s >= 0 ? m_state[s].cursor : 0;
}

void ScriptedReader::SetReadCursor(DWORD stream, size_t index, bool markDiscontinuity) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const int s = StreamOf(stream);
  if (s < 0) return;
  // Not checked against the script: an index equal to the number of reads puts the stream at its
  // end.
  m_state[s].cursor = index;
  m_state[s].markNextDiscontinuity = markDiscontinuity;
}

std::optional<LONGLONG> ScriptedReader::LastPosition() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // Empty until a SetCurrentPosition has been accepted; refused ones do not change it.
  return m_position;
}

// Runs the change under m_lock, so no reader call sees a half-changed script. Cursors and current
// types were set up apart from the script and are not reset: new nativeTypes leave the current
// type as it was.
void ScriptedReader::Update(const std::function<void(ReaderScript&)>& change) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  change(m_script);
}

ScriptedBufferStats ScriptedReader::BufferStats() const {
  // The statistics have a mutex of their own, apart from m_lock, since samples and buffers update
  // them without going through the reader.
  std::lock_guard<std::mutex> lock(m_bufferStats->first);
  return m_bufferStats->second;
}

// ---------------------------------------------------------------------------
// Media type builders

ScriptedMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height,
                                REFERENCE_TIME avgTimePerFrame, std::vector<BYTE> extra) {
  VIDEOINFOHEADER2 vih{};
  vih.rcSource = RECT{0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = avgTimePerFrame;
  // The picture aspect is the frame size itself, which means square pixels: 320 by 240 gives
  // 320:240.
  vih.dwPictAspectRatioX = static_cast<DWORD>(width);
  vih.dwPictAspectRatioY = static_cast<DWORD>(height);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  // For subtypes built from a four-character code, the first field of the GUID is that code.
  vih.bmiHeader.biCompression = subtype.Data1;
  ScriptedMediaType type;
  type.majorType = MFMediaType_Video;
  type.subtype = subtype;
  type.representation.header = Header(MEDIATYPE_Video, subtype, FORMAT_VideoInfo2);
  type.representation.header.bTemporalCompression = TRUE;
  // The extra bytes follow the whole header; biSize above covers the BITMAPINFOHEADER alone and
  // does not count them.
  type.representation.format = Bytes(vih, extra);
  return type;
}

ScriptedMediaType MakeAudioType(const GUID& subtype, WORD channels, DWORD samplesPerSec,
                                WORD bitsPerSample, std::vector<BYTE> extra) {
  WAVEFORMATEX wfx{};
  // Wave subtypes carry the format tag in the first GUID field; the cast keeps its low 16 bits.
  wfx.wFormatTag = static_cast<WORD>(subtype.Data1);
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = samplesPerSec;
  wfx.wBitsPerSample = bitsPerSample;
  // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes, and at 48000 samples a second the next line
  // gives 192000 bytes a second.
  wfx.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  wfx.nAvgBytesPerSec = samplesPerSec * wfx.nBlockAlign;
  // Must match the bytes appended behind the structure, as a reader of the format finds their
  // length here.
  wfx.cbSize = static_cast<WORD>(extra.size());
  ScriptedMediaType type;
  type.majorType = MFMediaType_Audio;
  type.subtype = subtype;
  type.representation.header = Header(MEDIATYPE_Audio, subtype, FORMAT_WaveFormatEx);
  type.representation.header.bFixedSizeSamples = TRUE;
  type.representation.header.lSampleSize = wfx.nBlockAlign;
  type.representation.format = Bytes(wfx, extra);
  return type;
}

// Takes the format bytes as they are, with no check against `formattype`, so a test can build
// blocks that are too short or do not fit. The header's other fields stay zero.
ScriptedMediaType MakeRawType(const GUID& major, const GUID& subtype, const GUID& formattype,
                              std::vector<BYTE> format) {
  ScriptedMediaType type;
  type.majorType = major;
  type.subtype = subtype;
  type.representation.header = Header(major, subtype, formattype);
  type.representation.format = std::move(format);
  return type;
}

// ---------------------------------------------------------------------------
// Regular reads

std::vector<BYTE> ScriptedBytes(size_t index, size_t size, BYTE seed) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // A pattern that tells reads apart and shows shifted bytes: with seed 0, read 1 starts 7, 8, 9
    // and read 2 starts 14, 15, 16. Values wrap at 256.
    bytes[i] = static_cast<BYTE>(seed + index * 7 + i);
  }
  return bytes;
}

std::vector<ScriptedRead> MakeRegularReads(size_t count, const RegularReadsOptions& options) {
  std::vector<ScriptedRead> reads(count);
  for (size_t i = 0; i < count; ++i) {
    ScriptedRead& read = reads[i];
    // Evenly spaced from `start`: with start 0 and interval 400000, read 2 is at 800000.
    read.timestamp = options.start + static_cast<LONGLONG>(i) * options.interval;
    read.sampleTime = read.timestamp;
    // noDuration wins over a given duration. Without either, a read lasts exactly until the next
    // one starts.
    if (!options.noDuration) read.duration = options.duration.value_or(options.interval);
    read.discontinuity = 0;
    // With keyEvery 3, reads 0, 3 and 6 are clean points. 0 means none, and testing it first
    // avoids a division by zero.
    read.cleanPoint = (options.keyEvery && i % options.keyEvery == 0) ? 1u : 0u;
    read.bytes = ScriptedBytes(i, options.bytes, options.seed);
  }
  return reads;
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// ScopedReaderFactory

struct ScopedReaderFactory::State {
  std::mutex lock;
  ComPtr<IMFSourceReader> reader;    // guarded by lock
  HRESULT failure = S_OK;            // guarded by lock
  std::vector<std::u16string> urls;  // guarded by lock
  bool allAttributesNull = true;     // guarded by lock
};

ScopedReaderFactory::ScopedReaderFactory(IMFSourceReader* reader)
    : m_state(std::make_shared<State>()) {
  m_state->reader = ComPtr<IMFSourceReader>(reader);
  // Without a reader the factory has to fail; this code stands until SetReader or SetFailure
  // replaces it.
  if (!reader) m_state->failure = E_UNEXPECTED;
  // The factory holds the state, not this object, so a call racing the
  // destructor cannot touch freed memory.
  std::shared_ptr<State> state = m_state;
  VxSetSourceReaderFactory(
      [state](LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** out) -> HRESULT {
        // Held for the whole call, so SetReader or SetFailure on another thread takes effect
        // between two opens and never in the middle of one.
        std::lock_guard<std::mutex> lock(state->lock);
        // Logged before the outcome is decided, so failed opens count too. A null URL is kept as
        // an empty string, which keeps CallCount equal to the number of calls.
        state->urls.emplace_back(url ? url : u"");
        // Never set back to true: one call with attributes is enough to change the answer for
        // good.
        if (attributes) state->allAttributesNull = false;
        *out = nullptr;
        if (FAILED(state->failure)) return state->failure;
        return state->reader.CopyTo(out);
      });
}

// Starts as a factory without a reader, then puts the asked-for code in place of E_UNEXPECTED.
ScopedReaderFactory::ScopedReaderFactory(HRESULT failure) : ScopedReaderFactory(nullptr) {
  SetFailure(failure);
}

// Clears the factory and does not put back an earlier one, so an inner scope that ends also ends
// the outer one's effect.
ScopedReaderFactory::~ScopedReaderFactory() { VxSetSourceReaderFactory(nullptr); }

void ScopedReaderFactory::SetReader(IMFSourceReader* reader) {
  std::lock_guard<std::mutex> lock(m_state->lock);
  m_state->reader = ComPtr<IMFSourceReader>(reader);
  // Clears an earlier failure, so a test can let the first open fail and the next succeed.
  m_state->failure = reader ? S_OK : E_UNEXPECTED;
}

void ScopedReaderFactory::SetFailure(HRESULT failure) {
  std::lock_guard<std::mutex> lock(m_state->lock);
  // Lets go of the reader, so the factory no longer keeps it alive.
  m_state->reader = nullptr;
  m_state->failure = failure;
}

std::vector<std::u16string> ScopedReaderFactory::Urls() const {
  std::lock_guard<std::mutex> lock(m_state->lock);
  return m_state->urls;
}

size_t ScopedReaderFactory::CallCount() const {
  std::lock_guard<std::mutex> lock(m_state->lock);
  return m_state->urls.size();
}

bool ScopedReaderFactory::AllAttributesNull() const {
  std::lock_guard<std::mutex> lock(m_state->lock);
  // Also true when the factory was never called; a test should check CallCount as well.
  return m_state->allAttributesNull;
}
#endif  // _WIN32

}  // namespace vxtest
