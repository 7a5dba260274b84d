/*
 * Tests the start-up settings in two fixtures. RootDirectoryTest builds a temporary directory
 * holding a subdirectory, a link to it and a file, and makes it the working directory, so relative
 * arguments resolve against it; its tests check which arguments give which clean absolute path and
 * which are refused with which whole message. SettingsEnvTest lets each test set variables and
 * unsets all five in TearDown, so no value reaches the next test.
 */
#include "host/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace host {
namespace {

using ::testing::HasSubstr;

// A temporary directory that is also the working directory while the test runs.
class RootDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvane-settings-XXXXXX";
    // mkdtemp rewrites the trailing X characters of tmpl in place, so dir_ is taken from tmpl only
    // after the call.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::mkdir((dir_ + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir_ + "/real").c_str(), (dir_ + "/link").c_str()), 0);
    std::ofstream(dir_ + "/file.txt") << "x";
    ::chmod((dir_ + "/file.txt").c_str(), 0644);
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    // Relative arguments such as "real" or "link" are resolved against this working directory.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  // The old working directory is restored before the directory is removed, so no later test runs
  // inside a deleted one.
  void TearDown() override {
    (void)::chdir(oldCwd_.c_str());
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string dir_;
  std::string oldCwd_;
};

TEST_F(RootDirectoryTest, ChoosesAndCleansTheDirectory) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // No argument, an empty one and "." all give the working directory; "./real/../real/" and a
  // doubled slash both clean lexically to dir_ + "/real".
  const Case cases[] = {
      {{}, dir_},
      {{""}, dir_},
      {{"."}, dir_},
      {{"real"}, dir_ + "/real"},
      {{"./real/../real/"}, dir_ + "/real"},
      {{dir_ + "//real/."}, dir_ + "/real"},
      // A link to a directory is kept as written, not resolved.
      {{"link"}, dir_ + "/link"},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with its argument, or "(none)" when there is no argument.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto got = resolveRootDirectory(c.args);
    ASSERT_TRUE(got.ok()) << got.text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(RootDirectoryTest, RefusesWhatIsNotOneDirectory) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"a", "b c"},
       R"(cannot select the directory to open: expected zero or one directory argument, got 2 arguments: ["a" "b c"])"},
      {{"missing"},
       "cannot open directory \"" + dir_ +
           "/missing\": expected an existing readable directory, got stat "
           "error: stat " +
           dir_ + "/missing: no such file or directory"},
      {{"file.txt"},
       "cannot open directory \"" + dir_ +
           "/file.txt\": expected a directory, got filesystem mode "
           "-rw-r--r--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto got = resolveRootDirectory(c.args);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.text(), c.error);
  }
}

class SettingsEnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name :
         {"QUORVANE_MAX_UPLOAD_BYTES", "QUORVANE_MAX_RETAINED_UPLOAD_BYTES",
          "QUORVANE_UPLOAD_IDLE_TIMEOUT", "QUORVANE_IDLE_TIMEOUT", "QUORVANE_ADDR"}) {
      ::unsetenv(name);
    }
  }
};

TEST_F(SettingsEnvTest, DefaultsAndAcceptedValues) {
  ::setenv("QUORVANE_IDLE_TIMEOUT", "", 1);  // empty is unset
  EXPECT_EQ(resolveIdleTimeout(), std::chrono::minutes(30));
  EXPECT_EQ(resolveListenAddr(), "127.0.0.1:8080");
  ::setenv("QUORVANE_ADDR", ":8080", 1);
  EXPECT_EQ(resolveListenAddr(), ":8080");
  ::setenv("QUORVANE_IDLE_TIMEOUT", "-5m", 1);
  EXPECT_EQ(resolveIdleTimeout(), -std::chrono::minutes(5));
  ::setenv("QUORVANE_UPLOAD_IDLE_TIMEOUT", "0", 1);
  EXPECT_EQ(resolveUploadIdleTimeout().count(), 0);

  ::setenv("QUORVANE_MAX_UPLOAD_BYTES", "+5", 1);
  ::setenv("QUORVANE_MAX_RETAINED_UPLOAD_BYTES", "5", 1);
  // The upload variables reach the Store: "+5" counts as the positive byte count 5, and the upload
  // idle timeout of 0 set above passes through unchanged.
  auto store = newConfiguredStore();
  EXPECT_EQ(store->maxUploadBytes(), 5);
  EXPECT_EQ(store->maxRetainedUploadBytes(), 5);
  EXPECT_EQ(store->uploadIdleTimeout().count(), 0);
}

// Set or not, the variable that moves the listener is named.
TEST_F(SettingsEnvTest, AListenFailureNamesTheAddressVariable) {
  EXPECT_EQ(explainListenFailure("listen tcp 127.0.0.1:8080: bind: address already in use"),
            "listen tcp 127.0.0.1:8080: bind: address already in use; set QUORVANE_ADDR to another "
            "host:port");
  ::setenv("QUORVANE_ADDR", "nonsense", 1);
  EXPECT_EQ(explainListenFailure("listen tcp nonsense: missing port in address"),
            "listen tcp nonsense: missing port in address; QUORVANE_ADDR must be a free host:port");
}

TEST_F(SettingsEnvTest, BadByteCountIsFatal) {
  ::setenv("QUORVANE_MAX_UPLOAD_BYTES", "12abc", 1);
  // EXPECT_EXIT runs the call in a child process, so exit code 1 and the message naming the
  // variable are checked without ending this test binary.
  EXPECT_EXIT(
      resolvePositiveByteLimit("QUORVANE_MAX_UPLOAD_BYTES", 1), ::testing::ExitedWithCode(1),
      HasSubstr("expected QUORVANE_MAX_UPLOAD_BYTES to be a positive byte count, got \"12abc\""));
}

}  // namespace
}  // namespace host
