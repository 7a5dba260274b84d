/*
 * Checks PositiveIntFromEnv on one variable set to each value in turn and unset again at the end.
 */
#include "util/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace util {
namespace {

TEST(PositiveIntFromEnv, UnsetOrEmptyGivesTheFallbackAndTheRestMustBePositive) {
  constexpr const char* kVar = "QUORVANE_ENV_TEST_SETTING";
  ::unsetenv(kVar);
  EXPECT_EQ(Getenv(kVar), "");
  EXPECT_EQ(*PositiveIntFromEnv(kVar, 7, "integer"), 7);
  // An empty value gives the fallback like an unset one, a leading + is accepted, and a number
  // past int64_t gets the same message as other text.
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"12", ""},
      {"+3", ""},
      {"0", "expected QUORVANE_ENV_TEST_SETTING to be a positive integer, got \"0\""},
      {"-1", "expected QUORVANE_ENV_TEST_SETTING to be a positive integer, got \"-1\""},
      {"1x", "expected QUORVANE_ENV_TEST_SETTING to be a positive integer, got \"1x\""},
      {"99999999999999999999",
       "expected QUORVANE_ENV_TEST_SETTING to be a positive integer, got \"99999999999999999999\""},
  };
  for (const auto& [value, error] : cases) {
    ::setenv(kVar, value, 1);
    auto r = PositiveIntFromEnv(kVar, 7, "integer");
    if (error.empty()) {
      EXPECT_TRUE(r.ok()) << value;
    } else {
      // A bad value that was accepted compares as empty, so the row fails without reading the text
      // of a success.
      EXPECT_EQ(r.ok() ? "" : r.text(), error) << value;
    }
  }
  ::unsetenv(kVar);
}

}  // namespace
}  // namespace util
