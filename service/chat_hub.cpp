#include "service/chat_hub.h"

#include <vector>

namespace nivo::service {

void ChatHub::start() {
  schedule_tick();
}

void ChatHub::schedule_tick() {
  timer_.expires_after(kTypingListInterval);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    tick();
    schedule_tick();
  });
}

void ChatHub::tick() {
  std::lock_guard guard(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (std::erase_if(typers_,
                    [&](const auto& entry) { return now - entry.second.last >= kTypingQuiet; }) > 0)
    lists_pending_ = true;
  if (lists_pending_) typers_changed();
}

void ChatHub::join(const std::shared_ptr<ChatPeer>& peer) {
  {
    std::lock_guard guard(mutex_);
    if (!closed_) {
      peers_[peer.get()] = peer;
      return;
    }
  }
  peer->close(kCloseGoingAway);
}

void ChatHub::leave(const ChatPeer* peer) {
  std::lock_guard guard(mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  peers_.erase(it);
  remove_typer_without_peers(peer->user_id());
}

void ChatHub::broadcast(const json& frame) {
  auto text = std::make_shared<const std::string>(
      frame.dump(-1, ' ', false, json::error_handler_t::replace));
  std::vector<std::shared_ptr<ChatPeer>> targets;
  {
    std::lock_guard guard(mutex_);
    targets.reserve(peers_.size());
    for (auto& [key, weak] : peers_)
      if (auto peer = weak.lock()) targets.push_back(std::move(peer));
  }
  for (auto& peer : targets)
    peer->deliver(text);
}

void ChatHub::typing(const ChatPeer* peer, const std::string& name, bool active) {
  std::lock_guard guard(mutex_);
  // A socket whose session ended may still have frames in flight.
  if (!peers_.contains(peer)) return;
  std::int64_t user_id = peer->user_id();
  if (active) {
    bool is_new = !typers_.contains(user_id);
    typers_[user_id] = Typer{name, std::chrono::steady_clock::now()};
    if (is_new) typers_changed();
  } else if (typers_.erase(user_id) > 0) {
    typers_changed();
  }
}

void ChatHub::end_session(const std::string& session_digest) {
  close_peers([&](const ChatPeer& peer) { return peer.session() == session_digest; });
}

void ChatHub::end_other_sessions(std::int64_t user_id, const std::string& kept_session_digest) {
  close_peers([&](const ChatPeer& peer) {
    return peer.user_id() == user_id && peer.session() != kept_session_digest;
  });
}

void ChatHub::end_account(std::int64_t user_id) {
  close_peers([&](const ChatPeer& peer) { return peer.user_id() == user_id; });
}

void ChatHub::close_all() {
  std::vector<std::shared_ptr<ChatPeer>> ended;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    for (auto& [key, weak] : peers_)
      if (auto peer = weak.lock()) ended.push_back(std::move(peer));
    peers_.clear();
    typers_.clear();
  }
  for (auto& peer : ended)
    peer->close(kCloseGoingAway);
}

void ChatHub::close_peers(const std::function<bool(const ChatPeer&)>& ends) {
  std::vector<std::shared_ptr<ChatPeer>> ended;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(peers_, [&](const auto& entry) {
      auto peer = entry.second.lock();
      if (!peer || !ends(*peer)) return false;
      ended.push_back(std::move(peer));
      return true;
    });
    for (auto& peer : ended)
      remove_typer_without_peers(peer->user_id());
  }
  for (auto& peer : ended)
    peer->close(kCloseSessionEnded);
}

void ChatHub::remove_typer_without_peers(std::int64_t user_id) {
  for (auto& [key, weak] : peers_)
    if (auto other = weak.lock(); other && other->user_id() == user_id) return;
  if (typers_.erase(user_id) > 0) typers_changed();
}

void ChatHub::typers_changed() {
  // Changes inside one interval wait for the tick and go out as one list.
  auto now = std::chrono::steady_clock::now();
  if (now - last_sent_ < kTypingListInterval) {
    lists_pending_ = true;
    return;
  }
  lists_pending_ = false;
  last_sent_ = now;
  send_typing_lists();
}

void ChatHub::send_typing_lists() {
  // Each user sees the others, never himself; users with no typers in their
  // list share one frame.
  std::map<std::int64_t, std::shared_ptr<const std::string>> frames;
  for (auto& [key, weak] : peers_) {
    auto peer = weak.lock();
    if (!peer) continue;
    auto& frame = frames[peer->user_id()];
    if (!frame) {
      json users = json::array();
      for (auto& [typer_id, typer] : typers_)
        if (typer_id != peer->user_id()) users.push_back(json{{"name", typer.name}});
      frame = std::make_shared<const std::string>(json{{"type", "typing"}, {"users", users}}.dump(
          -1, ' ', false, json::error_handler_t::replace));
    }
    peer->deliver(frame);
  }
}

std::size_t ChatHub::peer_count() {
  std::lock_guard guard(mutex_);
  return peers_.size();
}

}  // namespace nivo::service
