#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "common/shell_event.h"
#include "shell/command_handler.h"
#include "shell/input_order_gtk.h"
#include "shell/navigation_policy.h"
#include "shell/permission_prompt_gtk.h"

namespace nivo {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0 Electron/35.0.0 NivoLM2Desktop";

struct WebViewSetup {
  LinkPolicy links;
  std::filesystem::path profile_dir;  // the data directory's "webview"
  // Called when the web process dies before the first page has loaded: the
  // view cannot show anything, so start-up fails with this text.
  std::function<void(const std::string& message)> on_start_failure;
  // Where the user's camera and microphone answers are kept.
  std::filesystem::path permission_answers;
  // Made-up cameras and microphones instead of the machine's, for tests.
  bool fake_capture_devices = false;
};

// The message start-up shows when the web view cannot be built.
std::string web_view_failure_message(const std::string& reason);

// Leaves compositing and the DMA-BUF renderer off unless the user chose:
// without a GPU (virtual machines, Xvfb) they leave the view white.
void choose_renderer_defaults();

// The WebKitGTK view showing the pages, with the bridge scripts, the
// navigation policy and the page's messages wired to `events`.
class WebView final : public PageView {
 public:
  static Result<std::unique_ptr<WebView>> create(WebViewSetup setup, ShellEventSink& events);
  ~WebView() override = default;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  void load(const std::string& url);

  void evaluate_script(const std::string& script) override;
  void reload() override;

 private:
  WebView(WebViewSetup setup, ShellEventSink& events)
      : setup_(std::move(setup)),
        events_(events),
        permissions_(setup_.links.page_origin, setup_.permission_answers) {}
  void connect_signals(WebKitUserContentManager* scripts, WebKitWebContext* context);

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self);

  NavigationDecision follow_policy(const char* url);

  WebViewSetup setup_;
  ShellEventSink& events_;
  PermissionPrompt permissions_;
  InputOrder input_order_;
  WebKitWebView* view_ = nullptr;
  bool first_load_finished_ = false;
};

}  // namespace nivo
