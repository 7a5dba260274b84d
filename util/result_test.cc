#include "util/result.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(Result, FromAFailedStatusKeepsItsError) {
  Result<int> r = Status(Error{"no such file", 2});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.text(), "no such file");
  EXPECT_EQ(r.error().sys_errno, 2);
  EXPECT_EQ(r.status().text(), "no such file");
  EXPECT_TRUE(Result<int>(7).status().ok());
}

// An OK Status carries no value, so the Result it would make is a failure with no
// text: a fault in the caller, which the strict (test) builds stop at once.
TEST(Result, FromAnOkStatusIsNeverASilentFailure) {
#ifdef QUORVANE_STRICT
  EXPECT_DEATH(
      {
        Result<int> r = Status::Ok();
        (void)r;
      },
      "util::Result built from an OK util::Status");
#else
  Result<int> r = Status::Ok();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.text(), "");
#endif
}

}  // namespace
}  // namespace util
