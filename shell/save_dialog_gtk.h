#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace nivo {

// Lets the user choose where a download from the pages goes, as a browser
// would: the desktop's save dialog over `parent`, opened in the Downloads
// folder with the suggested name made safe.  A cancelled dialog cancels the
// download.
void ask_download_destination(WebKitDownload* download, const char* suggested_name,
                              GtkWidget* parent);

}  // namespace nivo
