/*
 * Carries each published change to this instance's sockets and, when a relay is connected, on to
 * the other instances. Local and relayed changes meet in apply, which turns them into chat
 * broadcasts, ended sessions or a republished sheet. Typing notices bypass apply and pass directly
 * between hub and relay. Without a relay the feed still serves its own instance.
 */
#include "service/change_feed.h"

#include "service/chat_hub.h"
#include "service/chat_store.h"
#include "service/chat_wire.h"
#include "service/service_log.h"
#include "service/sheet_store.h"

namespace nivo::service {

ChangeFeed::ChangeFeed(ChatStore& chat, ChatHub& hub, SheetStore& sheets)
    : chat_(chat), hub_(hub), sheets_(sheets) {}

// The relay's handlers capture `this`, so the relay has to be stopped before the members go.
ChangeFeed::~ChangeFeed() {
  disconnect();
}

void ChangeFeed::connect(std::unique_ptr<ChangeRelay> relay) {
  disconnect();
  relay_ = std::move(relay);
  // The hub's callback holds a bare pointer to the relay, valid only until disconnect clears it.
  hub_.share_typing_with(
      [relay = relay_.get()](std::int64_t user_id, const std::string& name, bool active) {
        relay->share_typing(user_id, name, active);
      });
  // Started last, once relay_ and the typing callback are in place.
  relay_->start(
      ChangeRelay::Handlers{[this](const Change& change) { apply(change, true); },
                            [this](std::int64_t user_id, const std::string& name, bool active) {
                              hub_.remote_typing(user_id, name, active);
                            },
                            [this] { hub_.restart_peers(); }});
}

// The order matters: the hub lets go of the relay pointer first, then the relay stops, and only
// then is it destroyed. Does nothing when no relay is connected, so repeated calls are harmless.
void ChangeFeed::disconnect() {
  if (!relay_) return;
  hub_.share_typing_with(nullptr);
  relay_->stop();
  relay_.reset();
}

// Local sockets are served first and do not depend on the relay accepting the change.
void ChangeFeed::publish(const Change& change) {
  apply(change, false);
  if (!relay_) return;
  // The change itself is committed; only the other instances' sockets miss
  // it, until their pages reconnect.
  if (auto recorded = relay_->record(change); !recorded)
    log_event("a change did not reach the other instances: " + recorded.error());
}

void ChangeFeed::apply(const Change& change, bool from_elsewhere) {
  switch (change.kind) {
    case ChangeKind::ChatMessage:
    case ChangeKind::ChatEdit:
      // Read back by id: it may have changed or gone since.
      if (hub_.peer_count() == 0) return;
      // A message that is gone by now is skipped without a broadcast.
      if (auto message = chat_.find(change.subject))
        hub_.broadcast(json{{"type", change.kind == ChangeKind::ChatMessage ? "message" : "edit"},
                            {"message", message_json(*message)}});
      return;
    case ChangeKind::ChatDelete:
      // Only the id is sent, so nothing needs reading from the store.
      hub_.broadcast(json{{"type", "delete"}, {"id", change.subject}});
      return;
    case ChangeKind::ChatClear:
      hub_.broadcast(json{{"type", "clear"}});
      return;
    case ChangeKind::SessionEnded:
      hub_.end_session(change.detail);
      return;
    case ChangeKind::OtherSessionsEnded:
      hub_.end_other_sessions(change.subject, change.detail);
      return;
    case ChangeKind::AccountEnded:
      hub_.end_account(change.subject);
      return;
    case ChangeKind::SheetsChanged:
      // Here the change was published as it was saved.
      if (from_elsewhere) sheets_.republish();
      return;
  }
}

}  // namespace nivo::service
