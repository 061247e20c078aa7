#pragma once

// The helpers of Beast's WebSocket implementation that the relay borrows.
// They are not Beast's public interface and may change with any Boost
// release, so this is the only file that names them.
#include <boost/beast/websocket/detail/frame.hpp>
#include <boost/beast/websocket/detail/prng.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <cstddef>
#include <cstdint>

namespace nivo::websocket_internals {

// Checks UTF-8 text that arrives in pieces: write(), then finish().
using Utf8Checker = boost::beast::websocket::detail::utf8_checker;

// Whether a close frame may carry this code.
inline bool is_valid_close_code(std::uint16_t code) {
  return boost::beast::websocket::detail::is_valid_close_code(code);
}

// Whether the bytes are whole UTF-8 text.
inline bool is_utf8(const char* bytes, std::size_t size) {
  return boost::beast::websocket::detail::check_utf8(bytes, size);
}

// A frame mask key from Beast's secure generator; never zero.
inline std::uint32_t mask_key() {
  auto random = boost::beast::websocket::detail::make_prng(true);
  std::uint32_t key = 0;
  while (key == 0)
    key = random();
  return key;
}

}  // namespace nivo::websocket_internals
