#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>

namespace nivo {

// Keeps mouse presses behind the keys typed before them.  WebKit hands keys
// to the page one at a time, each after the page answered the one before,
// but mouse buttons at once: a click on "Отправить" right after quick typing
// reached the page while the last letters were still on their way, and the
// form sent half the text.  Presses now wait until the page has seen every
// key passed to the view, or until kGiveUpMs, so that no click is lost.
class InputOrder {
 public:
  InputOrder() = default;
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;
  ~InputOrder();

  // Adds the page's key counter and connects to the view; call after every
  // other key-press handler of the view, so that swallowed keys don't count.
  bool attach(WebKitWebView* view, WebKitUserContentManager* scripts);

 private:
  static constexpr guint kGiveUpMs = 1500;

  struct KeySignature {
    guint32 time = 0;
    guint16 code = 0;
    bool operator==(const KeySignature&) const = default;
  };

  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_give_up(gpointer self);

  // A pointer event waiting for the page to see `keys_before` keys.
  struct Held {
    GdkEvent* event;
    std::uint64_t keys_before;
  };

  void release(bool all);

  GtkWidget* view_ = nullptr;
  // Keys passed to the view and keys the page reported, since it started.
  std::uint64_t keys_passed_ = 0;
  std::uint64_t keys_seen_ = 0;
  // Keys passed and not yet reported, oldest first, and the last one reported:
  // WebKit hands a key the page left alone back through the same signal
  // right after the page has seen it.
  std::deque<KeySignature> unseen_;
  KeySignature last_seen_{};
  std::deque<Held> held_;
  guint give_up_timer_ = 0;
  bool replaying_ = false;
};

}  // namespace nivo
