#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "relay/http_client.h"
#include "relay/page_connection.h"
#include "relay/remote_target.h"

namespace nivo {

inline constexpr std::size_t MAX_BODY_BYTES = 209'715'200;

// Relays the page's API request to the remote service and writes the answer
// to the page.  Returns whether the connection can serve another request.
boost::asio::awaitable<bool> forward_api_request(const RemoteTarget& remote, HttpClient& client,
                                                 PageConnection& page);

}  // namespace nivo
