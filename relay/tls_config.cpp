#include "relay/tls_config.h"

#include "relay/trust_anchors.h"

namespace nivo {

TlsConfig build_tls_config(std::string_view roots_pem) {
  auto context = make_client_tls_context(roots_pem);
  if (context) return std::make_shared<boost::asio::ssl::context>(std::move(context.value()));
  // Only unreadable roots get here: a context that trusts nothing still
  // refuses every server rather than accepting any.
  auto fallback =
      std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  fallback->set_verify_mode(boost::asio::ssl::verify_peer);
  return fallback;
}

}  // namespace nivo
