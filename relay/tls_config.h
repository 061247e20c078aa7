#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string_view>

namespace nivo {

// Shared by every chat bridge and never changed after it is built.
using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// The TLS client configuration of the chat socket bridge: TLS 1.2 and 1.3, no
// client certificate, servers verified against the compiled-in roots, or
// against `roots_pem` when tests hand in their own CA.
TlsConfig build_tls_config(std::string_view roots_pem = {});

}  // namespace nivo
