/*
 * Tests FileModeString against a table of built modes and against the modes that stat reports for
 * two paths on the running system.
 */
#include "util/filemode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace util {
namespace {

TEST(FileModeString, TypeAndSpecialLettersInOrder) {
  struct Case {
    mode_t mode;
    std::string want;
  };
  // Special-bit letters follow the type letter in table order, so a directory with set-group-ID
  // and sticky bits starts "dgt"; a regular file has no letter and gets '-'.
  const std::vector<Case> cases = {
      {S_IFREG | 0644, "-rw-r--r--"},
      {S_IFREG | 0, "----------"},
      {S_IFREG | 0777, "-rwxrwxrwx"},
      {S_IFREG | 0421, "-r---w---x"},
      {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFIFO | 0644, "prw-r--r--"},
      {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},
      {S_IFREG | S_ISUID | 0755, "urwxr-xr-x"},
      {S_IFREG | S_ISGID | 0755, "grwxr-xr-x"},
      {S_IFDIR | S_ISVTX | 0777, "dtrwxrwxrwx"},
      {S_IFDIR | S_ISGID | S_ISVTX | 0775, "dgtrwxrwxr-x"},
      {S_IFCHR | S_ISUID | S_ISVTX | 0600, "Ductrw-------"},
  };
  // The mode of a failing case is printed in octal.
  for (const auto& c : cases) EXPECT_EQ(FileModeString(c.mode), c.want) << std::oct << c.mode;
}

TEST(FileModeString, RealFiles) {
  struct stat st;
  // Needs a root directory and a /dev/null that is a character device; ASSERT stops the test if
  // stat fails.
  ASSERT_EQ(stat("/", &st), 0);
  EXPECT_EQ(FileModeString(st.st_mode)[0], 'd');
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_EQ(FileModeString(st.st_mode).substr(0, 2), "Dc");
}

}  // namespace
}  // namespace util
