// Connection through the graph: which media type the framework's Connect
// settles on, and how the output pin and the sink agree on an allocator.
#include <gtest/gtest.h>

#include "graph/filter_graph.h"
#include "tests/graph/graph_fixture.h"
#include "tests/support/granting_allocator.h"

namespace vxgraphtest {
namespace {

// Each test links a source pin to a recording sink through the graph, then reads back what both
// ends saw. The source pin logs each media type it was asked about and each allocator decision, so
// the tests check the order of the negotiation as well as its result. The tests driven by a table
// add a new source and sink for every row, which keeps one row's log out of the next. Connecting
// and adding filters need a stopped graph, so a test that runs or pauses it stops it again before
// going on.
class ConnectionTest : public GraphTest {};

// EXPECT is used because a gtest ASSERT cannot return from a function with a result. If the pin is
// not connected, the test is marked failed and the type is returned anyway.
CMediaType ConnectionTypeOf(IPin* pin) {
  CMediaType type;
  EXPECT_EQ(pin->ConnectionMediaType(&type), S_OK);
  return type;
}

// Order and duplicates are kept, so comparing the result also catches a type asked about twice or
// in the wrong order.
std::vector<GUID> SubtypesOf(const std::vector<CMediaType>& types) {
  std::vector<GUID> subtypes;
  for (const CMediaType& t : types) subtypes.push_back(t.subtype);
  return subtypes;
}

// Downstream types are tried first, the pin's own after them, and only a
// type the output pin answers S_OK for is taken.
TEST_F(ConnectionTest, TriesDownstreamTypesFirstThenThePinsOwn) {
  struct Case {
    const char* what;
    std::vector<GUID> sinkOffers;
    std::vector<GUID> pinOffers;
    std::vector<GUID> pinAccepts;
    HRESULT expected;
    // Read only when S_OK is expected; the failing row fills it with GUID_NULL.
    GUID connected;
    std::vector<GUID> checked;  // in the order the pin was asked
  };
  // In the first row the pin refuses A and takes B, so its own C is never asked about and the
  // checked list ends at B. B is accepted without being among the pin's own offers, so it can only
  // have come from the sink.
  const std::vector<Case> cases = {
      {"first acceptable downstream type wins",
       {kSubtypeA, kSubtypeB},
       {kSubtypeC},
       {kSubtypeB, kSubtypeC},
       S_OK,
       kSubtypeB,
       {kSubtypeA, kSubtypeB}},
      {"pin's own types after the downstream ones",
       {kSubtypeA},
       {kSubtypeC, kSubtypeD},
       {kSubtypeC, kSubtypeD},
       S_OK,
       kSubtypeC,
       {kSubtypeA, kSubtypeC}},
      {"nothing offered downstream", {}, {kSubtypeC}, {kSubtypeC}, S_OK, kSubtypeC, {kSubtypeC}},
      {"nothing acceptable",
       {kSubtypeA},
       {kSubtypeC},
       {kSubtypeD},
       VFW_E_NO_ACCEPTABLE_TYPES,
       GUID_NULL,
       {kSubtypeA, kSubtypeC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPinConfig config = VideoPin();
    // VideoPin() comes with a type of its own, which would otherwise be enumerated next to the
    // row's offers.
    config.types.clear();
    for (const GUID& g : c.pinOffers) config.types.push_back(VideoType(g));
    for (const GUID& g : c.pinAccepts) config.accepts.push_back(VideoType(g));
    TestSourceFilter* source = AddSource({config}, nullptr);
    RecordingSink* sink = AddSink(nullptr);
    std::vector<CMediaType> offered;
    for (const GUID& g : c.sinkOffers) offered.push_back(VideoType(g));
    sink->OfferTypes(offered);

    EXPECT_EQ(Connect(source->Pin(0), sink), c.expected);
    EXPECT_EQ(SubtypesOf(source->Pin(0)->CheckedTypes()), c.checked);
    if (c.expected == S_OK) {
      EXPECT_EQ(ConnectionTypeOf(source->Pin(0)->AsPin()).subtype, c.connected);
      EXPECT_EQ(ConnectionTypeOf(sink->InputPin()).subtype, c.connected);
    } else {
      ComPtr<IPin> peer;
      EXPECT_EQ(source->Pin(0)->AsPin()->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
      EXPECT_FALSE(peer);
    }
  }
}

// A fully specified type is the only candidate; a partial one filters the
// enumerated types.
TEST_F(ConnectionTest, FullySpecifiedTypeIsTriedAlone) {
  // Neither side offers B, so a connection with B can only come from the proposal. The three
  // format bytes let the test compare the whole type and not just its subtype.
  const CMediaType fullAccepted =
      TestMediaType(MEDIATYPE_Video, kSubtypeB, FORMAT_VideoInfo, {1, 2, 3});
  const CMediaType fullRefused = TestMediaType(MEDIATYPE_Video, kSubtypeD, FORMAT_VideoInfo);
  // The null subtype makes this type partial: video A is dropped without the pin being asked, and
  // audio C is the one candidate left.
  const CMediaType partialAudio = TestMediaType(MEDIATYPE_Audio, GUID_NULL);
  struct Case {
    const char* what;
    // Points at the locals above, which must outlive the table.
    const CMediaType* proposed;
    HRESULT expected;
    GUID connected;
    std::vector<GUID> checked;
  };
  const std::vector<Case> cases = {
      {"accepted full type", &fullAccepted, S_OK, kSubtypeB, {kSubtypeB}},
      {"refused full type, other types acceptable",
       &fullRefused,
       VFW_E_TYPE_NOT_ACCEPTED,
       GUID_NULL,
       {kSubtypeD}},
      {"partial type filters candidates", &partialAudio, S_OK, kSubtypeC, {kSubtypeC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPinConfig config = VideoPin();  // offers video A
    // D is left out, so the full type with D is refused although A and C, which the sink offers,
    // would both be accepted.
    config.accepts = {VideoType(kSubtypeA), VideoType(kSubtypeB),
                      TestMediaType(MEDIATYPE_Audio, kSubtypeC)};
    TestSourceFilter* source = AddSource({config}, nullptr);
    RecordingSink* sink = AddSink(nullptr);
    sink->OfferTypes({VideoType(kSubtypeA), TestMediaType(MEDIATYPE_Audio, kSubtypeC)});

    EXPECT_EQ(Connect(source->Pin(0), sink, c.proposed), c.expected);
    EXPECT_EQ(SubtypesOf(source->Pin(0)->CheckedTypes()), c.checked);
    if (c.expected == S_OK) {
      const CMediaType connected = ConnectionTypeOf(source->Pin(0)->AsPin());
      EXPECT_EQ(connected.subtype, c.connected);
      // Skips the partial proposal, which cannot equal the connected type because its null subtype
      // was filled in with C.
      if (c.proposed->FormatLength() > 0) {
        EXPECT_TRUE(connected == *c.proposed);
      }
    }
  }
}

TEST_F(ConnectionTest, ConnectDirectChecksDirectionAndState) {
  TestSourceFilter* source = AddSource({VideoPin(Seconds(1))});
  RecordingSink* sink = AddSink();
  EXPECT_EQ(graph->ConnectDirect(sink->InputPin(), source->Pin(0)->AsPin(), nullptr),
            VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->ConnectDirect(nullptr, sink->InputPin(), nullptr), E_POINTER);
  ASSERT_EQ(Connect(source->Pin(0), sink), S_OK);
  EXPECT_EQ(Connect(source->Pin(0), sink), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(graph->Pause(), S_OK);
  // The refusal must leave the connection whole, since the Reconnect below still depends on it.
  EXPECT_EQ(graph->Disconnect(sink->InputPin()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(graph->Stop(), S_OK);
  // Reconnect keeps the type; Disconnect breaks one side at a time.
  EXPECT_EQ(graph->Reconnect(sink->InputPin()), S_OK);
  EXPECT_EQ(ConnectionTypeOf(sink->InputPin()).subtype, kSubtypeA);
  EXPECT_EQ(graph->Disconnect(source->Pin(0)->AsPin()), S_OK);
  EXPECT_EQ(graph->Disconnect(sink->InputPin()), S_OK);
  EXPECT_EQ(graph->Reconnect(sink->InputPin()), VFW_E_NOT_CONNECTED);
}

// The sink's allocator is tried first with the sink's requirements; when it
// grants too little, or refuses, the pin falls back to its own allocator
// with the request the first attempt left behind.
TEST_F(ConnectionTest, AllocatorNegotiationFallsBackToThePinsOwn) {
  struct Case {
    const char* what;
    GrantPolicy policy;
    bool sinkAllocatorKept;
  };
  // The pin asks for 2 buffers of 1000 bytes. A grant of 999 bytes is too small and causes the
  // fallback, while a single buffer of 1000 bytes is accepted.
  const std::vector<Case> cases = {
      {"grants what was asked", {}, true},
      {"grants a byte less", {0, 1, S_OK}, false},
      {"grants fewer buffers (count is not compared)", {1, 0, S_OK}, true},
      {"refuses", {0, 0, E_OUTOFMEMORY}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPinConfig config = VideoPin(Seconds(3));
    config.buffers = 2;
    config.bufferSize = 1000;
    TestSourceFilter* source = AddSource({config}, nullptr);
    RecordingSink* sink = AddSink(nullptr);
    ComPtr<IMemAllocator> offered;
    GrantingAllocator* granting = nullptr;
    ASSERT_EQ(GrantingAllocator::Create(c.policy, &offered, &granting), S_OK);
    sink->OfferAllocator(offered.get());
    // The values are buffer count, size, alignment and prefix. The count of 3 differs from the
    // pin's 2, so the checks below can tell whose value is in a request.
    sink->SetAllocatorRequirements({3, 0, 0, 8});

    ASSERT_EQ(Connect(source->Pin(0), sink), S_OK);

    const auto decide = source->Pin(0)->DecideCalls();
    // Must be an ASSERT, as decide[1] is indexed below when a fallback is expected.
    ASSERT_EQ(decide.size(), c.sinkAllocatorKept ? 1u : 2u);
    EXPECT_EQ(decide[0].allocator, offered.get());
    // The sink's requirements arrive with a zero alignment made 1.
    EXPECT_EQ(decide[0].request.cBuffers, 3);
    EXPECT_EQ(decide[0].request.cbBuffer, 0);
    EXPECT_EQ(decide[0].request.cbAlign, 1);
    EXPECT_EQ(decide[0].request.cbPrefix, 8);
    const auto asked = granting->SetPropertiesCalls();
    ASSERT_EQ(asked.size(), 1u);
    // The pin has replaced the sink's 3 buffers and zero size with its own 2 and 1000, while the
    // alignment of 1 and prefix of 8 pass through.
    EXPECT_EQ(asked[0].request.cBuffers, 2);
    EXPECT_EQ(asked[0].request.cbBuffer, 1000);
    EXPECT_EQ(asked[0].request.cbAlign, 1);
    EXPECT_EQ(asked[0].request.cbPrefix, 8);
    if (c.sinkAllocatorKept) {
      EXPECT_EQ(sink->NotifiedAllocator(), offered);
    } else {
      EXPECT_NE(decide[1].allocator, offered.get());
      // The second try starts from what the first left in the request.
      EXPECT_EQ(decide[1].request.cBuffers, 2);
      EXPECT_EQ(decide[1].request.cbBuffer, 1000);
      EXPECT_EQ(decide[1].result, S_OK);
      EXPECT_EQ(decide[1].granted.cbBuffer, 1000);
      ComPtr<IMemAllocator> notified = sink->NotifiedAllocator();
      ASSERT_TRUE(notified);
      EXPECT_EQ(notified.get(), decide[1].allocator);
    }

    // Samples then come from the allocator that was agreed.
    ASSERT_EQ(graph->Run(), S_OK);
    // Samples arrive on another thread, so they are counted only after the end of stream that
    // follows the last one.
    ASSERT_TRUE(sink->WaitForCalls(RecordedCall::kEndOfStream, 1, kWait));
    EXPECT_EQ(OfKind(sink->Calls(), RecordedCall::kSample).size(), 3u);
    // An allocator that was turned down must not have supplied a single buffer.
    EXPECT_EQ(granting->BuffersHandedOut() > 0, c.sinkAllocatorKept);
    EXPECT_EQ(source->Pin(0)->DirtySamples(), 0);
    ASSERT_EQ(graph->Stop(), S_OK);
  }
}

}  // namespace
}  // namespace vxgraphtest
