#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>

#include "common/http_header.h"

namespace nivo {

// Reads a page's request head, keeping its header lines in arrival order.
using PageRequestParser =
    OrderedHeaderParser<boost::beast::http::request_parser<boost::beast::http::empty_body>>;

// A request on a local connection whose head has been read; its body, if it
// has one, is still to be read from `stream` (after what `buffer` holds).
struct IncomingRequest {
  boost::beast::tcp_stream& stream;
  boost::beast::flat_buffer& buffer;
  PageRequestParser& parser;
  // The longest pause the page may make while sending the body.
  std::chrono::milliseconds body_progress_time{60'000};
};

// How long a local connection may wait on the page; nginx's keep-alive,
// header and body time-outs.  Tests shorten them.
struct ConnectionTimes {
  // Idle between requests, or taking over one request head.
  std::chrono::milliseconds request_head{60'000};
  std::chrono::milliseconds body_progress{60'000};
};

}  // namespace nivo
