#include "service/video_conversion.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "service/child_process.h"

namespace nivo::service {
namespace {

// "file:" keeps a name starting with a protocol or "-" from meaning anything
// but a file; the whitelist keeps the demuxer from opening other inputs.
std::vector<std::string> conversion_command(const VideoJob& job) {
  std::string height = std::to_string(job.height);
  return {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-xerror", "-protocol_whitelist",
          "file", "-f", job.container, "-i", "file:" + job.input.string(), "-map", "0:v:0", "-map",
          "0:a:0?", "-map_metadata", "-1",
          // Never upscaled; both sides even, as H.264 wants.
          "-vf", "scale=w=-2:h='trunc(min(" + height + ",ih)/2)*2'", "-c:v", "libx264", "-preset",
          "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
          "-movflags", "+faststart", "-f", "mp4", "-y", "file:" + job.video_out.string()};
}

std::vector<std::string> poster_command(const VideoJob& job) {
  return {"ffmpeg",
          "-nostdin",
          "-hide_banner",
          "-v",
          "error",
          "-protocol_whitelist",
          "file",
          "-f",
          "mp4",
          "-i",
          "file:" + job.video_out.string(),
          "-map",
          "0:v:0",
          "-frames:v",
          "1",
          "-q:v",
          "3",
          "-f",
          "image2",
          "-update",
          "1",
          "-y",
          "file:" + job.poster_out.string()};
}

// ffmpeg reads a Matroska file cut short up to the cut and still succeeds;
// its complaint is the only sign.
bool reports_cut_input(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string text(16 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  return text.find("ended prematurely") != std::string::npos ||
         text.find("Truncating packet") != std::string::npos;
}

bool non_empty(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return !error && size > 0;
}

VideoResult outcome_answer(ChildOutcome outcome) {
  switch (outcome) {
    case ChildOutcome::Succeeded:
      return {};
    case ChildOutcome::Failed:
      return {400, "Видео не удалось обработать: файл повреждён, обрезан или не читается"};
    case ChildOutcome::TimedOut:
      return {422, "Видео обрабатывалось слишком долго"};
    case ChildOutcome::Cancelled:
      return {503, "Сервис останавливается, отправьте видео ещё раз"};
    case ChildOutcome::NotStarted:
      break;
  }
  return {503, "Обработка видео сейчас недоступна"};
}

}  // namespace

VideoConverter::VideoConverter() : pool_(std::max(1u, std::thread::hardware_concurrency())) {}

VideoConverter::~VideoConverter() {
  stopping_ = true;
  pool_.join();
}

VideoResult VideoConverter::convert(const VideoJob& job) {
  auto started = std::chrono::steady_clock::now();
  std::filesystem::path log = job.video_out.string() + ".log";
  auto outcome = run_child(conversion_command(job), kTimeLimit, stopping_, log.string());
  bool cut = reports_cut_input(log);
  if (outcome == ChildOutcome::Succeeded && (cut || !non_empty(job.video_out)))
    outcome = ChildOutcome::Failed;
  if (outcome != ChildOutcome::Succeeded) return outcome_answer(outcome);
  auto left = kTimeLimit - std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started);
  outcome =
      run_child(poster_command(job), std::max(left, std::chrono::milliseconds(1000)), stopping_);
  if (outcome == ChildOutcome::Succeeded && !non_empty(job.poster_out))
    outcome = ChildOutcome::Failed;
  return outcome_answer(outcome);
}

}  // namespace nivo::service
