#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pages/page_store.h"
#include "updater/check_result.h"
#include "updater/download.h"

namespace nivo {

// The URL of a file below the remote base: `remote_base` without trailing
// "/", then "/" and `page_path` with the characters a URL path cannot carry
// percent-encoded.
std::string remote_file_url(std::string_view remote_base, std::string_view page_path);

// Fetches the remote "download/web.json" and compares it with the local
// manifest; nothing is written anywhere.
boost::asio::awaitable<Result<CheckResult>> check_update(
    HttpClient& client, std::string remote_base, const PageStore& pages,
    std::chrono::milliseconds time_limit = kDownloadTimeLimit);

}  // namespace nivo
