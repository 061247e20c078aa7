// Argon2id takes a tenth of a second and 64 MiB per hash, which would make
// sign-in, registration and password changes a few inputs a second. The fuzz
// targets link libsodium's calls here instead (ld --wrap): a fast keyed
// digest that still tells a right password from a wrong one.
#include <sodium.h>

#include <cstdio>
#include <cstring>

extern "C" int __wrap_crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* const passwd,
                                        unsigned long long passwdlen, unsigned long long, size_t) {
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(passwd),
                     passwdlen, nullptr, 0);
  std::memset(out, 0, crypto_pwhash_STRBYTES);
  std::memcpy(out, "$fuzz$", 6);
  for (std::size_t i = 0; i < sizeof digest; ++i)
    std::snprintf(out + 6 + 2 * i, 3, "%02x", digest[i]);
  return 0;
}

extern "C" int __wrap_crypto_pwhash_str_verify(const char* str, const char* const passwd,
                                               unsigned long long passwdlen) {
  char expected[crypto_pwhash_STRBYTES];
  __wrap_crypto_pwhash_str(expected, passwd, passwdlen, 0, 0);
  return std::strcmp(str, expected) == 0 ? 0 : -1;
}
