#pragma once

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <optional>
#include <string>

namespace nivo {

// The HTTP/1.1 client shared by every task that talks to the remote service.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
};

std::shared_ptr<HttpClient> build_http_client(
    const std::string& host, const std::optional<boost::asio::ip::address>& fixed_address,
    bool follow_redirects);

}  // namespace nivo
