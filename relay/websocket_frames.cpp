/*
 * Checks one direction of a WebSocket stream and tells which bytes may pass on, without changing
 * them. scan reads a header, lets check judge it, then either handles a control frame itself or
 * marks a data frame, header included, for forwarding; text also goes through a UTF-8 check.
 * Message state, the mask key and the count of bytes left in a partly forwarded frame last from
 * one scan to the next. The caller therefore has to present bytes in order, repeating those after
 * `consumed` together with newer ones. control_frame and close_frame build frames to send.
 */
#include "relay/websocket_frames.h"

#include <algorithm>

namespace nivo {

namespace {

bool is_control(std::uint8_t opcode) {
  return (opcode & 0x8) != 0;
}

}  // namespace

struct FrameScanner::Header {
  bool fin = false;
  std::uint8_t reserved_bits = 0;
  std::uint8_t opcode = 0;
  bool masked = false;
  // False when the length was written in a longer form than it needs, such as 100 in two bytes.
  bool canonical_length = true;
  std::uint64_t length = 0;
  std::array<std::uint8_t, 4> key{};
  std::size_t size = 0;  // bytes of the header itself
};

namespace {

// False while `bytes` do not yet hold the whole header.
template <class Header>
bool read_header(std::span<const std::uint8_t> bytes, Header& header) {
  if (bytes.size() < 2) return false;
  std::uint64_t short_length = bytes[1] & 0x7f;
  // 126 and 127 are markers for two or eight length bytes that follow. The bytes 0x81 0x7E 0x01
  // 0x00 give an unmasked final text frame with a length of 256 and a header size of 4.
  std::size_t length_bytes = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
  header.masked = (bytes[1] & 0x80) != 0;
  header.size = 2 + length_bytes + (header.masked ? 4 : 0);
  if (bytes.size() < header.size) return false;
  header.fin = (bytes[0] & 0x80) != 0;
  header.reserved_bits = bytes[0] & 0x70;
  header.opcode = bytes[0] & 0x0f;
  header.length = short_length;
  if (length_bytes > 0) {
    header.length = 0;
    for (std::size_t i = 0; i < length_bytes; ++i)
      header.length = (header.length << 8) | bytes[2 + i];
    header.canonical_length = header.length >= (length_bytes == 2 ? 126u : 65536u);
  }
  if (header.masked) std::copy_n(bytes.begin() + 2 + length_bytes, 4, header.key.begin());
  return true;
}

// `key_offset` is the payload position of in[0]: a piece that starts at byte 5 begins with key[1].
// `out` needs room for in.size() bytes.
void unmask(std::span<const std::uint8_t> in, const std::array<std::uint8_t, 4>& key,
            std::size_t key_offset, std::uint8_t* out) {
  for (std::size_t i = 0; i < in.size(); ++i)
    out[i] = in[i] ^ key[(key_offset + i) % 4];
}

// The code a valid close payload is answered with, or a protocol error.
std::uint16_t close_reply(const std::string& payload) {
  if (payload.empty()) return close_codes::kNormal;
  if (payload.size() == 1) return close_codes::kProtocolError;
  // The code comes high byte first, so 0x03 0xE8 is 1000; the bytes after it are the reason text.
  auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                         static_cast<std::uint8_t>(payload[1]));
  if (!websocket_internals::is_valid_close_code(code)) return close_codes::kProtocolError;
  if (!websocket_internals::is_utf8(payload.data() + 2, payload.size() - 2))
    return close_codes::kProtocolError;
  return code;
}

}  // namespace

// An incomplete data frame of up to `hold_limit` bytes, header included, waits until it is whole;
// a longer one is passed on in pieces.
FrameScanner::FrameScanner(FrameSender sender, std::size_t hold_limit, std::uint64_t message_limit)
    : masked_(sender == FrameSender::client),
      hold_limit_(hold_limit),
      message_limit_(message_limit) {}

// The close code the header earns, or none when it is fine.
std::uint16_t FrameScanner::check(const Header& header) const {
  using namespace close_codes;
  // Control frames may come between the fragments of a message, so `in_message_` plays no part for
  // them.
  if (is_control(header.opcode)) {
    if (header.opcode != opcodes::kClose && header.opcode != opcodes::kPing &&
        header.opcode != opcodes::kPong)
      return kProtocolError;
    if (!header.fin || header.length > 125) return kProtocolError;
  } else if (header.opcode == opcodes::kContinuation) {
    if (!in_message_) return kProtocolError;
  } else if (header.opcode == opcodes::kText || header.opcode == opcodes::kBinary) {
    if (in_message_) return kProtocolError;
  } else {
    return kProtocolError;
  }
  if (header.reserved_bits != 0) return kProtocolError;
  if (header.masked != masked_) return kProtocolError;
  if (!header.canonical_length) return kProtocolError;
  if (!is_control(header.opcode)) {
    std::uint64_t before = header.opcode == opcodes::kContinuation ? message_size_ : 0;
    // Testing the length first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow. With a limit of 100 and 60 bytes so far, a 50-byte continuation is too
    // big because 60 > 50.
    if (header.length > message_limit_ || before > message_limit_ - header.length) return kTooBig;
  }
  return kNone;
}

// Feeds text payload bytes (as received) to the UTF-8 check.
bool FrameScanner::check_text(std::span<const std::uint8_t> payload) {
  if (!masked_) return utf8_.write(payload.data(), payload.size());
  std::array<std::uint8_t, 1024> plain;
  // Unmasking goes into a small buffer because the received bytes are forwarded still masked.
  // `key_offset_` moves along, so the next piece, even one in a later scan, goes on at the right
  // key byte.
  while (!payload.empty()) {
    auto piece = payload.first(std::min(payload.size(), plain.size()));
    unmask(piece, key_, key_offset_, plain.data());
    key_offset_ += piece.size();
    if (!utf8_.write(plain.data(), piece.size())) return false;
    payload = payload.subspan(piece.size());
  }
  return true;
}

void FrameScanner::start_data_frame(const Header& header) {
  // A continuation keeps the UTF-8 state, since a character may be split between fragments, and
  // adds to the size so far. check needs the size before this frame, so it has to run before this
  // method.
  if (header.opcode != opcodes::kContinuation) {
    in_message_ = true;
    text_ = header.opcode == opcodes::kText;
    message_size_ = 0;
    utf8_.reset();
  }
  message_size_ += header.length;
  frame_fin_ = header.fin;
  key_ = header.key;
  key_offset_ = 0;
}

// False when a finished text message ends inside a character.
bool FrameScanner::end_data_frame() {
  // A fragment may end inside a character; the text has to be complete only at the end of the
  // message.
  if (!frame_fin_) return true;
  in_message_ = false;
  return !text_ || utf8_.finish();
}

void FrameScanner::scan(std::span<const std::uint8_t> bytes, ScanResult& result) {
  result.forward.clear();
  result.consumed = 0;
  result.mid_frame = false;
  result.ping.reset();
  result.stop = ScanStop::none;
  result.reply_code = close_codes::kNone;
  auto forward = [&](std::size_t offset, std::size_t size) {
    if (size == 0) return;
    auto& ranges = result.forward;
    // Neighbouring ranges are merged, so a run of data frames becomes one range, while a control
    // frame between them leaves a gap.
    if (!ranges.empty() && ranges.back().offset + ranges.back().size == offset) {
      ranges.back().size += size;
    } else {
      ranges.push_back({offset, size});
    }
  };
  auto fail = [&](std::uint16_t code) {
    result.stop = ScanStop::violation;
    result.reply_code = code;
  };

  std::size_t pos = 0;
  // The beginning of this frame was forwarded by an earlier scan, so the input starts with payload
  // and not with a header.
  if (frame_left_ > 0) {
    auto piece =
        bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(frame_left_, bytes.size())));
    if (text_ && !check_text(piece)) {
      // This piece is withheld, but the frame's beginning has gone out, so the forwarded stream
      // still stops inside a frame.
      result.mid_frame = true;
      return fail(close_codes::kBadPayload);
    }
    frame_left_ -= piece.size();
    if (frame_left_ == 0 && !end_data_frame()) {
      result.mid_frame = true;
      return fail(close_codes::kBadPayload);
    }
    forward(0, piece.size());
    pos = piece.size();
    if (frame_left_ > 0) {
      result.mid_frame = true;
      result.consumed = pos;
      return;
    }
  }

  while (pos < bytes.size()) {
    auto rest = bytes.subspan(pos);
    Header header;
    // The scanner's state has not changed yet, so the same header can be read again once more
    // bytes are there.
    if (!read_header(rest, header)) break;
    if (auto code = check(header)) return fail(code);
    std::uint64_t frame_size = header.size + header.length;
    bool complete = rest.size() >= frame_size;
    if (is_control(header.opcode)) {
      // Control frames wait until they are whole whatever the hold limit is. check allows them 125
      // payload bytes, so with a mask the caller has to be able to keep up to 131 bytes.
      if (!complete) break;
      std::string payload(header.length, '\0');
      auto received = rest.subspan(header.size, header.length);
      if (header.masked) {
        unmask(received, header.key, 0, reinterpret_cast<std::uint8_t*>(payload.data()));
      } else {
        std::copy(received.begin(), received.end(), payload.begin());
      }
      pos += frame_size;
      result.consumed = pos;
      if (header.opcode == opcodes::kPing) {
        // A later ping in the same scan replaces an earlier one. Pongs are consumed without a
        // trace in the result.
        result.ping = std::move(payload);
      } else if (header.opcode == opcodes::kClose) {
        result.reply_code = close_reply(payload);
        result.stop = result.reply_code == close_codes::kProtocolError ? ScanStop::violation
                                                                       : ScanStop::closed;
        return;
      }
      continue;
    }
    // This has to come before start_data_frame: the frame will be read again from its header, and
    // its length would otherwise be counted twice.
    if (!complete && frame_size <= hold_limit_) break;
    start_data_frame(header);
    std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(frame_size, rest.size())) - header.size;
    // No byte of this frame has been forwarded when a check fails here, so `mid_frame` stays
    // false, unlike for a frame carried over from an earlier scan.
    if (text_ && !check_text(rest.subspan(header.size, available)))
      return fail(close_codes::kBadPayload);
    if (complete && !end_data_frame()) return fail(close_codes::kBadPayload);
    forward(pos, header.size + available);
    pos += header.size + available;
    if (!complete) {
      frame_left_ = header.length - available;
      result.mid_frame = true;
      break;
    }
  }
  result.consumed = pos;
}

std::string control_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                          const std::optional<std::array<std::uint8_t, 4>>& mask) {
  std::string frame;
  frame.reserve(6 + payload.size());
  frame += static_cast<char>(0x80 | opcode);
  // Only the one-byte length form is written, so the payload may be at most 125 bytes. A masked
  // payload of 3 bytes gives 0x83.
  frame += static_cast<char>((mask ? 0x80 : 0) | payload.size());
  if (mask) frame.append(reinterpret_cast<const char*>(mask->data()), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(mask ? payload[i] ^ (*mask)[i % 4] : payload[i]);
  return frame;
}

std::string close_frame(std::uint16_t code,
                        const std::optional<std::array<std::uint8_t, 4>>& mask) {
  // Here kNone means a close frame with an empty payload. Other codes are written high byte first,
  // 1000 as 0x03 0xE8.
  if (code == close_codes::kNone) return control_frame(opcodes::kClose, {}, mask);
  std::array<std::uint8_t, 2> payload{static_cast<std::uint8_t>(code >> 8),
                                      static_cast<std::uint8_t>(code & 0xff)};
  return control_frame(opcodes::kClose, payload, mask);
}

}  // namespace nivo
