/*
 * Builds TLS client contexts that verify servers, and ties single connections to the host they are
 * meant for. The context holds the roots and demands verification; expect_server_name adds the
 * name or address the certificate must match. The two depend on each other: without verify_peer a
 * mismatch would not end the handshake, and the host has to be set before the handshake starts.
 */
#include "relay/trust_anchors.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace nivo {

namespace ssl = boost::asio::ssl;

Result<ssl::context> make_client_tls_context(std::string_view roots_pem) {
  if (roots_pem.empty()) roots_pem = kRootCertificatesPem;
  boost::system::error_code error;
  ssl::context context(ssl::context::tls_client);
  context.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1 | ssl::context::default_workarounds,
                      error);
  if (error) return fail("TLS set-up failed: " + error.message());
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  context.add_certificate_authority(boost::asio::buffer(roots_pem.data(), roots_pem.size()), error);
  if (error) return fail("the root certificates cannot be read: " + error.message());
  context.set_verify_mode(ssl::verify_peer, error);
  if (error) return fail("TLS set-up failed: " + error.message());
  return context;
}

ssl::context client_tls_context_or_none_trusted(std::string_view roots_pem) {
  auto context = make_client_tls_context(roots_pem);
  // The reason for a failure is dropped here. The fallback has no roots but still demands
  // verification, so handshakes fail.
  if (context) return std::move(context.value());
  ssl::context trusting_nothing(ssl::context::tls_client);
  trusting_nothing.set_verify_mode(ssl::verify_peer);
  return trusting_nothing;
}

// Whether `host` parses as an IP address picks the branch. An IPv6 address has to come without
// brackets, as parse_url gives it, or it would be taken for a name.
Status expect_server_name(SSL* connection, const std::string& host) {
  boost::system::error_code not_ip;
  boost::asio::ip::make_address(host, not_ip);
  if (not_ip) {
    // Server name indication carries names only, never address literals.
    if (!SSL_set_tlsext_host_name(connection, host.c_str()) ||
        !SSL_set1_host(connection, host.c_str())) {
      return fail("the server name " + host + " cannot be used for TLS");
    }
  } else if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host.c_str())) {
    return fail("the address " + host + " cannot be used for TLS");
  }
  return Done{};
}

}  // namespace nivo
