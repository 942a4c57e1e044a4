// HRESULTs in words for people: "0x80070002 ERROR_FILE_NOT_FOUND: the file
// does not exist". Every tool reports failures in this one form so that a
// user can search for the code, the name or the sentence.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/com/hresult.h"

// "0x80070002": eight lower-case hex digits, as the trace writes them.
std::string HResultHex(HRESULT hr);

// "0x80070002 ERROR_FILE_NOT_FOUND: the file does not exist". A code the
// system has no name for still shows its hex value and says so.
std::string DescribeHResult(HRESULT hr);

// {"hr": "0x80070002", "name": "ERROR_FILE_NOT_FOUND", "message": "the file
// does not exist"}, the JSON reports' form; an unnamed code has "" for both.
nlohmann::ordered_json HResultJson(HRESULT hr);
