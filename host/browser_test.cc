#include "host/browser.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(BrowserURLTest, NamesTheBoundAddress) {
  struct Case {
    std::string bound;
    std::string url;
  };
  const Case cases[] = {
      {"127.0.0.1:43210", "http://127.0.0.1:43210"},
      {"0.0.0.0:8080", "http://localhost:8080"},
      {"[::]:8080", "http://localhost:8080"},
      {":8080", "http://localhost:8080"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"[fe80::1%eth0]:80", "http://[fe80::1%eth0]:80"},
      {"example.test:1", "http://example.test:1"},
      // Cannot be split: used as it is.
      {"no-port", "http://no-port"},
      {"::1:80", "http://::1:80"},
  };
  for (const auto& c : cases) EXPECT_EQ(browserURL(c.bound), c.url) << c.bound;
}

}  // namespace
}  // namespace host
