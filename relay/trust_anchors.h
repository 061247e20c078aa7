#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string_view>

#include "common/result.h"

namespace nivo {

// The public web roots compiled into the program.
extern const std::string_view kRootCertificatesPem;

// A TLS client context for TLS 1.2 and 1.3 that verifies servers against the
// PEM roots given, or the compiled-in roots when `roots_pem` is empty.
Result<boost::asio::ssl::context> make_client_tls_context(std::string_view roots_pem);

// The same, except that unreadable roots give a context that trusts nothing
// and so refuses every server rather than accepting any.
boost::asio::ssl::context client_tls_context_or_none_trusted(std::string_view roots_pem);

// Asks for server name indication and a certificate check for `host` (a name
// or an IP literal) on one connection.
Status expect_server_name(SSL* connection, const std::string& host);

}  // namespace nivo
