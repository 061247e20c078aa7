#pragma once

#include <string>
#include <vector>

namespace nivo::test {

// A throw-away certification authority and one server certificate it signed,
// made when a test starts; everything in PEM.
struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// The server certificate names each of `names` (host names or IP literals).
TestCertificates make_test_certificates(const std::vector<std::string>& names);

}  // namespace nivo::test
