#pragma once

#include "relay/http_client.h"

namespace nivo {

// The page's request headers that go on to the remote service, in order, with
// every repeated value; hop-by-hop headers, Host and Content-Length stay here.
HttpHeaderList headers_for_remote(HttpHeaderList page_headers);

// Appends the remote answer's headers that go back to the page to `head`, one
// "Name: value\r\n" line each, in order, with every repeated value; Set-Cookie
// values adapted to the loopback origin or dropped.
void append_headers_for_page(const HttpHeaderList& remote_headers, std::string& head);

}  // namespace nivo
