/*
 * Asks the user where to save a WebKit download and passes the answer back to it. The dialog is
 * shown without blocking, so the function returns at once and the response handler finishes the
 * job later, releasing both the download and the dialog.
 */
#include "shell/save_dialog_gtk.h"

#include <string>

#include "shell/download_name.h"

namespace nivo {
namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  // A file chooser can accept and still give no local path; that null ends in the cancel branch
  // like a refusal.
  char* path = response == GTK_RESPONSE_ACCEPT
                   ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                   : nullptr;
  if (path) {
    // The dialog has already asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path);
    g_free(path);
  } else {
    webkit_download_cancel(download);
  }
  // Pairs with the reference taken before the dialog was shown.
  g_object_unref(download);
  g_object_unref(dialog);
}

}  // namespace

void ask_download_destination(WebKitDownload* download, const char* suggested_name,
                              GtkWidget* parent) {
  // Without a parent, or when its toplevel is no real window, the dialog opens with no owner.
  GtkWidget* top = parent ? gtk_widget_get_toplevel(parent) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Сохранить файл", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "Сохранить", "Отмена");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, downloads ? downloads : g_get_home_dir());
  gtk_file_chooser_set_current_name(
      chooser, safe_download_name(suggested_name ? suggested_name : "").c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Answered later: the download waits until a destination is set or it is cancelled.
  g_object_ref(download);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace nivo
