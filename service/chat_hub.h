#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "service/api_types.h"

namespace nivo::service {

// One connected chat socket as the hub sees it.
class ChatPeer {
 public:
  virtual ~ChatPeer() = default;
  // Thread-safe; queues the frame for sending.
  virtual void deliver(std::shared_ptr<const std::string> frame) = 0;
  virtual std::int64_t user_id() const = 0;
};

// Fans chat events out to every connected socket and keeps the list of who
// is typing, expiring typers that went quiet.
class ChatHub {
 public:
  // A typer that sent nothing for this long is taken off the list; the page
  // repeats its typing frame every 2 s.
  static constexpr std::chrono::milliseconds kTypingQuiet{4000};

  explicit ChatHub(boost::asio::io_context& io) : timer_(io) {}
  void start();

  void join(const std::shared_ptr<ChatPeer>& peer);
  void leave(const ChatPeer* peer);
  void broadcast(const json& frame);
  void typing(std::int64_t user_id, const std::string& name, bool active);
  std::size_t peer_count();

 private:
  struct Typer {
    std::string name;
    std::chrono::steady_clock::time_point last;
  };
  void schedule_expiry();
  void expire_typers();
  // Callers hold the mutex.
  void send_typing_lists();

  std::mutex mutex_;
  std::map<const ChatPeer*, std::weak_ptr<ChatPeer>> peers_;
  std::map<std::int64_t, Typer> typers_;
  boost::asio::steady_timer timer_;
};

}  // namespace nivo::service
