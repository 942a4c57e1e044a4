// The VX source filter as its clients see it: the class to create, its
// friendly name, the module file that serves it, and the names of its output
// pins. The filter's own code and every client (the tools, the SDK's
// examples) take these from here; installed as <vx/vx_source_filter.h>. It
// stands beside the module's version record (version.h), the other thing a
// client reads of the module without reaching into the filter's code.
//
// Pins: the filter has one output pin per stream it found, video first. A
// pin's id (IPin::QueryId, IBaseFilter::FindPin) is its 1-based position as
// text, not its name: "1" and "2" in a file with video and audio, but
// AudioOut is "1" in a file without video. Find a pin by its name through
// EnumPins and QueryPinInfo (achName), or by id with FindPin.
#pragma once

#include "platform/com/guid.h"

// {3AA3A577-B842-46DC-A554-EA2D630592FF}
VX_GUID(CLSID_VXSourceReader, 0x3AA3A577, 0xB842, 0x46DC, 0xA5, 0x54, 0xEA, 0x2D, 0x63, 0x05, 0x92,
        0xFF);

inline constexpr WCHAR kVXSourceReaderName[] = TEXT("Vexamo MFT Wrapper (SourceReader)");

// The module's file name; an installed tree keeps it in <libdir>/vx/.
inline constexpr char kVXSourceReaderModule[] = "VXMFSourceReader.ax";

// Output pin names (PIN_INFO::achName).
inline constexpr WCHAR kVXVideoPinName[] = TEXT("VideoOut");
inline constexpr WCHAR kVXAudioPinName[] = TEXT("AudioOut");
