/*
 * Brings the existing window forward when another start of the program asks for it. The listener
 * callback turns each accepted socket into a heap Connection with two GLib sources, a read watch
 * and a timer, and whichever ends the exchange frees it. All callbacks run from GLib's default
 * main context, so they share a Connection without locks.
 */
#include "shell/present_requests_gtk.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <cerrno>

#include "common/diagnostics.h"
#include "platform/instance_channel.h"

// Last: Xlib's macros (Status among them) clash with the program's names.
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace nivo {
namespace {

constexpr std::size_t kLongestRequest = 512;
constexpr guint kReadTimeoutMs = 2000;

struct Listener {
  FileDescriptor socket;
  GtkWindow* window;
};

// One second start's connection, until its line is in or it gives up.
struct Connection {
  FileDescriptor socket;
  GtkWindow* window;
  std::string received;
  // Ids of the two GLib sources that carry a pointer to this object; 0 means there is nothing to
  // remove.
  guint watch = 0;
  guint timer = 0;
};

// Both sources go before the delete, since either one firing later would use freed memory. A
// callback that is ending clears its own id first.
void close_connection(Connection* connection) {
  if (connection->watch) g_source_remove(connection->watch);
  if (connection->timer) g_source_remove(connection->timer);
  delete connection;
}

// The result of the send is ignored. MSG_NOSIGNAL turns a vanished peer into an error instead of
// SIGPIPE, and MSG_DONTWAIT keeps the main loop from blocking.
void present_for(const Connection& connection, const PresentRequest& request) {
  present_window(connection.window, request.activation_token);
  ::send(connection.socket.get(), kPresentedReply.data(), kPresentedReply.size(),
         MSG_NOSIGNAL | MSG_DONTWAIT);
  log_failure("second start", request.activation_token.empty()
                                  ? "window presented"
                                  : "window presented with the activation token");
}

gboolean on_connection_timeout(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  connection->timer = 0;  // this source ends with the return
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

gboolean on_connection_readable(gint, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  char buffer[256];
  ssize_t got = ::recv(connection->socket.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got > 0) connection->received.append(buffer, static_cast<std::size_t>(got));
  bool line_complete = connection->received.find('\n') != std::string::npos;
  // 512 bytes without a newline still wait for more; one byte beyond that ends the reading. End of
  // stream and read errors also go on to the decoder, with whatever has arrived.
  if (!line_complete && got > 0 && connection->received.size() <= kLongestRequest) {
    return G_SOURCE_CONTINUE;
  }
  if (auto request = decode_present_request(connection->received)) {
    present_for(*connection, *request);
  }
  connection->watch = 0;  // this source ends with the return
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

gboolean on_listener_ready(gint, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  while (auto socket = accept_second_start(listener->socket.get())) {
    auto* connection = new Connection{std::move(*socket), listener->window, {}, 0, 0};
    connection->watch = g_unix_fd_add(connection->socket.get(),
                                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      on_connection_readable, connection);
    // Set once per connection and not renewed by partial data, so a slow sender has two seconds in
    // total.
    connection->timer = g_timeout_add(kReadTimeoutMs, on_connection_timeout, connection);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void present_window(GtkWindow* window, const std::string& activation_token) {
  // The token has to be in place before the present call below, which uses it.
  if (!activation_token.empty()) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) gtk_window_set_startup_id(window, activation_token.c_str());
#endif
  }
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void serve_present_requests(FileDescriptor listener, GtkWindow* window) {
  // Lives as long as the process, as the window does.
  auto* state = new Listener{std::move(listener), window};
  g_unix_fd_add(state->socket.get(), G_IO_IN, on_listener_ready, state);
}

}  // namespace nivo
