/*
 * Checks how a remote's Set-Cookie value is rewritten for a page on a loopback origin, and which
 * values are dropped. A dropped value comes back from set_cookie_for_page as an empty optional.
 */
#include "relay/set_cookie.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

struct CookieCase {
  const char* remote;
  const char* page;
};

TEST(RewriteSetCookie, AdaptsCookiesToTheLoopbackOrigin) {
  const CookieCase cases[] = {
      {"sid=abc; Path=/; Domain=.remote.example; Secure; HttpOnly; SameSite=None",
       "sid=abc; Path=/; HttpOnly; SameSite=Lax"},
      {"sid=abc; SameSite=Strict", "sid=abc; SameSite=Strict"},
      {"sid=abc; SameSite = None", "sid=abc; SameSite = None"},  // not recognised
      {"sid=abc; samesite= NONE ", "sid=abc; SameSite=Lax"},
      {"sid=abc;;  ; secure;DOMAIN=x", "sid=abc"},
      {"secure", "secure"},  // the first part is the cookie itself
      {"sid=abc; Secure=1; Domainx=y", "sid=abc; Secure=1; Domainx=y"},
      {"", ""},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(rewrite_set_cookie(item.remote), item.page) << item.remote;
  }
}

TEST(SetCookieForPage, DropsValuesOutsideVisibleAscii) {
  EXPECT_FALSE(set_cookie_for_page("name=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd"));
  // The explicit length of 5 keeps the NUL and the c; from the literal alone the string would end
  // at a=b, with nothing in it to refuse.
  EXPECT_FALSE(set_cookie_for_page(std::string("a=b\0c", 5)));
  EXPECT_FALSE(set_cookie_for_page("a=b\x7f"));
  EXPECT_EQ(set_cookie_for_page("a=b;\tSecure").value_or("dropped"), "a=b");
}

}  // namespace
}  // namespace nivo
