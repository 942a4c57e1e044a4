// Names and sentences for the HRESULT codes this system knows, for the
// tools and for test failure messages. Win32-facility codes (0x8007xxxx) that
// have no COM name of their own are named by their ERROR_ constant.
#include "platform/com/hresult.h"

#include <cstdio>

#include "platform/win32/text_conversion.h"

namespace {

// Turns an HRESULT into a constant's name, a sentence, or one line holding both. HResultName and
// HResultMessage each ask FindCode first and FindWin32 second, so a COM entry wins over a Win32
// one for the same value; VxDescribeHResult joins the two answers behind the hexadecimal value.
// The shared state is two constexpr tables that nothing writes, so the functions need no lock and
// no set-up call. A value found in neither table has no name, but still gets a general sentence
// chosen by whether it reports success or failure.
struct CodeText {
  // Compared as a whole, severity and facility included, so success codes such as S_FALSE and
  // VFW_S_DUPLICATE_NAME can have entries of their own. Keep a value in the table once: FindCode
  // stops at the first match, and a second entry would not be seen.
  HRESULT hr;
  // The constant's spelling, typed by hand. The compiler does not compare it with hr, so renaming
  // a constant means changing this text too. It must not be null, because a null name is how
  // HResultName reports an unknown code.
  const char* name;
  // Worded to follow a colon in VxDescribeHResult: no closing full stop, and a small first letter
  // unless the sentence opens with a name or an abbreviation.
  const char* message;
};

// Keyed by the header's constants so that a value fixed there is fixed here.
constexpr CodeText kCodes[] = {
    {S_OK, "S_OK", "the operation succeeded"},
    {S_FALSE, "S_FALSE", "the operation succeeded with a negative or partial answer"},
    {E_PENDING, "E_PENDING",
     "the data is not available yet; the source kept asking to be called again"},
    {E_NOTIMPL, "E_NOTIMPL", "the method is not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not support the requested interface"},
    {E_POINTER, "E_POINTER", "a required pointer argument was null"},
    {E_ABORT, "E_ABORT", "the operation was aborted"},
    {E_FAIL, "E_FAIL", "the operation failed for an unspecified reason"},
    {E_UNEXPECTED, "E_UNEXPECTED", "the call was not expected in the object's current state"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access was denied"},
    {E_HANDLE, "E_HANDLE", "the handle is not valid"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "there was not enough memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION",
     "the class cannot be created as part of an aggregate"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE",
     "the module does not provide this class"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry could not be read"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry could not be written"},
    {REGDB_E_KEYMISSING, "REGDB_E_KEYMISSING", "a registry key is missing"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM has not been initialised on this thread"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND",
     "the module registered for the class could not be loaded"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL",
     "the module registered for the class lacks a required entry point"},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE",
     "COM was already initialised on this thread in another mode"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "the value has the wrong type"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "the value's variant type is not valid"},
    {TYPE_E_TYPEMISMATCH, "TYPE_E_TYPEMISMATCH", "the types do not match"},
    {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE", "the media type is not valid"},
    {VFW_E_INVALIDSUBTYPE, "VFW_E_INVALIDSUBTYPE", "the media subtype is not valid"},
    {VFW_E_NEED_OWNER, "VFW_E_NEED_OWNER",
     "the object can only be created as part of an aggregate"},
    {VFW_E_ENUM_OUT_OF_SYNC, "VFW_E_ENUM_OUT_OF_SYNC",
     "the enumerated list changed; reset the enumerator"},
    {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED", "a pin is already connected"},
    {VFW_E_FILTER_ACTIVE, "VFW_E_FILTER_ACTIVE", "the filter is active; stop it first"},
    {VFW_E_NO_TYPES, "VFW_E_NO_TYPES", "a pin offers no media types"},
    {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES",
     "the pins have no media type in common"},
    {VFW_E_INVALID_DIRECTION, "VFW_E_INVALID_DIRECTION",
     "two pins of the same direction cannot be connected"},
    {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED", "the pin is not connected"},
    {VFW_E_NO_ALLOCATOR, "VFW_E_NO_ALLOCATOR", "no sample allocator is available"},
    {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR", "a run-time error occurred"},
    {VFW_E_BUFFER_NOTSET, "VFW_E_BUFFER_NOTSET", "no buffer space has been set"},
    {VFW_E_BUFFER_OVERFLOW, "VFW_E_BUFFER_OVERFLOW",
     "a sample is larger than the buffer it must go into"},
    {VFW_E_BADALIGN, "VFW_E_BADALIGN", "the buffer alignment is not valid"},
    {VFW_E_ALREADY_COMMITTED, "VFW_E_ALREADY_COMMITTED",
     "the allocator is committed; its properties cannot change"},
    {VFW_E_BUFFERS_OUTSTANDING, "VFW_E_BUFFERS_OUTSTANDING", "samples are still in use"},
    {VFW_E_NOT_COMMITTED, "VFW_E_NOT_COMMITTED", "the allocator is not committed"},
    {VFW_E_SIZENOTSET, "VFW_E_SIZENOTSET", "the allocator's buffer size has not been set"},
    {VFW_E_NO_CLOCK, "VFW_E_NO_CLOCK", "no reference clock is set"},
    {VFW_E_NO_SINK, "VFW_E_NO_SINK", "no event sink is set"},
    {VFW_E_NO_INTERFACE, "VFW_E_NO_INTERFACE", "a required interface is missing"},
    {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND", "the object was not found"},
    {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT",
     "no combination of intermediate filters connects the pins"},
    {VFW_E_CANNOT_RENDER, "VFW_E_CANNOT_RENDER", "no combination of filters renders the stream"},
    {VFW_E_CHANGING_FORMAT, "VFW_E_CHANGING_FORMAT", "the format could not be changed dynamically"},
    {VFW_E_NO_COLOR_KEY_SET, "VFW_E_NO_COLOR_KEY_SET", "no colour key has been set"},
    {VFW_E_NOT_OVERLAY_CONNECTION, "VFW_E_NOT_OVERLAY_CONNECTION",
     "the connection does not use the overlay transport"},
    {VFW_E_NOT_SAMPLE_CONNECTION, "VFW_E_NOT_SAMPLE_CONNECTION",
     "the connection does not use the media-sample transport"},
    {VFW_E_PALETTE_SET, "VFW_E_PALETTE_SET", "a palette is set; the colour key cannot be"},
    {VFW_E_COLOR_KEY_SET, "VFW_E_COLOR_KEY_SET", "a colour key is set; the palette cannot be"},
    {VFW_E_NO_COLOR_KEY_FOUND, "VFW_E_NO_COLOR_KEY_FOUND", "no matching colour key is available"},
    {VFW_E_NO_PALETTE_AVAILABLE, "VFW_E_NO_PALETTE_AVAILABLE", "no palette is available"},
    {VFW_E_NO_DISPLAY_PALETTE, "VFW_E_NO_DISPLAY_PALETTE", "the display does not use a palette"},
    {VFW_E_TOO_MANY_COLORS, "VFW_E_TOO_MANY_COLORS", "the display does not have enough colours"},
    {VFW_E_STATE_CHANGED, "VFW_E_STATE_CHANGED", "the state changed while waiting"},
    {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED", "the operation needs a stopped filter"},
    {VFW_E_NOT_PAUSED, "VFW_E_NOT_PAUSED", "the operation needs a paused filter"},
    {VFW_E_NOT_RUNNING, "VFW_E_NOT_RUNNING", "the operation needs a running filter"},
    {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE", "the filter is in the wrong state for the operation"},
    {VFW_E_START_TIME_AFTER_END, "VFW_E_START_TIME_AFTER_END",
     "the start time is after the end time"},
    {VFW_E_INVALID_RECT, "VFW_E_INVALID_RECT", "the rectangle is not valid"},
    {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED", "the pin does not accept the media type"},
    {VFW_E_SAMPLE_REJECTED, "VFW_E_SAMPLE_REJECTED", "the sample cannot be rendered"},
    {VFW_E_SAMPLE_REJECTED_EOS, "VFW_E_SAMPLE_REJECTED_EOS", "the sample came after end-of-stream"},
    {VFW_E_DUPLICATE_NAME, "VFW_E_DUPLICATE_NAME", "a filter of that name is already in the graph"},
    {VFW_E_TIMEOUT, "VFW_E_TIMEOUT", "the wait timed out"},
    {VFW_E_INVALID_FILE_FORMAT, "VFW_E_INVALID_FILE_FORMAT", "the file format is not valid"},
    {VFW_E_ENUM_OUT_OF_RANGE, "VFW_E_ENUM_OUT_OF_RANGE", "the index is out of range"},
    {VFW_E_CIRCULAR_GRAPH, "VFW_E_CIRCULAR_GRAPH", "the connection would make the graph circular"},
    {VFW_E_NOT_ALLOWED_TO_SAVE, "VFW_E_NOT_ALLOWED_TO_SAVE",
     "the graph cannot be saved in its current state"},
    {VFW_E_TIME_ALREADY_PASSED, "VFW_E_TIME_ALREADY_PASSED", "the time has already passed"},
    {VFW_E_ALREADY_CANCELLED, "VFW_E_ALREADY_CANCELLED", "the request was already cancelled"},
    {VFW_E_CORRUPT_GRAPH_FILE, "VFW_E_CORRUPT_GRAPH_FILE", "the graph file is corrupt"},
    {VFW_E_ADVISE_ALREADY_SET, "VFW_E_ADVISE_ALREADY_SET", "an advise link is already set"},
    {VFW_S_DUPLICATE_NAME, "VFW_S_DUPLICATE_NAME",
     "the filter was added under a changed name, as the name was taken"},
    {VFW_S_STATE_INTERMEDIATE, "VFW_S_STATE_INTERMEDIATE",
     "the state transition has not finished yet"},
    {VFW_E_NO_MODEX_AVAILABLE, "VFW_E_NO_MODEX_AVAILABLE", "no full-screen mode is available"},
    {VFW_E_NO_ADVISE_SET, "VFW_E_NO_ADVISE_SET", "no advise link is set"},
    {VFW_E_NO_FULLSCREEN, "VFW_E_NO_FULLSCREEN", "full-screen mode is not available"},
    {VFW_E_IN_FULLSCREEN_MODE, "VFW_E_IN_FULLSCREEN_MODE",
     "the call is not allowed in full-screen mode"},
    {VFW_E_UNKNOWN_FILE_TYPE, "VFW_E_UNKNOWN_FILE_TYPE", "the file's media type is not recognised"},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, "VFW_E_CANNOT_LOAD_SOURCE_FILTER",
     "the source filter for the file could not be loaded"},
    {VFW_S_PARTIAL_RENDER, "VFW_S_PARTIAL_RENDER",
     "some of the streams are in an unsupported format"},
    {VFW_E_FILE_TOO_SHORT, "VFW_E_FILE_TOO_SHORT", "the file is shorter than its format says"},
    {VFW_E_INVALID_FILE_VERSION, "VFW_E_INVALID_FILE_VERSION",
     "the file's version number is not valid"},
    {VFW_S_SOME_DATA_IGNORED, "VFW_S_SOME_DATA_IGNORED", "some of the data was ignored"},
    {VFW_S_CONNECTIONS_DEFERRED, "VFW_S_CONNECTIONS_DEFERRED", "some connections were deferred"},
    {VFW_E_INVALID_CLSID, "VFW_E_INVALID_CLSID",
     "the file holds a class identifier that is not valid"},
    {VFW_E_BAD_KEY, "VFW_E_BAD_KEY", "a registry entry is corrupt"},
    {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS", "the end of the list was reached"},
    {VFW_S_NO_STOP_TIME, "VFW_S_NO_STOP_TIME", "the sample has a start time but no stop time"},
    {VFW_E_SAMPLE_TIME_NOT_SET, "VFW_E_SAMPLE_TIME_NOT_SET", "the sample has no time stamp"},
    {VFW_E_MEDIA_TIME_NOT_SET, "VFW_E_MEDIA_TIME_NOT_SET", "the sample has no media time"},
    {VFW_E_NO_TIME_FORMAT_SET, "VFW_E_NO_TIME_FORMAT_SET", "no time format has been selected"},
    {VFW_E_MONO_AUDIO_HW, "VFW_E_MONO_AUDIO_HW", "the audio device is mono only"},
    {VFW_E_NO_TIME_FORMAT, "VFW_E_NO_TIME_FORMAT", "the object does not support the time format"},
    {VFW_E_READ_ONLY, "VFW_E_READ_ONLY", "the object is read-only"},
    {VFW_E_UNSUPPORTED_STREAM, "VFW_E_UNSUPPORTED_STREAM", "the stream format is not supported"},
    {VFW_E_NO_TRANSPORT, "VFW_E_NO_TRANSPORT", "the pins cannot agree on a transport"},
    {VFW_S_RESOURCE_NOT_NEEDED, "VFW_S_RESOURCE_NOT_NEEDED", "the resource is not needed"},
    {VFW_E_TIME_EXPIRED, "VFW_E_TIME_EXPIRED", "the time has expired"},
    {MF_E_PLATFORM_NOT_INITIALIZED, "MF_E_PLATFORM_NOT_INITIALIZED",
     "Media Foundation has not been started"},
    {MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL", "the buffer is too small"},
    {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "the request is not valid in the current state"},
    {MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER", "the stream number is not valid"},
    {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE",
     "the media type is not valid or not supported"},
    {MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING", "the object is not accepting input"},
    {MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED",
     "the object has not been initialised (no file is open)"},
    {MF_E_UNSUPPORTED_REPRESENTATION, "MF_E_UNSUPPORTED_REPRESENTATION",
     "the media type representation is not supported"},
    {MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES", "there are no more media types"},
    {MF_E_UNSUPPORTED_SERVICE, "MF_E_UNSUPPORTED_SERVICE",
     "the object does not support the service"},
    {MF_E_UNEXPECTED, "MF_E_UNEXPECTED", "an unexpected error occurred"},
    {MF_E_INVALIDNAME, "MF_E_INVALIDNAME", "the name is not valid"},
    {MF_E_INVALIDTYPE, "MF_E_INVALIDTYPE", "the type is not valid"},
    {MF_E_INVALID_FILE_FORMAT, "MF_E_INVALID_FILE_FORMAT",
     "the file is not in a format that can be read"},
    {MF_E_INVALIDINDEX, "MF_E_INVALIDINDEX", "the index is not valid"},
    {MF_E_INVALID_TIMESTAMP, "MF_E_INVALID_TIMESTAMP", "the time stamp is not valid"},
    {MF_E_UNSUPPORTED_SCHEME, "MF_E_UNSUPPORTED_SCHEME", "the URL scheme is not supported"},
    {MF_E_UNSUPPORTED_BYTESTREAM_TYPE, "MF_E_UNSUPPORTED_BYTESTREAM_TYPE",
     "the file type is not supported"},
    {MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED, "MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED",
     "the file has no video or audio stream to play"},
    {MF_E_UNSUPPORTED_TIME_FORMAT, "MF_E_UNSUPPORTED_TIME_FORMAT",
     "the time format is not supported"},
    {MF_E_NO_SAMPLE_TIMESTAMP, "MF_E_NO_SAMPLE_TIMESTAMP", "the sample has no time stamp"},
    {MF_E_NO_SAMPLE_DURATION, "MF_E_NO_SAMPLE_DURATION", "the sample has no duration"},
    {MF_E_INVALID_STREAM_DATA, "MF_E_INVALID_STREAM_DATA",
     "the stream holds data that is not valid"},
    {MF_E_ATTRIBUTENOTFOUND, "MF_E_ATTRIBUTENOTFOUND", "the attribute was not found"},
    {MF_E_PROPERTY_TYPE_NOT_ALLOWED, "MF_E_PROPERTY_TYPE_NOT_ALLOWED",
     "the property type is not allowed"},
    {MF_E_INVALID_POSITION, "MF_E_INVALID_POSITION", "the seek position is not valid"},
    {MF_E_END_OF_STREAM, "MF_E_END_OF_STREAM", "the end of the stream was reached"},
    {MF_E_SHUTDOWN, "MF_E_SHUTDOWN", "the object has been shut down"},
    {MF_E_BAD_STARTUP_VERSION, "MF_E_BAD_STARTUP_VERSION", "the start-up version is not supported"},
};

// Kept apart from CodeText because its key is a bare Win32 error, which becomes an HRESULT only
// when FindWin32 compares it. Entries can therefore be written with the ERROR_ constants as they
// stand.
struct Win32Text {
  // The number before conversion: ERROR_FILE_NOT_FOUND is stored as 2 and matches the HRESULT
  // 0x80070002. A raw 2 passed to HResultName does not match it, since as an HRESULT that is a
  // success code; the caller has to convert with HRESULT_FROM_WIN32 first.
  DWORD code;
  // HResultName returns this without saying which table it came from; the ERROR_ prefix is what
  // tells a reader that the failure began as a Win32 error.
  const char* name;
  // Sentences need not be unique. 0x80070008 and 0x8007000E both read "there was not enough
  // memory", so code that must tell failures apart has to use the value or the name.
  const char* message;
};

// A new code needs only a line here: the array takes its length from its entries, and FindWin32
// walks the whole of it. Order carries no meaning while the codes differ. Being constexpr, the
// table is ready before any code runs, so even another file's static initialiser can ask for a
// description.
constexpr Win32Text kWin32Codes[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "the file does not exist"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "the path does not exist"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "access was denied"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "the handle is not valid"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "there was not enough memory"},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA", "the data is not valid"},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", "there was not enough memory"},
    {ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT", "the device could not be written"},
    {ERROR_READ_FAULT, "ERROR_READ_FAULT", "the device could not be read"},
    {ERROR_LOCK_VIOLATION, "ERROR_LOCK_VIOLATION", "another process holds a lock on the file"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "a parameter is not valid"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", "the module could not be loaded"},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", "the module lacks the entry point"},
    {ERROR_DIR_NOT_EMPTY, "ERROR_DIR_NOT_EMPTY", "the directory is not empty"},
    {ERROR_BUSY, "ERROR_BUSY", "the resource is in use"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", "the object already exists"},
    {ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT", "the file is not a loadable module"},
    {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE",
     "the file name, or a part of its path, is too long"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", "more data is available than the buffer holds"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", "there are no more items"},
    {ERROR_ARITHMETIC_OVERFLOW, "ERROR_ARITHMETIC_OVERFLOW", "the value is out of range"},
    {ERROR_HANDLE_EOF, "ERROR_HANDLE_EOF",
     "the file ends before its media data does (it is empty or cut short)"},
    {ERROR_DIRECTORY_NOT_SUPPORTED, "ERROR_DIRECTORY_NOT_SUPPORTED",
     "the name is a directory, not a media file"},
    {ERROR_FILE_INVALID, "ERROR_FILE_INVALID",
     "the file changed while it was open (it was cut short or replaced)"},
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED",
     "the read was abandoned for a stop, a flush or a seek"},
    {ERROR_BADDB, "ERROR_BADDB", "the registry database is corrupt"},
    {ERROR_BADKEY, "ERROR_BADKEY", "the registry key is not valid"},
    {ERROR_CANTOPEN, "ERROR_CANTOPEN", "the registry key could not be opened"},
    {ERROR_CANTREAD, "ERROR_CANTREAD", "the registry key could not be read"},
    {ERROR_CANTWRITE, "ERROR_CANTWRITE", "the registry key could not be written"},
    {ERROR_REGISTRY_CORRUPT, "ERROR_REGISTRY_CORRUPT",
     "the registry file is corrupt or is not a registry"},
    {ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED",
     "reading or writing the registry file failed"},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED", "the registry key has been deleted"},
    {ERROR_TIMEOUT, "ERROR_TIMEOUT", "the operation did not finish within its time limit"},
    {ERROR_CANT_RESOLVE_FILENAME, "ERROR_CANT_RESOLVE_FILENAME",
     "the file name cannot be resolved: its symbolic links loop"},
    {ERROR_NO_UNICODE_TRANSLATION, "ERROR_NO_UNICODE_TRANSLATION",
     "the text is not valid in its encoding"},
};

// A linear search that returns a pointer into the table itself, valid for as long as the table is
// and not to be freed. Null means only that kCodes lacks the value, and both callers then go on to
// FindWin32.
const CodeText* FindCode(HRESULT hr) {
  for (const CodeText& entry : kCodes) {
    // Exact matches only, with no fall-back to a related code: 0x80004005 finds E_FAIL, while
    // 0x80004006 finds nothing. The loop variable has to stay a reference, since the address of a
    // copy would dangle after the return.
    if (entry.hr == hr) return &entry;
  }
  return nullptr;
}

// A Win32 error carried in facility 7 that has no COM name of its own.
const Win32Text* FindWin32(HRESULT hr) {
  // HRESULT_FROM_WIN32 turns the codes of this table into failures of facility 7, so no other
  // value could match and the search is skipped. 0x80070002 has the failure bit set and 7 in its
  // facility field, and passes; 0x80040216 has facility 4 and stops here, as does a success value
  // such as 2.
  if (!FAILED(hr) || HRESULT_FACILITY(hr) != 7) return nullptr;
  for (const Win32Text& entry : kWin32Codes) {
    // The stored code is converted, rather than hr being cut down to its low 16 bits, so whole
    // values are compared. ERROR_MOD_NOT_FOUND is 126, or 0x7E, and becomes 0x8007007E before the
    // test.
    if (HRESULT_FROM_WIN32(entry.code) == hr) return &entry;
  }
  // Reached by facility 7 failures that have no entry, such as 0x80070001.
  return nullptr;
}

}  // namespace

// The result is a string literal, which the caller may keep and must not free, or null when
// neither table knows the value. A caller has to test for null before using it as text, as
// VxDescribeHResult does.
const char* HResultName(HRESULT hr) {
  // The order of the two lookups decides the name. 0x80070005 is E_ACCESSDENIED and also the
  // converted form of ERROR_ACCESS_DENIED; asking kCodes first answers E_ACCESSDENIED, and
  // swapping the lines would give the Win32 name instead.
  if (const CodeText* entry = FindCode(hr)) return entry->name;
  // 0x80070002 gets this far, having no entry in kCodes, and is named ERROR_FILE_NOT_FOUND.
  if (const Win32Text* entry = FindWin32(hr)) return entry->name;
  // Null rather than a placeholder text, so that a caller can tell an unknown code from a known
  // one and choose its own wording.
  return nullptr;
}

// Unlike HResultName, this never returns null, so its result can be printed or appended without a
// test. The lookups run in the same order as there, which makes name and sentence come from the
// same entry; a change of order in one function has to be made in the other.
const char* HResultMessage(HRESULT hr) {
  if (const CodeText* entry = FindCode(hr)) return entry->message;
  if (const Win32Text* entry = FindWin32(hr)) return entry->message;
  // With no entry found, only the severity is left to go by. An unlisted value such as 0x00000002
  // is not negative and so reports success; without this test it would be described as an error.
  if (SUCCEEDED(hr)) return "the operation succeeded with a code this system has no name for";
  // What remains is a failure that neither table lists, whatever its facility.
  return "an error this system has no description for";
}

// Builds one line of value, name and sentence: 0x80070002 gives "0x80070002 ERROR_FILE_NOT_FOUND:
// the file does not exist". The string may allocate and so throw std::bad_alloc, which means that
// a COM method calling this has to do so inside VxNoThrow. The two lookups it relies on allocate
// nothing.
std::string VxDescribeHResult(HRESULT hr) {
  // The text takes 11 bytes: "0x", eight digits and the null. A 32-bit value cannot need more, so
  // nothing is cut off.
  char hex[16];
  // %X expects an unsigned argument while HRESULT is signed, hence the cast. The padding to eight
  // digits keeps leading zeros, so S_FALSE appears as 0x00000001.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  // The number goes in first and whatever the lookups find, so a code without a name can still be
  // identified from the text.
  std::string text = hex;
  const char* name = HResultName(hr);
  text += ' ';
  // Appending a null pointer to a std::string is undefined behaviour, so a missing name is
  // replaced here. 0x80070001 comes out as "0x80070001 (unknown code): an error this system has no
  // description for".
  text += name ? name : "(unknown code)";
  text += ": ";
  // Needs no null test, as HResultMessage ends in a general sentence. It searches the tables a
  // second time, so a description costs two lookups.
  text += HResultMessage(hr);
  return text;
}
