#include "host/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/launch_page.h"
#include "util/files.h"
#include "util/log.h"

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

// Whatever the URL holds, the script, the refresh and the link all lead to
// exactly it, and none of it ends the script or an attribute early.
TEST(LaunchPageTest, LeadsToExactlyTheURL) {
  const std::string urls[] = {
      "http://127.0.0.1:8080/?token=3f9c0a",
      "http://[fe80::1%eth0]:80/?token=ab",
      R"(http://x/?a="><script>alert(1)</script>&b='c'&amp;)",
      "http://x/</SCRIPT><!--\\u2028\n\t;url=http://evil/",
      "http://x/\xe2\x80\xa8\xe2\x80\xa9",  // U+2028 and U+2029 end a line in older JavaScript
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::string html = launchPageHTML(url);
    auto read = itest::ReadLaunchPage(html);
    ASSERT_TRUE(read.ok()) << read.text() << "\n" << html;
    EXPECT_EQ(read->script, url);
    EXPECT_EQ(read->refresh, url);
    EXPECT_EQ(read->link, url);
  }
}

// A new folder, removed with all it holds when the object goes.
class ScratchDir {
 public:
  ScratchDir() : path_(::testing::TempDir() + "browser-test-XXXXXX") {
    if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Mkdir(const std::string& name) const {
    std::filesystem::create_directory(path_ + "/" + name);
    return path_ + "/" + name;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name) << text;
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Points $XDG_RUNTIME_DIR and $TMPDIR (unset when empty) and the umask for the
// life of the object.
class PageEnvironment {
 public:
  PageEnvironment(const std::string& runtime, const std::string& tmp, mode_t mask = 022)
      : runtime_(save("XDG_RUNTIME_DIR")), tmp_(save("TMPDIR")), mask_(::umask(mask)) {
    set("XDG_RUNTIME_DIR", runtime);
    set("TMPDIR", tmp);
  }
  ~PageEnvironment() {
    ::umask(mask_);
    restore("XDG_RUNTIME_DIR", runtime_);
    restore("TMPDIR", tmp_);
  }
  PageEnvironment(const PageEnvironment&) = delete;
  PageEnvironment& operator=(const PageEnvironment&) = delete;

 private:
  static std::optional<std::string> save(const char* name) {
    const char* v = ::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  static void set(const char* name, const std::string& value) {
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> runtime_;
  std::optional<std::string> tmp_;
  mode_t mask_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// The page lies in a folder of its own that only the user may enter, under
// the runtime folder only where nobody else may enter that either.
TEST(WriteLaunchPageTest, MakesAnOwnerOnlyPageInAFolderOfItsOwn) {
  ScratchDir dir;
  const std::string runtime = dir.Mkdir("run");
  const std::string shared = dir.Mkdir("shared");
  const std::string tmp = dir.Mkdir("tmp");
  ::chmod(runtime.c_str(), 0700);
  ::chmod(shared.c_str(), 0755);
  struct Case {
    const char* what;
    std::string runtime;
    std::string tmp;
    mode_t umask;
    std::string parent;
  };
  const Case cases[] = {
      {"the runtime folder", runtime, tmp, 022, runtime},
      {"a runtime folder others may enter", shared, tmp, 022, tmp},
      {"a missing runtime folder", dir.path() + "/missing", tmp, 022, tmp},
      {"no runtime folder", "", tmp, 022, tmp},
      // An umask that would leave the owner without the right to list or write.
      {"a harsh umask", runtime, tmp, 0377, runtime},
  };
  const std::string url = "http://127.0.0.1:1/?token=ab";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page;
    {
      const PageEnvironment env(c.runtime, c.tmp, c.umask);
      auto made = writeLaunchPage(url);
      ASSERT_TRUE(made.ok()) << made.text();
      page = *made;
    }
    const std::string folder = std::filesystem::path(page).parent_path();
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), c.parent);
    EXPECT_EQ(std::filesystem::path(page).filename(), "quorvane.html");
    EXPECT_EQ(ModeOf(folder), S_IFDIR | 0700);
    EXPECT_EQ(ModeOf(page), S_IFREG | 0600);
    auto text = util::ReadFile(page);
    ASSERT_TRUE(text.ok()) << text.text();
    EXPECT_EQ(*text, launchPageHTML(url));
    // One page at a time.
    EXPECT_EQ(writeLaunchPage(url).text(), "a launch page is already written");
    removeLaunchPage();
    EXPECT_EQ(ModeOf(page), 0u);
    EXPECT_EQ(ModeOf(folder), 0u);
  }
}

TEST(WriteLaunchPageTest, SaysWhyNoPageCouldBeMade) {
  ScratchDir dir;
  const std::string file = dir.Write("file", "");
  struct Case {
    std::string tmp;
    std::string want;
  };
  const Case cases[] = {
      {file + "/sub", "mkdtemp " + file + "/sub/quorvane-XXXXXX: not a directory"},
      {dir.path() + "/missing",
       "mkdtemp " + dir.path() + "/missing/quorvane-XXXXXX: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp);
    const PageEnvironment env("", c.tmp);
    EXPECT_EQ(writeLaunchPage("http://127.0.0.1:1/").text(), c.want);
  }
  // Nothing is left claimed by a failure.
  const PageEnvironment env("", dir.path());
  auto made = writeLaunchPage("http://127.0.0.1:1/");
  EXPECT_TRUE(made.ok()) << made.text();
  removeLaunchPage();
}

// A process that ends on a fatal line or on a signal that ends it takes its
// page along, and ends as it would have without one.
TEST(WriteLaunchPageDeathTest, TheEndOfTheProcessRemovesThePage) {
  ScratchDir dir;
  const std::string tmp = dir.Mkdir("tmp");
  auto writePage = [&] {
    const PageEnvironment env("", tmp);
    if (!writeLaunchPage("http://127.0.0.1:1/").ok()) std::_Exit(3);
    if (std::filesystem::is_empty(tmp)) std::_Exit(4);
  };
  EXPECT_EXIT(
      {
        writePage();
        util::LogFatal("cannot go on");
      },
      ::testing::ExitedWithCode(1), "cannot go on");
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "after a fatal line";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    // Ignored where this test started, so ignored by the page's process too.
    if (now.sa_handler == SIG_IGN) continue;
    EXPECT_EXIT(
        {
          writePage();
          ::raise(sig);
          std::_Exit(5);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
  }
}

}  // namespace
}  // namespace host
