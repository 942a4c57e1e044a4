/*
 * Opens a file with the Media Foundation source reader and records which streams it has selected
 * and how its source behaves. Failures are stored in the returned view: a failed open leaves the
 * stream list empty, while failed characteristics do not stop the stream loop. PinForMajorType
 * maps the major type of a listed stream to the pin that carries it.
 */
#include "tools/common/served_streams.h"

#include "platform/com/com_ptr.h"
#include "tools/common/wide_text.h"

ReaderView AskSourceReader(const std::string& path, const VxMediaFileInfo& info) {
  ReaderView view;
  view.openResult = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  // A failed MFStartup is not paired with MFShutdown, hence the return before it.
  if (FAILED(view.openResult)) return view;
  {
    // The enclosing block releases the reader before MFShutdown runs below.
    ComPtr<IMFSourceReader> reader;
    const std::u16string wide = Utf8ToWide(path);
    view.openResult = MFCreateSourceReaderFromURL(wide.c_str(), nullptr, reader.put());
    if (SUCCEEDED(view.openResult)) {
      PROPVARIANT var;
      PropVariantInit(&var);
      view.characteristicsResult = reader->GetPresentationAttribute(
          MF_SOURCE_READER_MEDIASOURCE, MF_SOURCE_READER_MEDIASOURCE_CHARACTERISTICS, &var);
      if (SUCCEEDED(view.characteristicsResult))
        view.characteristicsResult = PropVariantToUInt32(var, &view.characteristics);
      // Valid after a failed query too, since PropVariantInit left the variant empty.
      PropVariantClear(&var);
      for (const VxStreamInfo& stream : info.streams) {
        ComPtr<IMFMediaType> type;
        // A failure here means the stream is not served, so it is skipped and not reported.
        if (FAILED(reader->GetNativeMediaType(stream.index, 0, type.put()))) continue;
        // The reader describes every stream it can serve and serves the
        // ones selected: one of each kind, the first, until a choice.
        BOOL selected = FALSE;
        if (FAILED(reader->GetStreamSelection(stream.index, &selected)) || !selected) continue;
        GUID major = GUID_NULL;
        if (SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)))
          view.served.push_back({stream.index, major});
      }
    }
  }
  MFShutdown();
  return view;
}

const char* PinForMajorType(const GUID& major) {
  if (major == MFMediaType_Video) return "VideoOut";
  if (major == MFMediaType_Audio) return "AudioOut";
  return nullptr;
}
