#pragma once

#include <ostream>  // Beast's verb header needs it first with GCC 12

#include <boost/beast/http/parser.hpp>
#include <string>
#include <utility>
#include <vector>

namespace nivo {

// One header line; lists of them keep the order and every repeated value.
struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaderList = std::vector<HttpHeader>;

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
    lines_.push_back({std::string(name_string), std::string(value)});
    if constexpr (KeepFields) this->get().insert(name, name_string, value);
  }

  HttpHeaderList lines_;
};

}  // namespace nivo
