/*
 * Puts the client TLS context into a shared pointer for its users.
 */
#include "relay/tls_config.h"

#include "relay/trust_anchors.h"

namespace nivo {

TlsConfig build_tls_config(std::string_view roots_pem) {
  return std::make_shared<boost::asio::ssl::context>(client_tls_context_or_none_trusted(roots_pem));
}

}  // namespace nivo
