#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <string>

#include "shell/media_permission.h"

namespace nivo {

// Answers the view's permission requests.  The camera and microphone of the
// program's own pages are asked about once, in a dialog over the window, and
// the answer is kept in `answers_file`; closing the dialog refuses this time
// and asks again next time.
class PermissionPrompt {
 public:
  PermissionPrompt(std::string page_origin, std::filesystem::path answers_file);
  ~PermissionPrompt();
  PermissionPrompt(const PermissionPrompt&) = delete;
  PermissionPrompt& operator=(const PermissionPrompt&) = delete;

  // Settles `request` now or after the user's answer; `page_url` is the
  // document that asks, `view` the widget the dialog belongs to.
  void handle(WebKitPermissionRequest* request, const char* page_url, GtkWidget* view);

 private:
  struct Pending {
    WebKitPermissionRequest* request;  // a reference held until settled
    PermissionKind kind;
    std::string page_url;
  };

  void settle_or_ask(Pending pending);
  void ask_next();
  void answer(Answer answer);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);

  std::string page_origin_;
  std::filesystem::path answers_file_;
  RememberedAnswers remembered_;
  std::deque<Pending> waiting_;  // the front one is on screen while dialog_ is
  GtkWidget* parent_ = nullptr;
  GtkWidget* dialog_ = nullptr;
};

}  // namespace nivo
