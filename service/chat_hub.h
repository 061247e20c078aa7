#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "service/api_types.h"

namespace nivo::service {

// Close codes the service ends a chat socket with.
inline constexpr std::uint16_t kCloseSessionEnded = 4401;
inline constexpr std::uint16_t kClosePolicyViolation = 1008;
inline constexpr std::uint16_t kCloseGoingAway = 1001;

// One connected chat socket as the hub sees it.
class ChatPeer {
 public:
  virtual ~ChatPeer() = default;
  // Thread-safe; queues the frame for sending.
  virtual void deliver(std::shared_ptr<const std::string> frame) = 0;
  // Thread-safe; sends a close frame with `code` and ends the socket.
  virtual void close(std::uint16_t code) = 0;
  virtual std::int64_t user_id() const = 0;
  // The digest of the session token the socket was opened with.
  virtual const std::string& session() const = 0;
};

// Fans chat events out to every connected socket and keeps the list of who
// is typing, expiring typers that went quiet.
class ChatHub {
 public:
  // A typer that sent nothing for this long is taken off the list; the page
  // repeats its typing frame every 2 s.
  static constexpr std::chrono::milliseconds kTypingQuiet{4000};
  // Typing lists go out at most this often, however fast typers toggle.
  static constexpr std::chrono::milliseconds kTypingListInterval{250};

  explicit ChatHub(boost::asio::io_context& io) : timer_(io) {}
  void start();

  void join(const std::shared_ptr<ChatPeer>& peer);
  void leave(const ChatPeer* peer);
  void broadcast(const json& frame);
  // Ignored unless `peer` is still joined.
  void typing(const ChatPeer* peer, const std::string& name, bool active);
  // Typing on another instance; it expires like typing here.
  void remote_typing(std::int64_t user_id, const std::string& name, bool active);
  // Called, outside the hub's lock, with typing here that other instances
  // should show: repeats of an active typer at most once a second.
  using TypingShare = std::function<void(std::int64_t user_id, const std::string& name, bool)>;
  void share_typing_with(TypingShare share);
  std::size_t peer_count();

  // Close the sockets of sessions that no longer exist.
  void end_session(const std::string& session_digest);
  void end_other_sessions(std::int64_t user_id, const std::string& kept_session_digest);
  void end_account(std::int64_t user_id);
  // Closes every socket with 1001 so that pages reconnect and read the room
  // afresh; new sockets are still taken.
  void restart_peers();
  // The service is stopping: every socket is closed with 1001 (going away),
  // so that pages reconnect at once, and so is any that joins later.
  void close_all();

 private:
  static constexpr std::chrono::milliseconds kTypingShareInterval{1000};
  struct Typer {
    std::string name;
    std::chrono::steady_clock::time_point last;
    std::chrono::steady_clock::time_point shared = {};
  };
  void schedule_tick();
  void tick();
  void close_peers(const std::function<bool(const ChatPeer&)>& ends);
  // Callers hold the mutex.
  bool remove_typer_without_peers(std::int64_t user_id);
  void typers_changed();
  void send_typing_lists();

  std::mutex mutex_;
  std::map<const ChatPeer*, std::weak_ptr<ChatPeer>> peers_;
  std::map<std::int64_t, Typer> typers_;
  std::map<std::int64_t, Typer> remote_typers_;
  TypingShare share_typing_;
  std::chrono::steady_clock::time_point last_sent_{};
  bool lists_pending_ = false;
  bool closed_ = false;
  boost::asio::steady_timer timer_;
};

}  // namespace nivo::service
