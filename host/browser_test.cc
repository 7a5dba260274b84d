#include "host/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace host {
namespace {

TEST(BrowserURLTest, NamesTheBoundAddress) {
  struct Case {
    std::string bound;
    std::string url;
  };
  const Case cases[] = {
      {"127.0.0.1:43210", "http://127.0.0.1:43210"},
      {"0.0.0.0:8080", "http://localhost:8080"},
      {"[::]:8080", "http://localhost:8080"},
      {":8080", "http://localhost:8080"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"[fe80::1%eth0]:80", "http://[fe80::1%eth0]:80"},
      {"example.test:1", "http://example.test:1"},
      // Cannot be split: used as it is.
      {"no-port", "http://no-port"},
      {"::1:80", "http://::1:80"},
  };
  for (const auto& c : cases) EXPECT_EQ(browserURL(c.bound), c.url) << c.bound;
}

// The opener's failure says what failed: a program that is there but cannot be
// run is not reported as missing.
TEST(OpenBrowserTest, SaysWhatFailed) {
  const std::string dir = ::testing::TempDir() + "browser-test-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/path");
  auto file = [&](const std::string& name, const std::string& text, int mode) {
    std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    ::chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
  };
  const std::string script = file("runs", "#!/bin/sh\nexit 0\n", 0755);
  const std::string unrunnable = file("not-executable", "#!/bin/sh\n", 0644);
  const std::string garbage = file("garbage",
                                   std::string("\x7f"
                                               "ELF\x01\x01garbage"),
                                   0755);
  const std::string missing = dir + "/missing";
  const char* savedPath = ::getenv("PATH");
  const std::string saved = savedPath ? savedPath : "";

  struct Case {
    const char* what;
    std::string systemOpener;
    std::string xdgOpen;  // mode of an xdg-open on PATH, or empty for none
    std::string want;     // empty: opened
  };
  const Case cases[] = {
      {"the system opener runs", script, "", ""},
      {"the system opener cannot be run, none on PATH", unrunnable, "",
       "exec: " + unrunnable +
           ": permission denied, and exec: \"xdg-open\": executable file not found in $PATH"},
      {"no system opener, one on PATH that cannot be run", missing, "644",
       "exec: " + missing + ": no such file or directory, and exec: " + dir +
           "/path/xdg-open: permission denied"},
      {"no system opener, one on PATH that runs", missing, "755", ""},
      {"the system opener is not a program", garbage, "",
       "start " + garbage + ": exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir + "/path/xdg-open");
    if (!c.xdgOpen.empty())
      file("path/xdg-open", "#!/bin/sh\nexit 0\n", c.xdgOpen == "755" ? 0755 : 0644);
    ::setenv("PATH", (dir + "/path").c_str(), 1);
    const util::Status st = openBrowser("http://127.0.0.1:1/", c.systemOpener);
    ::setenv("PATH", saved.c_str(), 1);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.text();
    } else {
      EXPECT_EQ(st.text(), c.want);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace host
