#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nivo::service {

// What a chat video may be before it is converted. The length is the page's
// own limit; the others keep one upload from holding a converter for long:
// 8K UHD in either orientation, 240 frames a second (phone slow motion), and
// as many frames as 30.5 s at that rate.
inline constexpr double kMaxVideoSeconds = 30.5;
inline constexpr int kMaxVideoLongSide = 7680;
inline constexpr int kMaxVideoShortSide = 4320;
inline constexpr double kMaxVideoFrameRate = 240;
inline constexpr std::int64_t kMaxVideoFrames = 7320;

struct VideoFacts {
  std::optional<double> duration;  // seconds; some recordings do not say
  int width = 0;
  int height = 0;
  double frame_rate = 0;    // as ffmpeg will convert it; 0 when unknown
  std::int64_t frames = 0;  // packets of the video stream
};

// ffprobe reading the container without decoding: its first video stream
// and the file's duration, as JSON on standard output.
std::vector<std::string> probe_command(const std::filesystem::path& input,
                                       const std::string& container);
// None when the output names no video stream with a size.
std::optional<VideoFacts> read_probe(std::string_view output);
// The text of the first limit the video breaks, or "".
std::string video_limits_refusal(const VideoFacts& facts);

}  // namespace nivo::service
