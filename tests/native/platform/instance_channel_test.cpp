/*
 * Exercises the channel by which a second start asks the running instance to show its window. The
 * first tests cover the one-line request text by itself; the rest open a real socket in a
 * temporary data directory. There one side listens, serve_one plays the owner that accepts, reads
 * up to the newline and may reply, and the other side asks with a time limit.
 */
#include "platform/instance_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>
#include <string>

#include "support/temp_dir.h"

namespace nivo {
namespace {

using namespace std::chrono_literals;

TEST(InstanceChannel, RequestLinesRoundTripAndOddTokensAreLeftOut) {
  // One character over the longest token accepted; the last row shows that 256 still passes.
  const std::string long_token(257, 'a');
  const struct {
    std::string token;
    std::string line;
  } cases[] = {
      {"", "present\n"},
      {"wayland_token-1.2:3_TIME4711", "present wayland_token-1.2:3_TIME4711\n"},
      {"two words", "present\n"},
      {"line\nbreak", "present\n"},
      {"кириллица", "present\n"},
      {long_token, "present\n"},
      {std::string(256, 'b'), "present " + std::string(256, 'b') + "\n"},
  };
  for (const auto& [token, line] : cases) {
    EXPECT_EQ(encode_present_request({token}), line) << token;
    auto decoded = decode_present_request(line);
    ASSERT_TRUE(decoded) << line;
    // A token that was left out decodes as empty, so the request itself survives a token that
    // cannot be sent.
    EXPECT_EQ(decoded->activation_token, line == "present\n" ? "" : token);
  }
}

TEST(InstanceChannel, AnythingButARequestLineIsRejected) {
  for (std::string_view line : {"", "present", "present \n", "presentx\n", "raise\n",
                                "present a b\n", "present a\nextra", "Present\n"}) {
    EXPECT_FALSE(decode_present_request(line)) << line;
  }
}

// Reads what one accepted second start sent, answering as the window does.
std::string serve_one(int listener, bool reply) {
  // Both waits are bounded at 5 s, so a missing peer ends in a failed expectation and not in a
  // hanging test.
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) return "no connection";
  auto connection = accept_second_start(listener);
  if (!connection) return "refused";
  std::string line;
  char buffer[128];
  pollfd readable{connection->get(), POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 5000) == 1) {
    ssize_t got = ::recv(connection->get(), buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  if (reply) ::send(connection->get(), kPresentedReply.data(), kPresentedReply.size(), 0);
  return line;
}

TEST(InstanceChannel, ASecondStartReachesTheOwnerInADeepDataDirectory) {
  test::TempDir root;
  // Deeper than a socket address can name by its path.
  auto data_dir = root.path() / std::string(120, 'd') / "nivo-lm2";
  // The 120-character directory name alone exceeds the 108 bytes Linux allows for a socket path.
  std::filesystem::create_directories(data_dir);
  auto listener = listen_for_second_starts(data_dir);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(std::filesystem::is_socket(data_dir / "instance.socket"));

  // The owner needs its own thread because the asking side blocks until the reply arrives or its 5
  // s run out.
  auto owner = std::async(std::launch::async, serve_one, listener->get(), true);
  auto asked = ask_owner_to_present(data_dir, {"token-1"}, 5s);
  EXPECT_TRUE(asked) << asked.error();
  EXPECT_EQ(owner.get(), "present token-1\n");
}

TEST(InstanceChannel, ARequestWaitsForAnOwnerThatIsStillStarting) {
  test::TempDir data;
  auto listener = listen_for_second_starts(data.path());
  ASSERT_TRUE(listener) << listener.error();
  // Nobody answers yet: the second start gives up, its request stays queued.
  auto asked = ask_owner_to_present(data.path(), {}, 100ms);
  EXPECT_FALSE(asked);
  // The connection waited in the listener's queue with its line already sent, so it can be read
  // after the asker left.
  EXPECT_EQ(serve_one(listener->get(), false), "present\n");
}

TEST(InstanceChannel, ASocketLeftByAnEarlierRunIsReplaced) {
  test::TempDir data;
  { ASSERT_TRUE(listen_for_second_starts(data.path())); }  // closed: as after a crash
  // The socket file still exists but nobody listens on it, so the system refuses the connection
  // and its error text is passed on.
  auto refused = ask_owner_to_present(data.path(), {}, 1s);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error().find("os error"), std::string::npos) << refused.error();

  auto listener = listen_for_second_starts(data.path());
  ASSERT_TRUE(listener) << listener.error();
  auto owner = std::async(std::launch::async, serve_one, listener->get(), true);
  EXPECT_TRUE(ask_owner_to_present(data.path(), {}, 5s));
  EXPECT_EQ(owner.get(), "present\n");
}

TEST(InstanceChannel, NoOwnerAndNoDirectoryAreReportedNotThrown) {
  test::TempDir data;
  EXPECT_FALSE(ask_owner_to_present(data.path(), {}, 1s));
  EXPECT_FALSE(ask_owner_to_present(data / "missing", {}, 1s));
  EXPECT_FALSE(listen_for_second_starts(data / "missing"));
}

}  // namespace
}  // namespace nivo
