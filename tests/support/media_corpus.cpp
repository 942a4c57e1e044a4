// The container corpus and its ffprobe oracle (see media_corpus.h).
#include "tests/support/media_corpus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/media_fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

namespace vx_media_test {
namespace {

#define VIDEO "-f lavfi -i testsrc=size=160x120:rate=25 "
#define AUDIO "-f lavfi -i sine=frequency=440:sample_rate=48000 "
#define AUDIO44 "-f lavfi -i sine=frequency=440:sample_rate=44100 "
#define X264 "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p "

int64_t HnsFromSeconds(const std::string& text) { return std::llround(std::stod(text) * 1e7); }

int64_t Rescale(int64_t value, AVRational from) {
  return av_rescale_q_rnd(value, from, AVRational{1, 10'000'000}, AV_ROUND_NEAR_INF);
}

bool IsNumber(const nlohmann::json& value) { return value.is_number_integer(); }

}  // namespace

const std::vector<CorpusClip> kCorpus = {
    // MP4: moov at the end, moov first, fragments, and one cut mid-GOP by a
    // stream copy (an edit list that starts the presentation 0.3 s into
    // the media, so the packets before it have negative times). The AAC
    // priming packet of the first three ends exactly at 0.
    {"mp4_plain.mp4", VIDEO AUDIO "-t 2 " X264 "-c:a aac", true},
    {"mp4_faststart.mp4", VIDEO AUDIO "-t 2 " X264 "-c:a aac -movflags +faststart", true},
    {"mp4_fragmented.mp4",
     VIDEO AUDIO "-t 2 " X264 "-c:a aac -movflags frag_keyframe+empty_moov+default_base_moof",
     true},
    {"mp4_editlist.mp4", "-ss 0.3 -i {mp4_plain.mp4} -c copy", true},
    {"mjpeg_pcm.mov", VIDEO AUDIO "-t 2 -c:v mjpeg -c:a pcm_s16le", true},
    // Matroska and WebM.
    {"vp8_vorbis.webm", VIDEO AUDIO "-t 2 -c:v libvpx -g 25 -b:v 200k -c:a libvorbis", true},
    {"vp9_opus.webm",
     VIDEO AUDIO "-t 2 -c:v libvpx-vp9 -g 25 -b:v 200k -deadline realtime -cpu-used 8 -c:a libopus",
     true},
    {"audio_first.mkv",
     AUDIO
     "-f lavfi -i testsrc=size=160x120:rate=10 -t 2 -map 0:a -map 1:v -c:a libopus -c:v mjpeg",
     true},
    {"two_audio.mkv",
     VIDEO AUDIO AUDIO44 "-t 2 -map 0:v -map 1:a -map 2:a " X264 "-c:a:0 aac -c:a:1 libmp3lame",
     true},
    // An audio track that ends long before the video: a seek past it finds
    // no audio near the position.
    {"short_audio.mkv",
     VIDEO "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -t 2 " X264 "-c:a aac",
     true},
    // AVI.
    {"dv_pcm.avi",
     "-f lavfi -i testsrc=size=720x576:rate=25 " AUDIO
     "-t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le",
     true},
    {"mjpeg_pcm.avi", VIDEO AUDIO "-t 2 -c:v mjpeg -c:a pcm_s16le", true},
    {"mpeg4_mp3.avi", VIDEO AUDIO44 "-t 2 -c:v mpeg4 -g 12 -c:a libmp3lame", true},
    // MPEG transport and program streams.
    {"h264_aac.ts", VIDEO AUDIO "-t 2 " X264 "-c:a aac -f mpegts", true},
    {"h264_ac3.m2ts", VIDEO AUDIO "-t 2 " X264 "-c:a ac3 -f mpegts -mpegts_m2ts_mode 1", true},
    {"mpeg2_mp2.mpg", VIDEO AUDIO "-t 2 -c:v mpeg2video -g 12 -c:a mp2 -f vob", true},
    // The last pack holds AC-3 frames after the time libavformat's
    // duration estimate ends at.
    {"mpeg2_ac3.vob", VIDEO AUDIO "-t 5 -c:v mpeg2video -g 12 -c:a ac3 -f vob", true},
    // Ogg, FLV (as ffmpeg writes it, and with its key-frame index), ASF,
    // MXF, Y4M.
    {"theora_vorbis.ogv", VIDEO AUDIO "-t 2 -c:v libtheora -g 25 -c:a libvorbis", true},
    {"opus.ogg", AUDIO "-t 2 -c:a libopus", true},
    {"plain.flv", VIDEO AUDIO44 "-t 2 -f flv", true},
    {"keyframe_index.flv", VIDEO AUDIO44 "-t 2 -flvflags add_keyframe_index -f flv", true},
    {"wmv2_wma.wmv", VIDEO AUDIO44 "-t 2 -c:v wmv2 -c:a wmav2", true},
    {"mpeg2_pcm.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 " AUDIO
     "-t 2 -c:v mpeg2video -g 12 -b:v 2M -c:a pcm_s16le",
     true},
    {"video.y4m", VIDEO "-t 1 -pix_fmt yuv420p", true},
    // GXF's demuxer ends its data, and a seek past its last packet, with a
    // bare -1.
    {"mpeg2.gxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -f "
     "gxf",
     true},
    // Elementary streams and audio files. Raw H.264 and ADTS carry no
    // times: libavformat can seek them only by reading the file.
    {"raw.h264", VIDEO "-t 1 -c:v libx264 -bf 0 -pix_fmt yuv420p -f h264", false},
    {"sine.aac", AUDIO "-t 2 -c:a aac -f adts", false},
    {"sine.mp3", AUDIO44 "-t 2 -c:a libmp3lame", true},
    {"sine.flac", AUDIO "-t 2 -c:a flac", true},
    {"sine.wav", AUDIO "-t 2 -c:a pcm_s16le", true},
    {"sine.aiff", AUDIO "-t 2 -c:a pcm_s16be", true},
};

#define SINE(hz) "-f lavfi -i sine=frequency=" #hz ":sample_rate=48000 -t 2 "
#define VORBIS(hz) SINE(hz) "-c:a libvorbis"
#define TS_PART "-t 1 " X264 "-c:a aac -f mpegts "

const std::vector<CorpusClip> kReaderCases = {
    // Two transport streams joined as HLS segments are: the second's clock
    // runs on from the first's (its start 1 s after the first's), or jumps
    // 1000 s ahead. libavformat flags the
    // first packets after the join corrupt (the continuity counters jump),
    // though their bytes are whole.
    {"joined.ts",
     "",
     true,
     {{"part1.ts", VIDEO AUDIO TS_PART},
      {"part2.ts", VIDEO AUDIO TS_PART "-output_ts_offset 1.08"}}},
    {"joined_jump.ts",
     "",
     true,
     {{"part1.ts", VIDEO AUDIO TS_PART},
      {"part2_jump.ts", VIDEO AUDIO TS_PART "-output_ts_offset 1000.08"}},
     false,
     true},
    // Chained Ogg: two files end to end, each link with its own header
    // packets and a clock from 0 (Opus: three, each a little longer than
    // its packets' 2 s, and no header packets among libavformat's).
    {"chained.ogg", "", true, {{"link1.ogg", VORBIS(440)}, {"link2.ogg", VORBIS(880)}}, true, true},
    {"chained_opus.ogg",
     "",
     true,
     {{"link1.opus.ogg", SINE(440) "-c:a libopus"},
      {"link2.opus.ogg", SINE(660) "-c:a libopus"},
      {"link3.opus.ogg", SINE(880) "-c:a libopus"}},
     true,
     true},
    {"chained_flac.ogg",
     "",
     true,
     {{"link1.flac.ogg", SINE(440) "-c:a flac -f ogg"},
      {"link2.flac.ogg", SINE(880) "-c:a flac -f ogg"}},
     true,
     true},
    {"chained.ogv",
     "",
     true,
     {{"link1.ogv", VIDEO AUDIO "-t 2 -c:v libtheora -g 25 -c:a libvorbis"},
      {"link2.ogv",
       "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 "
       "-t 2 -c:v libtheora -g 25 -c:a libvorbis"}},
     true,
     true},
    // PCM in containers whose demuxers are not wav, w64, aiff or au.
    {"pcm_s16le.caf", AUDIO "-t 2 -c:a pcm_s16le", true},
    {"pcm.sox", AUDIO "-t 2", true},
    {"pcm.ircam", AUDIO "-t 2", true},
    // PCM in chunks with a header each (SMJPEG): not end to end in the
    // file, so a seek by bytes on the packets' grid landed in a header and
    // failed with MF_E_INVALID_FILE_FORMAT.
    {"pcm.mjpg", AUDIO44 "-t 2 -c:a pcm_s16le -f smjpeg", true},
    // A WAV as written to a pipe: its data size unknown (0xFFFFFFFF), so
    // its last packet is read short; it was dropped as cut short and the
    // stream ended with ERROR_HANDLE_EOF.
    {"pipe.wav",
     AUDIO44 "-t 2 -c:a pcm_s16le",
     true,
     {},
     false,
     false,
     {{"data", 4, 0xFFFFFFFF}},
     false,
     nullptr,
     true},
    // The same in CAF: a data chunk of length -1.
    {"pipe.caf",
     AUDIO44 "-t 2 -c:a pcm_s16be",
     true,
     {},
     false,
     false,
     {{"data", 4, 0xFFFFFFFF}, {"data", 8, 0xFFFFFFFF}},
     false,
     nullptr,
     true},
    // Argonaut ASF: its demuxer counts the blocks it has read and ends its
    // data by that count, so a seek by bytes (the rewind to the start of
    // every play) left the count behind and the play ended two packets
    // early, on a short packet the file does not have.
    {"adpcm.argo",
     "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:a adpcm_argo -f argo_asf", true},
    // Westwood AUD: its demuxer answers the end of the file with
    // AVERROR(EIO), which ended every play, after the last packet, with
    // ERROR_READ_FAULT.
    {"adpcm.aud",
     "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:a adpcm_ima_ws -f wsaud", false},
    // Blocks of a fixed number of samples, which the demuxer also cuts by
    // arithmetic: a seek by an ADPCM WAV's rounded byte rate landed off the
    // packets' grid.
    {"adpcm_ms.wav", AUDIO "-t 2 -c:a adpcm_ms", true},
    {"g722.wav", "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 -c:a g722", true},
    // FLV without its metadata, as GStreamer writes it: no video packet
    // has a duration (nor any MP3 packet, in any FLV).
    {"no_metadata.flv", VIDEO AUDIO44 "-t 2 -f flv -flvflags no_metadata", true},
    // ALAC in CAF: no packet has a duration.
    {"alac.caf", AUDIO "-t 2 -c:a alac", true},
    // Every frame at time 0; and every packet of both streams at 0, over
    // 10 s of MJPEG (each frame a key frame) and AAC.
    {"equal_times.mkv", VIDEO "-t 2 -c:v libx264 -g 250 -bf 0 -pix_fmt yuv420p -bsf:v setts=ts=0",
     true},
    {"equal_times_av.mkv",
     VIDEO AUDIO "-t 10 -c:v mjpeg -c:a aac -bsf:v setts=ts=0 -bsf:a setts=ts=0", true},
    // A 10 s MP4 whose movie header says 1 s.
    {"short_header.mp4",
     VIDEO AUDIO "-t 10 " X264 "-c:a aac",
     true,
     {},
     false,
     false,
     {{"mvhd", 20, 1000}},
     true},
    // An AVI that ends before its index: libavformat scales the streams'
    // lengths down to how much of the file there is, short of the last
    // frames.
    {"cut_before_index.avi",
     VIDEO AUDIO "-t 6 -c:v mpeg4 -g 12 -c:a libmp3lame",
     true,
     {},
     false,
     false,
     {},
     true,
     "idx1"},
};

std::string CorpusTestName(const CorpusClip& clip) {
  std::string name = clip.name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

std::string CachedFixture(const std::string& name, const std::string& ffmpegArgs) {
  const std::string dir = TestMediaDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  char hash[17];
  std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(ffmpegArgs)));
  const std::string path = dir + "/" + hash + "-" + name;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  // Made under a name of its own and renamed, so test programs running side
  // by side never see half a file.
  const std::string part = dir + "/" + hash + ".part" + std::to_string(getpid()) + "-" + name;
  const std::string command = "ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + part + "'";
  EXPECT_TRUE(Run(command)) << command;
  std::filesystem::rename(part, path, ec);
  EXPECT_FALSE(ec) << ec.message();
  return path;
}

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file made from others' bytes by `make`, cached under a name of `key`'s
// hash like an ffmpeg fixture.
std::string MadeFixture(const std::string& name, const std::string& key,
                        const std::function<std::string()>& make) {
  const std::string dir = TestMediaDir();
  char hash[17];
  std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
  const std::string path = dir + "/" + hash + "-" + name;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  const std::string bytes = make();
  EXPECT_FALSE(bytes.empty()) << name;
  const std::string part = dir + "/" + hash + ".part" + std::to_string(getpid()) + "-" + name;
  {
    std::ofstream out(part, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  EXPECT_FALSE(ec) << ec.message();
  return path;
}

std::string PartPath(const CorpusPart& part) { return CachedFixture(part.name, part.ffmpegArgs); }

}  // namespace

// "{NAME}" in a clip's arguments stands for the corpus clip NAME, made first.
std::string CorpusPath(const CorpusClip& clip) {
  if (!clip.joined.empty()) {
    std::vector<std::string> paths;
    std::string key = "joined";
    for (const CorpusPart& part : clip.joined) {
      paths.push_back(PartPath(part));
      key += std::string("|") + part.ffmpegArgs;
    }
    return MadeFixture(clip.name, key, [&paths] {
      std::string bytes;
      for (const std::string& path : paths) bytes += ReadAll(path);
      return bytes;
    });
  }
  std::string args = clip.ffmpegArgs;
  const size_t open = args.find('{');
  if (open != std::string::npos) {
    const size_t close = args.find('}', open);
    const std::string source = args.substr(open + 1, close - open - 1);
    for (const CorpusClip& other : kCorpus) {
      if (source != other.name) continue;
      // Built by appending: GCC 12 at -O3 takes `"'" + std::string` (an
      // insert at 0) for an overlapping copy (-Wrestrict), a false positive.
      std::string quoted = "'";
      quoted += CorpusPath(other);
      quoted += "'";
      args.replace(open, close - open + 1, quoted);
    }
  }
  const std::string made = CachedFixture(clip.name, args);
  if (clip.patches.empty() && !clip.cutBefore) return made;
  std::string key = "patched|" + args;
  if (clip.cutBefore) key += std::string("|cut before ") + clip.cutBefore;
  for (const CorpusPatch& patch : clip.patches) {
    key += "|" + std::string(patch.tag) + std::to_string(patch.offset) + "=" +
           std::to_string(patch.value);
  }
  return MadeFixture(std::string("patched_") + clip.name, key, [&clip, &made] {
    std::string bytes = ReadAll(made);
    for (const CorpusPatch& patch : clip.patches) {
      const size_t at = bytes.find(patch.tag);
      EXPECT_NE(at, std::string::npos) << patch.tag;
      if (at == std::string::npos || at + patch.offset + 4 > bytes.size()) return std::string();
      for (int i = 0; i < 4; ++i) {
        bytes[at + patch.offset + i] = static_cast<char>(patch.value >> (24 - 8 * i));
      }
    }
    if (clip.cutBefore) {
      const size_t at = bytes.find(clip.cutBefore);
      EXPECT_NE(at, std::string::npos) << clip.cutBefore;
      if (at == std::string::npos) return std::string();
      bytes.resize(at);
    }
    return bytes;
  });
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, data, size) ^ UINT32_MAX;
}

std::vector<OraclePacket> Oracle::ForStream(int stream) const {
  std::vector<OraclePacket> out;
  for (const OraclePacket& p : packets) {
    if (p.stream == stream) out.push_back(p);
  }
  return out;
}

const Oracle& OracleOf(const std::string& path) {
  static std::map<std::string, Oracle> cache;
  auto found = cache.find(path);
  if (found != cache.end()) return found->second;

  Oracle oracle;
  const std::string text = ProbeOutput(
      "-v error -show_data_hash crc32 -show_entries "
      "format=start_time,duration:stream=index,codec_type,time_base,disposition:"
      "packet=stream_index,pts,dts,duration,size,flags,data_hash -of json",
      path);
  const nlohmann::json probe = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(probe.is_discarded()) << "ffprobe gave no JSON for " << path;
  if (probe.is_discarded()) return cache[path];

  const nlohmann::json& format = probe["format"];
  if (format.contains("start_time")) oracle.startTime = HnsFromSeconds(format["start_time"]);
  if (format.contains("duration")) {
    oracle.hasDuration = true;
    oracle.duration = HnsFromSeconds(format["duration"]);
  }
  std::map<int, AVRational> timeBases;
  for (const nlohmann::json& stream : probe["streams"]) {
    const int index = stream["index"];
    const std::string timeBase = stream["time_base"];
    AVRational tb{1, 1};
    std::sscanf(timeBase.c_str(), "%d/%d", &tb.num, &tb.den);
    timeBases[index] = tb;
    const std::string type = stream.value("codec_type", "");
    const bool picture =
        stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1;
    if (type == "video" && !picture && oracle.videoIndex < 0) oracle.videoIndex = index;
    if (type == "audio" && oracle.audioIndex < 0) oracle.audioIndex = index;
  }
  for (const nlohmann::json& packet : probe["packets"]) {
    OraclePacket p;
    p.stream = packet["stream_index"];
    const AVRational tb = timeBases[p.stream];
    const nlohmann::json* ts = nullptr;
    if (packet.contains("pts") && IsNumber(packet["pts"])) {
      ts = &packet["pts"];
    } else if (packet.contains("dts") && IsNumber(packet["dts"])) {
      ts = &packet["dts"];
    }
    if (ts) {
      p.hasTime = true;
      p.time = Rescale(ts->get<int64_t>(), tb) - oracle.startTime;
    }
    if (packet.contains("duration") && IsNumber(packet["duration"]) &&
        packet["duration"].get<int64_t>() > 0) {
      p.hasDuration = true;
      p.duration = Rescale(packet["duration"].get<int64_t>(), tb);
    }
    p.size = std::stoi(packet["size"].get<std::string>());
    const std::string flags = packet.value("flags", "");
    p.key = !flags.empty() && flags[0] == 'K';
    const std::string hash = packet.value("data_hash", "");
    if (hash.rfind("CRC32:", 0) == 0) p.crc = std::stoul(hash.substr(6), nullptr, 16);
    oracle.packets.push_back(p);
  }

  // How libavformat came by the duration, and which packets it flags
  // corrupt, which ffprobe does not say.
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) == 0) {
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
      oracle.durationFromBitrate = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
      oracle.durationFromTimes = ctx->duration_estimation_method == AVFMT_DURATION_FROM_PTS;
      std::vector<bool> corrupt;
      AVPacket* packet = av_packet_alloc();
      while (packet && av_read_frame(ctx, packet) >= 0) {
        corrupt.push_back((packet->flags & AV_PKT_FLAG_CORRUPT) != 0);
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
      EXPECT_EQ(corrupt.size(), oracle.packets.size()) << "libavformat's packets against ffprobe's";
      for (size_t i = 0; i < std::min(corrupt.size(), oracle.packets.size()); ++i) {
        oracle.packets[i].discontinuity = corrupt[i];
      }
    }
    avformat_close_input(&ctx);
  }
  return cache.emplace(path, std::move(oracle)).first->second;
}

const Oracle& CorpusOracle(const CorpusClip& clip) {
  const std::string path = CorpusPath(clip);
  if (clip.joined.empty()) {
    const Oracle& probed = OracleOf(path);
    if (!clip.durationOfStreams && !clip.endsWithTheFile) return probed;
    static std::map<std::string, Oracle> cache;
    auto found = cache.find(path);
    if (found != cache.end()) return found->second;
    Oracle oracle = probed;
    if (clip.durationOfStreams) {
      int64_t end = 0;
      for (const OraclePacket& p : oracle.packets) end = std::max(end, p.time + p.duration);
      oracle.duration = end;
    }
    if (clip.endsWithTheFile) {
      EXPECT_FALSE(oracle.packets.empty()) << path;
      EXPECT_TRUE(!oracle.packets.empty() && oracle.packets.back().discontinuity)
          << "libavformat reads the last packet short";
      if (!oracle.packets.empty()) oracle.packets.back().discontinuity = false;
    }
    return cache.emplace(path, std::move(oracle)).first->second;
  }
  static std::map<std::string, Oracle> cache;
  auto found = cache.find(path);
  if (found != cache.end()) return found->second;

  Oracle oracle;
  int64_t partStart = 0;  // where the part's presentation starts in the whole
  for (size_t k = 0; k < clip.joined.size(); ++k) {
    const Oracle& part = OracleOf(PartPath(clip.joined[k]));
    EXPECT_TRUE(part.hasDuration) << clip.joined[k].name;
    if (k == 0) {
      oracle = part;
      oracle.packets.clear();
    } else if (!clip.restartsClock) {
      partStart = part.startTime - oracle.startTime;
    }
    std::map<int, bool> seen;
    for (OraclePacket p : part.packets) {
      if (p.hasTime) p.time += partStart;
      p.discontinuity = k > 0 && clip.jumps && !seen[p.stream];
      seen[p.stream] = true;
      oracle.packets.push_back(p);
    }
    oracle.duration = partStart + part.duration;
    if (clip.restartsClock) partStart += part.duration;
  }
  oracle.hasDuration = true;
  oracle.durationFromBitrate = false;
  oracle.durationFromTimes = false;
  if (!clip.restartsClock) {
    // The joined file as libavformat reads it is the parts' packets, with
    // the packets it flags corrupt.
    const Oracle& whole = OracleOf(path);
    oracle.durationFromTimes = whole.durationFromTimes;
    EXPECT_EQ(whole.packets.size(), oracle.packets.size()) << path;
    for (size_t i = 0; i < std::min(whole.packets.size(), oracle.packets.size()); ++i) {
      OraclePacket& p = oracle.packets[i];
      EXPECT_TRUE(whole.packets[i].size == p.size && whole.packets[i].crc == p.crc) << i;
      p.discontinuity = p.discontinuity || whole.packets[i].discontinuity;
    }
  }
  return cache.emplace(path, std::move(oracle)).first->second;
}

int64_t EndOf(const std::vector<OraclePacket>& packets, size_t i) {
  if (packets[i].hasDuration) return packets[i].time + packets[i].duration;
  if (i + 1 < packets.size() && packets[i + 1].hasTime) return packets[i + 1].time;
  return std::numeric_limits<int64_t>::max();
}

std::vector<OraclePacket> VideoFrom(const std::vector<OraclePacket>& packets, int64_t s) {
  size_t first = packets.size();
  for (size_t i = 0; i < packets.size(); ++i) {
    if (!packets[i].key || !packets[i].hasTime) continue;
    // Of key frames that share a time, the first: a seek cannot tell them
    // apart.
    const bool sameTime = first < packets.size() && packets[i].time == packets[first].time;
    if (first == packets.size() || (packets[i].time <= s && !sameTime)) first = i;
    if (packets[i].time > s) break;
  }
  return {packets.begin() + static_cast<std::ptrdiff_t>(first), packets.end()};
}

std::vector<OraclePacket> AudioFrom(const std::vector<OraclePacket>& packets, int64_t s) {
  size_t first = 0;
  while (first < packets.size() && EndOf(packets, first) < s) ++first;
  return {packets.begin() + static_cast<std::ptrdiff_t>(first), packets.end()};
}

}  // namespace vx_media_test
