#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace nivo::service {

// The requests and chat sockets being served, so that a stop can wait for
// them to end; shared with the connections, which may outlive their service.
class InFlight {
 public:
  // Held while one request is answered or one chat socket is open.
  class Hold {
   public:
    explicit Hold(InFlight& owner) : owner_(&owner) { owner.enter(); }
    ~Hold() {
      if (owner_) owner_->leave();
    }
    Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;

   private:
    InFlight* owner_;
  };

  Hold hold() { return Hold(*this); }

  void begin_stop() { stopping_ = true; }
  // Once true, answers end their connection instead of keeping it alive.
  bool stopping() const { return stopping_; }

  // True when nothing was left in flight before `deadline`.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void enter() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace nivo::service
