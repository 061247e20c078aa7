/*
 * Walks X-Forwarded-For from its right end for as long as the address reached so far is a trusted
 * proxy. With P and Q trusted, peer P and the header "A, B, Q" give B; A is never looked at.
 */
#include "service/client_address.h"

#include <boost/asio/ip/address.hpp>

namespace nivo::service {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string client_address(const std::string& peer, std::string_view forwarded_for,
                           const std::set<std::string>& trusted_proxies) {
  std::string address = peer;
  // Read from the right: each trusted proxy appended the address it was
  // reached from.
  while (trusted_proxies.contains(address) && !forwarded_for.empty()) {
    std::size_t comma = forwarded_for.rfind(',');
    std::string_view last =
        trimmed(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for =
        comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
    boost::system::error_code error;
    auto parsed = boost::asio::ip::make_address(std::string(last), error);
    // An entry that is not an address ends the walk, keeping the last address accepted.
    if (error) break;
    // Rewritten in standard form so it can match the set's text.
    address = parsed.to_string();
  }
  return address;
}

}  // namespace nivo::service
