#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/serve_page.h"
#include "relay/page_connection.h"

namespace nivo {

// Writes the head of a 200 answer for a page into `out` (cleared first); an
// empty `etag` is left out.
void compose_page_head(std::string& out, std::string_view content_type, std::string_view etag,
                       std::uint64_t size, const PageRequestShape& shape);

// Writes the head of the 304 that tells a page its copy is still current.
void compose_not_modified_head(std::string& out, std::string_view etag,
                               const PageRequestShape& shape);

// Sends a found page: its head, then its bytes straight from the compiled-in
// bundle or, for a file on disk, by the kernel without a copy through this
// process.  Returns whether the connection stays usable.
boost::asio::awaitable<bool> write_page(PageConnection& connection, const FoundPage& page);

// Sends the 304 for a page whose entity tag the request already holds.
boost::asio::awaitable<bool> write_not_modified(PageConnection& connection, std::string_view etag);

}  // namespace nivo
