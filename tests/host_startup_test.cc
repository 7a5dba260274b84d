// Start-up of the real host: the settings and arguments that stop it, in the
// order they are checked, and the log lines of a good start.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"
#include "util/files.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Env = std::map<std::string, std::optional<std::string>>;

// A loopback port with a listener on it, closed when the object dies.
class BusyPort {
 public:
  // The address is zeroed, so sin_port stays 0 and the kernel picks a free loopback port.
  // getsockname then reads back which port that was.
  BusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Unbound, listen() takes a port of its own, which is just as busy.
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    // getsockname needs len set to the size of the buffer it may fill.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes back in network byte order, so ntohs turns it into a plain number.
    port_ = ntohs(a.sin_port);
  }
  // Closing the listener frees the port, so a test must keep the object alive for as long as it
  // needs the port taken.
  ~BusyPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each test gets a fresh temporary folder holding an empty directory and a one-byte regular file.
class HostStartupTest : public ::testing::Test {
 protected:
  // The file is set to 0644 whatever the umask, so the regular-file case can expect the exact mode
  // string -rw-r--r--.
  HostStartupTest() {
    root_ = dir_.Mkdir("root");
    file_ = dir_.Write("plain.txt", "x");
    ::chmod(file_.c_str(), 0644);
  }

  // Runs the host to its end; returns the exit status, the log in *log.
  int RunToExit(const std::vector<std::string>& args, const Env& env, std::string* log) {
    // Returns -1 when the host reached serving and the true exit status otherwise. Failing cases
    // expect 1 and good starts expect -1.
    itest::HostOptions opt;
    opt.env = env;
    itest::HostProcess host(args, opt);
    // A host that starts never exits on its own: stop it once it serves.
    if (host.WaitForLog("Quorvane is running at ")) {
      *log = host.Log();
      return -1;
    }
    // The log is read only after the process has exited, so it holds everything the host wrote.
    const int status = host.Wait();
    *log = host.Log();
    return status;
  }

  itest::TempDir dir_;
  // Path of the empty directory made in the constructor.
  std::string root_;
  // Path of the regular file, used where a directory is expected.
  std::string file_;
};

TEST_F(HostStartupTest, ARootThatCannotBeListedEndsTheHost) {
  // Root reads every directory; the check needs an ordinary user.
  std::vector<std::string> wrapper;
  // Running as root, the host is started through setpriv as uid and gid 65534 with no
  // supplementary groups, so it does not bypass the read check.
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root without setpriv to drop to nobody";
    wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ::chmod(dir_.path().c_str(), 0711);  // nobody may pass through, and no more
  }
  // Made after the folder's own mode is set, so the unprivileged host can reach it by path.
  const std::string locked = dir_.Mkdir("locked");
  ::chmod(locked.c_str(), 0300);  // no read permission: it can be entered but not listed
  itest::HostOptions opt;
  opt.wrapper = wrapper;
  itest::HostProcess host({locked}, opt);
  // The result is kept before the permission is restored, so the directory is given back its read
  // bit even if the assertion below ends the test early.
  const bool refused = host.WaitForLog("cannot start Quorvane");
  ::chmod(locked.c_str(), 0700);
  ASSERT_TRUE(refused) << host.Log();
  // Exit status 1 marks a refused start. Here the failure comes from opening the directory, not
  // from stat as it does for a missing path.
  EXPECT_EQ(host.Wait(), 1) << host.Log();
  EXPECT_THAT(host.Log(),
              HasSubstr("cannot start Quorvane: cannot open directory \"" + locked +
                        "\": expected an existing readable directory, got open error: open " +
                        locked + ": permission denied"));
}

TEST_F(HostStartupTest, BadArgumentsAndSettingsEndTheHost) {
  // Lives for the whole loop, because the address-in-use case needs the port still taken when it
  // runs.
  BusyPort busy;
  const std::string busyAddr = "127.0.0.1:" + std::to_string(busy.port());
  // Never created, so the host's stat of it fails.
  const std::string missing = dir_.path() + "/missing";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::string message;
  };
  // Some messages are only fragments, since HasSubstr needs just a part. The ordering cases check
  // only which setting the host complained about first.
  const Case cases[] = {
      {"two directories",
       {root_, "b"},
       {},
       "cannot start Quorvane: cannot select the directory to open: expected zero or one directory "
       "argument, got 2 "
       "arguments: [\"" +
           root_ + "\" \"b\"]"},
      {"missing directory",
       {missing},
       {},
       "cannot start Quorvane: cannot open directory \"" + missing +
           "\": expected an existing readable directory, got stat error: stat " + missing +
           ": no such file or directory"},
      {"regular file",
       {file_},
       {},
       "cannot start Quorvane: cannot open directory \"" + file_ +
           "\": expected a directory, got filesystem mode -rw-r--r--"},
      {"zero upload limit",
       {root_},
       {{"QUORVANE_MAX_UPLOAD_BYTES", "0"}},
       "cannot configure upload retention: expected QUORVANE_MAX_UPLOAD_BYTES to be a positive "
       "byte count, got \"0\""},
      {"negative upload limit",
       {root_},
       {{"QUORVANE_MAX_UPLOAD_BYTES", "-1"}},
       "expected QUORVANE_MAX_UPLOAD_BYTES to be a positive byte count, got \"-1\""},
      {"trailing blank",
       {root_},
       {{"QUORVANE_MAX_UPLOAD_BYTES", "5 "}},
       "expected QUORVANE_MAX_UPLOAD_BYTES to be a positive byte count, got \"5 \""},
      {"hex", {root_}, {{"QUORVANE_MAX_UPLOAD_BYTES", "0x10"}}, "got \"0x10\""},
      {"exponent", {root_}, {{"QUORVANE_MAX_UPLOAD_BYTES", "1e6"}}, "got \"1e6\""},
      {"too big for 64 bits",
       {root_},
       {{"QUORVANE_MAX_RETAINED_UPLOAD_BYTES", "9223372036854775808"}},
       "expected QUORVANE_MAX_RETAINED_UPLOAD_BYTES to be a positive byte count, got "
       "\"9223372036854775808\""},
      {"retained below per-upload",
       {root_},
       {{"QUORVANE_MAX_UPLOAD_BYTES", "10"}, {"QUORVANE_MAX_RETAINED_UPLOAD_BYTES", "9"}},
       "cannot configure upload retention: QUORVANE_MAX_UPLOAD_BYTES is 10 bytes, but "
       "QUORVANE_MAX_RETAINED_UPLOAD_BYTES is only 9 bytes"},
      {"negative upload idle timeout",
       {root_},
       {{"QUORVANE_UPLOAD_IDLE_TIMEOUT", "-1s"}},
       "cannot configure upload retention: expected QUORVANE_UPLOAD_IDLE_TIMEOUT to be a "
       "non-negative unit-suffixed "
       "duration such as \"30m\" or \"0\" to disable expiry, got \"-1s\""},
      {"upload idle timeout without unit",
       {root_},
       {{"QUORVANE_UPLOAD_IDLE_TIMEOUT", "10"}},
       "got \"10\""},
      {"bad idle timeout",
       {root_},
       {{"QUORVANE_IDLE_TIMEOUT", "abc"}},
       "cannot configure the idle-session cleanup: expected QUORVANE_IDLE_TIMEOUT to be a "
       "unit-suffixed duration "
       "such as \"30m\" or \"0\" to disable it, got \"abc\" with error: time: invalid duration "
       "\"abc\""},
      // Earlier checks win: the directory before the limits, the limits before the timeouts.
      {"directory first",
       {missing},
       {{"QUORVANE_MAX_UPLOAD_BYTES", "0"}},
       "cannot start Quorvane: cannot open"},
      {"upload idle timeout before idle timeout",
       {root_},
       {{"QUORVANE_UPLOAD_IDLE_TIMEOUT", "-1s"}, {"QUORVANE_IDLE_TIMEOUT", "abc"}},
       "QUORVANE_UPLOAD_IDLE_TIMEOUT"},
      {"address in use",
       {root_},
       {{"QUORVANE_ADDR", busyAddr}},
       "cannot start Quorvane: expected to listen on " + busyAddr + ", got error: listen tcp " +
           busyAddr + ": bind: address already in use; QUORVANE_ADDR must be a free host:port\n"},
      {"address without port",
       {root_},
       {{"QUORVANE_ADDR", "127.0.0.1"}},
       "cannot start Quorvane: expected to listen on 127.0.0.1, got error: listen tcp 127.0.0.1: "
       "missing port in "
       "address; QUORVANE_ADDR must be a free host:port\n"},
      {"address with an unknown port name",
       {root_},
       {{"QUORVANE_ADDR", "127.0.0.1:nope"}},
       "listen tcp 127.0.0.1:nope: unknown port \"nope\"; QUORVANE_ADDR must be a free "
       "host:port\n"},
      {"limits before address",
       {root_},
       {{"QUORVANE_ADDR", busyAddr}, {"QUORVANE_MAX_UPLOAD_BYTES", "0"}},
       "QUORVANE_MAX_UPLOAD_BYTES"},
  };
  // Matches the date and time stamp that opens a log line: four digits, then two, two, then
  // hh:mm:ss and a space.
  const std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    EXPECT_EQ(RunToExit(c.args, c.env, &log), 1) << log;
    EXPECT_THAT(log, HasSubstr(c.message));
    // Without the multiline flag, ^ matches only at the start of the log, so this checks that the
    // first line is stamped.
    EXPECT_TRUE(std::regex_search(log, stamped)) << log;
    // The idle-timeout message names QUORVANE_IDLE_TIMEOUT followed by a space. Its absence shows
    // the host stopped at the upload timeout and never reached the later check.
    if (c.name == "upload idle timeout before idle timeout") {
      EXPECT_THAT(log, Not(HasSubstr("QUORVANE_IDLE_TIMEOUT ")));
    }
  }
}

TEST_F(HostStartupTest, GoodStartsLogWhatTheyWillDo) {
  struct Case {
    std::string name;
    Env env;
    std::string line;
  };
  // Durations come back normalised, so 90s is logged as 1m30s. A negative timeout disables cleanup
  // just as 0 does. "+5" is taken as 5, and equal limits pass the retained-below-per-upload check.
  const Case cases[] = {
      {"default idle timeout",
       {},
       "idle-session cleanup enabled: sessions idle for 30m0s will be stopped\n"},
      {"idle timeout 90s",
       {{"QUORVANE_IDLE_TIMEOUT", "90s"}},
       "idle-session cleanup enabled: sessions idle for 1m30s will be stopped\n"},
      {"idle timeout 0",
       {{"QUORVANE_IDLE_TIMEOUT", "0"}},
       "idle-session cleanup disabled by QUORVANE_IDLE_TIMEOUT\n"},
      {"negative idle timeout",
       {{"QUORVANE_IDLE_TIMEOUT", "-5m"}},
       "idle-session cleanup disabled by QUORVANE_IDLE_TIMEOUT\n"},
      {"equal limits with a plus sign",
       {{"QUORVANE_MAX_UPLOAD_BYTES", "+5"}, {"QUORVANE_MAX_RETAINED_UPLOAD_BYTES", "5"}},
       "Quorvane is opening directory " + root_ + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    // -1 means the host got as far as serving, so every case here is a start that succeeds.
    EXPECT_EQ(RunToExit({root_}, c.env, &log), -1) << log;
    EXPECT_THAT(log, HasSubstr(c.line));
  }
}

TEST_F(HostStartupTest, ServesTheWorkingDirectoryAndReportsTheRealPort) {
  dir_.Write("root/one.txt", "1");
  itest::HostOptions opt;
  // With no directory argument and this working directory, the host should open root_.
  opt.cwd = root_;
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  // Set so the upload-settings reply can be checked for "0s" below.
  opt.env["QUORVANE_UPLOAD_IDLE_TIMEOUT"] = "0";
  itest::HostProcess host({}, opt);
  auto url = host.WaitForURL();
  ASSERT_TRUE(url.ok()) << url.text();
  // The port must be non-zero and have no leading zero, so the URL reports the bound port.
  EXPECT_TRUE(std::regex_match(*url, std::regex(R"(http://127\.0\.0\.1:[1-9]\d*)"))) << *url;
  EXPECT_THAT(host.Log(), HasSubstr("Quorvane is opening directory " + root_ + "\n"));

  // The root list is null until the auto-load (200 ms after start) has listed.
  auto early = itest::HttpGet(*url, "/api/list");
  ASSERT_TRUE(early.ok()) << early.text();
  // The log is read after the request. If it still lacks the auto-load line, the request surely
  // came before the listing, and the null body can be asserted without a race.
  if (host.Log().find("Auto-loaded") == std::string::npos) {
    EXPECT_EQ(early->body, "{\"resources\":null}\n");
  }
  // The count 1 is the single file written into root_ above.
  ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 1\n")) << host.Log();
  auto later = itest::HttpGet(*url, "/api/list");
  ASSERT_TRUE(later.ok()) << later.text();
  // Only the handle's prefix is checked, since the rest of the handle is not fixed.
  EXPECT_THAT(later->body, HasSubstr(R"({"name":"one.txt","kind":"text","size":1,"handle":"hdl-)"));

  auto settings = itest::HttpGet(*url, "/api/upload-settings");
  ASSERT_TRUE(settings.ok());
  EXPECT_THAT(settings->body, HasSubstr(R"("upload_idle_timeout":"0s")"));
}

TEST_F(HostStartupTest, AnEmptyRootListsAsNull) {
  itest::HostOptions opt;
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  itest::HostProcess host({root_}, opt);
  auto url = host.WaitForURL();
  ASSERT_TRUE(url.ok()) << url.text();
  // Waiting for the auto-load first means the null body comes from an empty listing, not from a
  // list that was never loaded.
  ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 0\n")) << host.Log();
  auto list = itest::HttpGet(*url, "/api/list");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->body, "{\"resources\":null}\n");
}

TEST_F(HostStartupTest, TheBrowserOpenerIsReaped) {
  // The opener's process state and its parent are read from /proc.
  if (::access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "needs /proc";
  // Without a display the opener runs $BROWSER: this one says what it was
  // given, and ends when told (or once the test's folder is gone).
  const std::string opened = dir_.path() + "/opened";
  const std::string go = dir_.path() + "/go";
  // The script writes its argument to a .part file and renames it, so the test never reads a
  // half-written page. It then loops until go exists or the opened file has vanished.
  const std::string browser =
      dir_.Write("browser.sh", "#!/bin/sh\nprintf '%s' \"$1\" >'" + opened + ".part'\nmv '" +
                                   opened + ".part' '" + opened + "'\nwhile [ ! -e '" + go +
                                   "' ] && [ -e '" + opened + "' ]; do sleep 0.01; done\n");
  ::chmod(browser.c_str(), 0755);
  itest::HostOptions opt;
  opt.env["BROWSER"] = browser;
  itest::HostProcess host({root_}, opt);
  ASSERT_TRUE(host.WaitForURL().ok()) << host.Log();
  ASSERT_TRUE(itest::WaitUntil([&] { return ::access(opened.c_str(), F_OK) == 0; },
                               itest::kEventDeadline, "the opener to start the browser"))
      << host.Log();
  const auto page = util::ReadFile(opened);
  ASSERT_TRUE(page.ok() && !page->empty()) << page.text();
  // Must run before go is written, while the script is still looping, or the opener may already
  // have ended.
  const std::vector<pid_t> openers = itest::ChildrenRunning(host.pid(), *page);
  dir_.Write("go", "");
  // Asserted only after go is written, so a failure still releases the script.
  ASSERT_EQ(openers.size(), 1u) << "the host's children given its launch page";
  const pid_t opener = openers[0];
  // Once the opener has ended it must not linger as a zombie.
  EXPECT_TRUE(itest::WaitUntil(
      [&] {
        // Passes once the process no longer exists or has another parent. A zombie keeps the host
        // as its parent and so keeps this false.
        const auto st = itest::ReadProcStat(opener);
        return !st || st->ppid != host.pid();
      },
      itest::kEventDeadline, "the ended opener to be collected"))
      << "state " << itest::ReadProcStat(opener).value_or(itest::ProcStat{}).state << "\n"
      << host.Log();
}

}  // namespace
