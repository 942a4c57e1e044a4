// What a media file holds, read directly with the demuxer the source reader
// uses, apart from any reader: the container and every stream in it
// (including those the reader does not serve), and the file's own packets.
// For tools that describe a file or check what the filter delivered against
// it; the filter itself never calls these. Times are 100 ns units, relative
// to the presentation start as the source reader reports them.
//
// Local files only: the path goes to libavformat behind an explicit "file:"
// prefix, with the file protocol alone allowed and every nested open (other
// files a playlist or reference would pull in) refused. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct VxStreamInfo {
  DWORD index = 0;               // the stream's number in the file
  std::string kind;              // "video", "audio", "subtitle", "data", "attachment", "unknown"
  std::string codec;             // libavcodec's short name: "h264", "aac", "vorbis"
  std::string codecLong;         // its long name: "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"
  std::string profile;           // "High", "LC"; empty when the codec has none or says none
  std::string language;          // as the container tags it ("eng"); empty when untagged
  std::string title;             // the stream's title tag, or empty
  bool isDefault = false;        // the container's default flag
  bool attachedPicture = false;  // cover art stored as a one-picture video stream
  bool hasStartTime = false;
  LONGLONG startTime = 0;  // relative to the presentation start
  bool hasDuration = false;
  LONGLONG duration = 0;
  int64_t bitRate = 0;                     // bit/s; 0 when the container does not say
  int64_t frames = 0;                      // as the container counts them; 0 when it does not say
  int width = 0, height = 0;               // video
  int frameRateNum = 0, frameRateDen = 0;  // video, 0/0 when unknown
  int channels = 0, sampleRate = 0;        // audio
};

struct VxMediaFileInfo {
  std::string container;      // libavformat's demuxer name: "matroska,webm"
  std::string containerLong;  // "Matroska / WebM"
  int64_t fileSize = -1;      // bytes; -1 when unknown
  bool hasStartTime = false;
  LONGLONG startTime = 0;  // the presentation start on the file's own clock
  bool hasDuration = false;
  LONGLONG duration = 0;
  // Where the duration comes from: "timestamps" (the first and last packet
  // times: exact), "stream headers" (as the container declares it) or
  // "bit rate" (the file size over the bit rate: an estimate).
  std::string durationSource;
  bool durationEstimated = false;
  int64_t bitRate = 0;  // overall bit/s; 0 when unknown
  std::vector<VxStreamInfo> streams;
};

// Describes the file at `path` (UTF-8). The HRESULTs are the reader's:
// MF_E_UNSUPPORTED_BYTESTREAM_TYPE for what is no media file, an
// ERROR_ code for a file that cannot be opened.
HRESULT VxDescribeMediaFile(const std::string& path, VxMediaFileInfo* info);

// One packet of the file as the demuxer gives it, with the source reader's
// times: the presentation time (else the decoding time) minus the
// presentation start.
struct VxFilePacket {
  DWORD stream = 0;
  const BYTE* data = nullptr;
  DWORD size = 0;
  bool keyFrame = false;
  bool discard = false;  // flagged to be dropped after decoding (encoder priming)
  bool hasTime = false;
  LONGLONG time = 0;
  bool hasDuration = false;
  LONGLONG duration = 0;
};

// Calls `onPacket` for every packet of the streams in `streams` (file
// indices; empty: every stream), in file order, until the end of the file
// or until `onPacket` returns false. S_OK at the end; a read error's HRESULT.
HRESULT VxReadMediaFilePackets(const std::string& path, const std::vector<DWORD>& streams,
                               const std::function<bool(const VxFilePacket&)>& onPacket);
