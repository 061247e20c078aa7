/*
 * Builds the ffprobe command, reads its JSON into VideoFacts and checks those against the limits,
 * in that order. The entries probe_command() asks for are the keys read_probe() looks up, so the
 * two must change together. Only a missing size makes the reading fail. An unknown duration, rate
 * or packet count stays empty or 0 and breaks no limit.
 */
#include "service/video_probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace nivo::service {
namespace {

using nlohmann::json;

// ffprobe writes numbers as strings, "N/A" when unknown.
std::optional<double> number(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole string must be a number, so "N/A" and "12abc" give none. from_chars also accepts
  // "inf" and "nan", which isfinite refuses.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "30000/1001"; 0 for "0/0" or anything else.
double rate(const json& stream, const char* key) {
  auto it = stream.find(key);
  if (it == stream.end() || !it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  auto slash = text.find('/');
  if (slash == std::string::npos) return 0;
  long long num = 0, den = 0;
  auto first = std::from_chars(text.data(), text.data() + slash, num);
  auto second = std::from_chars(text.data() + slash + 1, text.data() + text.size(), den);
  if (first.ec != std::errc() || second.ec != std::errc() || num <= 0 || den <= 0) return 0;
  return static_cast<double>(num) / static_cast<double>(den);
}

// ffmpeg's own guess: the average rate when the stated one is implausibly
// high for a steady video.
double conversion_rate(const json& stream) {
  double stated = rate(stream, "r_frame_rate");
  double average = rate(stream, "avg_frame_rate");
  // Stated 1000 with an average of 30 gives 30. Stated 1000 with an average of 120 stays 1000 and
  // is later refused for its rate.
  if (average > 0 && average < 70 && stated > 210) return average;
  return stated;
}

}  // namespace

std::vector<std::string> probe_command(const std::filesystem::path& input,
                                       const std::string& container) {
  // "-count_packets" makes ffprobe read through the stream to fill nb_read_packets, without
  // decoding it.
  return {
      "ffprobe",
      "-v",
      "error",
      "-protocol_whitelist",
      "file",
      "-f",
      container,
      "-count_packets",
      "-select_streams",
      "v:0",
      "-show_entries",
      "format=duration:stream=width,height,r_frame_rate,avg_frame_rate,duration,nb_read_packets",
      "-of",
      "json",
      "file:" + input.string()};
}

std::optional<VideoFacts> read_probe(std::string_view output) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the next
  // line catches it.
  json probed = json::parse(output, nullptr, false);
  if (!probed.is_object()) return std::nullopt;
  auto streams = probed.find("streams");
  if (streams == probed.end() || !streams->is_array() || streams->empty()) return std::nullopt;
  const json& stream = streams->front();
  if (!stream.is_object()) return std::nullopt;
  VideoFacts facts;
  // Clamped before the cast, because converting a double that does not fit an int is undefined.
  // The cap of a million is still far above the size limits, so a huge value is refused all the
  // same.
  facts.width = static_cast<int>(std::clamp(number(stream, "width").value_or(0), 0.0, 1e6));
  facts.height = static_cast<int>(std::clamp(number(stream, "height").value_or(0), 0.0, 1e6));
  if (facts.width <= 0 || facts.height <= 0) return std::nullopt;
  facts.frame_rate = conversion_rate(stream);
  facts.frames = static_cast<std::int64_t>(
      std::clamp(number(stream, "nb_read_packets").value_or(0), 0.0, 1e15));
  // The longest of what the container and the stream say.
  auto format = probed.find("format");
  // 12.0 from the container and 12.4 from the stream give 12.4. Negative values are skipped, and
  // with neither known the duration stays empty.
  for (auto said :
       {format != probed.end() && format->is_object() ? number(*format, "duration") : std::nullopt,
        number(stream, "duration")})
    if (said && *said >= 0) facts.duration = std::max(facts.duration.value_or(0), *said);
  return facts;
}

std::string video_limits_refusal(const VideoFacts& facts) {
  // The extra millisecond absorbs rounding: 30.5004 passes, 30.502 does not.
  if (facts.duration && *facts.duration > kMaxVideoSeconds + 1e-3) return "Видео длиннее 30 секунд";
  // Comparing the longer and shorter sides makes orientation irrelevant: 4320×7680 passes like
  // 7680×4320, while 5000×5000 fails on its shorter side.
  if (std::max(facts.width, facts.height) > kMaxVideoLongSide ||
      std::min(facts.width, facts.height) > kMaxVideoShortSide)
    return "Разрешение видео больше 7680×4320";
  if (facts.frame_rate > kMaxVideoFrameRate) return "Частота кадров видео больше 240 в секунду";
  if (facts.frames > kMaxVideoFrames) return "В видео больше 7320 кадров";
  return "";
}

}  // namespace nivo::service
