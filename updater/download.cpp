/*
 * Performs one GET and folds each way it can fail into a message fit for the page. A missing
 * answer and a body that breaks off give the same message.
 */
#include "updater/download.h"

#include <limits>

#include "relay/http_client.h"
#include "updater/messages.h"
#include "updater/reason_phrase.h"

namespace nivo {

boost::asio::awaitable<Result<std::string>> download_bytes(HttpClient& client, std::string url,
                                                           std::chrono::milliseconds time_limit) {
  ClientRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = {{"cache-control", "no-cache"}};
  request.deadline = std::chrono::steady_clock::now() + time_limit;

  auto response = co_await client.send(std::move(request));
  if (!response) co_return fail(updater_message::kNoConnection);
  unsigned status = response->status();
  // Other success codes such as 204 fail too; a 404 ends in "(404 Not Found)".
  if (status != 200) {
    co_return fail(std::string(updater_message::kDownloadFailed) + " (" + std::to_string(status) +
                   " " + std::string(standard_reason_phrase(status)) + ")");
  }
  // Sets no size limit: the whole body is held in memory.
  auto body = co_await response->read_whole_body(std::numeric_limits<std::size_t>::max());
  if (!body) co_return fail(updater_message::kNoConnection);
  co_return std::move(*body);
}

}  // namespace nivo
