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

// How the request wants its answer framed.
struct PageRequestShape {
  unsigned version = 11;  // 10 or 11
  bool keep_alive = true;
  bool head_only = false;  // HEAD: the same head, no body
};

// How long a local connection may wait on the page; nginx's keep-alive,
// header and body time-outs.  Tests shorten them.
//
// Writes to the page have no time limit.  The page is this machine's own
// browser view: it reads what it asked for or closes the connection, and a
// close ends the write at once.  A limit would only cut off a slow reader of
// a large download, and arming it for every write costs a timer per write.
struct ConnectionTimes {
  // Idle between requests, or taking over one request head.
  std::chrono::milliseconds request_head{60'000};
  std::chrono::milliseconds body_progress{60'000};
};

// A local connection with one request's head read: what every answer writer
// works on.  The body, if any, is still to be read from `stream` (after what
// `buffer` holds).
struct PageConnection {
  boost::beast::tcp_stream& stream;
  boost::beast::flat_buffer& buffer;
  PageRequestParser& parser;
  // Writers turn `keep_alive` off when the connection cannot go on after them.
  PageRequestShape shape;
  // The longest pause the page may make while sending the body.
  std::chrono::milliseconds body_progress_time{60'000};
  // The head of a page answer, made in this buffer for every request.
  std::string& head_scratch;
};

}  // namespace nivo
