#include "relay/http_client.h"

namespace nivo {

class PooledConnection {};
class ClientPool {
 public:
  HttpClientSettings settings;
};

ClientResponse::ClientResponse(unsigned status, HttpHeaderList headers,
                               std::unique_ptr<PooledConnection> connection)
    : status_(status), headers_(std::move(headers)), connection_(std::move(connection)) {}
ClientResponse::ClientResponse(ClientResponse&&) noexcept = default;
ClientResponse& ClientResponse::operator=(ClientResponse&&) noexcept = default;
ClientResponse::~ClientResponse() = default;

boost::asio::awaitable<Result<std::string>> ClientResponse::read_body_piece() {
  co_return std::string();
}

boost::asio::awaitable<Result<std::string>> ClientResponse::read_whole_body(std::size_t) {
  co_return std::string();
}

HttpClient::HttpClient(HttpClientSettings settings) : pool_(std::make_shared<ClientPool>()) {
  pool_->settings = std::move(settings);
}
HttpClient::~HttpClient() = default;

boost::asio::awaitable<Result<ClientResponse>> HttpClient::send(ClientRequest) {
  co_return fail("the HTTP client is still being written");
}

const HttpClientSettings& HttpClient::settings() const {
  return pool_->settings;
}

std::shared_ptr<HttpClient> build_http_client(
    const std::string& host, const std::optional<boost::asio::ip::address>& fixed_address,
    bool follow_redirects) {
  return build_http_client(HttpClientSettings{host, fixed_address, follow_redirects});
}

std::shared_ptr<HttpClient> build_http_client(HttpClientSettings settings) {
  return std::make_shared<HttpClient>(std::move(settings));
}

}  // namespace nivo
