/*
 * Checks passwords against the registration rule, hashes and verifies them with libsodium, and
 * makes random tokens along with the digests stored in their place. Password hashes carry their
 * own salt and cost, so verification needs only the encoded string. Tokens are long and random, so
 * a plain SHA-256 is enough for them, with no slow hash.
 */
#include "service/credentials.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <vector>

namespace nivo::service {

bool password_follows_rule(std::string_view password) {
  return !password_problem(password);
}

std::optional<std::string> password_problem(std::string_view password) {
  bool upper = false, lower = false, digit = false;
  // A character outside Latin letters and digits ends the check at once, and the bytes of any
  // UTF-8 letter beyond ASCII land there too. Past this loop the password is pure ASCII, so size()
  // counts characters as well as bytes.
  for (char c : password) {
    if (c >= 'A' && c <= 'Z')
      upper = true;
    else if (c >= 'a' && c <= 'z')
      lower = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else
      return "В пароле допустимы только латинские буквы и цифры";
  }
  if (password.size() > 128) return "Пароль длиннее 128 символов";
  std::vector<std::string> missing;
  if (!upper) missing.push_back("заглавной буквы");
  if (!lower) missing.push_back("строчной буквы");
  if (!digit) missing.push_back("цифры");
  std::string text;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Joins the missing kinds as a sentence: the opening words come first, "и" before the last
    // kind, commas between. An empty password lacks all three and gets "В пароле нет заглавной
    // буквы, строчной буквы и цифры", followed by the length remark.
    text += i == 0 ? "В пароле нет " : i + 1 == missing.size() ? " и " : ", ";
    text += missing[i];
  }
  if (password.size() < 8)
    text += text.empty() ? "Пароль короче 8 символов" : "; длина не менее 8 символов";
  if (text.empty()) return std::nullopt;
  return text;
}

bool init_credentials() {
  // sodium_init returns 1 when the library is already initialised, so a repeated call also counts
  // as success.
  return sodium_init() >= 0;
}

Result<std::string> hash_password(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return fail("не хватает памяти для хеша пароля");
  // The buffer is zero-padded to a fixed size; building from the pointer stops at the first zero
  // and drops the padding.
  return std::string(out.data());
}

bool verify_password(const std::string& encoded, std::string_view password) {
  return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

const std::string& unknown_name_hash() {
  // Made once with the same cost as real hashes; written out so that the
  // first unknown name does not pay for two hashes.
  static const std::string hash =
      "$argon2id$v=19$m=65536,t=2,p=1$fJSTUMeR9UdBsZq+a5n0xw$"
      "uMN9SQnqYjHf4JxMYytMxnciFOc59sj9Bw7cKJ8t5Ak";
  return hash;
}

void spend_verification_time(std::string_view password) {
  (void)verify_password(unknown_name_hash(), password);
}

bool has_current_cost(const std::string& encoded) {
  // Only 0 means the costs match. A string libsodium cannot parse gives -1 and so also counts as
  // not current.
  return crypto_pwhash_str_needs_rehash(encoded.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
}

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // 32 bytes become 43 characters, and the macro's size includes the closing zero.
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(text.data());
}

std::string token_digest(std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0xaf is written "af" and the 32-byte digest becomes 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace nivo::service
