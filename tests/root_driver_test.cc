// The root driver as the host sees it: a child process speaking the protocol;
// and, through the real host, started again after it was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"

namespace {

using driverlib::Resource;
using itest::DriverOptions;
using itest::DriverProcess;
using itest::TempDir;

// A shell script that exits 0, given `mode`: 0755 makes it a kubectl the root driver accepts,
// while 0644 leaves it not executable.
std::string MakeKubectl(TempDir& t, mode_t mode) {
  std::string path = t.Write("bin/kubectl", "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), mode);
  return path;
}

// Expected order: the kubernetes row first, then the repository as a git row named ".", then the
// entries by name. .env and the .git folder give no row, and sub is one directory row without its
// contents; size is a file's byte count and 0 for the other rows.
TEST(RootDriver, ListsWorkTreeWithKubernetesRowFirst) {
  TempDir t;
  const std::string kubectl = MakeKubectl(t, 0755);
  t.Mkdir("root/.git");
  t.Write("root/.git/HEAD", "ref: refs/heads/main\n");
  t.Write("root/b.json", "{}");
  t.Write("root/a.txt", "alpha");
  t.Write("root/.env", "SECRET=1");
  t.Write("root/sub/notes.txt", "notes");
  DriverProcess p({"--driver", "root_driver", t.path() + "/root"},
                  {.env = {{"QUORVANE_KUBECTL", kubectl}}});
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_EQ(*rows, (std::vector<Resource>{{"kubernetes", "kubernetes", 0},
                                          {".", "git", 0},
                                          {"a.txt", "text", 5},
                                          {"b.json", "json", 2},
                                          {"sub", "directory", 0}}));
  // Range on kubernetes gives the empty state {}, the "." row gives the base's absolute path, and
  // files below sub or .git are served though not listed.
  EXPECT_EQ(p.Range("kubernetes").value(), "{}");
  // Offset 1 and length 3 of "notes" give "ote".
  EXPECT_EQ(p.Range("sub/notes.txt", 1, 3).value(), "ote");
  EXPECT_EQ(p.Range(".git/HEAD").value(), "ref: refs/heads/main\n");
  EXPECT_EQ(p.Range(".").value(), t.path() + "/root");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Stderr().find("Root driver offering kubernetes entry via " + kubectl + "\n"),
            std::string::npos)
      << p.Stderr();
}

// Paths that climb above the base, the empty path and missing files all give empty data, while an
// absolute path is taken below the base, so /etc/hosts serves root/etc/hosts. The name kubernetes
// gives {} even when a file of that name exists and no kubectl is found.
TEST(RootDriver, ServesOnlyBelowItsBase) {
  TempDir t;
  t.Write("secret", "outside");
  t.Write("root/file.txt", "inside");
  t.Write("root/kubernetes", "shadowed by the mount state");
  t.Write("root/etc/hosts", "below the base");
  DriverProcess p({"--driver", "root_driver", t.path() + "/root"},
                  {.env = {{"QUORVANE_KUBECTL", t.path() + "/no-kubectl"}}});
  ASSERT_TRUE(p.Listing().ok());
  const std::pair<std::string, std::string> cases[] = {
      {"../secret", ""},
      {"sub/../../secret", ""},
      {"sub/../file.txt", "inside"},
      {"/etc/hosts", "below the base"},
      {"kubernetes", "{}"},
      {"", ""},
      {"missing", ""},
  };
  for (const auto& [child, want] : cases) EXPECT_EQ(p.Range(child).value(), want) << child;
  // The command name must match in case: "Range" gets no reply at all, so the next line read is
  // the reply to "range", whose missing offset and length give zero bytes.
  p.Send(R"({"cmd":"Range","offset":0,"length":-1,"child":"file.txt"})");  // ignored
  p.Send(R"({"cmd":"range","child":"file.txt"})");                         // zero bytes
  auto reply = p.Next();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, R"({"data":"","size":0})");
  EXPECT_EQ(p.Wait(), 0);
  // Without a usable kubectl the listing still succeeds; the kubernetes row is dropped and
  // standard error says which path was tried.
  EXPECT_NE(p.Stderr().find(
                "Root driver skipping kubernetes entry: cannot find a usable kubectl executable: "
                "looked for \"" +
                t.path() + "/no-kubectl\" (set QUORVANE_KUBECTL to override), got: "),
            std::string::npos)
      << p.Stderr();
}

// A kubectl file that exists but is not executable is treated like a missing one: no kubernetes
// row, and the path tried appears on standard error.
TEST(RootDriver, NonExecutableKubectlGivesNoRow) {
  TempDir t;
  const std::string kubectl = MakeKubectl(t, 0644);
  t.Write("root/x.csv", "a\n");
  DriverProcess p({"--driver", "root_driver", t.path() + "/root"},
                  {.env = {{"QUORVANE_KUBECTL", kubectl}}});
  auto rows = p.Listing();
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, (std::vector<Resource>{{"x.csv", "csv", 2}}));
  EXPECT_NE(p.Stderr().find("looked for \"" + kubectl + "\""), std::string::npos) << p.Stderr();
}

// No argument, "." and "../work/" all name the working directory, and the "." row gives its
// absolute path without the trailing slash.
TEST(RootDriver, DirectoryChoice) {
  TempDir t;
  t.Write("work/here.txt", "h");
  const DriverOptions in_work{.cwd = t.path() + "/work",
                              .env = {{"QUORVANE_KUBECTL", "/nonexistent"}}};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--driver", "root_driver"},
                                               {"--driver", "root_driver", "."},
                                               {"--driver", "root_driver", "../work/"}}) {
    DriverProcess p(args, in_work);
    auto rows = p.Listing();
    ASSERT_TRUE(rows.ok()) << args.size();
    EXPECT_EQ(*rows, (std::vector<Resource>{{"here.txt", "text", 1}}));
    EXPECT_EQ(p.Range(".").value(), t.path() + "/work");
  }
}

// Too many arguments or a base that cannot be listed both give a null resources line, after which
// the process ends at once with exit 0 and a single diagnostic line on standard error.
TEST(RootDriver, FailuresGiveNullListingAndNoServing) {
  TempDir t;
  const std::string missing = t.path() + "/missing";
  const struct {
    std::vector<std::string> args;
    std::string diag;
  } cases[] = {
      {{"--driver", "root_driver", "a", "b"},
       "Failed to select the root directory: expected zero or one directory argument, got 2 "
       "arguments\n"},
      {{"--driver", "root_driver", missing},
       "Failed to read root directory " + missing + ": cannot list directory " + missing +
           ": expected a readable directory, got: open " + missing +
           ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    DriverProcess p(c.args, {.env = {{"QUORVANE_KUBECTL", "/nonexistent"}}});
    auto listing = p.Next();
    ASSERT_TRUE(listing.ok());
    EXPECT_EQ(*listing, R"({"resources":null})");
    EXPECT_EQ(p.Next().text(), "EOF");  // ended without waiting for requests
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Stderr(), c.diag);
  }
}

// A root driver killed (as the memory killer would) is started again by the
// next request, and the rows it lists again keep their handles: a page that
// shows them goes on opening and downloading them.
TEST(RootDriver, KilledUnderAnOpenPageItsRowsKeepServing) {
  TempDir t;
  t.Write("root/a.txt", "alpha");
  t.Write("root/sub/notes.txt", "notes");
  itest::HostOptions opt;
  // A kubectl name that is never found keeps the root to its two file rows, a.txt and sub, which
  // the log line below counts.
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  itest::HostProcess host({t.path() + "/root"}, opt);
  auto url = host.WaitForURL();
  ASSERT_TRUE(url.ok()) << url.text();
  ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 2\n")) << host.Log();
  auto list = itest::HttpGet(*url, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  const auto page = itest::RowsOf(list->body);  // what the open page holds
  const itest::ApiRow a = itest::RowNamed(page, "a.txt");
  const itest::ApiRow sub = itest::RowNamed(page, "sub");

  // The reply as "status body", or the client's error text when the request itself failed.
  const auto data = [&](const itest::ApiRow& row) {
    auto r = itest::HttpGet(*url, "/api/data?handle=" + row.handle);
    return r.ok() ? std::to_string(r->status) + " " + r->body : r.text();
  };
  // Opens a row as the page would, by handle and kind, and reports the status with the name of the
  // notes.txt row found in the reply.
  const auto open = [&](const itest::ApiRow& row) {
    auto r = itest::HttpPost(*url, "/api/autoLoad",
                             R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + R"("})");
    return r.ok() ? std::to_string(r->status) + " " +
                        itest::RowNamed(itest::RowsOf(r->body), "notes.txt").name
                  : r.text();
  };
  // Each way in meets the killed driver first: the data route, the autoLoad route, the list route.
  const std::pair<std::string, std::function<void()>> ways[] = {
      {"data", [&] { EXPECT_EQ(data(a), "200 alpha"); }},
      {"autoLoad", [&] { EXPECT_EQ(open(sub), "200 notes.txt"); }},
      {"list",
       [&] {
         auto again = itest::HttpGet(*url, "/api/list");
         ASSERT_TRUE(again.ok()) << again.text();
         // The whole body matches the first listing, handles included, so rows listed by the
         // restarted driver keep the handles the page already holds.
         EXPECT_EQ(again->body, list->body);
       }},
  };
  // In each round the running root driver is killed and its end awaited, so the named request is
  // the first to meet the dead process; then data and autoLoad are tried again with the handles
  // from before any kill.
  for (const auto& [way, request] : ways) {
    SCOPED_TRACE(way);
    // Exactly one root driver must run before each kill, so a restart replaces the killed driver
    // rather than adding a second one.
    const std::vector<pid_t> roots = itest::ChildrenRunning(host.pid(), "root_driver");
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(::kill(roots[0], SIGKILL), 0);
    ASSERT_TRUE(itest::WaitUntil([&] { return itest::ProcessEnded(roots[0]); },
                                 itest::kEventDeadline, "the root driver to end"));
    request();
    EXPECT_EQ(data(a), "200 alpha");
    EXPECT_EQ(open(sub), "200 notes.txt");
  }
}

}  // namespace
