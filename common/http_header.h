#pragma once

#include <ostream>  // Beast's verb header needs it first with GCC 12

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nivo {

// One header line; lists of them keep the order and every repeated value.
struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaderList = std::vector<HttpHeader>;

// ASCII lower case; header names and host names compare this way.  Not the
// C library's tolower, which asks the locale for every character.
inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    c = lower_ascii(c);
  return out;
}

// Whether a header value can go on a line as it is: no control characters
// but tab, so it can never end the line or plant another one.
inline bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// Whether every Transfer-Encoding line names "chunked" alone.  Any other
// coding would reach the other side as coded bytes with nothing saying so,
// and a request whose last coding is not "chunked" has no knowable end.
inline bool only_chunked_coding(const HttpHeaderList& headers) {
  for (const auto& header : headers) {
    if (!boost::beast::iequals(header.name, "transfer-encoding")) continue;
    std::string_view value = header.value;
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t");
    if (first == std::string_view::npos ||
        !boost::beast::iequals(value.substr(first, last - first + 1), "chunked")) {
      return false;
    }
  }
  return true;
}

// A Beast parser that also keeps the header lines as they arrived.  Beast's
// own field container groups repeated names together, which would reorder
// "A, B, A" into "A, A, B".  Without `KeepFields` the lines are the only copy
// (the parser still reads framing and keep-alive from them itself).
template <class Parser, bool KeepFields = true>
class OrderedHeaderParser : public Parser {
 public:
  const HttpHeaderList& header_lines() const { return lines_; }
  HttpHeaderList take_header_lines() { return std::move(lines_); }

 private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code&) override {
    // Room for a usual head at once, instead of growing and moving line by line.
    if (lines_.empty()) lines_.reserve(16);
    auto& line = lines_.emplace_back();
    line.name.assign(name_string.data(), name_string.size());
    line.value.assign(value.data(), value.size());
    if constexpr (KeepFields) this->get().insert(name, name_string, value);
  }

  HttpHeaderList lines_;
};

}  // namespace nivo
