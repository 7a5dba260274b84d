#include "drivers/driverlib/written_names.h"

#include <gtest/gtest.h>

namespace driverlib {
namespace {

TEST(WrittenNames, LeadsTheWrittenTextBackToTheFirstListedName) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::vector<Resource> rows = {
      {"plain.txt", "text", 1},  {"caf\xe9.txt", "text", 2}, {"caf\xe8.txt", "text", 3},
      {"d\xff", "directory", 0}, {"x" + fffd, "file", 4},    {"x\xfe", "file", 5},
  };
  const WrittenNames names(rows);
  const std::pair<std::string, std::string> cases[] = {
      {"caf" + fffd + ".txt", "caf\xe9.txt"},  // the first of two written alike
      {"d" + fffd, "d\xff"},
      {"x" + fffd, "x" + fffd},  // a valid name listed before the one written as it
      {"plain.txt", "plain.txt"},
      {"caf\xe8.txt",
       "caf\xe8.txt"},  // raw bytes never reach us from the host, but stand for themselves
      {"unlisted", "unlisted"},
  };
  for (const auto& [requested, want] : cases)
    EXPECT_EQ(names.Resolve(requested), want) << requested;
}

TEST(WrittenNames, ValidNamesNeedNoTable) {
  const std::vector<Resource> rows = {{"a", "text", 1}, {"\xc3\xa9", "text", 1}};
  const WrittenNames names(rows);
  EXPECT_EQ(names.Resolve("a"), "a");
  EXPECT_EQ(names.Resolve("b"), "b");
}

}  // namespace
}  // namespace driverlib
