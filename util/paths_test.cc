/*
 * Checks the lexical path calls against tables of inputs and wanted outputs, then, in a fixture
 * that moves into a fresh temporary directory, checks Getwd, Abs and EvalSymlinks against the real
 * file system.
 */
#include "util/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace paths {
namespace {

struct Pair {
  std::string in, want;
};

TEST(Paths, Clean) {
  // Names made only of dots beyond "..", or starting with "..", are ordinary elements, and ".."
  // above the root vanishes while ".." above a relative start is kept.
  const std::vector<Pair> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a//b", "a/b"},
      {"a/./b/.", "a/b"},
      {"/a/", "/a"},
      {"a/b/", "a/b"},
      {"./a", "a"},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/..", ".."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"a/b/../../../c", "../c"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"/a/b/../c/./d/", "/a/c/d"},
      {"abc/def/../../..", ".."},
      {"...", "..."},
      {".../..a/.b", ".../..a/.b"},
      {"/base/..b", "/base/..b"},
      {"a/.../..", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Paths, JoinDirBase) {
  EXPECT_EQ(Join("a", "b"), "a/b");
  EXPECT_EQ(Join("/a/", "/b/"), "/a/b");
  EXPECT_EQ(Join("/base", "../x"), "/x");
  EXPECT_EQ(Join("", "b/"), "b");
  EXPECT_EQ(Join("a", ""), "a");
  // Unlike Clean, Join gives an empty string for two empty parts.
  EXPECT_EQ(Join("", ""), "");

  const std::vector<Pair> dirs = {
      {"", "."},    {"a", "."},        {"/a", "/"},   {"/", "/"},
      {"a/b", "a"}, {"/a/b/", "/a/b"}, {"a//b", "a"},
  };
  for (const auto& c : dirs) EXPECT_EQ(Dir(c.in), c.want) << c.in;

  const std::vector<Pair> bases = {
      {"", "."}, {"/", "/"}, {"//", "/"}, {"a", "a"}, {"/a/b", "b"}, {"a/b/", "b"}, {"a/..", ".."},
  };
  for (const auto& c : bases) EXPECT_EQ(Base(c.in), c.want) << c.in;

  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x/"));
  EXPECT_FALSE(IsAbs(""));
}

TEST(Paths, Rel) {
  struct Case {
    std::string base, target;
    bool ok;
    std::string want;
  };
  // The failing cases either mix absolute and relative paths or need to climb out of a leading
  // "..", which only the working directory could name.
  const std::vector<Case> cases = {
      {"/base", "/base", true, "."},
      {"/base", "/base/", true, "."},
      {"/base", "/base/a/../b", true, "b"},
      {"/base", "/base/../etc", true, "../etc"},
      {"/base", "/base2", true, "../base2"},
      {"/base", "/base/..b", true, "..b"},
      {"/", "/a/b", true, "a/b"},
      {"/a/b", "/", true, "../.."},
      {"/a/b/c", "/a/x/y", true, "../../x/y"},
      {".", "a", true, "a"},
      {"a", ".", true, ".."},
      {"a", "../b", true, "../../b"},
      {"../a", "../b", true, "../b"},
      {"", "a/b", true, "a/b"},
      {"/base", "base", false, ""},
      {"base", "/base", false, ""},
      {"..", "a", false, ""},
      {"../..", "..", false, ""},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.target);
    ASSERT_EQ(r.ok(), c.ok) << c.base << " -> " << c.target;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.base << " -> " << c.target;
    } else {
      // A failure still carries a message.
      EXPECT_FALSE(r.text().empty());
    }
  }
}

// Changes the working directory for one test and restores it.
class WorkingDirectory : public ::testing::Test {
 protected:
  // The old directory is saved before moving, so TearDown can return there.
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
    char tmpl[] = "/tmp/paths_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    // Its result is ignored because a test may already have removed the directory.
    rmdir(dir_.c_str());
  }
  std::string saved_, dir_;
};

TEST_F(WorkingDirectory, AbsJoinsWorkingDirectory) {
  auto wd = Getwd();
  ASSERT_TRUE(wd.ok()) << wd.text();
  // mkdtemp's /tmp may itself be a link; Getwd gives the resolved name.
  EXPECT_EQ(Base(*wd), Base(dir_));
  EXPECT_EQ(*Abs("x/../y/"), *wd + "/y");
  EXPECT_EQ(*Abs(""), *wd);
  EXPECT_EQ(*Abs("."), *wd);
  EXPECT_EQ(*Abs("/a/./b/../c"), "/a/c");
}

TEST_F(WorkingDirectory, AbsFailsWithoutWorkingDirectory) {
  // Removing the working directory makes getcwd fail, which Abs must pass on with its errno.
  ASSERT_EQ(rmdir(dir_.c_str()), 0);
  auto r = Abs("x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().sys_errno, 0);
  EXPECT_FALSE(Getwd().ok());
  // An absolute path needs no working directory.
  EXPECT_EQ(*Abs("/x/"), "/x");
}

TEST_F(WorkingDirectory, EvalSymlinksResolvesEveryLink) {
  auto wd = Getwd();
  ASSERT_TRUE(wd.ok()) << wd.text();
  ASSERT_EQ(mkdir("real", 0700), 0);
  ASSERT_EQ(mkdir("real/sub", 0700), 0);
  ASSERT_EQ(symlink("real", "link"), 0);
  // The inner link's target is relative, so it resolves against real, the directory that holds it.
  ASSERT_EQ(symlink("sub", "real/inner"), 0);
  EXPECT_EQ(*EvalSymlinks("link/inner"), *wd + "/real/sub");
  // realpath resolves each element in order, so the ".." after link leads out of real itself, and
  // the trailing "/" is accepted.
  EXPECT_EQ(*EvalSymlinks(*wd + "/link/../link/./inner/"), *wd + "/real/sub");
  auto missing = EvalSymlinks("link/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
  // The message is the call, the path as given, and the lower-case errno text.
  EXPECT_EQ(missing.text(), "realpath link/missing: no such file or directory");
  // The nine-byte string holds a NUL, which EvalSymlinks must refuse rather than cut short.
  EXPECT_FALSE(EvalSymlinks(std::string("real\0/sub", 9)).ok());
  // Links and the inner directory go first, since rmdir only removes empty directories.
  unlink("real/inner");
  unlink("link");
  rmdir("real/sub");
  rmdir("real");
}

}  // namespace
}  // namespace paths
