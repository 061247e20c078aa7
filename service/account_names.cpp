/*
 * Turns typed names into their stored form and works out keys that show when two names look alike.
 * account_name converts to UTF-16, applies NFKC and then walks the code points once, collapsing
 * spaces and refusing unwanted characters. name_lookalike_keys combines case folding with ICU's
 * confusable skeletons in two orders. The ICU calls go through helpers that report failure as an
 * empty optional, apart from utf8_of, which returns an empty string.
 */
#include "service/account_names.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>
#include <optional>

namespace nivo::service {
namespace {

constexpr const char* kEmpty = "Укажите имя";
constexpr const char* kTooLong = "Имя длиннее 64 символов";
constexpr const char* kInvisible = "Имя содержит невидимые или управляющие символы";
constexpr const char* kNotAllowed = "Имя содержит недопустимые символы";

// ICU's two-step calls: ask for the length, then fill a string of it.
template <class Fill>
std::optional<std::u16string> icu_text(Fill fill) {
  // The first call has no buffer, so a buffer overflow is the expected outcome and only other
  // errors count. The status must be reset before the second call, since ICU functions do nothing
  // when handed a failure.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = fill(nullptr, 0, &status);
  if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminator; ICU reports that as a warning, which U_FAILURE does
  // not count.
  fill(text.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return text;
}

// Ill-formed UTF-8 makes the conversion fail, which account_name turns into a refusal.
std::optional<std::u16string> utf16_of(std::string_view utf8) {
  return icu_text([&](UChar* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strFromUTF8(out, capacity, &length, utf8.data(), static_cast<int32_t>(utf8.size()), status);
    return length;
  });
}

std::string utf8_of(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return U_FAILURE(status) ? std::string() : out;
}

std::optional<std::u16string> normalized(const UNormalizer2* form, const std::u16string& text) {
  return icu_text([&](UChar* out, int32_t capacity, UErrorCode* status) {
    return unorm2_normalize(form, text.data(), static_cast<int32_t>(text.size()), out, capacity,
                            status);
  });
}

bool is_invisible_or_control(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      // Fillers and variation selectors draw nothing either.
      return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  }
}

bool is_not_allowed(UChar32 c) {
  auto type = u_charType(c);
  // A surrogate here is an unpaired one, since U16_NEXT joins proper pairs.
  return type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE;
}

// Whether nothing but white space follows position `from`.
bool trailing_space_only(const std::u16string& text, int32_t from) {
  for (int32_t i = from, size = static_cast<int32_t>(text.size()); i < size;) {
    UChar32 c;
    // U16_NEXT moves `i` past the code point, so the loop has no increment of its own.
    U16_NEXT(text.data(), i, size, c);
    if (!u_isUWhiteSpace(c)) return false;
  }
  return true;
}

struct SpoofCheckerCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// Opened once on first use and shared from then on. If opening fails the null is kept, and
// name_lookalike_keys falls back to plain names.
const USpoofChecker* spoof_checker() {
  static const std::unique_ptr<USpoofChecker, SpoofCheckerCloser> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<USpoofChecker, SpoofCheckerCloser>(opened);
  }();
  return checker.get();
}

}  // namespace

Result<std::string> account_name(std::string_view raw) {
  auto text = utf16_of(raw);
  if (!text) return fail(kNotAllowed);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return fail("Не удалось проверить имя");
  auto composed = normalized(nfkc, *text);
  if (!composed) return fail(kNotAllowed);

  // Spaces of any width between words become one blank; line breaks and
  // tabs are trimmed at the ends, as they always were, and refused inside.
  std::u16string name;
  std::size_t characters = 0;
  bool space_pending = false;
  for (int32_t i = 0, size = static_cast<int32_t>(composed->size()); i < size;) {
    // Remembered so that the whole code point is copied below, be it one UTF-16 unit or two.
    int32_t start = i;
    UChar32 c;
    U16_NEXT(composed->data(), i, size, c);
    if (u_isUWhiteSpace(c)) {
      // A tab or line break after the first letter is accepted only if nothing but white space
      // follows.
      if (!name.empty() && u_charType(c) != U_SPACE_SEPARATOR) {
        if (trailing_space_only(*composed, i)) break;
        return fail(kInvisible);
      }
      // The blank is only noted here and written before the next visible character. "  Иван
      // Петров " thus becomes "Иван Петров": the leading run is skipped, the middle one gives one
      // blank and the last is never written.
      space_pending = !name.empty();
      continue;
    }
    if (is_invisible_or_control(c)) return fail(kInvisible);
    if (is_not_allowed(c)) return fail(kNotAllowed);
    if (space_pending) {
      name += u' ';
      ++characters;
    }
    space_pending = false;
    name.append(*composed, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    ++characters;
  }
  if (name.empty()) return fail(kEmpty);
  // Code points are counted, inner blanks included, so a letter outside the basic plane counts
  // once although it takes two UTF-16 units.
  if (characters > kMaxAccountNameChars) return fail(kTooLong);
  return utf8_of(name);
}

NameLookalikeKeys name_lookalike_keys(std::string_view name) {
  // Both keys start as the name itself, so if ICU fails the comparison falls back to exact
  // equality.
  NameLookalikeKeys keys{std::string(name), std::string(name)};
  auto text = utf16_of(name);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* folding = unorm2_getNFKCCasefoldInstance(&status);
  const USpoofChecker* checker = spoof_checker();
  if (!text || U_FAILURE(status) || !checker) return keys;
  auto skeleton = [&](const std::u16string& from) {
    return icu_text([&](UChar* out, int32_t capacity, UErrorCode* result) {
      return uspoof_getSkeleton(checker, 0, from.data(), static_cast<int32_t>(from.size()), out,
                                capacity, result);
    });
  };
  auto folded = normalized(folding, *text);
  if (auto key = folded ? skeleton(*folded) : std::nullopt) keys.case_first = utf8_of(*key);
  // The skeleton is taken twice because folding in between can produce small letters that have
  // look-alikes of their own.
  auto shapes = skeleton(*text);
  auto folded_shapes = shapes ? normalized(folding, *shapes) : std::nullopt;
  if (auto key = folded_shapes ? skeleton(*folded_shapes) : std::nullopt)
    keys.letters_first = utf8_of(*key);
  return keys;
}

}  // namespace nivo::service
