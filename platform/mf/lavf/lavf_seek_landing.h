// Where a seek lands, as rules over the packets read after libavformat has
// moved the demuxer: the video from its last key frame at or before the
// position, the audio from its first packet that ends at or after it, and
// "too late" when the demuxer landed past where a stream must start. The
// rules see one packet at a time and say what becomes of it; the demuxing
// thread feeds them what it reads (lavf_seek), tests feed them scripted
// packet lists (LandOn). Pure, no libav calls, any thread.
#pragma once

#include <vector>

#include "platform/com/types.h"

namespace vx_lavf {

// What the rules know of one packet: times in 100 ns from the presentation
// start.
struct LandingPacket {
  bool video = false;
  bool hasTime = false;  // presentation time (pts, else dts)
  LONGLONG time = 0;
  bool hasDecodeTime = false;  // decoding time (dts, else pts)
  LONGLONG decodeTime = 0;
  bool hasDuration = false;
  LONGLONG duration = 0;
  bool key = false;
};

// What becomes of one packet.
struct LandingStep {
  // The demuxer landed too late: a stream's first packet already lies past
  // where it must start. The packet is dropped and the landing given up.
  bool tooLate = false;
  // Before the packet: video, let go of what its stream queued (a later
  // key frame at or before the position starts it); audio, let go of the
  // queued packets that have no duration (this one ends them).
  bool clearFirst = false;
  bool queue = false;  // the packet is queued; otherwise dropped
};

class SeekLanding {
 public:
  // `fromStart`: the demuxer stands at the start of the data, so nothing
  // is too late. A stream that is absent (or not read) is done at once.
  SeekLanding(LONGLONG position, bool fromStart, bool video, bool audio)
      : m_position(position),
        m_fromStart(fromStart),
        m_videoDone(!video),
        m_audioDone(!audio),
        m_hasVideo(video),
        m_hasAudio(audio) {}

  LandingStep Offer(const LandingPacket& packet);

  // Both streams are known to start as the position wants them.
  bool Complete() const { return m_videoDone && m_audioDone; }
  // Whether the stream of `video` has all it needs; from then on its
  // packets are queued as they come.
  bool Done(bool video) const { return video ? m_videoDone : m_audioDone; }
  // At the end of the data: whether what was queued starts each stream
  // right (a stream that never showed up after the landing may have ended
  // before it).
  bool CompleteAtEnd() const {
    return m_fromStart || ((!m_hasVideo || m_haveKey) && (!m_hasAudio || m_audioSeen));
  }

 private:
  LandingStep OfferVideo(const LandingPacket& packet);
  LandingStep OfferAudio(const LandingPacket& packet);

  const LONGLONG m_position;
  const bool m_fromStart;
  bool m_videoDone;
  bool m_audioDone;
  const bool m_hasVideo;
  const bool m_hasAudio;
  bool m_haveKey = false;    // the video starts with a key frame at or before the position
  LONGLONG m_keyTime = 0;    // with m_haveKey: that key frame's time
  bool m_audioSeen = false;  // an audio packet before the position has been met
};

// The rules run over a whole list, as a seek that reads `packets` after
// its landing: the indices queued for each stream (in order), and how the
// landing ended.
struct LandingOutcome {
  std::vector<size_t> video;
  std::vector<size_t> audio;
  bool tooLate = false;
  bool complete = false;  // both streams known to start right within the list
};
LandingOutcome LandOn(LONGLONG position, bool fromStart, bool video, bool audio,
                      const std::vector<LandingPacket>& packets);

}  // namespace vx_lavf
