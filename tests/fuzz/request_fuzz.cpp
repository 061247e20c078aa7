// Whatever a page sends on one connection to the local server (pipelined
// requests, bodies, chunks, upgrades): the connection loop answers each
// request it reads at most once, in well-formed HTTP, and never with a byte
// from outside the page roots.  The relay points at a loopback port where
// nothing listens, so relayed requests get the relay's own error.
//
// An input that starts with "!" stands for a page that goes away: the "!" is
// not sent, and the page closes the connection once the first answer bytes
// arrive, while the server may still be writing.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pages/page_store.h"
#include "server/server_state.h"
#include "support/temp_dir.h"
#include "tests/fuzz/answer_reader.h"
#include "tests/fuzz/page_exchange.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using nivo::fuzz::ReadAnswers;

constexpr std::string_view kSecret = "nivo-fuzz-secret-outside-the-roots";
// Far above what one input takes; reaching it means the loop hangs.
constexpr auto kLongestExchange = std::chrono::seconds(5);

// Pages in the installed copy and the override root, and beside them a file
// (reachable by links from both) that must never be served.
void make_page_roots(const nivo::test::TempDir& base) {
  using nivo::test::write_file;
  write_file(base / "secret.txt", kSecret);
  write_file(base / "installed/index.html", "<p>installed</p>");
  write_file(base / "installed/js/app.js", "export const app = 1;\n");
  // Larger than a socket buffer: sending it waits on the page.
  write_file(base / "installed/js/large.js", std::string(300 * 1024, 'x'));
  write_file(base / "override/css/site.css", "body { margin: 0 }\n");
  write_file(base / "override/data/index.json", "[]");
  fs::create_symlink("../../secret.txt", base / "installed/js/secret.js");
  fs::create_symlink("../secret.txt", base / "override/secret.html");
  fs::create_directory_symlink("..", base / "override/css/up");
}

// A loopback port bound but not listening: connecting to it is refused at
// once, and nothing else can take the port while the target runs.
class RefusingPort {
 public:
  explicit RefusingPort(asio::io_context& context) : socket_(context) {
    asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    socket_.open(loopback.protocol());
    socket_.bind(loopback);
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::ip::tcp::socket socket_;
};

struct Fixture {
  Fixture() : refusing(context) {
    make_page_roots(roots);
    state = nivo::fuzz::fuzz_server_state(
        std::make_shared<nivo::PageStore>(roots / "installed", roots / "override"), refusing.port(),
        std::chrono::milliseconds(200));
  }

  asio::io_context context;
  nivo::test::TempDir roots;
  RefusingPort refusing;
  std::shared_ptr<const nivo::ServerState> state;
};

// The request heads a strict reader finds in the page's bytes, as "is HEAD"
// flags, up to the first that cannot be read whole.
std::vector<bool> request_heads(std::string_view bytes) {
  std::vector<bool> heads;
  std::size_t at = 0;
  while (at < bytes.size()) {
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    // A body longer than the bytes cannot end in them; a larger limit
    // would only make the parser reserve the declared length.
    parser.body_limit(bytes.size() - at);
    beast::error_code error;
    while (!parser.is_done() && at < bytes.size()) {
      auto used = parser.put(asio::buffer(bytes.data() + at, bytes.size() - at), error);
      at += used;
      if (error == http::error::need_more && used > 0) continue;
      if (error || used == 0) break;
    }
    if (!parser.is_header_done() && error != http::error::body_limit) break;
    heads.push_back(parser.get().method() == http::verb::head);
    if (!parser.is_done()) break;
  }
  return heads;
}

[[noreturn]] void fault(std::string_view what, std::string_view received) {
  std::cerr << "request_fuzz: " << what << "\n--- the page received ---\n" << received << "\n---\n";
  std::abort();
}

void check_answers(std::string_view sent, std::string_view received) {
  if (received.find(kSecret) != std::string_view::npos) fault("served a file outside", received);
  auto heads = request_heads(sent);
  ReadAnswers read = nivo::fuzz::read_answers(received, heads);
  if (!read.malformed.empty()) fault(read.malformed, received);
  if (read.answers.size() > heads.size()) fault("more answers than requests", received);
  for (std::size_t i = 0; i < read.answers.size(); ++i) {
    const auto& answer = read.answers[i];
    if (!answer.complete) fault("an answer is cut short", received);
    if (answer.version != 10 && answer.version != 11) fault("an answer's version", received);
    bool last = i + 1 == read.answers.size();
    if (!last && !answer.keep_alive) fault("answers after a closing answer", received);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  std::string sent(reinterpret_cast<const char*>(data), size);
  bool page_leaves = sent.starts_with('!');
  if (page_leaves) sent.erase(0, 1);
  fixture.context.restart();
  nivo::fuzz::PageExchange exchange(fixture.context, fixture.state, sent,
                                    page_leaves ? std::optional<std::size_t>(1) : std::nullopt);
  // Timers the loop leaves behind (a cancelled wait still completes) are
  // run by later inputs rather than waited for here.
  auto give_up = std::chrono::steady_clock::now() + kLongestExchange;
  while (!exchange.finished()) {
    fixture.context.run_one_until(give_up);
    if (std::chrono::steady_clock::now() >= give_up) {
      fault("the connection is still open", exchange.received());
    }
  }
  if (page_leaves) {
    if (exchange.received().find(kSecret) != std::string::npos) {
      fault("served a file outside", exchange.received());
    }
  } else {
    check_answers(sent, exchange.received());
  }
  return 0;
}
