/*
 * Raises a window by title over a short-lived X connection of its own. It reads the window
 * manager's client list from the root window, compares each client's UTF-8 name, then maps the
 * match and asks for its activation. A missing property reads as empty, so without a client list
 * nothing is raised.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/raise_window.h"

namespace nivo {
namespace {

// One property of a window as raw items; empty when it is missing.
template <class Item>
std::vector<Item> read_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The length limit counts 32-bit units, so at most 256 KiB is read. A property of another type
  // comes back without its data, hence the check of actual_type below.
  int status = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type,
                                  &format, &count, &remaining, &data);
  std::vector<Item> items;
  if (status == Success && data && actual_type == type) {
    // Xlib hands 32-bit items as longs.
    if (format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      items.assign(values, values + count);
    } else if (format == 8) {
      items.assign(data, data + count);
    }
  }
  if (data) XFree(data);
  return items;
}

// Returns the first exact match in list order when several windows share the title.
Window find_window_titled(Display* display, const std::string& title) {
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  auto clients =
      read_property<unsigned long>(display, DefaultRootWindow(display), client_list, XA_WINDOW);
  for (unsigned long client : clients) {
    auto name = read_property<unsigned char>(display, client, wm_name, utf8);
    if (std::string(name.begin(), name.end()) == title) return client;
  }
  return None;
}

void request_activation(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the user asked for it
  event.xclient.data.l[1] = CurrentTime;
  // Sent to the root window with the substructure masks, because that is where a window manager
  // listens for such requests; it decides whether to comply.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

void raise_window_titled(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  if (Window window = find_window_titled(display, title); window != None) {
    XMapRaised(display, window);  // leaves the iconic state
    request_activation(display, window);
  }
  // Waits until the server has processed the queued requests before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace nivo
