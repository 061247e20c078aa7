#include "relay/tls_config.h"

namespace nivo {

TlsConfig build_tls_config() {
  auto config = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  config->set_options(boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                      boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  config->set_verify_mode(boost::asio::ssl::verify_peer);
  return config;
}

}  // namespace nivo
