#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "common/result.h"

namespace nivo {

class HttpClient;

// How long one download may take, connecting and the whole body included.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit{180'000};

// The body of a 200 answer to a GET of `url`, or the message the page shows:
// "Нет связи с сервером" when no complete answer arrives in time, and
// "Не удалось скачать обновление (CODE REASON)" for any other status.
boost::asio::awaitable<Result<std::string>> download_bytes(
    HttpClient& client, std::string url, std::chrono::milliseconds time_limit = kDownloadTimeLimit);

}  // namespace nivo
