// The descriptor limit of the real host: raised for the host itself, given back
// to the drivers, and many open nodes under a low starting limit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

// Reads the whole file; a file that cannot be opened, such as that of a process that ended after
// being listed, gives an empty text, which the callers below treat as no match.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The soft "Max open files" of a process, as /proc shows it.
std::string SoftNofile(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Max open files")) {
      // The label "Max open files" is 14 characters long, so the first field after it is the soft
      // limit: a line "Max open files  1024  4096  files" gives "1024". A process without such a
      // line gives "".
      std::istringstream fields(line.substr(14));
      std::string soft;
      fields >> soft;
      return soft;
    }
  }
  return "";
}

// The children of `parent`, found by the parent pid in /proc/<pid>/stat.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    // Names under /proc that are not numbers, such as "self", give 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    // The command name in parentheses may hold spaces or ')', so the last ')' is taken; after it
    // and a space come the state, then the parent pid: "12 (a b) S 7 ..." gives S and 7.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

TEST(HostDescriptorLimit, ManyOpenNodesUnderALowLimitAndDriversGetTheLimitBack) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // The host is expected to raise its soft limit to this hard limit, so the hard limit must stand
  // well above the 256 it starts with.
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 2048) {
    GTEST_SKIP() << "the hard limit " << lim.rlim_max
                 << " leaves no room above 256 to show the raise";
  }
  if (::access("/usr/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/prlimit to start the host with";

  constexpr int kDirs = 300;
  itest::TempDir dir;
  for (int i = 0; i < kDirs; ++i) dir.Write("root/d" + std::to_string(i) + "/f.txt", "x");
  itest::HostOptions opt;
  opt.nofileSoft = 256;
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  itest::HostProcess host({dir.path() + "/root"}, opt);
  auto base = host.WaitForURL();
  ASSERT_TRUE(base.ok()) << base.text();
  ASSERT_TRUE(host.WaitForLog("Auto-loaded root driver with resources: 300")) << host.Log();

  // The host raises its own soft limit to the hard limit it inherited from this process.
  EXPECT_EQ(SoftNofile(host.pid()), std::to_string(lim.rlim_max));

  auto list = itest::HttpGet(*base, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  const auto rows = itest::RowsOf(list->body);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), static_cast<size_t>(kDirs));
  // Every expansion starts a driver that stays: two pipes each, far past 256.
  itest::HttpConnection conn(*base);
  int failures = 0;
  // Only the first three failures are reported in full, which keeps the output short when every
  // directory fails.
  for (const auto& row : *rows) {
    itest::HttpCall call;
    call.method = "POST";
    call.target = "/api/autoLoad";
    call.body = R"({"handle":")" + row.handle + R"(","kind":"directory"})";
    auto r = conn.Do(call);
    ASSERT_TRUE(r.ok()) << r.text();
    if (r->status != 200 || r->body.find("f.txt") == std::string::npos) {
      if (++failures <= 3) ADD_FAILURE() << row.name << ": " << r->status << " " << r->body;
    }
  }
  EXPECT_EQ(failures, 0);

  const std::vector<pid_t> drivers = ChildrenOf(host.pid());
  EXPECT_GE(drivers.size(), static_cast<size_t>(kDirs));
  // The first five drivers stand for the rest: each must run under the starting soft limit of 256,
  // not under the raised one.
  for (size_t i = 0; i < drivers.size() && i < 5; ++i) {
    EXPECT_EQ(SoftNofile(drivers[i]), "256") << "driver " << drivers[i];
  }
}

}  // namespace
