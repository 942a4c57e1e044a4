// A source pin connected straight to an input pin: the connection protocol,
// the worker's command loop and push loop, and stopping while streaming.
// Threads meet only through waits with generous timeouts, never sleeps.
#include <gtest/gtest.h>

#include "platform/com/com_ptr.h"
#include "tests/dshow/dshow_fakes.h"
#include "tests/support/leak_check.h"

namespace {

using vx_test::EventGraph;
using vx_test::RecordingInputPin;
using vx_test::RecordingSink;
using vx_test::ScriptedSourcePin;

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = new CSource("TestSource", nullptr, vx_test::CLSID_TestSource);
    sourceFilter_ = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source_));
    HRESULT hr = E_FAIL;
    pin_ = new ScriptedSourcePin(&hr, source_, u"Out");
    ASSERT_EQ(hr, S_OK);
    sink_ = new RecordingSink;
    sinkFilter_ = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sink_));
    input_ = sink_->pin;
    ASSERT_EQ(sourceFilter_->JoinFilterGraph(&graph_, u"source"), S_OK);
  }
  void TearDown() override {
    if (pin_) {
      EXPECT_EQ(sourceFilter_->Stop(), S_OK);
      EXPECT_EQ(sinkFilter_->Stop(), S_OK);
      EXPECT_FALSE(pin_->ThreadExists());
      input_->DropHeld();
      static_cast<IPin*>(pin_)->Disconnect();
      static_cast<IPin*>(input_)->Disconnect();
    }
    pin_ = nullptr;
    input_ = nullptr;
    source_ = nullptr;
    sink_ = nullptr;
    sourceFilter_ = nullptr;
    sinkFilter_ = nullptr;
    leaks_.Verify();
  }

  void Connect() {
    ASSERT_EQ(static_cast<IPin*>(pin_)->Connect(static_cast<IPin*>(input_), nullptr), S_OK);
  }
  // Sinks start before sources, as a graph starts them.
  void Play() {
    ASSERT_EQ(sinkFilter_->Run(0), S_OK);
    ASSERT_EQ(sourceFilter_->Run(0), S_OK);
  }

  vxtest::LeakCheck leaks_;
  EventGraph graph_;
  CSource* source_ = nullptr;
  ScriptedSourcePin* pin_ = nullptr;
  RecordingSink* sink_ = nullptr;
  RecordingInputPin* input_ = nullptr;
  ComPtr<IBaseFilter> sourceFilter_, sinkFilter_;
};

TEST_F(StreamingTest, ConnectionTakesTheReceiversTypeFirstThenItsOwn) {
  struct Case {
    const char* name;
    GUID offeredSubtype;  // GUID_NULL: the receiver offers nothing
    HRESULT expected;
  };
  // The source takes only its own type, so an offered subtype-A video type
  // with another format type is refused, and the source's own type is taken.
  const Case cases[] = {
      {"receiver offers nothing", GUID_NULL, S_OK},
      {"receiver offers a type the source refuses", vx_test::kSubtypeB, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_->offered.InitMediaType();
    if (!IsEqualGUID(c.offeredSubtype, GUID_NULL)) {
      input_->offered.SetType(&MEDIATYPE_Video);
      input_->offered.SetSubtype(&c.offeredSubtype);
      input_->offered.SetFormatType(&FORMAT_None);
    }
    ASSERT_EQ(static_cast<IPin*>(pin_)->Connect(static_cast<IPin*>(input_), nullptr), c.expected);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(static_cast<IPin*>(pin_)->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, vx_test::kSubtypeA));
    FreeMediaType(mt);
    IPin* peer = nullptr;
    ASSERT_EQ(static_cast<IPin*>(input_)->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(pin_));
    peer->Release();
    EXPECT_EQ(static_cast<IPin*>(pin_)->Disconnect(), S_OK);
    EXPECT_EQ(static_cast<IPin*>(input_)->Disconnect(), S_OK);
    EXPECT_EQ(static_cast<IPin*>(pin_)->Disconnect(), S_FALSE);
  }

  // A receiver type the source accepts is the one taken, before its own.
  ScriptedSourcePin* pin = pin_;
  CMediaType own;
  ASSERT_EQ(pin->GetMediaType(0, &own), S_OK);
  input_->offered = own;
  Connect();
  EXPECT_EQ(static_cast<IPin*>(input_)->QueryAccept(&own), S_OK);
}

TEST_F(StreamingTest, AFullySpecifiedTypeIsTriedAloneAndARefusalUndoesEverything) {
  CMediaType audio(&MEDIATYPE_Audio);
  audio.SetSubtype(&vx_test::kSubtypeA);
  audio.SetFormatType(&FORMAT_None);
  EXPECT_EQ(static_cast<IPin*>(pin_)->Connect(static_cast<IPin*>(input_), &audio),
            VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(pin_->IsConnected());
  EXPECT_FALSE(input_->IsConnected());
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0xCC, sizeof(mt));
  EXPECT_EQ(static_cast<IPin*>(pin_)->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  IPin* peer = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(static_cast<IPin*>(pin_)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);

  // Connecting twice, or while the filter runs, is refused.
  Connect();
  EXPECT_EQ(static_cast<IPin*>(pin_)->Connect(static_cast<IPin*>(input_), nullptr),
            VFW_E_ALREADY_CONNECTED);
  Play();
  EXPECT_EQ(static_cast<IPin*>(pin_)->Disconnect(), VFW_E_NOT_STOPPED);
}

TEST_F(StreamingTest, StreamsToEndOfStreamAndStopsCleanly) {
  Connect();
  Play();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->endOfStreams == 1; }));
  EXPECT_EQ(input_->firstBytes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(input_->newSegments, 1);
  EXPECT_EQ(pin_->creates, 1);
  EXPECT_EQ(pin_->startPlays, 1);
  EXPECT_TRUE(pin_->ThreadExists());
  EXPECT_TRUE(graph_.Events().empty());

  ASSERT_EQ(sourceFilter_->Stop(), S_OK);
  EXPECT_FALSE(pin_->ThreadExists());
  EXPECT_EQ(pin_->destroys, 1);
  // The sample that ended the stream was not delivered.
  EXPECT_EQ(pin_->filled, 4);
  EXPECT_EQ(input_->Received(), 3u);
}

TEST_F(StreamingTest, AFillFailureEndsTheStreamAndAbortsTheGraph) {
  pin_->samples = 1;
  pin_->endAnswer = E_ABORT;
  Connect();
  Play();
  ASSERT_TRUE(graph_.WaitForEvent(EC_ERRORABORT));
  ASSERT_TRUE(input_->WaitFor([&] { return input_->endOfStreams == 1; }));
  EXPECT_EQ(input_->Received(), 1u);
  const auto events = graph_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].param1, E_ABORT);
  EXPECT_EQ(events[0].param2, 0);
}

TEST_F(StreamingTest, CommandsWhileStreamingAndAfterEndOfStream) {
  pin_->samples = 0x7FFFFFFF;
  Connect();
  Play();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->firstBytes.size() >= 5; }));
  EXPECT_EQ(pin_->CallWorker(CMD_RUN), static_cast<DWORD>(S_OK));
  EXPECT_EQ(pin_->CallWorker(CMD_INIT), static_cast<DWORD>(E_UNEXPECTED));
  EXPECT_EQ(pin_->CallWorker(CMD_STOP), static_cast<DWORD>(S_OK));
  // Stopped: the worker answers commands and delivers nothing more.
  const size_t atStop = input_->Received();
  EXPECT_EQ(pin_->CallWorker(CMD_STOP), static_cast<DWORD>(S_OK));
  EXPECT_EQ(pin_->CallWorker(CMD_INIT), static_cast<DWORD>(E_UNEXPECTED));
  EXPECT_EQ(input_->Received(), atStop);
  EXPECT_EQ(pin_->startPlays, 1);

  // Run again: a new segment first, then samples.
  EXPECT_EQ(pin_->CallWorker(CMD_RUN), static_cast<DWORD>(S_OK));
  ASSERT_TRUE(input_->WaitFor([&] { return input_->firstBytes.size() > atStop; }));
  EXPECT_EQ(pin_->startPlays, 2);
  {
    std::lock_guard<std::mutex> lock(input_->mutex);
    EXPECT_EQ(input_->newSegments, 2);
  }

  // End the stream, then restart it the way a seek does: stop, then run.
  pin_->samples = 0;
  ASSERT_TRUE(input_->WaitFor([&] { return input_->endOfStreams == 1; }));
  EXPECT_EQ(pin_->CallWorker(CMD_STOP), static_cast<DWORD>(S_OK));
  pin_->samples = 0x7FFFFFFF;
  const LONG filled = pin_->filled;
  EXPECT_EQ(pin_->CallWorker(CMD_RUN), static_cast<DWORD>(S_OK));
  const size_t before = input_->Received();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->firstBytes.size() > before; }));
  EXPECT_GT(pin_->filled, filled);
  EXPECT_EQ(pin_->startPlays, 3);
}

TEST_F(StreamingTest, StopFreesAWorkerBlockedForABuffer) {
  // The sink keeps every sample, so after two the worker waits in GetBuffer
  // until Stop decommits the allocator.
  pin_->samples = 0x7FFFFFFF;
  input_->holdSamples = true;
  Connect();
  Play();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->held.size() == 2; }));
  ASSERT_EQ(sourceFilter_->Stop(), S_OK);
  EXPECT_FALSE(pin_->ThreadExists());
  EXPECT_EQ(input_->Received(), 2u);
  EXPECT_EQ(input_->endOfStreams, 0);
}

TEST_F(StreamingTest, ADecommittedAllocatorParksTheWorkerUntilACommand) {
  // The sink keeps both buffers, so the worker waits in GetBuffer; then the
  // sink stops alone and decommits the allocator they share. Nothing but a
  // command can give the worker a buffer now, so it must wait for one, not
  // ask the allocator again and again.
  pin_->samples = 0x7FFFFFFF;
  input_->holdSamples = true;
  Connect();
  Play();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->held.size() == 2; }));
  ASSERT_TRUE(pin_->WaitForBuffers([&] { return pin_->bufferRequests == 3; }));
  ASSERT_EQ(sinkFilter_->Stop(), S_OK);
  ASSERT_TRUE(pin_->WaitForBuffers([&] { return pin_->bufferAnswers == 3; }));
  // A worker that polled the allocator every millisecond asks again well
  // within this wait.
  EXPECT_FALSE(pin_->WaitForBuffers([&] { return pin_->bufferRequests > 3; },
                                    std::chrono::milliseconds(200)));

  // A command reaches the parked worker: a run is answered and the worker
  // parks again after one more refusal; a stop ends it.
  EXPECT_EQ(pin_->CallWorker(CMD_RUN), static_cast<DWORD>(S_OK));
  ASSERT_TRUE(pin_->WaitForBuffers([&] { return pin_->bufferAnswers == 4; }));
  EXPECT_EQ(pin_->bufferRequests, 4);
  ASSERT_EQ(sourceFilter_->Stop(), S_OK);
  EXPECT_FALSE(pin_->ThreadExists());
  EXPECT_EQ(pin_->bufferRequests, 4);
  EXPECT_EQ(input_->Received(), 2u);
  EXPECT_EQ(input_->endOfStreams, 0);
}

TEST_F(StreamingTest, ARefusedBufferIsAskedForAgainAndNothingIsLost) {
  // Three refusals, then the allocator gives: every sample still arrives,
  // in order, and each refusal cost exactly one more request.
  pin_->refuseBuffers = 3;
  Connect();
  Play();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->endOfStreams == 1; }));
  EXPECT_EQ(input_->firstBytes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pin_->filled, 4);
  EXPECT_EQ(pin_->bufferRequests, 3 + 4);
  EXPECT_TRUE(graph_.Events().empty());

  // An allocator that never gives leaves the worker waiting between
  // requests; a stop still ends it.
  ASSERT_EQ(sourceFilter_->Stop(), S_OK);
  pin_->refuseBuffers = 0x7FFFFFFF;
  Play();
  const LONG before = pin_->bufferRequests;
  ASSERT_TRUE(pin_->WaitForBuffers([&] { return pin_->bufferAnswers > before + 1; }));
  ASSERT_EQ(sourceFilter_->Stop(), S_OK);
  EXPECT_FALSE(pin_->ThreadExists());
  EXPECT_EQ(input_->Received(), 3u);
}

TEST_F(StreamingTest, AFailedThreadStartLeavesTheFilterStopped) {
  pin_->createAnswer = E_OUTOFMEMORY;
  Connect();
  ASSERT_EQ(sinkFilter_->Pause(), S_OK);
  EXPECT_EQ(sourceFilter_->Pause(), E_OUTOFMEMORY);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(sourceFilter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(pin_->ThreadExists());
  EXPECT_EQ(pin_->creates, 1);
  EXPECT_EQ(pin_->filled, 0);

  pin_->createAnswer = S_OK;
  Play();
  ASSERT_TRUE(input_->WaitFor([&] { return input_->endOfStreams == 1; }));
}

}  // namespace
