// Any bytes as what a page sends on its chat socket once the upgrade is
// accepted: WebSocket frames (a client masks them; a zero mask key leaves the
// payload as it is, so inputs carry it in the clear), read by the service's
// own socket loop over a loopback connection and handed to a chat hub where
// another reader listens. The page closes its side after the bytes; the
// socket then ends within the input, leaves the hub, and never closes the
// other reader.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "service/chat_hub.h"
#include "service/chat_socket.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace nivo::service;
using asio::ip::tcp;

// Far above what one input takes (a close the page never answers is cut off
// after 2 s); reaching it means the socket hangs.
constexpr auto kLongestInput = std::chrono::seconds(10);
// Kept well under the loopback buffers, so writing it all before the service
// reads cannot block.
constexpr std::size_t kMaxInput = 64 * 1024;

// Another page in the room: counts what the hub sends it.
class OtherReader : public ChatPeer {
 public:
  void deliver(std::shared_ptr<const std::string>) override { ++frames; }
  void close(std::uint16_t) override { closed = true; }
  std::int64_t user_id() const override { return 2; }
  const std::string& session() const override { return session_; }

  std::size_t frames = 0;
  bool closed = false;

 private:
  std::string session_ = "other-session";
};

struct Fixture {
  Fixture() : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), hub(io) {
    hub.join(reader);
  }
  asio::io_context io;
  tcp::acceptor acceptor;
  ChatHub hub;
  std::shared_ptr<OtherReader> reader = std::make_shared<OtherReader>();
};

UpgradeRequest upgrade_request() {
  UpgradeRequest request{http::verb::get, "/api/chat.ws", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  return request;
}

SessionUser socket_user() {
  SessionUser user;
  user.id = 1;
  user.name = "Иванов";
  user.role = "driver";
  user.token_digest = "socket-session";
  return user;
}

[[noreturn]] void fault(std::string_view what) {
  std::cerr << "chat_socket_fuzz: " << what << "\n";
  std::abort();
}

// Reads and drops whatever the service sends, so its writes never wait.
void drain(const std::shared_ptr<tcp::socket>& page) {
  static std::array<char, 4096> sink;
  page->async_read_some(asio::buffer(sink), [page](beast::error_code error, std::size_t) {
    if (!error) drain(page);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size > kMaxInput) return 0;
  auto page = std::make_shared<tcp::socket>(fixture.io);
  page->connect(fixture.acceptor.local_endpoint());
  tcp::socket service_side = fixture.acceptor.accept();

  bool ended = false;
  asio::co_spawn(fixture.io,
                 run_chat_socket(beast::tcp_stream(std::move(service_side)), upgrade_request(),
                                 socket_user(), fixture.hub),
                 [&ended](std::exception_ptr error) {
                   if (error) fault("the socket loop threw");
                   ended = true;
                 });
  asio::write(*page, asio::buffer(data, size));
  page->shutdown(tcp::socket::shutdown_send);
  drain(page);

  fixture.io.restart();
  auto give_up = std::chrono::steady_clock::now() + kLongestInput;
  while (!ended) {
    fixture.io.run_one_until(give_up);
    if (std::chrono::steady_clock::now() >= give_up) fault("the socket did not end");
  }
  // What the loop posted on its way out (the writer's stop).
  fixture.io.poll();
  if (fixture.hub.peer_count() != 1) fault("the ended socket is still in the hub");
  if (fixture.reader->closed) fault("one page's frames closed another's socket");
  beast::error_code ignored;
  page->close(ignored);
  fixture.io.poll();
  return 0;
}
