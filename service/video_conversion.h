#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// How many conversions each user has; shared with the tickets, which may
// outlive the converter while the service stops.
struct ConversionCounts {
  std::mutex mutex;
  std::map<std::int64_t, int> held;
};

// One user's place among the conversions; given back when destroyed.
class ConversionTicket {
 public:
  ConversionTicket(std::shared_ptr<ConversionCounts> counts, std::int64_t user)
      : counts_(std::move(counts)), user_(user) {}
  ~ConversionTicket();
  ConversionTicket(ConversionTicket&&) noexcept = default;
  ConversionTicket(const ConversionTicket&) = delete;
  ConversionTicket& operator=(const ConversionTicket&) = delete;
  ConversionTicket& operator=(ConversionTicket&&) = delete;

 private:
  std::shared_ptr<ConversionCounts> counts_;
  std::int64_t user_;
};

// Converts chat videos to H.264/AAC MP4 with a JPEG still frame by Debian's
// ffmpeg, as many at once as there are cores, each probed first and run
// within a time, CPU and memory limit.
class VideoConverter {
 public:
  static constexpr std::chrono::minutes kTimeLimit{5};
  static constexpr std::chrono::seconds kCpuLimit{300};
  // 8K input needs about 1.5 GiB of address space on two cores.
  static constexpr std::uint64_t kMemoryLimit = 2ull << 30;
  static constexpr std::chrono::seconds kProbeTimeLimit{20};
  static constexpr std::chrono::seconds kProbeCpuLimit{10};
  static constexpr std::uint64_t kProbeMemoryLimit = 1ull << 30;
  static constexpr std::uint64_t kProbeOutputLimit = 1 << 20;
  // Conversions (running or waiting) one user may have at once.
  static constexpr int kPerUser = 1;

  VideoConverter();
  // Kills running conversions and waits for their threads.
  ~VideoConverter();

  // Where conversions run; off the I/O threads.
  boost::asio::thread_pool& pool() { return pool_; }
  // None when the user already has kPerUser conversions.
  std::optional<ConversionTicket> admit(std::int64_t user);
  // Blocks until done; call it on pool().
  VideoResult convert(const VideoJob& job);
  // Kills running conversions and refuses new ones: the service is stopping.
  void cancel_all() { stopping_ = true; }

 private:
  VideoResult probe(const VideoJob& job);

  std::atomic<bool> stopping_{false};
  std::shared_ptr<ConversionCounts> counts_ = std::make_shared<ConversionCounts>();
  boost::asio::thread_pool pool_;
};

}  // namespace nivo::service
