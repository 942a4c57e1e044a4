// The seek landing rules (see lavf_seek_landing.h).
#include "platform/mf/lavf/lavf_seek_landing.h"

#include "platform/com/reference_time.h"

namespace vx_lavf {

LandingStep SeekLanding::Offer(const LandingPacket& packet) {
  if (packet.video ? !m_hasVideo : !m_hasAudio) return {};
  if (Done(packet.video)) return {false, false, true};
  return packet.video ? OfferVideo(packet) : OfferAudio(packet);
}

// Decoding order decides the end: once a packet decodes after the
// position, no key frame to come can show at or before it.
LandingStep SeekLanding::OfferVideo(const LandingPacket& packet) {
  // A packet without any time cannot be placed: it counts as after.
  const bool decodesAfter = !packet.hasDecodeTime || packet.decodeTime > m_position;
  const bool keyAtOrBefore = packet.key && packet.hasTime && packet.time <= m_position;
  const bool keyAfter = packet.key && packet.hasTime && packet.time > m_position;
  if ((keyAfter || decodesAfter) && !m_haveKey && !m_fromStart) {
    // The key frame the position needs lies before the landing.
    return {true, false, false};
  }
  LandingStep step;
  // Of key frames that share a time, the first starts the stream: a seek
  // cannot tell them apart, and the frames after it are all the file's.
  if (keyAtOrBefore && !(m_haveKey && packet.time == m_keyTime)) {
    step.clearFirst = true;
    m_haveKey = true;
    m_keyTime = packet.time;
  }
  // Without a key frame ahead of it here, a frame (or part of one) leads
  // nowhere.
  step.queue = m_haveKey || m_fromStart || keyAfter;
  if (keyAfter || decodesAfter) m_videoDone = true;
  return step;
}

// Audio packets may overlap (Vorbis blocks do), so each is judged by its
// own end; one without a duration is ended by the next that starts before
// the position.
LandingStep SeekLanding::OfferAudio(const LandingPacket& packet) {
  if (!m_audioSeen && !m_fromStart && packet.hasTime && packet.time >= m_position) {
    // The packet before this one may end at or after the position.
    return {true, false, false};
  }
  m_audioSeen = true;
  LandingStep step;
  step.clearFirst = packet.hasTime && packet.time < m_position;
  const bool endsBefore = packet.hasTime && packet.hasDuration &&
                          SaturatingAdd(packet.time, packet.duration) < m_position;
  if (endsBefore) return step;
  // Without a time a packet cannot be placed: from it on, all is kept.
  m_audioDone = !packet.hasTime || packet.time >= m_position ||
                (packet.hasDuration && SaturatingAdd(packet.time, packet.duration) >= m_position);
  step.queue = true;
  return step;
}

LandingOutcome LandOn(LONGLONG position, bool fromStart, bool video, bool audio,
                      const std::vector<LandingPacket>& packets) {
  SeekLanding landing(position, fromStart, video, audio);
  LandingOutcome out;
  for (size_t i = 0; i < packets.size(); ++i) {
    const LandingPacket& packet = packets[i];
    const LandingStep step = landing.Offer(packet);
    if (step.tooLate) {
      out.tooLate = true;
      return out;
    }
    std::vector<size_t>& queue = packet.video ? out.video : out.audio;
    if (step.clearFirst && packet.video) queue.clear();
    if (step.clearFirst && !packet.video) {
      std::vector<size_t> timed;
      for (size_t j : queue) {
        if (packets[j].hasDuration) timed.push_back(j);
      }
      queue.swap(timed);
    }
    if (step.queue) queue.push_back(i);
    if (landing.Complete() && !out.complete) out.complete = true;
  }
  return out;
}

}  // namespace vx_lavf
