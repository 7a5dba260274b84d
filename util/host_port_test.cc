/*
 * Tests SplitHostPort against a table of addresses, each with either the expected host and port or
 * the expected error text, and HostHeaderHost against header values with and without ports and
 * brackets.
 */
#include "util/host_port.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(SplitHostPort, Cases) {
  struct Case {
    std::string_view addr, host, port, error;
  };
  // An empty error field marks a case that must succeed; empty hosts and ports are valid results,
  // as ":" shows.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080", ""},
      {"example.test:1", "example.test", "1", ""},
      {"[::1]:8080", "::1", "8080", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"[::]:http", "::", "http", ""},
      {":8080", "", "8080", ""},
      {"host:", "host", "", ""},
      {":", "", "", ""},
      {"a]b:80", "a]b", "80", ""},  // unbracketed: left to the resolver
      {"no-port", "", "", "missing port in address"},
      {"", "", "", "missing port in address"},
      {"[::1:80", "", "", "missing ']' in address"},
      {"::1:80", "", "", "too many colons in address"},
      {"a:b:80", "", "", "too many colons in address"},
  };
  for (const auto& c : cases) {
    // The address is attached to every failure reported inside this iteration.
    SCOPED_TRACE(c.addr);
    auto hp = SplitHostPort(c.addr);
    if (!c.error.empty()) {
      // A wrong success stops the whole test, not just this case, before the value is read.
      ASSERT_FALSE(hp.ok());
      EXPECT_EQ(hp.text(), c.error);
      continue;
    }
    ASSERT_TRUE(hp.ok()) << hp.text();
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
}

TEST(HostHeaderHost, PortIsOptional) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.1:8080", "127.0.0.1"},
      {"DEVBOX", "DEVBOX"},
      {"devbox:8080", "devbox"},
      {"[::1]:8080", "::1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"[::1", "[::1"},
      {"", ""},
      {"a:b:c", "a:b:c"},
  };
  // The header is printed with each failing case.
  for (const auto& [header, want] : cases) EXPECT_EQ(HostHeaderHost(header), want) << header;
}

}  // namespace
}  // namespace util
