/*
 * Splits one connection's bytes into answers, starting a fresh parser where the previous one
 * stopped. An answer cut in its body is kept as incomplete and ends the reading. A cut head, a
 * parse error or a stray control byte sets the malformed text instead, and the answers read before
 * it stay in the result.
 */
#include "tests/fuzz/answer_reader.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>

namespace nivo::fuzz {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using AnswerParser = OrderedHeaderParser<http::response_parser<http::string_body>>;

ReadAnswer answer_of(AnswerParser& parser, bool complete) {
  auto& message = parser.get();
  ReadAnswer answer;
  answer.version = message.version();
  answer.status = message.result_int();
  answer.reason = std::string(message.reason());
  answer.headers = parser.take_header_lines();
  answer.body = std::move(message.body());
  // A cut answer is never reported as keep-alive, whatever its headers say.
  answer.keep_alive = complete && parser.keep_alive();
  answer.complete = complete;
  return answer;
}

}  // namespace

ReadAnswers read_answers(std::string_view bytes, const std::vector<bool>& head_only) {
  ReadAnswers out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto index = out.answers.size();
    auto head_start = at;
    AnswerParser parser;
    parser.eager(true);
    // A body longer than the bytes cannot end in them; a larger limit
    // would only make the parser reserve the declared length.
    parser.body_limit(bytes.size() - at);
    // An answer beyond the end of head_only is read as one that may have a body.
    parser.skip(index < head_only.size() && head_only[index]);
    beast::error_code error;
    while (!parser.is_done() && at < bytes.size()) {
      auto used = parser.put(boost::asio::buffer(bytes.data() + at, bytes.size() - at), error);
      at += used;
      // Some bytes were used, so the rest is offered again; no progress ends the loop.
      if (error == http::error::need_more && used > 0) continue;
      if (error) break;
      if (used == 0) break;
    }
    // Comes before the malformed check: with 60 bytes left, a declared length of 100 makes a cut
    // answer, not a malformed one.
    if (error == http::error::body_limit) {
      out.answers.push_back(answer_of(parser, false));
      return out;
    }
    if (error && error != http::error::need_more) {
      out.malformed = "answer " + std::to_string(index + 1) + ": " + error.message();
      return out;
    }
    // When a declared length is still short, this sets an error instead, and the answer is
    // recorded as incomplete.
    if (!parser.is_done() && parser.is_header_done()) {
      // A body that runs to the end of the connection ends here.
      parser.put_eof(error);
    }
    if (!parser.is_header_done()) {
      out.malformed = "answer " + std::to_string(index + 1) + " has a cut head";
      return out;
    }
    auto head_end = bytes.find("\r\n\r\n", head_start);
    if (head_end == std::string_view::npos ||
        !head_has_clean_lines(bytes.substr(head_start, head_end + 2 - head_start))) {
      out.malformed = "answer " + std::to_string(index + 1) + " has a head with a stray line break";
      return out;
    }
    out.answers.push_back(answer_of(parser, parser.is_done() && !error));
    // Bytes the parser left unread belong to the answer the connection cut.
    if (!out.answers.back().complete) return out;
    // The view points into the caller's bytes, so it must not outlive them.
    if (out.answers.back().status == 101) {
      out.switched = bytes.substr(at);
      return out;
    }
  }
  return out;
}

bool head_has_clean_lines(std::string_view head) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    auto byte = static_cast<unsigned char>(head[i]);
    if (byte == '\r') {
      if (i + 1 >= head.size() || head[i + 1] != '\n') return false;
      ++i;
      continue;
    }
    // A bare LF fails here, because the branch above has already stepped over each LF that follows
    // a CR.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace nivo::fuzz
