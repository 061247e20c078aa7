#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/api_types.h"

namespace nivo::service {

// Deeper than any document the pages send; the JSON library recurses per
// level, so a body must be checked against this before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 32;

// Whether arrays and objects in `text` nest deeper than `depth`; brackets
// inside strings do not count. A cheap scan, safe on any bytes.
bool json_nests_deeper_than(std::string_view text, std::size_t depth);

inline const char* const kTooDeepJson = "Слишком глубокая вложенность JSON в запросе";

// Reads a request body that must be one JSON object; the refusal is the
// answer to send back.
std::variant<json, ApiAnswer> parse_body_object(const std::string& body);

// Member readers: a missing member or one of another type is a refusal
// naming the member; `max_chars` counts characters, not bytes.
std::variant<std::string, ApiAnswer> text_member(const json& object, const char* name,
                                                 std::size_t max_chars, bool required = true);
std::variant<std::int64_t, ApiAnswer> integer_member(const json& object, const char* name);

std::size_t utf8_length(std::string_view text);
std::string trim(std::string_view text);
// No control characters (line breaks allowed only when `allow_newlines`).
bool is_plain_text(std::string_view text, bool allow_newlines);
// Lower case for ASCII and Cyrillic, enough for name searches.
std::string lower_text(std::string_view text);

}  // namespace nivo::service
