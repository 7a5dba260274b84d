/*
 * Checks refuseForeignRequest against a table of Host, Origin and listen-host triples, expecting
 * either no refusal or a message that begins with a given prefix. The cases cover the host's own
 * origin, requests with no Origin, foreign origins, and host names that name neither an IP
 * address, "localhost" nor the listen host.
 */
#include "host/http/origin_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host {
namespace {

using ::testing::StartsWith;

TEST(OriginGuardTest, ServesOwnAndOriginlessRequestsOnly) {
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    std::string listenHost;
    std::string refusal;  // start of the message; empty when served
  };
  // Names match without regard to case ("LocalHost", "DEVBOX"). An Origin is refused when its
  // scheme is "https" or when it is present but empty. "localhost" at the start of a longer name
  // does not count as localhost.
  const Case cases[] = {
      {"127.0.0.1:8080", std::nullopt, "127.0.0.1", ""},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1", ""},
      {"localhost:8080", "http://localhost:8080", "", ""},
      {"LocalHost:8080", std::nullopt, "", ""},
      {"[::1]:8080", "http://[::1]:8080", "", ""},
      {"192.168.1.20:8080", std::nullopt, "", ""},
      {"devbox:8080", std::nullopt, "devbox", ""},
      {"DEVBOX", std::nullopt, "devbox", ""},
      {"127.0.0.1:8080", "http://evil.example", "",
       R"(refusing cross-origin request from "http://evil.example": expected no Origin header or the origin )"
       R"("http://127.0.0.1:8080" of this host)"},
      {"127.0.0.1:8080", "https://127.0.0.1:8080", "",
       "refusing cross-origin request from \"https://127.0.0.1:8080\""},
      {"127.0.0.1:8080", "", "", "refusing cross-origin request from \"\""},
      // Rebinding: the attacker's page is same-origin with its own name.
      {"evil.example:8080", "http://evil.example:8080", "",
       R"(refusing request for host "evil.example:8080": expected an IP address, "localhost" or the host named in )"
       "QUORVANE_ADDR"},
      {"evil.example", std::nullopt, "devbox", "refusing request for host \"evil.example\""},
      {"localhost.evil.example", std::nullopt, "", "refusing request for host"},
      {"", std::nullopt, "", "refusing request for host \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.origin.value_or("(no origin)"));
    HttpRequest req;
    req.host = c.host;
    req.origin = c.origin;
    auto refusal = refuseForeignRequest(req, c.listenHost);
    if (c.refusal.empty()) {
      // The streamed message is evaluated only when the expectation fails, that is when a refusal
      // exists, so the dereference never reaches an empty optional.
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_THAT(*refusal, StartsWith(c.refusal));
    }
  }
}

}  // namespace
}  // namespace host
