/*
 * Checks and normalises text that arrives in requests. A body passes the nesting scan before the
 * JSON parser sees it, and the resulting object then goes to the member readers, which return
 * either the value or a ready 400 answer in one variant. The remaining functions measure, trim,
 * screen and lower-case UTF-8 text byte by byte, without a locale. Nothing here keeps state
 * between calls.
 */
#include "service/json_input.h"

#include <cmath>

namespace nivo::service {

bool json_nests_deeper_than(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a depth of 32 the 32nd open bracket still passes and the 33rd returns true, leaving
      // the rest of the text unread.
      if (++level > depth) return true;
    } else if ((c == ']' || c == '}') && level > 0) {
      // A stray closer at level 0 is ignored, because the unsigned count would wrap round.
      --level;
    }
  }
  return false;
}

std::variant<json, ApiAnswer> parse_body_object(const std::string& body) {
  if (json_nests_deeper_than(body, kMaxJsonDepth)) return answer_error(400, kTooDeepJson);
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return answer_error(400, "Неверный JSON в запросе");
  if (!value.is_object()) return answer_error(400, "Ожидался JSON-объект");
  return value;
}

std::variant<std::string, ApiAnswer> text_member(const json& object, const char* name,
                                                 std::size_t max_chars, bool required) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    // An optional member that is absent or null reads as an empty string, so the caller cannot
    // tell it from one sent empty.
    if (required) return answer_error(400, std::string("Не указано поле ") + name);
    return std::string();
  }
  if (!it->is_string())
    return answer_error(400, std::string("Поле ") + name + " должно быть строкой");
  const std::string& text = it->get_ref<const std::string&>();
  if (utf8_length(text) > max_chars)
    return answer_error(
        400, std::string("Поле ") + name + " длиннее " + std::to_string(max_chars) + " символов");
  return text;
}

std::variant<std::int64_t, ApiAnswer> integer_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null())
    return answer_error(400, std::string("Не указано поле ") + name);
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double value = it->get<double>();
    // Only a whole value inside the integer range may be cast (1e300 may not).
    constexpr double kBeyond = 9223372036854775808.0;  // 2^63
    // 5.0 gives 5 while 5.5 is refused. The upper bound is strict because 2^63 is one past the
    // largest int64, while -2^63 itself fits.
    if (value >= -kBeyond && value < kBeyond && value == std::trunc(value))
      return static_cast<std::int64_t>(value);
  }
  return answer_error(400, std::string("Поле ") + name + " должно быть целым числом");
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the two-byte Ё counts as one.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

bool is_plain_text(std::string_view text, bool allow_newlines) {
  // Bytes from 0x80 up pass, so UTF-8 letters are accepted.
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      if (!allow_newlines) return false;
    } else if (c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(char(c + 32));
    } else if (c == 0xD0 && i + 1 < text.size()) {
      unsigned char d = text[i + 1];
      ++i;
      if (d >= 0x90 && d <= 0x9F) {  // А..П
        // А, D0 90, becomes D0 B0.
        out += char(0xD0);
        out += char(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {  // Р..Я
        // Lower-case р to я sit under the lead byte D1, so Р, D0 A0, becomes D1 80.
        out += char(0xD1);
        out += char(d - 0x20);
      } else if (d == 0x81) {  // Ё
        out += char(0xD1);
        out += char(0x91);
      } else {
        out += char(0xD0);
        out += char(d);
      }
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

}  // namespace nivo::service
