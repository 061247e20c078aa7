// Whatever the remote service sends back for one or two relayed requests
// (the second on a pooled connection when the first answer allows it): the
// page gets each answer relayed faithfully or the relay's own error, in
// well-formed HTTP, and never a header line the remote did not send as one.
//
// Input: one mode byte, then the remote's bytes; "|next|" splits them into
// the answers to the first and the second request.
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_header.h"
#include "pages/page_store.h"
#include "server/server_state.h"
#include "support/temp_dir.h"
#include "tests/fuzz/answer_reader.h"
#include "tests/fuzz/page_exchange.h"
#include "tests/fuzz/scripted_remote.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nivo::fuzz::ReadAnswer;

constexpr std::string_view kSplit = "|next|";
constexpr std::string_view kNoConnection = R"({"error":"Нет связи с сервером"})";
constexpr auto kLongestExchange = std::chrono::seconds(5);

struct Fixture {
  Fixture()
      : remote(context),
        state(nivo::fuzz::fuzz_server_state(
            std::make_shared<nivo::PageStore>(pages.path(), std::nullopt), remote.port(),
            std::chrono::milliseconds(500))) {}

  asio::io_context context;
  nivo::test::TempDir pages;
  nivo::fuzz::ScriptedRemote remote;
  std::shared_ptr<const nivo::ServerState> state;
};

// The page's requests, chosen by the mode byte.
struct PageRequest {
  std::string target;
  std::string method;
  std::string bytes;
};

std::vector<PageRequest> page_requests(std::uint8_t mode) {
  auto request = [](std::string method, std::string target) {
    std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47321\r\n";
    if (method == "POST") {
      bytes += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    } else {
      bytes += "\r\n";
    }
    return PageRequest{target, method, bytes};
  };
  std::vector<PageRequest> requests;
  requests.push_back(request((mode & 8) ? "POST" : (mode & 2) ? "HEAD" : "GET", "/api/one"));
  if (mode & 1) requests.push_back(request((mode & 4) ? "HEAD" : "GET", "/api/two"));
  return requests;
}

std::vector<std::string> remote_parts(std::string_view script) {
  auto split = script.find(kSplit);
  if (split == std::string_view::npos) return {std::string(script)};
  return {std::string(script.substr(0, split)), std::string(script.substr(split + kSplit.size()))};
}

// What the remote's bytes say as a strict reader sees them, 1xx answers
// skipped: nothing (no head), a head with a cut or broken body, or a whole
// answer.  The remote's connection has ended after them.
struct RemoteAnswer {
  bool has_head = false;
  bool complete = false;
  unsigned status = 0;
  std::string reason;
  nivo::HttpHeaderList headers;
  std::optional<std::uint64_t> declared_length;
  std::string body;
};

RemoteAnswer remote_answer(std::string_view bytes, bool head_only) {
  RemoteAnswer out;
  std::size_t at = 0;
  for (;;) {
    nivo::OrderedHeaderParser<http::response_parser<http::string_body>> parser;
    parser.eager(true);
    // A body longer than the bytes cannot end in them; a larger limit
    // would only make the parser reserve the declared length.
    parser.body_limit(bytes.size() - at);
    parser.skip(head_only);
    beast::error_code error;
    while (!parser.is_done() && at < bytes.size()) {
      auto used = parser.put(asio::buffer(bytes.data() + at, bytes.size() - at), error);
      at += used;
      if (error == http::error::need_more && used > 0) continue;
      if (error || used == 0) break;
    }
    if (!parser.is_header_done() && error != http::error::body_limit) return out;
    unsigned status = parser.get().result_int();
    if (status >= 100 && status < 200 && status != 101) continue;
    if (!parser.is_done() && (!error || error == http::error::need_more)) parser.put_eof(error);
    out.has_head = true;
    out.complete = parser.is_done() && !error;
    out.status = status;
    out.reason = std::string(parser.get().reason());
    if (auto length = parser.content_length(); length && !parser.chunked()) {
      out.declared_length = *length;
    }
    out.headers = parser.take_header_lines();
    out.body = std::move(parser.get().body());
    return out;
  }
}

[[noreturn]] void fault(std::string_view what, std::string_view received) {
  std::cerr << "answer_fuzz: " << what << "\n--- the page received ---\n" << received << "\n---\n";
  std::abort();
}

bool sent_line(const RemoteAnswer& remote, const nivo::HttpHeader& line) {
  for (const auto& header : remote.headers) {
    if (header.name == line.name && header.value == line.value) return true;
  }
  return false;
}

bool sent_name(const RemoteAnswer& remote, std::string_view lower_name) {
  for (const auto& header : remote.headers) {
    if (nivo::lower_ascii(header.name) == lower_name) return true;
  }
  return false;
}

bool is_own_error(const ReadAnswer& answer, bool head_only) {
  return answer.status == 502 && answer.complete &&
         answer.body == (head_only ? std::string_view() : kNoConnection);
}

void check_relayed(const ReadAnswer& answer, const RemoteAnswer& remote, bool head_only,
                   std::string_view received) {
  if (!remote.has_head) fault("an answer the remote never sent", received);
  if (answer.status != remote.status) fault("the status changed", received);
  if (!remote.reason.empty() && answer.reason != remote.reason) {
    fault("the reason changed", received);
  }
  for (const auto& line : answer.headers) {
    auto name = nivo::lower_ascii(line.name);
    if (name == "content-length") {
      if (!remote.declared_length || line.value != std::to_string(*remote.declared_length)) {
        fault("a length the remote did not give", received);
      }
    } else if (name == "transfer-encoding") {
      if (line.value != "chunked") fault("a transfer coding", received);
    } else if (name == "connection") {
      // The page's connection, not the remote's.
    } else if (name == "set-cookie") {
      if (!sent_name(remote, "set-cookie")) fault("a cookie the remote did not set", received);
    } else if (!sent_line(remote, line)) {
      fault("a header line the remote did not send", received);
    }
  }
  if (answer.complete) {
    if (!remote.complete) fault("a broken answer passed off as whole", received);
    bool has_body =
        !head_only && answer.status >= 200 && answer.status != 204 && answer.status != 304;
    if (has_body && answer.body != remote.body) fault("the body changed", received);
  } else if (remote.complete) {
    fault("a whole answer cut short", received);
  }
}

void check_answers(const std::vector<PageRequest>& requests, const std::vector<std::string>& parts,
                   const nivo::fuzz::ScriptedRemote& remote, std::string_view received) {
  std::vector<bool> head_only;
  for (const auto& request : requests)
    head_only.push_back(request.method == "HEAD");
  auto read = nivo::fuzz::read_answers(received, head_only);
  if (!read.malformed.empty()) fault(read.malformed, received);
  if (read.answers.size() > requests.size()) fault("more answers than requests", received);

  // The remote's answer to each page request: the part its last attempt got.
  std::vector<RemoteAnswer> remote_answers;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::optional<std::size_t> part;
    for (const auto& served : remote.served()) {
      if (served.target == requests[i].target) part = served.part;
    }
    remote_answers.push_back(part ? remote_answer(parts[*part], head_only[i]) : RemoteAnswer{});
  }

  for (std::size_t i = 0; i < read.answers.size(); ++i) {
    const auto& answer = read.answers[i];
    if (answer.version != 11) fault("an answer's version", received);
    if (i + 1 < read.answers.size() && !answer.keep_alive) {
      fault("answers after a closing answer", received);
    }
    if (!is_own_error(answer, head_only[i]))
      check_relayed(answer, remote_answers[i], head_only[i], received);
  }
  // A request goes unanswered only when the connection had ended, or when the
  // remote's answer broke off before any of it could go out.
  auto answered = read.answers.size();
  if (answered < requests.size() && read.switched.empty()) {
    bool ended = answered > 0 && !read.answers.back().keep_alive;
    const auto& remote = remote_answers[answered];
    if (!ended && !(remote.has_head && !remote.complete)) {
      fault("a request left without an answer", received);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Fixture fixture;
  auto requests = page_requests(data[0]);
  auto parts = remote_parts(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::string sent;
  for (const auto& request : requests)
    sent += request.bytes;

  auto& context = fixture.context;
  context.restart();
  fixture.remote.start(parts);
  nivo::fuzz::PageExchange exchange(context, fixture.state, sent);
  auto give_up = std::chrono::steady_clock::now() + kLongestExchange;
  while (!exchange.finished()) {
    if (context.poll() > 0) continue;
    // Nothing can move but the remote, which has said all it will.
    if (fixture.remote.end_all()) continue;
    context.run_one_for(std::chrono::milliseconds(10));
    if (std::chrono::steady_clock::now() > give_up) {
      fault("the exchange hangs", exchange.received());
    }
  }
  check_answers(requests, parts, fixture.remote, exchange.received());
  fixture.remote.close_all();
  context.poll();
  return 0;
}
