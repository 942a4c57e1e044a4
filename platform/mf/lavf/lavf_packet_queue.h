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
  const AVPacket* Front() const { return Slot(0); }
  // The newest packet; only when not empty.
  const AVPacket* Back() const { return Slot(m_count - 1); }
  // The packet `i` places after the oldest; only below Count().
  const AVPacket* At(size_t i) const { return Slot(i); }

  // Moves `packet`'s data reference to the back of the queue, leaving
  // `packet` blank; on E_OUTOFMEMORY nothing has changed.
  HRESULT Push(AVPacket* packet) {
    if (m_count == m_slots.size()) RETURN_IF_FAILED(Grow());
    AVPacket* slot = Slot(m_count);
    av_packet_move_ref(slot, packet);
    m_bytes += Cost(slot);
    ++m_count;
    return S_OK;
  }

  // Moves the oldest packet's data reference into `packet` (which must be
  // blank); only when not empty.
  void PopInto(AVPacket* packet) {
    AVPacket* slot = Slot(0);
    m_bytes -= Cost(slot);
    av_packet_move_ref(packet, slot);
    m_head = (m_head + 1) & Mask();
    --m_count;
  }

  // Takes the oldest packet out of the queue and hands its slot to `take`,
  // which moves the data reference out of it (into a sample); what it
  // leaves there is let go. Saves the move into a packet of the caller's
  // and that packet's reset. Only when not empty; the queue must not be
  // used from inside `take`.
  template <class Take>
  auto TakeFront(Take take) {
    AVPacket* slot = Slot(0);
    m_bytes -= Cost(slot);
    m_head = (m_head + 1) & Mask();
    --m_count;
    auto result = take(slot);
    if (slot->buf || slot->data || slot->side_data_elems) av_packet_unref(slot);
    return result;
  }

  // Lets go of every queued packet's data; the shells stay for reuse.
  void Clear() {
    for (; m_count > 0; --m_count) {
      av_packet_unref(Slot(0));
      m_head = (m_head + 1) & Mask();
    }
    m_head = 0;
    m_bytes = 0;
  }

 private:
  // The ring's first size; it doubles from there, so its size is always a
  // power of two and a slot's place is a mask away, not a division.
  static constexpr size_t kFirstSlots = 16;

  size_t Mask() const { return m_slots.size() - 1; }
  // The i-th queued packet, oldest first.
  AVPacket* Slot(size_t i) const { return m_slots[(m_head + i) & Mask()].get(); }

  // Doubles the ring, its packets lined up from the first slot. Everything
  // that can fail comes first, so a failure leaves the ring as it was.
  HRESULT Grow() {
    const size_t added = m_slots.empty() ? kFirstSlots : m_slots.size();
    std::vector<PacketPtr> shells;
    try {
      shells.reserve(added);
      m_slots.reserve(m_slots.size() + added);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < added; ++i) {
      PacketPtr shell(av_packet_alloc());
      if (!shell) return E_OUTOFMEMORY;
      shells.push_back(std::move(shell));
    }
    std::rotate(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(m_head),
                m_slots.end());
    m_head = 0;
    for (PacketPtr& shell : shells) m_slots.push_back(std::move(shell));
    return S_OK;
  }

  static size_t Cost(const AVPacket* packet) {
    return static_cast<size_t>(std::max(packet->size, 0)) + kPacketOverhead;
  }

  std::vector<PacketPtr> m_slots;  // a ring of a power-of-two size: m_count packets from m_head
  size_t m_head = 0;
  size_t m_count = 0;
  size_t m_bytes = 0;  // Cost() of the queued packets
};

}  // namespace vx_lavf
