/*
 * Pins how a remote base URL becomes the chat socket's URL and the host and port to dial. Each
 * table row runs one base, with or without a fixed address, through both functions, and
 * remote_host is checked apart from the table.
 */
#include "relay/remote_target.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

TEST(RemoteTarget, WhereTheChatBridgeConnectsForEachKindOfBase) {
  struct Case {
    std::string base;
    // Takes the host's place only in the address to dial; the port still comes from the base, 8443
    // where written and 443 for bare https. In the last row the base's own literal IP wins over
    // it.
    std::optional<boost::asio::ip::address> fixed;
    std::string socket;
    std::string connect;
  };
  auto address = [](const char* text) { return boost::asio::ip::make_address(text); };
  for (const auto& item : {
           Case{"https://lm2.example/app",
                {},
                "wss://lm2.example/app/api/chat.ws",
                "lm2.example:443"},
           Case{"https://lm2.example:8443",
                {},
                "wss://lm2.example:8443/api/chat.ws",
                "lm2.example:8443"},
           Case{"http://127.0.0.1", {}, "ws://127.0.0.1/api/chat.ws", "127.0.0.1:80"},
           Case{"http://127.0.0.1:47380/",
                {},
                "ws://127.0.0.1:47380/api/chat.ws",
                "127.0.0.1:47380"},
           Case{"https://lm2.example", address("10.0.0.7"), "wss://lm2.example/api/chat.ws",
                "10.0.0.7:443"},
           Case{"https://lm2.example:8443/x", address("::1"),
                "wss://lm2.example:8443/x/api/chat.ws", "[::1]:8443"},
           Case{"http://[::1]:5000", address("10.0.0.7"), "ws://[::1]:5000/api/chat.ws",
                "[::1]:5000"},
       }) {
    EXPECT_EQ(socket_url(item.base), item.socket) << item.base;
    EXPECT_EQ(socket_connect_address(item.base, item.fixed), item.connect) << item.base;
  }
  EXPECT_EQ(remote_host("https://Lm2.example:8443/app"), "Lm2.example");
  EXPECT_EQ(remote_host("http://127.0.0.1"), "127.0.0.1");
}

}  // namespace
}  // namespace nivo
