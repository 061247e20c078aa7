#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "pages/page_store.h"
#include "platform/file_descriptor.h"
#include "relay/http_client.h"
#include "shell/app_config.h"
#include "shell/runtime.h"

namespace nivo {

// What the window needs from start-up.
struct WindowStart {
  std::string page_origin;  // "http://127.0.0.1:PORT"
  AppConfig config;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<HttpClient> updater_client;
  std::shared_ptr<const PageStore> pages;
  // Where second starts ask for the window; invalid when it could not open.
  FileDescriptor second_starts;
};

// Creates the window and its web view and runs the event loop.  Returns
// when the window has been closed, or with the message of what could not
// be created.
Status run_window_host(WindowStart start);

// Sets the process-wide defaults the window's web engine reads.  Writes the
// environment, so it runs before any thread starts.
void prepare_window_environment();

}  // namespace nivo
