#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nivo::service {

// The text the registration page shows; the same rule refuses a password.
inline constexpr std::string_view kPasswordRuleText =
    "Пароль: только латинские буквы и цифры; обязательны заглавные и строчные буквы и хотя бы "
    "одна цифра; длина не менее 8 символов.";

// Latin letters and digits only, at least one upper-case, one lower-case
// letter and one digit, 8 to 128 characters.
bool password_follows_rule(std::string_view password);
// What breaks the rule, for the user: the characters, the missing kinds, the
// length; nothing for a good password.
std::optional<std::string> password_problem(std::string_view password);

// Must run once before any hashing.
bool init_credentials();

// Argon2id in libsodium's encoded form (parameters and salt included).
Result<std::string> hash_password(std::string_view password);
bool verify_password(const std::string& encoded, std::string_view password);
// Spends the time of a verification so that an unknown name answers as slowly
// as a wrong password.
void spend_verification_time(std::string_view password);
// The hash that verification runs against for an unknown name.
const std::string& unknown_name_hash();
// True when an encoded hash was made with the cost hash_password uses now.
bool has_current_cost(const std::string& encoded);

// A fresh random token of 32 bytes, base64url without padding.
std::string random_token();
// What is stored instead of a token: its SHA-256, hexadecimal.
std::string token_digest(std::string_view token);

}  // namespace nivo::service
