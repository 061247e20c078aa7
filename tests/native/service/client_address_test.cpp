// Which address a request counts against, behind trusted proxies or not.
#include <gtest/gtest.h>

#include "service/client_address.h"

namespace nivo::test {
namespace {

TEST(ClientAddress, OnlyTrustedProxiesNameTheClient) {
  const std::set<std::string> proxies = {"127.0.0.1", "10.0.0.2"};
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* counted;
  };
  const Case cases[] = {
      {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
      // The client's own header is kept in front; only the right end is the proxy's.
      {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},
      // Two trusted proxies in a row.
      {"127.0.0.1", "203.0.113.7, 10.0.0.2", "203.0.113.7"},
      {"127.0.0.1", " 2001:db8::1 ", "2001:db8::1"},
      {"127.0.0.1", "", "127.0.0.1"},
      // Junk from a proxy leaves the proxy's own address.
      {"127.0.0.1", "unknown", "127.0.0.1"},
      // Anyone else's header is ignored.
      {"203.0.113.9", "198.51.100.1", "203.0.113.9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::client_address(c.peer, c.forwarded_for, proxies), c.counted)
        << c.peer << " / " << c.forwarded_for;
  EXPECT_EQ(service::client_address("127.0.0.1", "203.0.113.7", {}), "127.0.0.1")
      << "no proxy is trusted unless named";
}

}  // namespace
}  // namespace nivo::test
