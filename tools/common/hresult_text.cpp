// Formatting of HRESULTs for the tools' messages and traces.
#include "tools/common/hresult_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

// Turns an HRESULT into fixed-width hex and joins it with the name and message looked up for it,
// as one line of text or as a JSON object that keeps its key order.
std::string HResultHex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  return text;
}

std::string DescribeHResult(HRESULT hr) {
  std::string text = HResultHex(hr);
  const char* name = HResultName(hr);
  const char* message = HResultMessage(hr);
  text += ' ';
  text += name ? name : "(unnamed code)";
  text += ": ";
  // An empty message counts as missing, just like a null one.
  text += (message && *message) ? message : "no description is known for this code";
  return text;
}

nlohmann::ordered_json HResultJson(HRESULT hr) {
  const char* name = HResultName(hr);
  const char* message = HResultMessage(hr);
  return nlohmann::ordered_json{
      {"hr", HResultHex(hr)}, {"name", name ? name : ""}, {"message", message ? message : ""}};
}
