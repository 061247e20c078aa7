/*
 * Feeds a WebSocket frame scanner with hand-built frames and checks what it forwards, answers or
 * refuses. The helpers frame, masked and plain build the bytes, and run plays the reading loop: it
 * fills a held buffer, scans it, copies out the forwarded ranges and drops the consumed bytes,
 * until the input ends or the scanner stops. The rule table goes through run, while the tests of
 * ping replacement and mid_frame call the scanner directly, since they look at the result of a
 * single scan.
 */
#include "relay/websocket_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nivo {
namespace {

using Mask = std::array<std::uint8_t, 4>;
// Four different bytes, so that a mask applied from the wrong offset gives wrong text; a repeated
// byte would hide that.
constexpr Mask kMask{0x11, 0x22, 0x33, 0x44};

// A frame written by hand: `first` is the FIN/RSV/opcode byte.  `wide`
// forces a 16-bit length field even for a short payload.
std::string frame(std::uint8_t first, const std::string& payload, std::optional<Mask> mask,
                  bool wide = false) {
  std::string bytes(1, static_cast<char>(first));
  std::uint8_t mask_bit = mask ? 0x80 : 0;
  // Lengths up to 125 fit in the second byte itself, whose top bit is the mask flag; 126 or 127
  // there announces a 16-bit or 64-bit length. With `wide`, "abc" gets 126, 0, 3, a form the
  // scanner must refuse.
  if (payload.size() < 126 && !wide) {
    bytes += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    bytes += static_cast<char>(mask_bit | 126);
    // High byte first: 300 is 0x012c, written as 0x01 and then 0x2c.
    bytes += static_cast<char>(payload.size() >> 8);
    bytes += static_cast<char>(payload.size() & 0xff);
  } else {
    bytes += static_cast<char>(mask_bit | 127);
    // The cast to 64 bits keeps the shift by 56 defined where size_t has only 32 bits.
    for (int shift = 56; shift >= 0; shift -= 8)
      bytes += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
  }
  // The mask itself travels unmasked, between the length and the payload. With kMask, a leading
  // 'h' (0x68) is then sent as 0x68 ^ 0x11 = 0x79.
  if (mask) bytes.append(reinterpret_cast<const char*>(mask->data()), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    bytes += static_cast<char>(mask ? payload[i] ^ (*mask)[i % 4] : payload[i]);
  return bytes;
}

std::string masked(std::uint8_t first, const std::string& payload) {
  return frame(first, payload, kMask);
}
std::string plain(std::uint8_t first, const std::string& payload) {
  return frame(first, payload, std::nullopt);
}

struct Outcome {
  // Raw frame bytes as they arrived, headers and masks included, because the scanner hands out
  // ranges of its input rather than decoded payloads.
  std::string forwarded;
  std::vector<std::string> pings{};
  ScanStop stop = ScanStop::none;
  std::uint16_t code = 0;
  std::size_t left_over = 0;  // bytes held for a later read
};

// Feeds `chunks` as successive reads into a buffer of `capacity` bytes, the
// way the bridge does, and gathers what the scanner passes on.
Outcome run(FrameSender sender, const std::vector<std::string>& chunks, std::size_t capacity = 256,
            std::uint64_t message_limit = 1 << 20) {
  FrameScanner scanner(sender, capacity, message_limit);
  Outcome outcome;
  std::string held;
  // One result serves every scan, so a scan must replace what the last one left; a ping that
  // stayed behind would be gathered twice.
  ScanResult result;
  for (const auto& chunk : chunks) {
    for (std::size_t at = 0; at < chunk.size();) {
      // Takes no more than the free room. A frame larger than the buffer gets through only because
      // the scanner consumes it in parts; if a full buffer were left unconsumed, `take` would be 0
      // and this loop would never end.
      std::size_t take = std::min(chunk.size() - at, capacity - held.size());
      held += chunk.substr(at, take);
      at += take;
      scanner.scan(std::span(reinterpret_cast<const std::uint8_t*>(held.data()), held.size()),
                   result);
      // The ranges are offsets into `held`, so they must be copied before the erase below moves
      // the bytes.
      for (const auto& range : result.forward)
        outcome.forwarded += held.substr(range.offset, range.size);
      if (result.ping) outcome.pings.push_back(*result.ping);
      // Checked after the ranges and the ping are gathered, because a scan that stops may still
      // have passed good frames ahead of the bad one. `left_over` is not set on this path.
      if (result.stop != ScanStop::none) {
        outcome.stop = result.stop;
        outcome.code = result.reply_code;
        return outcome;
      }
      // Unconsumed bytes, such as half a header, stay at the front and are scanned again together
      // with the next ones.
      held.erase(0, result.consumed);
    }
  }
  outcome.left_over = held.size();
  return outcome;
}

// Every byte in a read of its own.
std::vector<std::string> bytewise(const std::string& bytes) {
  std::vector<std::string> reads;
  for (char byte : bytes)
    reads.emplace_back(1, byte);
  return reads;
}

// One character in three bytes, so it can be cut after its first or second byte.
const std::string kEuro = "\xe2\x82\xac";

struct Case {
  std::string name;
  FrameSender sender;
  // Each string arrives as a read of its own, so the same bytes can be given whole, joined or
  // split.
  std::vector<std::string> reads;
  std::string forwarded;
  std::vector<std::string> pings{};
  ScanStop stop = ScanStop::none;
  std::uint16_t code = 0;
};

TEST(FrameScanner, PassesDataOnAndHoldsTheSenderToTheRules) {
  using enum FrameSender;
  using enum ScanStop;
  // The first byte holds FIN and the opcode: 0x81 is a whole text message, 0x82 a whole binary
  // one, 0x01 a text message's opening fragment, 0x80 its final continuation and 0x89 a ping.
  auto text = masked(0x81, "hello");
  auto binary = masked(0x82, std::string("\0\xff", 2));
  auto first_half = masked(0x01, "h\xc3");  // "hé" split inside the é
  auto second_half = masked(0x80, "\xa9!");
  auto ping = masked(0x89, "p1");
  auto large = plain(0x82, std::string(1000, 'x'));
  // With a 4-byte header and 300 letters, the character starts at offset 304, past the 256 bytes
  // that run's buffer holds.
  auto large_text = plain(0x81, std::string(300, 'a') + kEuro + std::string(300, 'b'));
  // Two bytes of a three-byte character are a valid beginning, so the error shows only when the
  // frame's last byte is in. That byte alone is held back, and the table expects all the others.
  auto cut_large_text = plain(0x81, std::string(300, 'a') + "\xe2\x82");
  // clang-format off
  std::vector<Case> cases = {
      {"one text", client, {text}, text},
      {"several frames in one read", client, {text + binary + text}, text + binary + text},
      {"a frame split at every byte", client, bytewise(text + binary), text + binary},
      {"fragments with the character split between them", client, {first_half + second_half},
       first_half + second_half},
      {"fragments split at every byte", client, bytewise(first_half + second_half),
       first_half + second_half},
      {"a server's unmasked text", server, {plain(0x81, kEuro)}, plain(0x81, kEuro)},
      {"binary is not checked as text", server, {plain(0x82, "\xff\xfe")}, plain(0x82, "\xff\xfe")},
      {"a ping inside a fragmented message is taken out", client,
       {first_half + ping + second_half}, first_half + second_half, {"p1"}},
      {"pongs are dropped", server, {plain(0x8a, "x") + plain(0x81, "a")}, plain(0x81, "a")},
      {"a frame larger than the buffer goes on in pieces", server, {large}, large},
      {"a large frame read byte by byte", server, bytewise(large), large},
      {"a large text frame with a character across pieces", server, bytewise(large_text),
       large_text},
      {"an empty close is answered with 1000", client, {text + masked(0x88, "")}, text, {},
       closed, 1000},
      {"a close's code is answered, later frames are not passed on", server,
       {plain(0x88, "\x03\xe9" "bye") + plain(0x81, "late")}, "", {}, closed, 1001},
      {"an unmasked frame from a client", client, {text + plain(0x81, "x")}, text, {},
       violation, 1002},
      {"a masked frame from a server", server, {masked(0x81, "x")}, "", {}, violation, 1002},
      {"a reserved bit", client, {masked(0xc1, "x")}, "", {}, violation, 1002},
      {"a reserved data opcode", server, {plain(0x83, "x")}, "", {}, violation, 1002},
      {"a reserved control opcode", server, {plain(0x8b, "")}, "", {}, violation, 1002},
      {"a fragmented ping", client, {masked(0x09, "p")}, "", {}, violation, 1002},
      {"a ping of 126 bytes", client, {masked(0x89, std::string(126, 'p'))}, "", {}, violation,
       1002},
      {"a continuation without a message", client, {masked(0x80, "x")}, "", {}, violation, 1002},
      {"a new message inside a fragmented one", client, {first_half + text}, first_half, {},
       violation, 1002},
      {"a length not in its shortest form", server, {frame(0x82, "abc", std::nullopt, true)}, "",
       {}, violation, 1002},
      {"a close with a one-byte payload", client, {masked(0x88, "\x03")}, "", {}, violation, 1002},
      {"a close with a reserved code", server, {plain(0x88, "\x03\xed")}, "", {}, violation, 1002},
      {"a close reason that is not UTF-8", server, {plain(0x88, "\x03\xe8\xff")}, "", {},
       violation, 1002},
      {"bad UTF-8 in a masked text", client, {text + masked(0x81, "a\xc3(")}, text, {}, violation,
       1007},
      {"bad UTF-8 split across fragments", client,
       {masked(0x01, "a\xe2\x82"), masked(0x80, "(")}, masked(0x01, "a\xe2\x82"), {}, violation,
       1007},
      {"a text message ending inside a character", client, {masked(0x81, "a\xe2\x82")}, "", {},
       violation, 1007},
      {"a large text frame ending inside a character keeps its last piece", server,
       bytewise(cut_large_text), cut_large_text.substr(0, cut_large_text.size() - 1), {},
       violation, 1007},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto outcome = run(c.sender, c.reads);
    EXPECT_EQ(outcome.forwarded, c.forwarded) << c.name;
    EXPECT_EQ(outcome.pings, c.pings) << c.name;
    EXPECT_EQ(outcome.stop, c.stop) << c.name;
    EXPECT_EQ(outcome.code, c.code) << c.name;
    // Without a stop, the input was whole frames, so bytes still held would mean the scanner had
    // stalled.
    if (c.stop == ScanStop::none) {
      EXPECT_EQ(outcome.left_over, 0u) << c.name;
    }
  }
}

TEST(FrameScanner, BadUtf8InAStreamedFrameStopsBeforeThePieceThatHoldsIt) {
  // The header takes 4 bytes, so 0xff lands at offset 304, in the fourth read (300 to 399), and
  // just the first 300 bytes may go on.
  auto bad = plain(0x81, std::string(300, 'a') + "\xff" + std::string(300, 'b'));
  // Read in pieces of 100 bytes: the first three pieces are clean and go on.
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < bad.size(); at += 100)
    reads.push_back(bad.substr(at, 100));
  auto outcome = run(FrameSender::server, reads);
  EXPECT_EQ(outcome.stop, ScanStop::violation);
  EXPECT_EQ(outcome.code, 1007);
  EXPECT_EQ(outcome.forwarded, bad.substr(0, 300));
}

TEST(FrameScanner, MessagesOverTheLimitAreRefusedWhateverTheirFragments) {
  // One byte over the limit of 100 used below. The fragments of 60 and 41 bytes add up to the same
  // 101, though neither is too large alone.
  auto whole = plain(0x82, std::string(101, 'x'));
  auto first = plain(0x02, std::string(60, 'x'));
  auto second = plain(0x80, std::string(41, 'x'));
  auto fits = plain(0x82, std::string(100, 'x'));
  auto outcome = run(FrameSender::server, {fits, whole}, 256, 100);
  EXPECT_EQ(outcome.forwarded, fits);
  EXPECT_EQ(outcome.code, 1009);
  outcome = run(FrameSender::server, {first + second}, 256, 100);
  // The first fragment was within the limit and is forwarded before the second one's length takes
  // the total over it.
  EXPECT_EQ(outcome.forwarded, first);
  EXPECT_EQ(outcome.code, 1009);
  // A length field claiming more than any limit, held or not.
  std::string huge("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10);
  // The top bit of the 64-bit field is set, which claims 2^63 bytes. The refusal has to come from
  // the header, as no payload follows.
  EXPECT_EQ(run(FrameSender::server, {huge}).code, 1009);
}

TEST(FrameScanner, OnlyTheNewestPingOfOneReadIsKeptAndPartialFramesWait) {
  FrameScanner scanner(FrameSender::client, 256);
  ScanResult result;
  auto bytes = masked(0x89, "one") + masked(0x89, "two") + masked(0x81, "abc");
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Cuts the text frame two bytes short: its header, its mask and one of three payload bytes are
  // there.
  scanner.scan(data.first(bytes.size() - 2), result);
  ASSERT_TRUE(result.ping);
  EXPECT_EQ(*result.ping, "two");
  EXPECT_TRUE(result.forward.empty());
  // Just the two pings are consumed, 2 + 4 + 3 = 9 bytes each, so 18 of the 25 bytes scanned.
  EXPECT_EQ(result.consumed, bytes.size() - masked(0x81, "abc").size());
  // A frame that is waiting whole in the buffer does not count; the flag is about frames already
  // forwarded in part.
  EXPECT_FALSE(result.mid_frame);
}

TEST(FrameScanner, ForwardedPiecesOfALargeFrameSayTheyEndInsideIt) {
  FrameScanner scanner(FrameSender::server, 64);
  ScanResult result;
  auto bytes = plain(0x82, std::string(100, 'x')) + plain(0x81, "after");
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The frame takes 102 bytes and the capacity is 64, so it can't be held until complete and its
  // first 50 bytes go on at once.
  scanner.scan(data.first(50), result);
  EXPECT_TRUE(result.mid_frame);
  EXPECT_EQ(result.consumed, 50u);
  scanner.scan(data.subspan(50), result);
  EXPECT_FALSE(result.mid_frame);
  EXPECT_EQ(result.consumed, bytes.size() - 50);
  // The last 52 bytes of the large frame and the 7 of the small one lie side by side and come out
  // as one range.
  ASSERT_EQ(result.forward.size(), 1u);
  EXPECT_EQ(result.forward[0].size, bytes.size() - 50);
}

TEST(ControlFrames, AreWrittenMaskedOnlyWhenAskedTo) {
  std::array<std::uint8_t, 2> payload{'h', 'i'};
  EXPECT_EQ(control_frame(opcodes::kPong, payload, std::nullopt), plain(0x8a, "hi"));
  EXPECT_EQ(control_frame(opcodes::kPong, payload, kMask), masked(0x8a, "hi"));
  EXPECT_EQ(close_frame(close_codes::kNone, std::nullopt), plain(0x88, ""));
  // 0x03ea is 1002, high byte first; the code is payload, so it is masked too.
  EXPECT_EQ(close_frame(close_codes::kProtocolError, kMask), masked(0x88, "\x03\xea"));
}

}  // namespace
}  // namespace nivo
