// The packets a demuxer has read for one stream ahead of that stream's
// reader, oldest first. The queue owns its packet shells and keeps them when
// packets leave, so once it has reached its working length it allocates
// nothing: a packet's data reference moves in and out, the bytes never do.
// Not thread-safe: its owner's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "platform/com/com.h"
#include "platform/mf/lavf/lavf_ptr.h"

namespace vx_lavf {

class PacketQueue {
 public:
  // What one queued packet is counted as: its bytes and, roughly, what
  // libav and the queue spend on keeping it (packet, buffer reference,
  // allocator padding), so that many tiny packets count for what they hold.
  static constexpr size_t kPacketOverhead = 256;

  PacketQueue() = default;
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  bool Empty() const { return m_count == 0; }
  size_t Count() const { return m_count; }
  size_t Bytes() const { return m_bytes; }
  // The oldest packet; only when not empty.
  const AVPacket* Front() const { return m_slots[m_head].get(); }
  // The newest packet; only when not empty.
  const AVPacket* Back() const { return m_slots[(m_head + m_count - 1) % m_slots.size()].get(); }

  // Moves `packet`'s data reference to the back of the queue, leaving
  // `packet` blank; on E_OUTOFMEMORY nothing has changed.
  HRESULT Push(AVPacket* packet) {
    if (m_count == m_slots.size()) {
      // Full: line the packets up from the first slot, then add one.
      std::rotate(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(m_head),
                  m_slots.end());
      m_head = 0;
      PacketPtr slot(av_packet_alloc());
      if (!slot) return E_OUTOFMEMORY;
      try {
        m_slots.push_back(std::move(slot));
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
    }
    AVPacket* slot = m_slots[(m_head + m_count) % m_slots.size()].get();
    av_packet_move_ref(slot, packet);
    m_bytes += Cost(slot);
    ++m_count;
    return S_OK;
  }

  // Moves the oldest packet's data reference into `packet` (which must be
  // blank); only when not empty.
  void PopInto(AVPacket* packet) {
    AVPacket* slot = m_slots[m_head].get();
    m_bytes -= Cost(slot);
    av_packet_move_ref(packet, slot);
    m_head = (m_head + 1) % m_slots.size();
    --m_count;
  }

  // Lets go of every queued packet's data; the shells stay for reuse.
  void Clear() {
    for (; m_count > 0; --m_count) {
      av_packet_unref(m_slots[m_head].get());
      m_head = (m_head + 1) % m_slots.size();
    }
    m_head = 0;
    m_bytes = 0;
  }

 private:
  static size_t Cost(const AVPacket* packet) {
    return static_cast<size_t>(std::max(packet->size, 0)) + kPacketOverhead;
  }

  std::vector<PacketPtr> m_slots;  // a ring: m_count packets from m_head
  size_t m_head = 0;
  size_t m_count = 0;
  size_t m_bytes = 0;  // Cost() of the queued packets
};

}  // namespace vx_lavf
