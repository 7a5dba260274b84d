/*
 * Runs checkUploadRetention as a unit test; an empty text means it passed.
 */
#include <gtest/gtest.h>

#include "host_selftest/checks.h"

namespace host_selftest {
namespace {

TEST(CheckUploadRetention, PassesAgainstTheStore) { EXPECT_EQ(checkUploadRetention().text(), ""); }

}  // namespace
}  // namespace host_selftest
