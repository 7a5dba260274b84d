// Mode selection: what the executable does with its first argument.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/driver_process.h"

namespace {

using itest::DriverProcess;

// This is the exact list, in its own order, that an unknown name is answered with; the message for
// a bare "--driver" counts these same 16 names.
constexpr std::string_view kNames =
    "[root_driver directory_driver git_driver zip_driver text_driver kubernetes_driver json_driver "
    "k8s_pod_driver k8s_workload_driver k8s_service_driver k8s_configmap_driver k8s_node_driver "
    "image_driver "
    "pdf_driver html_driver csv_driver]";

// Fatal messages start with a date and time. The helper asserts that the prefix is there and
// strips it, so that the rest of the line can be compared exactly.
std::string StripTime(const std::string& line) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  return std::regex_replace(line, prefix, "");
}

// Driver names are matched exactly. A change of case, a prefix, a trailing blank or an embedded
// newline is rejected, and the newline is shown escaped inside the quoted name. The process exits
// with status 1 and writes nothing to standard output.
TEST(Entry, DriverNameFailuresAreFatal) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--driver"},
       "cannot start embedded driver: expected --driver followed by one of the 16 built-in driver "
       "names, got no "
       "driver name\n"},
      {{"--driver", "Root_driver"},
       "cannot start embedded driver \"Root_driver\": expected one of " + std::string(kNames) +
           "\n"},
      {{"--driver", "root"},
       "cannot start embedded driver \"root\": expected one of " + std::string(kNames) + "\n"},
      {{"--driver", "root_driver ", "x"},
       "cannot start embedded driver \"root_driver \": expected one of " + std::string(kNames) +
           "\n"},
      {{"--driver", "bad\nname"},
       "cannot start embedded driver \"bad\\nname\": expected one of " + std::string(kNames) +
           "\n"},
  };
  for (const auto& c : cases) {
    DriverProcess p(c.args);
    EXPECT_EQ(p.Next().text(), "EOF");  // nothing on standard output
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(StripTime(p.Stderr()), c.message);
  }
}

TEST(Entry, DriverGetsItsOwnArguments) {
  // The root driver counts the arguments after its name.
  DriverProcess p({"--driver", "root_driver", "a", "b", "c"});
  // Even with three arguments where at most one is allowed, the root driver writes a null listing
  // and exits 0, reporting the count only on standard error.
  EXPECT_EQ(p.Next().value(), R"({"resources":null})");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(),
            "Failed to select the root directory: expected zero or one directory argument, got 3 "
            "arguments\n");
}

}  // namespace
