/*
 * Shows one GTK message box and runs its own event loop until it is answered.
 */
#include "platform/error_dialog.h"

#include <gtk/gtk.h>

namespace nivo {

void show_error_dialog(const std::string& title, const std::string& message) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  // Passing the message through "%s" keeps percent signs in it from being read as format
  // directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace nivo
