#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/serve_page.h"

namespace nivo {

// How the request asked for the page.
struct PageRequestShape {
  unsigned version = 11;  // 10 or 11
  bool keep_alive = true;
  bool head_only = false;  // HEAD: the same head, no body
};

// Writes the head of a 200 answer for a page into `out` (cleared first); an
// empty `etag` is left out.
void compose_page_head(std::string& out, std::string_view content_type, std::string_view etag,
                       std::uint64_t size, const PageRequestShape& shape);

// Writes the head of the 304 that tells a page its copy is still current.
void compose_not_modified_head(std::string& out, std::string_view etag,
                               const PageRequestShape& shape);

// Sends a found page: its head, then its bytes straight from the compiled-in
// bundle or, for a file on disk, by the kernel without a copy through this
// process.  `head` is the connection's own buffer, reused from request to
// request.  Returns whether the connection stays usable.
boost::asio::awaitable<bool> write_page(boost::asio::ip::tcp::socket& socket, const FoundPage& page,
                                        const PageRequestShape& shape, std::string& head);

// Sends the 304 for a page whose entity tag the request already holds.
boost::asio::awaitable<bool> write_not_modified(boost::asio::ip::tcp::socket& socket,
                                                std::string_view etag,
                                                const PageRequestShape& shape, std::string& head);

}  // namespace nivo
