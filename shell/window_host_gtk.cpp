#include "shell/window_host.h"

#include <gtk/gtk.h>

#include "pages/page_bundle.h"
#include "platform/raise_window.h"
#include "shell/command_handler.h"
#include "shell/event_proxy_gtk.h"
#include "shell/fatal_error.h"
#include "shell/main_window_gtk.h"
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
  return TRUE;
}

// A server that could not start is what start-up reports, even when the
// window could not be built either.
Status fail_after_server(const WindowStart& start, std::string window_failure) {
  auto origin = start.page_origin();
  if (!origin) return fail(origin.error());
  return fail(std::move(window_failure));
}

}  // namespace

Status run_window_host(WindowStart start) {
  if (!gtk_init_check(nullptr, nullptr)) return fail_after_server(start, display_error_text());

  // Created once and kept until the process ends; tasks hold the proxy.
  auto events = std::make_shared<GtkEventProxy>();
  WebViewSetup setup{LinkPolicy{"", NIVO_PUBLIC_ORIGIN},
                     resolve_data_dir(process_environment()) / "webview",
                     [](const std::string& message) { show_fatal_error(message); }};
  auto view = WebView::create(std::move(setup), *events);
  if (!view) return fail_after_server(start, view.error());

  // The web processes start with the first load: the sooner it begins, the
  // more of their start-up overlaps building the window.
  auto page_origin = start.page_origin();
  if (!page_origin) return fail(page_origin.error());
  (*view)->open_page_origin(*page_origin);

  GtkWidget* window = create_main_window(compiled_icon());
  gtk_container_add(GTK_CONTAINER(window), (*view)->widget());
  UpdaterTasks tasks(start.runtime, start.updater_client.get(), start.config.remote_base,
                     start.pages, events);
  CommandHandler handler(**view, tasks, *events);
  events->attach(handler);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_close_requested), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return Done{};
}

void prepare_window_environment() {
  choose_renderer_defaults();
}

void raise_running_instance(const AppConfig&) {
  raise_window_titled(kWindowTitle);
}

}  // namespace nivo
