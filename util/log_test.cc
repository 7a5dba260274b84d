/*
 * Tests the logger by pointing fd 2 at a temporary file through CaptureStderr, checking the time
 * prefix, the added newline, local time, whole lines under concurrent writers, and LogFatal's exit
 * in death tests.
 */
#include "util/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

// Sends fd 2 to a temporary file for the life of the object.
class CaptureStderr {
 public:
  // mkstemp fills in the X's; the original fd 2 is kept in saved_ before dup2 points fd 2 at the
  // file, and the extra descriptor is then closed.
  CaptureStderr() {
    char tmpl[] = "/tmp/log_test.XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CaptureStderr() {
    Restore();
    unlink(path_.c_str());
  }
  std::string Take() {
    Restore();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // Setting saved_ to -1 makes a second call, from the destructor after Take, do nothing.
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
  }
  std::string path_;
  int saved_ = -1;
};

std::string LocalPrefix(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local));
}

TEST(Log, PrefixAndNewline) {
  CaptureStderr capture;
  LogLine("first");
  LogLine("second\n");
  // An empty message still gets a prefix and a newline.
  LogLine("");
  std::string out = capture.Take();
  EXPECT_THAT(
      out, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} first\n"
                                   "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} second\n"
                                   "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \n"));
}

TEST(Log, UsesLocalTime) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  // Thirteen and a half hours east of UTC, so that a UTC prefix cannot pass.
  setenv("TZ", "QRV-13:30", 1);
  tzset();
  CaptureStderr capture;
  // The clock may tick between the call and the expectation, so either second's prefix is
  // accepted.
  time_t before = time(nullptr);
  LogLine("x");
  time_t after = time(nullptr);
  std::string out = capture.Take();
  const std::string want_before = LocalPrefix(before) + "x\n";
  const std::string want_after = LocalPrefix(after) + "x\n";
  // TZ is restored before the expectation so that a failure leaves no changed zone for later
  // tests.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_THAT(out, ::testing::AnyOf(want_before, want_after));
}

TEST(Log, ConcurrentLinesStayWhole) {
  CaptureStderr capture;
  const std::string body(300, 'z');
  std::vector<std::thread> threads;
  threads.reserve(8);
  // Eight threads of fifty lines give 400 lines; a line split or merged by another writer would
  // fail the pattern or the count.
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) LogLine(std::to_string(t) + body);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(capture.Take());
  std::string line;
  int count = 0;
  const std::string want = "[0-9/]{10} [0-9:]{8} [0-7]z{300}";
  while (std::getline(lines, line)) {
    EXPECT_THAT(line, ::testing::MatchesRegex(want));
    count++;
  }
  EXPECT_EQ(count, 400);
}

TEST(LogDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(LogFatal("cannot start: boom"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} cannot start: boom\n$");
}

// Other threads may still be running, and exit handlers or static destructors
// would pull their state away under them.
TEST(LogDeathTest, FatalRunsNoExitHandlers) {
  // The pattern demands exactly one line, so output from the atexit handler would fail the test.
  EXPECT_EXIT(
      {
        std::atexit([] { (void)!write(STDERR_FILENO, "exit handler ran\n", 17); });
        LogFatal("boom");
      },
      ::testing::ExitedWithCode(1), "^[0-9/]{10} [0-9:]{8} boom\n$");
}

}  // namespace
}  // namespace util
