// The browser opener of the real host: it is handed a page that only the user
// can read and that leads to the signed-in URL, so that the token shows on no
// command line and in no environment; the page goes when the host does.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/launch_page.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"
#include "util/files.h"

namespace {

using ::testing::HasSubstr;

// Every process whose command line or environment holds `text`, as "pid: where".
std::vector<std::string> ProcessesHolding(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* what : {"cmdline", "environ"}) {
      if (itest::ReadProcText(entry.path().string() + "/" + what).find(text) != std::string::npos)
        found.push_back(name + ": " + what);
    }
  }
  return found;
}

bool AnyCommandLineHolds(const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (itest::ReadProcText(entry.path().string() + "/cmdline").find(text) != std::string::npos)
      return true;
  }
  return false;
}

struct Owned {
  mode_t mode = 0;  // type and permission bits; 0 when missing
  uid_t uid = 0;
};
Owned StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode, st.st_uid};
}

class HostBrowserOpenTest : public ::testing::Test {
 protected:
  HostBrowserOpenTest() {
    dir_.Write("root/one.txt", "1");
    root_ = dir_.path() + "/root";
    // Without a display the opener runs $BROWSER. This one records its
    // arguments and keeps running, as a browser does, until the test's folder goes.
    args_ = dir_.path() + "/args";
    browser_ =
        dir_.Write("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + args_ + ".part'\nmv '" +
                                     args_ + ".part' '" + args_ + "'\nwhile [ -e '" + args_ +
                                     "' ]; do sleep 0.1; done\n");
    ::chmod(browser_.c_str(), 0755);
    // The host must see these signals as a shell would give them, even where
    // this test was started with them ignored.
    for (const int sig : {SIGINT, SIGHUP}) std::signal(sig, SIG_DFL);
  }

  itest::TempDir dir_;
  std::string root_;
  std::string args_;
  std::string browser_;
};

TEST_F(HostBrowserOpenTest, TheOpenerGetsAnOwnerOnlyPageThatSignsInAndGoesWithTheHost) {
  const std::string runtime = dir_.Mkdir("run");
  const std::string shared = dir_.Mkdir("shared");
  const std::string tmp = dir_.Mkdir("tmp");
  ::chmod(runtime.c_str(), 0700);
  ::chmod(shared.c_str(), 0755);
  struct Case {
    const char* what;
    std::optional<std::string> runtime;  // XDG_RUNTIME_DIR
    std::string parent;                  // where the page's folder must be
    int signal;                          // that ends the host
  };
  const Case cases[] = {
      {"in the runtime folder, ended by SIGTERM", runtime, runtime, SIGTERM},
      {"in TMPDIR, ended by SIGINT", std::nullopt, tmp, SIGINT},
      {"a runtime folder others may enter: in TMPDIR, ended by SIGHUP", shared, tmp, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(args_);
    itest::HostOptions opt;
    opt.env = {{"BROWSER", browser_},
               {"XDG_RUNTIME_DIR", c.runtime},
               {"TMPDIR", tmp},
               {"QUORVANE_KUBECTL", "quorvane-test-no-kubectl"}};
    itest::HostProcess host({root_}, opt);
    auto base = host.WaitForURL();
    ASSERT_TRUE(base.ok()) << base.text();
    const std::string token = host.Token();
    ASSERT_EQ(token.size(), 64u) << host.PrintedURL();
    ASSERT_TRUE(itest::WaitUntil([&] { return std::filesystem::exists(args_); },
                                 itest::kEventDeadline, "the opener to start the browser"))
        << host.Log();

    // The browser, its opener and the host run: none shows the token.
    auto args = util::ReadFile(args_);
    ASSERT_TRUE(args.ok()) << args.text();
    ASSERT_EQ(std::count(args->begin(), args->end(), '\n'), 1) << "one argument: " << *args;
    const std::string page = args->substr(0, args->size() - 1);
    EXPECT_TRUE(AnyCommandLineHolds(page)) << "the scan sees the browser's own arguments";
    EXPECT_THAT(ProcessesHolding(token), ::testing::IsEmpty());

    // Only the user may read the page, or enter its folder, made for it alone.
    const std::string folder = std::filesystem::path(page).parent_path();
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), c.parent) << page;
    const Owned file = StatOf(page);
    const Owned dir = StatOf(folder);
    EXPECT_EQ(file.mode, S_IFREG | 0600) << page;
    EXPECT_EQ(dir.mode, S_IFDIR | 0700) << folder;
    EXPECT_EQ(file.uid, ::geteuid());
    EXPECT_EQ(dir.uid, ::geteuid());

    // Where the page leads is the printed URL, and it signs in.
    auto html = util::ReadFile(page);
    ASSERT_TRUE(html.ok()) << html.text();
    auto targets = itest::ReadLaunchPage(*html);
    ASSERT_TRUE(targets.ok()) << targets.text() << "\n" << *html;
    EXPECT_EQ(targets->script, host.PrintedURL());
    EXPECT_EQ(targets->refresh, host.PrintedURL());
    EXPECT_EQ(targets->link, host.PrintedURL());
    ASSERT_TRUE(targets->script.starts_with(*base));
    itest::HttpCall open;
    open.target = targets->script.substr(base->size());
    open.sendToken = false;
    auto signIn = itest::HttpDo(*base, open);
    ASSERT_TRUE(signIn.ok()) << signIn.text();
    EXPECT_EQ(signIn->status, 303);
    EXPECT_EQ(signIn->Header("location"), "/");
    const std::string setCookie = signIn->Header("set-cookie");
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_THAT(cookie, HasSubstr("=" + token));
    ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 1\n")) << host.Log();
    itest::HttpCall list;
    list.target = "/api/list";
    list.sendToken = false;
    list.headers = {{"Cookie", cookie}};
    auto listed = itest::HttpDo(*base, list);
    ASSERT_TRUE(listed.ok()) << listed.text();
    EXPECT_EQ(listed->status, 200) << listed->body;
    EXPECT_THAT(listed->body, HasSubstr(R"("name":"one.txt")"));

    ASSERT_EQ(::kill(host.pid(), c.signal), 0);
    EXPECT_TRUE(itest::WaitUntil([&] { return itest::ProcessEnded(host.pid()); },
                                 itest::kEventDeadline, "the host to end on the signal"));
    EXPECT_EQ(host.Wait(), 128 + c.signal) << host.Log();
    EXPECT_EQ(StatOf(page).mode, 0u) << page << " is left";
    EXPECT_EQ(StatOf(folder).mode, 0u) << folder << " is left";
  }
}

// Where no page can be made, nothing is opened: the log says why, and the
// printed URL still signs in.
TEST_F(HostBrowserOpenTest, WithoutAPageNothingIsOpened) {
  const std::string file = dir_.Write("file", "");
  struct Case {
    std::string tmp;
    std::string why;
  };
  const Case cases[] = {
      {file + "/sub", "mkdtemp " + file + "/sub/quorvane-XXXXXX: not a directory"},
      {dir_.path() + "/missing",
       "mkdtemp " + dir_.path() + "/missing/quorvane-XXXXXX: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp);
    itest::HostOptions opt;
    opt.env = {{"BROWSER", browser_},
               {"XDG_RUNTIME_DIR", std::nullopt},
               {"TMPDIR", c.tmp},
               {"QUORVANE_KUBECTL", "quorvane-test-no-kubectl"}};
    itest::HostProcess host({root_}, opt);
    auto base = host.WaitForURL();
    ASSERT_TRUE(base.ok()) << base.text();
    const std::string url = host.PrintedURL();
    ASSERT_TRUE(host.WaitForLog("cannot open Quorvane in the browser")) << host.Log();
    EXPECT_THAT(host.Log(),
                HasSubstr(fmt::format("cannot open Quorvane in the browser at {}: cannot "
                                      "write the page that leads the browser there, "
                                      "readable by this user only: {}; open {} manually\n",
                                      url, c.why, url)));
    // An opener would have been started before that line, and would still run
    // with the browser that does not end: the host has no child but drivers.
    for (const pid_t child : itest::ChildrenRunning(host.pid(), "")) {
      const std::string args = itest::ReadProcText("/proc/" + std::to_string(child) + "/cmdline");
      EXPECT_THAT(args, HasSubstr(std::string_view("\0--driver\0", 10))) << child;
    }
    EXPECT_FALSE(std::filesystem::exists(args_));
    auto listed = itest::HttpGet(*base, "/api/list");
    ASSERT_TRUE(listed.ok()) << listed.text();
    EXPECT_EQ(listed->status, 200) << listed->body;
  }
}

}  // namespace
