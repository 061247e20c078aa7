/*
 * Hosts the program's pages in a WebKitGTK view and applies its rules to what they do. Creation
 * builds the context, scripts and settings first, then the view, and connects the signals before
 * anything is loaded. From then on WebKit drives the code through static callbacks that get the
 * WebView as their data pointer. Page messages go to the event sink, navigations and new windows
 * through one link policy, and downloads and permission requests to their own dialogs.
 */
#include "shell/web_view_webkitgtk.h"

#include <cstdlib>
#include <system_error>

#include "platform/allocator_tuning.h"
#include "platform/open_external.h"
#include "shell/bridge_scripts.h"
#include "shell/save_dialog_gtk.h"

namespace nivo {
namespace {

// GdkRGBA channels run from 0 to 1, so byte values are divided by 255: 14 becomes about 0.055.
constexpr GdkRGBA kPageBackground{14 / 255.0, 20 / 255.0, 27 / 255.0, 1.0};

// Scripts run in the top frame only, before the page's own, so embedded frames do not get them.
// The manager keeps its own reference, which is why the local one is released.
void add_document_start_script(WebKitUserContentManager* scripts, const char* source) {
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

// Data and cache share the profile directory. The caller owns the returned context and must
// release it.
WebKitWebContext* create_context(const std::filesystem::path& profile_dir) {
  std::string dir = profile_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One application page, no back and forward: the smallest memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Sessions survive a restart, as in a browser.
  std::string cookies = (profile_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

WebKitSettings* create_settings(const WebViewSetup& setup) {
  WebKitSettings* settings = webkit_settings_new();
  // The chat's desk camera; each use is still asked for (PermissionPrompt).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (setup.fake_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_user_agent(settings, kUserAgent);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Every window.open reaches the navigation policy, which refuses the new
  // window itself but still hands web addresses to the browser.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  return settings;
}

// Covers the main row and the keypad. The equal key is included because on many layouts it is plus
// without Shift.
bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string web_view_failure_message(const std::string& reason) {
  return "Не удалось открыть окно.\nНа Windows нужен компонент Microsoft Edge WebView2 — он уже "
         "есть в Windows 10 и 11.\n\n" +
         reason;
}

void choose_renderer_defaults() {
  // The final 0 keeps a value already present in the environment, so a user can override either
  // default. Both must be set before WebKit starts and reads them.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

Result<std::unique_ptr<WebView>> WebView::create(WebViewSetup setup, ShellEventSink& events) {
  std::error_code ignored;
  std::filesystem::create_directories(setup.profile_dir, ignored);

  std::unique_ptr<WebView> self(new WebView(std::move(setup), events));
  // Reads the profile path from the object, because the setup parameter has already been moved
  // from.
  WebKitWebContext* context = create_context(self->setup_.profile_dir);
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // Added before the view exists, so even the first document gets both scripts, in this order.
  add_document_start_script(scripts, kIpcScript);
  add_document_start_script(scripts, kBridgeScript);
  if (!webkit_user_content_manager_register_script_message_handler(scripts, "ipc")) {
    return fail(web_view_failure_message("the page message channel could not be registered"));
  }
  WebKitSettings* settings = create_settings(self->setup_);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // The context, content manager and policies can be given only at construction, hence
  // g_object_new with properties instead of setters afterwards.
  GObject* view = static_cast<GObject*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts,
                   "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  if (!view || !WEBKIT_IS_WEB_VIEW(view)) {
    return fail(web_view_failure_message("WebKitGTK could not create the view"));
  }
  self->view_ = WEBKIT_WEB_VIEW(view);
  // Shown until the page paints, which avoids a white flash on a dark page.
  webkit_web_view_set_background_color(self->view_, &kPageBackground);
  self->connect_signals(scripts, context);
  if (!self->input_order_.attach(self->view_, scripts)) {
    return fail(web_view_failure_message("the page key channel could not be registered"));
  }
  // The view holds its own references to both.
  g_object_unref(scripts);
  g_object_unref(context);
  return self;
}

// The handlers keep a bare pointer to this object, so it must stay at its address while they can
// fire. Downloads are announced by the context rather than the view; this context is made for this
// view alone.
void WebView::connect_signals(WebKitUserContentManager* scripts, WebKitWebContext* context) {
  g_signal_connect(scripts, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
}

void WebView::load(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebView::evaluate_script(const std::string& script) {
  // The length is passed explicitly. With no callback given, the script's result and any exception
  // it throws are not reported here.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebView::reload() {
  webkit_web_view_reload(view_);
}

// Besides returning the verdict, this opens the external address if the policy names one, so it
// should run once per navigation. A null address is judged as an empty one.
NavigationDecision WebView::follow_policy(const char* url) {
  NavigationDecision decision = decide_navigation(setup_.links, url ? url : "");
  if (decision.open_externally) open_external(*decision.open_externally);
  return decision;
}

void WebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Only the program's own pages may command it.
  const char* shown = webkit_web_view_get_uri(self->view_);
  // Checks the document the view shows now; before any load there is no address, and the message
  // is dropped.
  if (!shown || !is_page_origin_url(self->setup_.links.page_origin, shown)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  // Other JavaScript values are ignored instead of being converted to text.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  self->events_.post(shell_event::Ipc{text});
  g_free(text);
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses keep WebKit's own handling
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationDecision verdict = self->follow_policy(url);
  // Both conditions are needed: an allowed address still opens no window when the action is a
  // new-window one. The policy has by then handed over any external link.
  if (verdict.allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);  // new windows never open
  }
  return TRUE;
}

// window.open reaches here without a new-window policy decision.
GtkWidget* WebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->follow_policy(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Null tells WebKit that no view was made, so the page gets no new window.
  return nullptr;
}

void WebView::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // A link meant for the browser is opened there and its download here is cancelled. Others go on
  // until WebKit asks for a destination, which brings up the save dialog.
  if (auto target = download_link_target(self->setup_.links, url ? url : "")) {
    open_external(*target);
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
}

gboolean WebView::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer data) {
  auto* self = static_cast<WebView*>(data);
  ask_download_destination(download, suggested_name, self->widget());
  // TRUE marks the signal as handled, so WebKit does not pick a destination itself while the
  // dialog is open.
  return TRUE;
}

gboolean WebView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer data) {
  auto* self = static_cast<WebView*>(data);
  self->permissions_.handle(request, webkit_web_view_get_uri(self->view_), self->widget());
  // TRUE takes over the request even though the answer may come later; unhandled, WebKit would
  // deny it.
  return TRUE;
}

gboolean WebView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  // TRUE swallows the event, so Ctrl with the wheel does not zoom, while plain scrolling passes
  // through.
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

gboolean WebView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  // Only the combination is swallowed: Ctrl and minus does nothing, but minus alone still types
  // into the page.
  return ((event->state & GDK_CONTROL_MASK) && is_zoom_key(event->keyval)) ? TRUE : FALSE;
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // WebKit also reports a finished load after a failed one, so the flag means that the first load
  // has ended, not that it succeeded.
  if (event != WEBKIT_LOAD_FINISHED || self->first_load_finished_) return;
  self->first_load_finished_ = true;
  // Start-up's garbage is kept for reuse by the server's allocator settings;
  // the window process gives it back once the page shows.
  release_freed_memory();
}

void WebView::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Only a process lost before the first load ends counts as a failed start; later losses are
  // ignored here.
  if (self->first_load_finished_ || !self->setup_.on_start_failure) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "the web process exceeded its memory limit"
                        : "the web process ended unexpectedly";
  self->setup_.on_start_failure(web_view_failure_message(why));
}

}  // namespace nivo
