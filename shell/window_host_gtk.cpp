/*
 * Builds the GTK window around the web view and runs the main loop on the calling thread until the
 * window is closed. The event proxy comes first because the view, the tasks and the command
 * handler are all built on it; the handler is attached to it before the first page loads. A
 * display that cannot be opened or a view that cannot be built is returned as a failure before the
 * loop starts.
 */
#include "shell/window_host.h"

#include <gtk/gtk.h>

#include "pages/page_bundle.h"
#include "shell/command_handler.h"
#include "shell/event_proxy_gtk.h"
#include "shell/fatal_error.h"
#include "shell/main_window_gtk.h"
#include "shell/present_requests_gtk.h"
#include "shell/updater_tasks.h"
#include "shell/web_view_webkitgtk.h"

namespace nivo {
namespace {

std::string_view compiled_icon() {
  const std::string_view* icon = find_bundle_file(compiled_page_bundle(), "favicon.png");
  return icon ? *icon : std::string_view();
}

// GTK's own words when it cannot reach the display.
std::string display_error_text() {
  const char* name = gdk_get_display_arg_name();
  return std::string("cannot open display: ") + (name ? name : "");
}

// Closing the window ends the program at once: nothing is torn down.
gboolean on_close_requested(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  // TRUE stops GTK's default handler, which would destroy the window.
  return TRUE;
}

}  // namespace

Status run_window_host(WindowStart start) {
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_error_text());

  // Created once and kept until the process ends; tasks hold the proxy.
  auto events = std::make_shared<GtkEventProxy>();
  GtkWidget* window = create_main_window(compiled_icon());

  auto env = process_environment();
  std::filesystem::path data_dir = resolve_data_dir(env);
  // Only the exact value "1" turns the fake capture devices on.
  WebViewSetup setup{LinkPolicy{start.page_origin, NIVO_PUBLIC_ORIGIN}, data_dir / "webview",
                     [](const std::string& message) { show_fatal_error(message); },
                     data_dir / "permissions", env("NIVO_FAKE_CAMERA") == "1"};
  auto view = WebView::create(std::move(setup), *events);
  if (!view) return fail(view.error());
  gtk_container_add(GTK_CONTAINER(window), (*view)->widget());

  UpdaterTasks tasks(start.runtime, start.updater_client, start.config.remote_base, start.pages,
                     events);
  CommandHandler handler(**view, tasks, *events);
  // The handler, the tasks and the view are locals of this function, so they outlive the loop
  // below.
  events->attach(handler);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_close_requested), nullptr);
  (*view)->load(start.page_origin + "/");
  gtk_widget_show_all(window);
  // Without a valid descriptor the window still runs; it just serves no present requests.
  if (start.second_starts.valid()) {
    serve_present_requests(std::move(start.second_starts), GTK_WINDOW(window));
  }
  gtk_main();
  return Done{};
}

void prepare_window_environment() {
  choose_renderer_defaults();
}

}  // namespace nivo
