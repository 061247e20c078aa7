#include "relay/http_client.h"

namespace nivo {

std::shared_ptr<HttpClient> build_http_client(const std::string&,
                                              const std::optional<boost::asio::ip::address>&,
                                              bool) {
  return std::make_shared<HttpClient>();
}

}  // namespace nivo
