#pragma once

#include <boost/beast/http/message.hpp>

#include <string>
#include <string_view>

namespace nivo::service {

using ResponseHead = boost::beast::http::response_header<>;

// The content policy of a page: the site's own files, plus the inline scripts,
// styles and event handlers that `html` itself holds, each by its digest, so
// a script slipped into a page by other means never runs.
std::string page_policy(std::string_view html);

// Headers of a file of the site; `body` is what is sent, read for the
// inline parts when it is a page.
void set_page_headers(ResponseHead& head, std::string_view body);
// The same with the policy already worked out by page_policy().
void set_site_file_headers(ResponseHead& head, const std::string& policy);
// Headers of an API answer and of a stored attachment: data, never a page.
void set_data_headers(ResponseHead& head);
// Over TLS, browsers are told to keep to it for this host.
void set_transport_headers(ResponseHead& head, bool tls);

}  // namespace nivo::service
