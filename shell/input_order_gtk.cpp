#include "shell/input_order_gtk.h"

namespace nivo {
namespace {

// Every frame reports each real key it receives, before the key takes effect.
constexpr const char* kKeyCounterScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var keys = handlers && handlers.keys;
  if (!keys) return;
  window.addEventListener('keydown', function (event) {
    if (event.isTrusted) keys.postMessage(0);
  }, true);
})();
)JS";

}  // namespace

InputOrder::~InputOrder() {
  if (give_up_timer_ != 0) g_source_remove(give_up_timer_);
  for (const Held& held : held_)
    gdk_event_free(held.event);
}

bool InputOrder::attach(WebKitWebView* view, WebKitUserContentManager* scripts) {
  view_ = GTK_WIDGET(view);
  WebKitUserScript* script =
      webkit_user_script_new(kKeyCounterScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler(scripts, "keys")) return false;
  g_signal_connect(scripts, "script-message-received::keys", G_CALLBACK(on_key_seen), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_pointer), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  return true;
}

gboolean InputOrder::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  KeySignature key{event->time, event->hardware_keycode};
  if (key.time != 0 && key == self->last_seen_) {
    self->last_seen_ = KeySignature{};  // handed back once at most
    return FALSE;
  }
  self->unseen_.push_back(key);
  ++self->keys_passed_;
  return FALSE;
}

gboolean InputOrder::on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->replaying_) return FALSE;
  bool button = event->type != GDK_MOTION_NOTIFY;
  // Moves only wait behind a held press, to keep press, drag and release in order.
  bool keys_pending = self->keys_seen_ < self->keys_passed_;
  if (self->held_.empty() && (!button || !keys_pending)) return FALSE;
  self->held_.push_back(Held{gdk_event_copy(event), self->keys_passed_});
  if (self->give_up_timer_ == 0) self->give_up_timer_ = g_timeout_add(kGiveUpMs, on_give_up, self);
  return TRUE;
}

void InputOrder::on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->unseen_.empty()) return;
  self->last_seen_ = self->unseen_.front();
  self->unseen_.pop_front();
  ++self->keys_seen_;
  self->release(false);
}

void InputOrder::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  // Keys sent to the document being left are never reported.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->release(true);
}

gboolean InputOrder::on_give_up(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  self->give_up_timer_ = 0;
  // A key the page never reports (a frame without the counter) must not hold clicks for good.
  self->release(true);
  return G_SOURCE_REMOVE;
}

void InputOrder::release(bool all) {
  if (all) {
    keys_seen_ = keys_passed_;
    unseen_.clear();
  }
  replaying_ = true;
  while (!held_.empty() && held_.front().keys_before <= keys_seen_) {
    Held next = held_.front();
    held_.pop_front();
    gtk_widget_event(view_, next.event);
    gdk_event_free(next.event);
  }
  replaying_ = false;
  if (held_.empty() && give_up_timer_ != 0) {
    g_source_remove(give_up_timer_);
    give_up_timer_ = 0;
  }
}

}  // namespace nivo
