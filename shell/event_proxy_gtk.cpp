#include "shell/event_proxy_gtk.h"

#include <glib.h>

#include "shell/command_handler.h"

namespace nivo {

GtkEventProxy::GtkEventProxy()
    : queue_([this] {
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkEventProxy::deliver, this, nullptr);
      }) {}

int GtkEventProxy::deliver(void* data) {
  auto* self = static_cast<GtkEventProxy*>(data);
  for (ShellEvent& event : self->queue_.take_all()) {
    if (self->handler_) self->handler_->handle(std::move(event));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace nivo
