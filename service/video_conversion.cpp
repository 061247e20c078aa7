/*
 * Turns a video into an MP4 and a poster picture by running child processes in turn: ffprobe,
 * ffmpeg for the video, then ffmpeg for one frame. convert() stops at the first step that fails
 * and answers with an HTTP status and a text for the user; an empty text means success. Each child
 * is handed stopping_, which cancel_all() and the destructor set. The count of places per user is
 * separate: admit() takes one and the ticket's destructor returns it, while convert() itself does
 * not ask for a ticket.
 */
#include "service/video_conversion.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "service/child_process.h"
#include "service/service_log.h"
#include "service/video_probe.h"

namespace nivo::service {
namespace {

// "file:" keeps a name starting with a protocol or "-" from meaning anything
// but a file; the whitelist keeps the demuxer from opening other inputs.
std::vector<std::string> conversion_command(const VideoJob& job) {
  // With 720 wanted and a source 481 high, min gives 481, trunc(240.5) gives 240 and the result is
  // 480; w=-2 then picks an even width that keeps the proportions. The inner quotes keep the comma
  // in min() from being read as the end of the filter.
  std::string height = std::to_string(job.height);
  // The "?" in the audio map lets a silent video through. reports_cut_input() searches what this
  // command writes to its error output, so a quieter -v would hide the messages it needs.
  return {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-xerror", "-protocol_whitelist",
          "file", "-f", job.container, "-i", "file:" + job.input.string(), "-map", "0:v:0", "-map",
          "0:a:0?", "-map_metadata", "-1",
          // Never upscaled; both sides even, as H.264 wants.
          "-vf", "scale=w=-2:h='trunc(min(" + height + ",ih)/2)*2'", "-c:v", "libx264", "-preset",
          "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
          // A container may understate its length; the output never outgrows the limit.
          "-t", std::to_string(kMaxVideoSeconds), "-movflags", "+faststart", "-f", "mp4", "-y",
          "file:" + job.video_out.string()};
}

// Reads the finished MP4, not the upload, so it must run after the conversion, and the picture
// gets the scaled size. "-update 1" has image2 write one plainly named file instead of a numbered
// series.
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
  // Also deletes the log, so it can be asked once per run. A log that is missing reads as empty
  // and counts as not cut.
  std::ifstream in(log, std::ios::binary);
  std::string text(16 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  return text.find("ended prematurely") != std::string::npos ||
         text.find("Truncating packet") != std::string::npos;
}

// A missing file counts as empty, because file_size reports it through the error code.
bool non_empty(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  return !error && size > 0;
}

constexpr const char* kUnreadable =
    "Видео не удалось обработать: файл повреждён, обрезан или не читается";

std::string read_small_file(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the limit ends the read early, and gcount tells how much really came; a
  // missing file gives an empty string.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

const char* outcome_name(ChildOutcome outcome) {
  switch (outcome) {
    case ChildOutcome::Succeeded:
      return "succeeded";
    case ChildOutcome::Failed:
      return "failed";
    case ChildOutcome::TimedOut:
      return "over its time";
    case ChildOutcome::Cancelled:
      return "cancelled";
    case ChildOutcome::NotStarted:
      break;
  }
  return "did not start";
}

// 400 and 422 blame the video, 503 the service, so the same upload may work later. NotStarted
// leaves the switch and shares the last return with values outside the enum.
VideoResult outcome_answer(ChildOutcome outcome) {
  switch (outcome) {
    case ChildOutcome::Succeeded:
      return {};
    case ChildOutcome::Failed:
      return {400, kUnreadable};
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

ConversionTicket::~ConversionTicket() {
  // A ticket that was moved from has an empty counts_, so a place is given back once, by the last
  // holder.
  if (!counts_) return;
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(user_);
  // Dropping the entry at zero keeps the map down to users who hold a place.
  if (it != counts_->held.end() && --it->second <= 0) counts_->held.erase(it);
}

// hardware_concurrency() may return 0 when the number is unknown; the pool still gets one thread.
VideoConverter::VideoConverter() : pool_(std::max(1u, std::thread::hardware_concurrency())) {}

VideoConverter::~VideoConverter() {
  // Must come before join(), which would otherwise wait for running children to finish by
  // themselves.
  stopping_ = true;
  pool_.join();
}

std::optional<ConversionTicket> VideoConverter::admit(std::int64_t user) {
  std::lock_guard lock(counts_->mutex);
  // A new user starts at 0. With kPerUser at 1 the first call raises it to 1 and a second is
  // refused until the ticket dies. Check and increment share one lock, so two requests cannot both
  // take the last place.
  int& held = counts_->held[user];
  if (held >= kPerUser) return std::nullopt;
  ++held;
  // The temporary ticket dies while the mutex is still locked. Its counts_ has been moved into the
  // result, so its destructor returns before locking again.
  return ConversionTicket(counts_, user);
}

// Refuses by ffprobe's reading what the limits refuse, before any decoding.
VideoResult VideoConverter::probe(const VideoJob& job) {
  // The name is derived from video_out, as is the log's in convert(), so jobs running together
  // need different video_out paths.
  std::filesystem::path output = job.video_out.string() + ".probe";
  ChildLimits limits{.wall_time = kProbeTimeLimit,
                     .cpu_time = kProbeCpuLimit,
                     .address_space = kProbeMemoryLimit,
                     .file_size = kProbeOutputLimit};
  auto outcome = run_child(probe_command(job.input, job.container), limits, stopping_,
                           {.output_file = output.string()});
  // The child's file size limit is also the read limit, so output within it is read whole.
  std::string text = read_small_file(output, kProbeOutputLimit);
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  if (outcome != ChildOutcome::Succeeded) {
    log_event(std::string("video probe ") + outcome_name(outcome));
    return outcome == ChildOutcome::Failed ? VideoResult{400, kUnreadable}
                                           : outcome_answer(outcome);
  }
  auto facts = read_probe(text);
  if (!facts) return {400, kUnreadable};
  std::string refusal = video_limits_refusal(*facts);
  if (!refusal.empty()) {
    log_event("video refused: " + refusal);
    return {400, refusal};
  }
  return {};
}

VideoResult VideoConverter::convert(const VideoJob& job) {
  auto started = std::chrono::steady_clock::now();
  VideoResult probed = probe(job);
  if (!probed.error.empty()) return probed;
  std::filesystem::path log = job.video_out.string() + ".log";
  ChildLimits limits{.wall_time = kTimeLimit, .cpu_time = kCpuLimit, .address_space = kMemoryLimit};
  auto outcome =
      run_child(conversion_command(job), limits, stopping_, {.error_file = log.string()});
  // Called whatever the outcome, since it also removes the log; testing the outcome first would
  // leave the file behind after a failure.
  bool cut = reports_cut_input(log);
  // A zero exit code is not enough: a cut input or an empty output turns success into failure.
  if (outcome == ChildOutcome::Succeeded && (cut || !non_empty(job.video_out)))
    outcome = ChildOutcome::Failed;
  if (outcome != ChildOutcome::Succeeded) {
    log_event(std::string("video conversion ") + outcome_name(outcome));
    return outcome_answer(outcome);
  }
  auto left = kTimeLimit - std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started);
  // Time spent on the probe counts too. After 4:50 the poster gets 10 seconds; after 5:10 the
  // remainder is negative and is raised to one second.
  limits.wall_time = std::max(left, std::chrono::milliseconds(1000));
  outcome = run_child(poster_command(job), limits, stopping_);
  if (outcome == ChildOutcome::Succeeded && !non_empty(job.poster_out))
    outcome = ChildOutcome::Failed;
  if (outcome != ChildOutcome::Succeeded)
    log_event(std::string("video poster ") + outcome_name(outcome));
  // A failed poster refuses the whole job, although video_out is already written.
  return outcome_answer(outcome);
}

}  // namespace nivo::service
