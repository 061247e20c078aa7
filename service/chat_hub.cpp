/*
 * Tracks the joined sockets and who is typing, here and on other instances, under one mutex, and
 * turns chat events into frames or closes for those sockets. Broadcasts and closes collect strong
 * pointers under the lock and act on them after releasing it, while typing lists are delivered
 * with the lock held. Typists coming and going pass through typers_changed(), which sends at once
 * or leaves a flag for the timer's next tick. Without start() there is no tick, so quiet typers
 * stay listed and held-back lists wait for a later change.
 */
#include "service/chat_hub.h"

#include <vector>

namespace nivo::service {

void ChatHub::start() {
  schedule_tick();
}

void ChatHub::schedule_tick() {
  timer_.expires_after(kTypingListInterval);
  timer_.async_wait([this](const boost::system::error_code& error) {
    // Cancelling or destroying the timer completes the wait with an error. Returning first ends
    // the chain and leaves `this` untouched, since the hub may be gone by then.
    if (error) return;
    tick();
    schedule_tick();
  });
}

void ChatHub::tick() {
  std::lock_guard guard(mutex_);
  auto now = std::chrono::steady_clock::now();
  auto quiet = [&](const auto& entry) { return now - entry.second.last >= kTypingQuiet; };
  // Both lists must be swept on each tick, hence a sum and not a short-circuiting "or". With a
  // tick every 250 ms, a typer leaves roughly 4 to 4.25 s after the last frame.
  if (std::erase_if(typers_, quiet) + std::erase_if(remote_typers_, quiet) > 0)
    lists_pending_ = true;
  if (lists_pending_) typers_changed();
}

void ChatHub::join(const std::shared_ptr<ChatPeer>& peer) {
  {
    // The flag is tested under the same lock that close_all() sets it in, so a socket is either in
    // the map when close_all() collects it or is turned away below.
    std::lock_guard guard(mutex_);
    if (!closed_) {
      peers_[peer.get()] = peer;
      return;
    }
  }
  peer->close(kCloseGoingAway);
}

void ChatHub::leave(const ChatPeer* peer) {
  std::int64_t user_id = peer->user_id();
  bool stopped_typing = false;
  {
    std::lock_guard guard(mutex_);
    // A second leave for the same socket ends here, which lets the socket's reader call it both on
    // a flood and on its way out.
    if (peers_.erase(peer) == 0) return;
    stopped_typing = remove_typer_without_peers(user_id);
  }
  if (stopped_typing && share_typing_) share_typing_(user_id, "", false);
}

void ChatHub::broadcast(const json& frame) {
  // Serialized once and shared by all targets. Invalid UTF-8 is replaced, because dump() would
  // otherwise throw on it.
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

void ChatHub::share_typing_with(TypingShare share) {
  std::lock_guard guard(mutex_);
  share_typing_ = std::move(share);
}

void ChatHub::typing(const ChatPeer* peer, const std::string& name, bool active) {
  std::int64_t user_id = peer->user_id();
  bool share = false;
  {
    std::lock_guard guard(mutex_);
    // A socket whose session ended may still have frames in flight.
    if (!peers_.contains(peer)) return;
    auto now = std::chrono::steady_clock::now();
    if (active) {
      // An existing entry is kept, not overwritten, so its `shared` time survives and the limit
      // below holds. For frames at 0, 400 and 1100 ms, the first and third are shared. A stop
      // skips the limit but is shared only if the user was listed.
      auto [it, is_new] = typers_.try_emplace(user_id, Typer{name, now});
      it->second.name = name;
      it->second.last = now;
      share = now - it->second.shared >= kTypingShareInterval;
      if (share) it->second.shared = now;
      if (is_new) typers_changed();
    } else if (typers_.erase(user_id) > 0) {
      share = true;
      typers_changed();
    }
  }
  if (share && share_typing_) share_typing_(user_id, name, active);
}

void ChatHub::remote_typing(std::int64_t user_id, const std::string& name, bool active) {
  std::lock_guard guard(mutex_);
  if (closed_) return;
  if (active) {
    bool is_new = !remote_typers_.contains(user_id);
    // Each repeat renews the time that tick() checks, but a list goes out only when the person is
    // new to the map.
    remote_typers_[user_id] = Typer{name, std::chrono::steady_clock::now()};
    if (is_new) typers_changed();
  } else if (remote_typers_.erase(user_id) > 0) {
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

void ChatHub::restart_peers() {
  std::vector<std::shared_ptr<ChatPeer>> ended;
  {
    std::lock_guard guard(mutex_);
    for (auto& [key, weak] : peers_)
      if (auto peer = weak.lock()) ended.push_back(std::move(peer));
    // Emptied before the closes, so the later leave() of these sockets finds nothing and reports
    // nothing. No stop is shared for the typers dropped here; other instances let them expire.
    peers_.clear();
    typers_.clear();
    remote_typers_.clear();
  }
  for (auto& peer : ended)
    peer->close(kCloseGoingAway);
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
    remote_typers_.clear();
  }
  for (auto& peer : ended)
    peer->close(kCloseGoingAway);
}

// `ends` runs under the mutex, so it must not call back into the hub.
void ChatHub::close_peers(const std::function<bool(const ChatPeer&)>& ends) {
  std::vector<std::shared_ptr<ChatPeer>> ended;
  std::vector<std::int64_t> stopped_typing;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(peers_, [&](const auto& entry) {
      auto peer = entry.second.lock();
      if (!peer || !ends(*peer)) return false;
      ended.push_back(std::move(peer));
      return true;
    });
    // Runs after all matching sockets are out of the map, since a user keeps typing status while
    // any socket of theirs remains. If two closed sockets belong to one user, the second call
    // finds no typer and the stop is shared once.
    for (auto& peer : ended)
      if (remove_typer_without_peers(peer->user_id())) stopped_typing.push_back(peer->user_id());
  }
  for (auto& peer : ended)
    peer->close(kCloseSessionEnded);
  if (share_typing_)
    for (std::int64_t user_id : stopped_typing)
      share_typing_(user_id, "", false);
}

bool ChatHub::remove_typer_without_peers(std::int64_t user_id) {
  for (auto& [key, weak] : peers_)
    if (auto other = weak.lock(); other && other->user_id() == user_id) return false;
  if (typers_.erase(user_id) == 0) return false;
  typers_changed();
  return true;
}

void ChatHub::typers_changed() {
  // Changes inside one interval wait for the tick and go out as one list.
  auto now = std::chrono::steady_clock::now();
  // Say a list went out at 0 ms. Changes at 100 and 200 ms only set the flag, a tick at 240 ms is
  // still too early, and the one near 490 ms sends both changes together.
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
    // Keyed by user, so several sockets of one user get the same string, built at the first of
    // them. With users 1 and 2 typing, 1 is sent 2, 2 is sent 1, and 3 is sent both.
    auto& frame = frames[peer->user_id()];
    if (!frame) {
      json users = json::array();
      for (auto& [typer_id, typer] : typers_)
        if (typer_id != peer->user_id()) users.push_back(json{{"name", typer.name}});
      // Typing on another instance too, once per person.
      for (auto& [typer_id, typer] : remote_typers_)
        if (typer_id != peer->user_id() && !typers_.contains(typer_id))
          users.push_back(json{{"name", typer.name}});
      frame = std::make_shared<const std::string>(json{{"type", "typing"}, {"users", users}}.dump(
          -1, ' ', false, json::error_handler_t::replace));
    }
    // The mutex is held here, so deliver() must only queue and never call into the hub.
    peer->deliver(frame);
  }
}

std::size_t ChatHub::peer_count() {
  std::lock_guard guard(mutex_);
  return peers_.size();
}

}  // namespace nivo::service
