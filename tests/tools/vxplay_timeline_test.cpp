// vxplay --timeline: the picture is well-formed XML (read with expat) and
// holds exactly the marks of the run it draws, held against the trace of
// the same run: every sample of each pin (key frames on their own), each
// flush, segment and end of stream, each seek at its position, and the end.
#include <expat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/tool_media.h"

namespace tool_test {
namespace {

// One element of the picture: its name, its attributes, and the pin of the
// group it is in ("" outside one).
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string pin;
};

struct Parsed {
  bool wellFormed = false;
  std::string error;
  std::string root;
  std::vector<Element> elements;
};

Parsed ParseSvg(const std::string& text) {
  struct State {
    Parsed parsed;
    std::vector<std::string> pins;  // the pin of each open element
  } state;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        Element e;
        e.name = name;
        for (size_t i = 0; attributes[i]; i += 2) e.attributes[attributes[i]] = attributes[i + 1];
        const std::string inherited = s->pins.empty() ? "" : s->pins.back();
        e.pin = e.attributes.count("data-pin") ? e.attributes["data-pin"] : inherited;
        if (s->parsed.elements.empty()) s->parsed.root = name;
        s->pins.push_back(e.pin);
        s->parsed.elements.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->pins.pop_back(); });
  state.parsed.wellFormed =
      XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!state.parsed.wellFormed) state.parsed.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return state.parsed;
}

std::string ClassOf(const Element& e) {
  const auto found = e.attributes.find("class");
  return found == e.attributes.end() ? "" : found->second;
}

TEST(VxplayTimeline, HoldsEveryMarkOfTheRunItDraws) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string picture = dir.File("run.svg");
  const std::string trace = dir.File("run.jsonl");
  const ProcessResult r =
      RunTool("vxplay", {"--quiet", "--timeline", picture, "--trace", trace, "--reseek", "0.5",
                         "--reseek", "1.5", "--every", "10", TestMedia().avMp4});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const Parsed svg = ParseSvg(ReadFile(picture));
  ASSERT_TRUE(svg.wellFormed) << svg.error;
  EXPECT_EQ(svg.root, "svg");
  const std::vector<TraceEvent> events = ParseTrace(ReadFile(trace));

  for (const std::string pin : {"VideoOut", "AudioOut"}) {
    SCOPED_TRACE(pin);
    uint64_t samples = 0, keys = 0, timedKeys = 0, untimed = 0, flushes = 0, segments = 0, ends = 0;
    for (const TraceEvent& e : PinEvents(events, pin)) {
      if (e.event == "sample") ++samples;
      const bool timed = e.event == "sample" && !e.line.at("start").is_null();
      if (e.event == "sample" && !timed) ++untimed;
      if (e.event == "sample" && e.line.at("sync").get<bool>()) ++keys;
      if (timed && e.line.at("sync").get<bool>()) ++timedKeys;
      if (e.event == "begin_flush") ++flushes;
      if (e.event == "segment") ++segments;
      if (e.event == "eos") ++ends;
    }
    ASSERT_GT(samples, 0u);
    ASSERT_EQ(flushes, 2u) << "one per seek";
    // What the picture drew for the pin; a mark that stands for several
    // samples on one spot says how many (data-n).
    uint64_t drawn = 0, keyMarks = 0, untimedMarks = 0, flushMarks = 0, segmentMarks = 0,
             endMarks = 0;
    bool group = false;
    for (const Element& e : svg.elements) {
      if (e.pin != pin) continue;
      const std::string kind = ClassOf(e);
      if (kind == "pin") {
        group = true;
        EXPECT_EQ(e.attributes.at("data-samples"), std::to_string(samples));
        EXPECT_EQ(e.attributes.at("data-key-frames"), std::to_string(keys));
      }
      if (kind.rfind("sample", 0) == 0)
        drawn += e.attributes.count("data-n") ? std::stoull(e.attributes.at("data-n")) : 1;
      if (kind == "sample key") ++keyMarks;
      if (kind == "sample untimed") ++untimedMarks;
      if (kind == "flush") ++flushMarks;
      if (kind == "segment") ++segmentMarks;
      if (kind == "eos") ++endMarks;
    }
    EXPECT_TRUE(group);
    EXPECT_EQ(drawn, samples);
    // Audio is all sync points, so none stands out; video's key frames do,
    // those without a time (preroll) on the arrival axis with the others.
    EXPECT_EQ(keyMarks, keys < samples ? timedKeys : 0u);
    EXPECT_EQ(untimedMarks, untimed);
    EXPECT_EQ(flushMarks, flushes);
    EXPECT_EQ(segmentMarks, segments);
    EXPECT_EQ(endMarks, ends);
  }

  std::vector<std::string> seeks, drawnSeeks;
  for (const TraceEvent& e : events)
    if (e.event == "reseek") seeks.push_back(std::to_string(e.line.at("start").get<int64_t>()));
  std::vector<std::string> endings;
  for (const Element& e : svg.elements) {
    if (ClassOf(e) == "reseek") drawnSeeks.push_back(e.attributes.at("data-position"));
    if (ClassOf(e) == "end") endings.push_back(e.attributes.at("data-how"));
  }
  EXPECT_EQ(drawnSeeks, (std::vector<std::string>{"5000000", "15000000"}));
  EXPECT_EQ(drawnSeeks, seeks);
  EXPECT_EQ(endings, std::vector<std::string>{"played to the end"});
}

// A file name with markup, a control character and a byte that is not
// UTF-8 still gives a picture any XML reader takes, the name shown in it.
TEST(VxplayTimeline, AnyFileNameLeavesThePictureWellFormed) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string input = dir.File("a&b<c\x01\xff\".mp4");
  std::ofstream(input, std::ios::binary) << ReadFile(TestMedia().avMp4);
  const std::string picture = dir.File("run.svg");
  const ProcessResult r = RunTool("vxplay", {"--quiet", "--timeline", picture, input});
  ASSERT_EQ(r.exitCode, 0) << Explain(r);
  const std::string text = ReadFile(picture);
  const Parsed svg = ParseSvg(text);
  ASSERT_TRUE(svg.wellFormed) << svg.error;
  EXPECT_NE(text.find("<title>vxplay " + dir.File("a&amp;b&lt;c??&quot;.mp4") + "</title>"),
            std::string::npos)
      << text.substr(0, 600);
}

// The picture is never drawn over the input, and needs a file.
TEST(VxplayTimeline, RefusesTheInputAndStandardOutput) {
  REQUIRE_MEDIA();
  TempDir dir;
  const std::string input = dir.File("input.mp4");
  const std::string bytes = ReadFile(TestMedia().avMp4);
  std::ofstream(input, std::ios::binary) << bytes;
  const struct {
    std::string path;
    std::string message;
  } kCases[] = {
      {input, "vxplay: --timeline " + input + " is the input file " + input},
      {"-", "vxplay: --timeline -: give a file to draw the picture in\n"},
      {dir.File("no-such-dir/run.svg"), "vxplay: cannot write the timeline to "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const ProcessResult r = RunTool("vxplay", {"--quiet", "--timeline", c.path, input});
    EXPECT_EQ(r.exitCode, 1) << Explain(r);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(input), bytes);
  }
}

}  // namespace
}  // namespace tool_test
