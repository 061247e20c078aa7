#pragma once

// WebSocket frames seen as bytes, for passing a socket's frames on unchanged
// while still holding the sender to the protocol's rules.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "relay/websocket_internals.h"

namespace nivo {

enum class FrameSender {
  client,  // frames must carry a mask
  server,  // frames must not
};

namespace close_codes {
constexpr std::uint16_t kNone = 0;  // a close without code
constexpr std::uint16_t kNormal = 1000;
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kBadPayload = 1007;
constexpr std::uint16_t kTooBig = 1009;
}  // namespace close_codes

// Bytes [offset, offset + size) of the scanned input.
struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

enum class ScanStop {
  none,
  closed,     // the sender sent a valid close
  violation,  // the sender broke the protocol
};

struct ScanResult {
  std::vector<ByteRange> forward;   // data frame bytes to send on, in order
  std::size_t consumed = 0;         // input dealt with; the rest waits for more bytes
  bool mid_frame = false;           // `forward` ends inside a frame
  std::optional<std::string> ping;  // payload of the newest ping, unmasked
  ScanStop stop = ScanStop::none;
  // With `stop`: the code of the close the sender is owed.
  std::uint16_t reply_code = close_codes::kNone;
};

// Follows one direction of a WebSocket connection frame by frame.  Frames
// that fit in `hold_limit` bytes are passed on whole; larger data frames are
// passed on piece by piece once their header was checked.
class FrameScanner {
 public:
  static constexpr std::uint64_t kDefaultMessageLimit = 16 * 1024 * 1024;

  FrameScanner(FrameSender sender, std::size_t hold_limit,
               std::uint64_t message_limit = kDefaultMessageLimit);

  // Scans `bytes`, which start where the previous scan's consumed bytes
  // ended.  Once a scan stopped, the direction is over.
  void scan(std::span<const std::uint8_t> bytes, ScanResult& result);

 private:
  struct Header;
  std::uint16_t check(const Header& header) const;
  bool check_text(std::span<const std::uint8_t> payload);
  void start_data_frame(const Header& header);
  bool end_data_frame();

  bool masked_;
  std::size_t hold_limit_;
  std::uint64_t message_limit_;
  // The message in progress.
  bool in_message_ = false;
  bool text_ = false;
  std::uint64_t message_size_ = 0;
  websocket_internals::Utf8Checker utf8_;
  // The data frame passed on piece by piece.
  std::uint64_t frame_left_ = 0;
  bool frame_fin_ = false;
  std::array<std::uint8_t, 4> key_{};
  std::size_t key_offset_ = 0;
};

// A ping, pong or close frame; `mask` for frames a client sends.
std::string control_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                          const std::optional<std::array<std::uint8_t, 4>>& mask);
std::string close_frame(std::uint16_t code, const std::optional<std::array<std::uint8_t, 4>>& mask);

namespace opcodes {
constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xA;
}  // namespace opcodes

}  // namespace nivo
