// The per-start access token, against the real host: without it the API gives
// nothing away; the printed URL hands it to a browser as a cookie.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

using itest::HttpCall;
using ::testing::HasSubstr;
using ::testing::Not;

// The exact body every refused API request must carry, trailing newline included. Both the 403
// cases and the Sec-Fetch-Site cases compare against it byte for byte, so the host's wording and
// this text must change together.
constexpr std::string_view kRefusal =
    "refusing API request without the access token: open the URL that Quorvane printed at start-up "
    "(the line \"Quorvane is running at ...\"), which carries the token\n";

// One host process and one temporary folder serve every test of the suite. They are made once in
// SetUpTestSuite and deleted in TearDownTestSuite, so a test that changed the host's state would
// change it for the tests run after it.
class HostAccessTokenTest : public ::testing::Test {
 protected:
  // The served root holds only secret.txt, so the root driver's log line reports 1 resource.
  // Waiting for that line means no test runs before the root listing exists. An ASSERT failure
  // returns from setup early and leaves base_ empty.
  static void SetUpTestSuite() {
    dir_ = new itest::TempDir();
    dir_->Write("root/secret.txt", "the user's own bytes");
    itest::HostOptions opt;
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ = new itest::HostProcess({dir_->path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    base_ = *url;
    ASSERT_TRUE(host_->WaitForLog("Auto-loaded root driver with resources: 1")) << host_->Log();
  }
  // The host is deleted before the folder it serves.
  static void TearDownTestSuite() {
    delete host_;
    delete dir_;
  }

  // A failed exchange is recorded as a test failure and yields a default HttpReply. Callers can
  // then go on checking status and body instead of reading an empty result.
  static itest::HttpReply Do(const HttpCall& call) {
    auto r = itest::HttpDo(base_, call);
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }
  // Only the target is set; every other field keeps HttpCall's default. The tests that need a
  // request without the token set sendToken to false themselves.
  static itest::HttpReply Get(std::string target) {
    HttpCall call;
    call.target = std::move(target);
    return Do(call);
  }
  static std::string Port() { return base_.substr(base_.rfind(':') + 1); }

  static inline itest::TempDir* dir_ = nullptr;
  static inline itest::HostProcess* host_ = nullptr;
  static inline std::string base_;
};

TEST_F(HostAccessTokenTest, ThePrintedURLCarriesAFreshTokenThatIsLoggedNowhereElse) {
  const std::string printed = host_->PrintedURL();
  EXPECT_TRUE(
      std::regex_match(printed, std::regex(R"(http://127\.0\.0\.1:[1-9]\d*/\?token=[0-9a-f]{64})")))
      << printed;
  const std::string token = host_->Token();
  const std::string log = host_->Log();
  EXPECT_EQ(log.find(token), log.rfind(token)) << "the token is logged more than once:\n" << log;

  itest::HostProcess other({dir_->path() + "/root"});
  ASSERT_TRUE(other.WaitForURL().ok()) << other.Log();
  EXPECT_NE(other.Token(), token);
  EXPECT_EQ(other.Token().size(), token.size());
}

TEST_F(HostAccessTokenTest, ApiRequestsWithoutTheRightTokenGetOnly403) {
  const std::string token = host_->Token();
  std::string wrong = token;
  // Swapping the first character between 'a' and 'b' gives a token that differs from the right one
  // in exactly one byte, whatever that byte was.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string cookie = "quorvane-token-" + Port();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"no token", {}},
      {"a wrong bearer token", {{"Authorization", "Bearer " + wrong}}},
      {"a shortened bearer token", {{"Authorization", "Bearer " + token.substr(1)}}},
      {"the token under another scheme", {{"Authorization", "Basic " + token}}},
      {"the token as a bare header", {{"Authorization", token}}},
      {"a wrong cookie", {{"Cookie", cookie + "=" + wrong}}},
      {"the token in the cookie of another port", {{"Cookie", "quorvane-token-1=" + token}}},
      {"the token in the query", {}},
  };
  // Every case is sent to every target, an unknown path and one with a trailing slash included,
  // always as POST with a body naming the root session. Each must get 403 and kRefusal exactly,
  // whatever the route, method or body.
  for (const Case& c : cases) {
    for (std::string target :
         {"/api/list", "/api/drivers", "/api/upload-settings", "/api/data?handle=hdl-1",
          "/api/autoLoad", "/api/unload", "/api/list/", "/api/nope"}) {
      // Only the query case carries the right token, appended to the target itself. Every other
      // case sends the bare target.
      if (std::string_view(c.what) == "the token in the query") target += "?token=" + token;
      HttpCall call;
      call.method = "POST";
      call.target = target;
      call.body = R"({"session":"root_driver"})";
      call.headers = c.headers;
      // With sendToken cleared, only the case's own headers can carry a token.
      call.sendToken = false;
      const auto r = Do(call);
      EXPECT_EQ(r.status, 403) << c.what << " " << target;
      EXPECT_EQ(r.body, kRefusal) << c.what << " " << target;
    }
  }
  // The refused unload above stopped nothing.
  auto list = itest::HttpGet(base_, "/api/list");
  // Listing the root afterwards shows that the refused /api/unload of root_driver left the root
  // listing in place.
  ASSERT_TRUE(list.ok());
  EXPECT_THAT(list->body, HasSubstr("secret.txt"));
}

TEST_F(HostAccessTokenTest, TheBearerHeaderOrTheCookieOpensTheApi) {
  const std::string token = host_->Token();
  // The scheme name matches without regard to case, and extra blanks after it are accepted. The
  // cookie is found among other cookies in the same header.
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"Authorization", "Bearer " + token},
           {"Authorization", "bearer  " + token},
           {"Cookie", "other=1; quorvane-token-" + Port() + "=" + token + "; more=2"},
       }) {
    HttpCall call;
    call.target = "/api/list";
    call.headers = {header};
    call.sendToken = false;
    const auto r = Do(call);
    EXPECT_EQ(r.status, 200) << header.first << ": " << header.second;
    EXPECT_THAT(r.body, HasSubstr("secret.txt"));
  }
}

// A page request with the token in its query must get a 303 back to "/", so the token leaves the
// address bar. The same reply sets the port's cookie as HttpOnly, SameSite=Strict and valid for
// every path.
TEST_F(HostAccessTokenTest, ThePrintedURLSetsTheCookieAndLeavesTheAddressBar) {
  HttpCall call;
  call.target = "/?token=" + host_->Token();
  call.sendToken = false;
  const auto r = Do(call);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("Location"), "/");
  EXPECT_EQ(r.Header("Set-Cookie"), "quorvane-token-" + Port() + "=" + host_->Token() +
                                        "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");

  // Without the token, or with a wrong one, the page is served, but it gets no cookie.
  for (std::string target : {"/", "/?token=0123", "/index.html"}) {
    call.target = target;
    const auto page = Do(call);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_FALSE(page.Has("Set-Cookie")) << target;
    EXPECT_THAT(page.body, HasSubstr("Directory Browser")) << target;
  }
}

// Every port of 127.0.0.1 is one site to a browser, and the cookie goes along
// to each: what the browser marks as asked for by another site's page gets
// nothing, cookie or not. Scripts send no mark.
TEST_F(HostAccessTokenTest, ApiRequestsABrowserMarksAsFromAnotherSiteGet403) {
  // In this test only the cookie carries the token. The handle of secret.txt is fetched first so
  // that /api/data has a real file to serve.
  const std::string cookie = "quorvane-token-" + Port() + "=" + host_->Token();
  auto data = Get("/api/list");
  const std::string handle = itest::RowNamed(itest::RowsOf(data.body), "secret.txt").handle;
  ASSERT_FALSE(handle.empty()) << data.body;
  struct Case {
    std::optional<std::string> fetchSite;
    bool refused;
  };
  // A missing Sec-Fetch-Site, "same-origin" and "none" pass, while "same-site" and "cross-site"
  // are refused. "Cross-Site" shows the value is matched without regard to case.
  const Case cases[] = {
      {std::nullopt, false}, {"same-origin", false}, {"none", false},
      {"same-site", true},   {"cross-site", true},   {"Cross-Site", true},
  };
  for (const Case& c : cases) {
    for (const std::string& target :
         {"/api/data?handle=" + handle + "&offset=0&length=-1", std::string("/api/list")}) {
      SCOPED_TRACE(c.fetchSite.value_or("no Sec-Fetch-Site") + " " + target);
      HttpCall call;
      call.target = target;
      call.headers = {{"Cookie", cookie}};
      if (c.fetchSite) call.headers.emplace_back("Sec-Fetch-Site", *c.fetchSite);
      call.sendToken = false;
      const auto r = Do(call);
      if (c.refused) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, kRefusal);
      } else {
        EXPECT_EQ(r.status, 200);
        EXPECT_THAT(r.body, Not(HasSubstr("refusing")));
      }
    }
    // The page itself is served to any site; only the API is closed.
    HttpCall page;
    // The page request carries the same cookie and mark as the API calls, and must still get 200.
    page.headers = {{"Cookie", cookie}};
    if (c.fetchSite) page.headers.emplace_back("Sec-Fetch-Site", *c.fetchSite);
    page.sendToken = false;
    EXPECT_EQ(Do(page).status, 200);
  }
}

// A data reply must carry nosniff and allow any origin. Every page path, an unknown one included,
// must forbid framing by other sites through both frame-ancestors 'self' and SAMEORIGIN.
TEST_F(HostAccessTokenTest, RepliesSayHowTheBrowserMayUseThem) {
  auto list = Get("/api/list");
  const std::string handle = itest::RowNamed(itest::RowsOf(list.body), "secret.txt").handle;
  ASSERT_FALSE(handle.empty()) << list.body;
  const auto data = Get("/api/data?handle=" + handle + "&offset=0&length=-1");
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(data.body, "the user's own bytes");
  EXPECT_EQ(data.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(data.Header("Access-Control-Allow-Origin"), "*");

  for (std::string target : {"/", "/index.html", "/elsewhere"}) {
    const auto page = Get(target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.Header("Content-Security-Policy"), "frame-ancestors 'self'") << target;
    EXPECT_EQ(page.Header("X-Frame-Options"), "SAMEORIGIN") << target;
    EXPECT_EQ(page.Header("Access-Control-Allow-Origin"), "*") << target;
    EXPECT_EQ(page.Header("Access-Control-Allow-Headers"), "Content-Type") << target;
  }
}

// A preflight without the token gets an empty 200, unlike every API request without it.
TEST_F(HostAccessTokenTest, OptionsNeedsNoToken) {
  HttpCall call;
  call.method = "OPTIONS";
  call.target = "/api/list";
  call.sendToken = false;
  const auto r = Do(call);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

}  // namespace
