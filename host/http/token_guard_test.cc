/*
 * Checks the access-token helpers: new tokens are 64 lowercase hex characters and differ from call
 * to call; sameToken matches only equal, non-empty texts; carriesToken finds the token in a bearer
 * header or in the named cookie; tokenURL and tokenCookieName have the expected shapes.
 */
#include "host/http/token_guard.h"

#include <gtest/gtest.h>

#include "host/http/access_token.h"

namespace host {
namespace {

TEST(AccessToken, IsLongHexAndNewEachTime) {
  auto a = newAccessToken();
  auto b = newAccessToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(AccessToken, SameTokenNeedsEveryByte) {
  EXPECT_TRUE(sameToken("abc", "abc"));
  EXPECT_FALSE(sameToken("abd", "abc"));
  EXPECT_FALSE(sameToken("ab", "abc"));
  EXPECT_FALSE(sameToken("abcd", "abc"));
  EXPECT_FALSE(sameToken("", ""));  // no token never opens anything
}

TEST(TokenGuard, CarriesToken) {
  struct Case {
    std::string authorization, cookie;
    bool want;
  };
  // "BEARER t0k " passes because the scheme is matched in any case and a trailing blank is
  // dropped. "c=x; c=t0k" fails because only the first cookie named c is compared. "Bearer wrong"
  // with the right cookie passes, so a wrong header does not override a good cookie.
  const Case cases[] = {
      {"Bearer t0k", "", true},  {"BEARER t0k ", "", true},
      {"Bearer\tt0k", "", true}, {"Bearer", "", false},
      {"Bearer t0", "", false},  {"Basic t0k", "", false},
      {"t0k", "", false},        {"", "c=t0k", true},
      {"", "a=1;c=t0k", true},   {"", " a=1 ;  c = t0k ; b=2", true},
      {"", "c=\"t0k\"", true},   {"", "cc=t0k", false},
      {"", "c=x; c=t0k", false},  // the first one counts
      {"", "c", false},          {"Bearer wrong", "c=t0k", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    req.authorization = c.authorization;
    req.cookie = c.cookie;
    EXPECT_EQ(carriesToken(req, "t0k", "c"), c.want) << c.authorization << " | " << c.cookie;
  }
}

TEST(TokenGuard, TokenURL) {
  EXPECT_EQ(tokenURL("http://127.0.0.1:8080", "ab12"), "http://127.0.0.1:8080/?token=ab12");
  // The cookie name carries the port because browsers do not keep cookies apart by port.
  EXPECT_EQ(tokenCookieName("8080"), "quorvane-token-8080");
}

}  // namespace
}  // namespace host
