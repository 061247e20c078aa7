#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nivo::service {

inline constexpr std::size_t kMaxAccountNameChars = 64;

// A new or changed account name as it is stored: NFKC, runs of spaces made
// one space, trimmed. Refused when empty, longer than 64 characters, or
// holding characters a reader cannot see or that steer the text (controls,
// format characters such as zero-width and bidi marks, unassigned code
// points). The error is the text for the user.
Result<std::string> account_name(std::string_view raw);

// What two names share when they look alike on screen: width, case and
// confusable letters (Latin "a" and Cyrillic "а", "rn" and "m") folded.
// Case is folded before the letters for "Иванов" and "ИВАНОВ", after them for
// Cyrillic "ВОР" and Latin "BOP", whose small letters differ. Only for
// telling accounts apart; never shown and never stored.
struct NameLookalikeKeys {
  std::string case_first;
  std::string letters_first;

  bool looks_like(const NameLookalikeKeys& other) const {
    return case_first == other.case_first || letters_first == other.letters_first;
  }
};
NameLookalikeKeys name_lookalike_keys(std::string_view name);

}  // namespace nivo::service
