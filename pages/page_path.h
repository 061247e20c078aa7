#pragma once

#include <string>
#include <string_view>

namespace nivo {

// What a raw request path or file name stands for among the pages.
struct NormalizedPagePath {
  enum class Kind { Rejected, Index, Page };
  Kind kind = Kind::Rejected;
  std::string path;  // "/"-separated, no empty or dot components; only for Page

  bool rejected() const { return kind == Kind::Rejected; }
  bool is_index() const { return kind == Kind::Index; }
  bool is_page() const { return kind == Kind::Page; }
};

NormalizedPagePath normalize_page_path(std::string_view raw);

bool is_denied_page_path(std::string_view path);
bool is_allowed_page_path(std::string_view path);

// Lenient percent-decoding: a "%" without two hexadecimal digits stays.
std::string percent_decode(std::string_view text);

}  // namespace nivo
