// The DirectShow media type of a Media Foundation media type, built from the
// type's own attributes: for readers whose media types give no
// AM_MEDIA_TYPE representation (GetRepresentation answers E_NOTIMPL).
// GetStreamMediaType and the mid-stream format change both ask through
// StreamAmMediaType. Pure functions of the type; any thread.
#pragma once

#include "platform/dshow/media_type.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/mfobjects.h"

// Video: FORMAT_VideoInfo (FORMAT_VideoInfo2 when the pixels are not
// square, which a VIDEOINFOHEADER cannot say), with the frame size, frame
// time, bit rate, the subtype's FourCC and bit count; uncompressed layouts
// also give their image size and fixed-size samples, compressed ones their
// codec data (MF_MT_USER_DATA, else MF_MT_MPEG_SEQUENCE_HEADER) after the
// header; RGB gets DirectShow's RGB subtypes, BI_RGB and rows bottom-up
// unless MF_MT_DEFAULT_STRIDE says top-down (a negative height).
// Audio: FORMAT_WaveFormatEx with a WAVEFORMATEX, or for PCM and float with
// more than two channels, more than 16 bits or a channel mask a
// WAVEFORMATEXTENSIBLE; compressed tags carry their user data after the
// WAVEFORMATEX. Any other major type: the type's GUIDs and no format.
// MF_E_INVALIDMEDIATYPE when the type has no major type (*pmt untouched);
// E_OUTOFMEMORY when the format block cannot be allocated (*pmt then has the
// type's fields and no block).
HRESULT MediaTypeFromAttributes(IMFMediaType* pType, CMediaType* pmt);

// Where StreamAmMediaType's type came from.
enum class AmMediaTypeSource {
  None,            // nothing: *pmt is untouched
  Representation,  // the type's AM_MEDIA_TYPE representation, copied
  Attributes,      // MediaTypeFromAttributes, the representation being E_NOTIMPL
};

// The AM_MEDIA_TYPE of a reader's media type: a deep copy of its
// representation where it gives one, else (E_NOTIMPL, and only then) the
// type built from its attributes. Returns the representation's status, or
// the build's; *pSource says what filled *pmt.
HRESULT StreamAmMediaType(IMFMediaType* pType, CMediaType* pmt, AmMediaTypeSource* pSource);
