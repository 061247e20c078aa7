#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace nivo {

using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// The TLS client configuration of the chat socket bridge.
TlsConfig build_tls_config();

}  // namespace nivo
