#include <gtest/gtest.h>

#include <string>

#include "service/account_names.h"

namespace nivo::service {
namespace {

constexpr const char* kInvisible = "Имя содержит невидимые или управляющие символы";
constexpr const char* kNotAllowed = "Имя содержит недопустимые символы";

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(AccountName, IsNormalisedOrRefusedWithAClearText) {
  struct Case {
    std::string raw;
    std::string stored;  // empty when refused
    std::string error;
  };
  const Case cases[] = {
      {"Иванов", "Иванов", ""},
      {"  Иван   Петров \t\n", "Иван Петров", ""},
      {"Иван\u00A0Петров", "Иван Петров", ""},        // no-break space
      {"Иван\u3000\u2009Петров", "Иван Петров", ""},  // ideographic and thin space
      {"\uFF49\uFF56\uFF41\uFF4E", "ivan", ""},       // full-width letters
      {"И\u0306ван", "Йван", ""},                     // й typed as и and a breve
      {"Петров\u2167", "ПетровVIII", ""},             // a Roman numeral sign
      {repeat("я", 64), repeat("я", 64), ""},
      {repeat("я", 65), "", "Имя длиннее 64 символов"},
      {"\uFB01lippov", "filippov", ""},  // ligature counts as its letters
      {"", "", "Укажите имя"},
      {" \u00A0\t", "", "Укажите имя"},
      {"Иван\nПетров", "", kInvisible},
      {"Ива\tнов", "", kInvisible},
      {"Ива\x01нов", "", kInvisible},
      {"Ива\u200Bнов", "", kInvisible},        // zero-width space
      {"Иванов\u200D", "", kInvisible},        // zero-width joiner
      {"\uFEFFИванов", "", kInvisible},        // byte order mark
      {"Ива\u00ADнов", "", kInvisible},        // soft hyphen
      {"\u202Eвонави", "", kInvisible},        // right-to-left override
      {"\u2067Иванов\u2069", "", kInvisible},  // bidi isolate
      {"\u200Fadmin", "", kInvisible},         // right-to-left mark
      {"Иван\u2028Петров", "", kInvisible},    // line separator
      {"Иван\u3164", "", kInvisible},          // Hangul filler draws nothing
      {"admin\uFE0F", "", kInvisible},         // variation selector
      {"Иван\uE000", "", kNotAllowed},         // private use
      {"Иван\U000E0001", "", kInvisible},      // language tag
      {"Ива\xFFнов", "", kNotAllowed},         // not UTF-8
      {"\xD0", "", kNotAllowed},
  };
  for (const auto& c : cases) {
    auto name = account_name(c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(name.ok()) << c.raw << ": " << name.error();
      EXPECT_EQ(name.value(), c.stored) << c.raw;
    } else {
      ASSERT_FALSE(name.ok()) << c.raw << " was kept as " << name.value();
      EXPECT_EQ(name.error(), c.error) << c.raw;
    }
  }
}

TEST(AccountName, LookAlikeNamesShareAKey) {
  struct Case {
    std::string a, b;
    bool alike;
  };
  const Case cases[] = {
      // Cyrillic and Latin letters of the same shape, both cases.
      {"а", "a", true},
      {"е", "e", true},
      {"о", "o", true},
      {"р", "p", true},
      {"с", "c", true},
      {"у", "y", true},
      {"х", "x", true},
      {"А", "A", true},
      {"В", "B", true},
      {"Е", "E", true},
      {"К", "K", true},
      {"М", "M", true},
      {"Н", "H", true},
      {"О", "O", true},
      {"Р", "P", true},
      {"С", "C", true},
      {"Т", "T", true},
      {"Х", "X", true},
      {"Иванов", "Ивaнoв", true},  // Latin а and о
      {"ИВАНОВ", "ИBAHOB", true},  // Latin capitals
      {"Иванов", "ИВАНОВ", true},
      {"Admin", "аdmin", true},  // Cyrillic а
      {"admin", "ADMIN", true},
      {"КOT", "kot", true},
      {"ivan", "\uFF49\uFF56\uFF41\uFF4E", true},
      {"adrnin", "admin", true},  // rn and m
      // Different letters stay different names.
      {"в", "b", false},
      {"т", "t", false},
      {"Ёжиков", "Ежиков", false},
      {"Иван", "Ivan", false},
      {"Иванов", "Иванова", false},
      {"Иван Петров", "ИванПетров", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_lookalike_keys(c.a).looks_like(name_lookalike_keys(c.b)), c.alike)
        << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace nivo::service
