#include "shell/main_window_gtk.h"

#include "shell/app_config.h"
#include "shell/window_icon.h"

namespace nivo {
namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 860;
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 600;

// X11 drops a window icon list of more than 262144 values from _NET_WM_ICON,
// and 512 x 512 plus its header is two too many: the taskbar gets the sizes
// the program file carries instead.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The decoded icon with an alpha channel, or nullptr: a window without an
// icon is fine.
GdkPixbuf* decode_icon(std::string_view png) {
  IconColor color = icon_color_type(png);
  if (color == IconColor::Unsupported) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* icon = nullptr;
  if (decoded && gdk_pixbuf_get_bits_per_sample(decoded) == 8) {
    // RGB rows get an opaque alpha byte; RGBA is used as decoded.
    icon = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  }
  g_object_unref(loader);
  return icon;
}

void set_window_icon(GtkWindow* window, GdkPixbuf* icon) {
  GList* sizes = nullptr;
  for (int size : kIconSizes) {
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER)) {
      sizes = g_list_append(sizes, scaled);
    }
  }
  gtk_window_set_icon_list(window, sizes);
  g_list_free_full(sizes, g_object_unref);
}

}  // namespace

GtkWidget* create_main_window(std::string_view icon_png) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMinimumWidth;
  minimum.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = decode_icon(icon_png)) {
    set_window_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  return window;
}

}  // namespace nivo
