#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace nivo::service {

struct VideoJob {
  std::filesystem::path input;
  std::string container;  // ffmpeg demuxer: "mov" or "matroska"
  int height = 0;         // wanted; a smaller source keeps its own
  std::filesystem::path video_out;
  std::filesystem::path poster_out;
};

struct VideoResult {
  int status = 200;   // HTTP status of a refusal
  std::string error;  // empty when converted
};

// Converts chat videos to H.264/AAC MP4 with a JPEG still frame by Debian's
// ffmpeg, as many at once as there are cores, each within a time limit.
class VideoConverter {
 public:
  static constexpr std::chrono::minutes kTimeLimit{5};

  VideoConverter();
  // Kills running conversions and waits for their threads.
  ~VideoConverter();

  // Where conversions run; off the I/O threads.
  boost::asio::thread_pool& pool() { return pool_; }
  // Blocks until done; call it on pool().
  VideoResult convert(const VideoJob& job);

 private:
  std::atomic<bool> stopping_{false};
  boost::asio::thread_pool pool_;
};

}  // namespace nivo::service
