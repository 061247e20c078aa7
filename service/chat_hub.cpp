#include "service/chat_hub.h"

#include <vector>

namespace nivo::service {

void ChatHub::start() {
  schedule_expiry();
}

void ChatHub::schedule_expiry() {
  timer_.expires_after(std::chrono::milliseconds(500));
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    expire_typers();
    schedule_expiry();
  });
}

void ChatHub::expire_typers() {
  std::lock_guard guard(mutex_);
  auto now = std::chrono::steady_clock::now();
  bool changed = std::erase_if(typers_, [&](const auto& entry) {
                   return now - entry.second.last >= kTypingQuiet;
                 }) > 0;
  if (changed) send_typing_lists();
}

void ChatHub::join(const std::shared_ptr<ChatPeer>& peer) {
  std::lock_guard guard(mutex_);
  peers_[peer.get()] = peer;
}

void ChatHub::leave(const ChatPeer* peer) {
  std::lock_guard guard(mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  std::int64_t user = peer->user_id();
  peers_.erase(it);
  bool still_connected = false;
  for (auto& [key, weak] : peers_)
    if (auto other = weak.lock(); other && other->user_id() == user) still_connected = true;
  if (!still_connected && typers_.erase(user) > 0) send_typing_lists();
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

void ChatHub::typing(std::int64_t user_id, const std::string& name, bool active) {
  std::lock_guard guard(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (active) {
    bool is_new = typers_.find(user_id) == typers_.end();
    typers_[user_id] = Typer{name, now};
    if (is_new) send_typing_lists();
  } else if (typers_.erase(user_id) > 0) {
    send_typing_lists();
  }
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
