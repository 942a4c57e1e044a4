// The reader's per-stream packet queue: packets leave in the order they
// came however the ring has wrapped and grown, each keeps its own data, and
// the byte count follows what is queued.
#include "platform/mf/lavf/lavf_packet_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using vx_lavf::PacketPtr;
using vx_lavf::PacketQueue;

namespace {

// A packet of `size` bytes, every byte `tag`.
PacketPtr MakePacket(int size, uint8_t tag) {
  PacketPtr packet(av_packet_alloc());
  EXPECT_EQ(av_new_packet(packet.get(), size), 0);
  std::memset(packet->data, tag, static_cast<size_t>(size));
  packet->pts = tag;
  return packet;
}

// Pops one packet and checks it is the one tagged `tag`, `size` bytes long.
void ExpectNext(PacketQueue* queue, uint8_t tag, int size) {
  ASSERT_FALSE(queue->Empty());
  PacketPtr out(av_packet_alloc());
  queue->PopInto(out.get());
  EXPECT_EQ(out->pts, tag);
  ASSERT_EQ(out->size, size);
  for (int i = 0; i < size; ++i) ASSERT_EQ(out->data[i], tag) << "byte " << i;
}

TEST(LavfPacketQueue, KeepsOrderAndDataAcrossWrapAndGrowth) {
  PacketQueue queue;
  uint8_t next = 1;      // tag of the next packet pushed
  uint8_t expected = 1;  // tag of the next packet that must come out
  // Pushes and pops in uneven runs, so the ring fills while its oldest
  // packet sits in the middle of the slots and has to grow from there, more
  // than once (to 70 packets from a ring of 16 slots).
  const std::vector<std::pair<int, int>> runs = {{21, 14}, {35, 7}, {14, 42}, {63, 28}, {7, 49}};
  for (auto [pushes, pops] : runs) {
    for (int i = 0; i < pushes; ++i, ++next) {
      PacketPtr packet = MakePacket(10 + next, next);
      ASSERT_EQ(queue.Push(packet.get()), S_OK);
      EXPECT_EQ(packet->data, nullptr) << "the queue took the packet's reference";
      EXPECT_EQ(queue.Back()->pts, next);
    }
    for (int i = 0; i < pops; ++i, ++expected) {
      EXPECT_EQ(queue.Front()->pts, expected);
      ExpectNext(&queue, expected, 10 + expected);
    }
  }
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Bytes(), 0u);
  EXPECT_EQ(expected, next);
}

TEST(LavfPacketQueue, CountsBytesWithOverheadAndClearsToEmpty) {
  PacketQueue queue;
  for (uint8_t tag : {1, 2, 3}) {
    PacketPtr packet = MakePacket(100, tag);
    ASSERT_EQ(queue.Push(packet.get()), S_OK);
  }
  EXPECT_EQ(queue.Count(), 3u);
  EXPECT_EQ(queue.Bytes(), 3 * (100 + PacketQueue::kPacketOverhead));
  ExpectNext(&queue, 1, 100);
  EXPECT_EQ(queue.Bytes(), 2 * (100 + PacketQueue::kPacketOverhead));

  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Bytes(), 0u);
  // Usable again after a clear, in order.
  for (uint8_t tag : {7, 8}) {
    PacketPtr packet = MakePacket(5, tag);
    ASSERT_EQ(queue.Push(packet.get()), S_OK);
  }
  ExpectNext(&queue, 7, 5);
  ExpectNext(&queue, 8, 5);
}

}  // namespace
