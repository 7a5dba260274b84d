// The two self-test modes of the built executable, run as a user would.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/driver_process.h"
#include "util/process.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// The code stays -1 when the process could not be run at all.
struct Outcome {
  int code = -1;
  std::string log;  // standard error, date and time removed
};

// Runs `exe` in `cwd` with `env` applied to the environment and collects standard error into the
// log; any output on standard output fails the test.
Outcome run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            const Env& env) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  opt.dir = cwd;
  opt.env = itest::EnvironmentWith(env);
  Outcome o;
  std::string out;
  auto st = process::Run(
      exe, argv, opt, [&](std::string_view s) { out += s; },
      [&](std::string_view s) { o.log += s; });
  EXPECT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(out, "") << "the self-tests write nothing to standard output";
  // A death by signal is reported as 128 plus the signal number, as a shell reports it, so SIGKILL
  // shows as 137.
  if (st.ok()) o.code = st->signal != 0 ? 128 + st->signal : st->code;
  // Removes a date and time in digits, followed by one space, from the start of the log and after
  // each newline; $1 puts the newline back.
  static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  o.log = std::regex_replace(o.log, stamp, "$1");
  return o;
}

// Names in `dir` other than . and ..; a directory that cannot be opened gives an empty list, so a
// missing directory also counts as empty.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// HOME and TMPDIR fresh, and a kubectl that cannot be found unless the run
// points at its own.
class HostSelfTest : public ::testing::Test {
 protected:
  // HOME, TMPDIR and a kubectl path that does not exist are the defaults; each entry in `more`
  // replaces one of them or adds another, and a nullopt value leaves that variable out.
  Outcome runTest(const std::string& home, const Env& more = {},
                  const std::vector<std::string>& args = {"-test"}) {
    Env env = {{"HOME", home},
               {"TMPDIR", tmp_.Mkdir("tmp")},
               {"QUORVANE_KUBECTL", tmp_.path() + "/no-kubectl"}};
    for (const auto& [k, v] : more) env[k] = v;
    return run(QUORVANE_BIN, args, tmp_.Mkdir("cwd"), env);
  }
  itest::TempDir tmp_;
};

TEST_F(HostSelfTest, PassesAndLeavesNothingBehind) {
  const std::string home = tmp_.Mkdir("home");
  Outcome o =
      runTest(home, {{"QUORVANE_KUBECONFIG", "/nowhere"}, {"QUORVANE_GIT_MAX_RESULTS", "7"}});
  EXPECT_EQ(o.code, 0) << o.log;
  EXPECT_EQ(o.log, "host self-test passed\n");
  EXPECT_TRUE(entries(home).empty()) << "fixture directory left in HOME";
  EXPECT_TRUE(entries(tmp_.path() + "/tmp").empty()) << "selected-root directory left in TMPDIR";
}

TEST_F(HostSelfTest, PassesWhateverTheUsersGitAndShellHold) {
  // A user who signs every commit with a program that fails, refuses every
  // commit in a hook, hides text files from git, and keeps a tight result
  // limit and another git in the shell.
  const std::string home = tmp_.Mkdir("home");
  const std::string hooks = tmp_.Mkdir("hooks");
  tmp_.Write("hooks/pre-commit", "#!/bin/sh\necho refused >&2\nexit 1\n");
  ::chmod((hooks + "/pre-commit").c_str(), 0700);
  tmp_.Write("failing-gpg", "#!/bin/sh\nexit 1\n");
  ::chmod((tmp_.path() + "/failing-gpg").c_str(), 0700);
  tmp_.Write("ignored", "*.txt\n");
  tmp_.Write("home/.gitconfig", "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = " + tmp_.path() +
                                    "/failing-gpg\n[core]\n\thooksPath = " + hooks +
                                    "\n\texcludesFile = " + tmp_.path() +
                                    "/ignored\n[init]\n\tdefaultBranch = trunk\n");
  // Output limits, a git program that always fails and a config parameter that turns on signing
  // are set in the environment, on top of the hostile .gitconfig.
  Outcome o = runTest(home, {{"QUORVANE_GIT_MAX_RESULTS", "1"},
                             {"QUORVANE_GIT_MAX_OUTPUT_BYTES", "10"},
                             {"QUORVANE_GIT", tmp_.path() + "/failing-gpg"},
                             {"GIT_CONFIG_PARAMETERS", "'commit.gpgsign'='true'"}});
  EXPECT_EQ(o.code, 0) << o.log;
  EXPECT_EQ(o.log, "host self-test passed\n");
  // The self-test leaves HOME with nothing but the user's own .gitconfig, so its fixture directory
  // is removed even under these settings.
  EXPECT_EQ(entries(home), std::vector<std::string>{".gitconfig"});
}

TEST_F(HostSelfTest, HomeWithShellCharactersRunsNothing) {
  // If a shell ever ran this path, the backquotes or $( ) would create files named backquoted or
  // substituted in the working directory, which the checks below require to stay empty.
  const std::string home = tmp_.Mkdir("it's $USER `touch backquoted` $(touch substituted)");
  Outcome o = runTest(home);
  EXPECT_EQ(o.code, 0) << o.log;
  EXPECT_EQ(o.log, "host self-test passed\n");
  // The fake kubectl runs in the run's working directory; a command in the
  // home path would have left its file there.
  EXPECT_TRUE(entries(tmp_.path() + "/cwd").empty());
  EXPECT_TRUE(entries(home).empty());
}

TEST_F(HostSelfTest, FailuresBeforeAndAfterTheFixtureDirectory) {
  // Without HOME, and with arguments after -test, which are ignored.
  Outcome noHome = runTest("", {{"HOME", std::nullopt}}, {"-test", "extra", "--driver"});
  EXPECT_EQ(noHome.code, 1);
  EXPECT_EQ(noHome.log,
            "host self-test failed: cannot locate home directory for root driver test: $HOME is "
            "not defined\n");

  const std::string missing = tmp_.path() + "/missing-home";
  Outcome noDir = runTest(missing);
  EXPECT_EQ(noDir.code, 1);
  // The fixture directory is named quorvane-test- followed by digits, below HOME; with HOME
  // missing its creation fails and the mkdir error is reported.
  EXPECT_TRUE(std::regex_match(
      noDir.log, std::regex("host self-test failed: cannot create fixture directory " + missing +
                            "/quorvane-test-[0-9]+: mkdir " + missing +
                            "/quorvane-test-[0-9]+: no such file or directory\n")))
      << noDir.log;

  // Without git the fixture cannot be made, and its directory is removed.
  const std::string home = tmp_.Mkdir("home");
  // A PATH holding only an empty directory leaves no git to run, so preparing the repository
  // inside the fixture directory fails.
  Outcome noGit = runTest(home, {{"PATH", tmp_.Mkdir("empty-bin")}});
  EXPECT_EQ(noGit.code, 1);
  EXPECT_TRUE(std::regex_match(
      noGit.log,
      std::regex("host self-test failed: cannot prepare Git self-test repository " + home +
                 "/quorvane-test-[0-9]+/repository: git -c "
                 "init.defaultBranch=main init --quiet failed with exec: "
                 "\"git\": executable file not found in \\$PATH and output "
                 "\"\"\n")))
      << noGit.log;
  EXPECT_TRUE(entries(home).empty());
}

// A copy of the executable, as an installation would place it.
class InstalledLayout : public ::testing::Test {
 protected:
  // The executable is copied to prefix/bin/quorvane, and the installed-layout mode is run from
  // that copy.
  void SetUp() override {
    bin_ = tmp_.Mkdir("prefix/bin") + "/quorvane";
    std::filesystem::copy_file(QUORVANE_BIN, bin_);
  }
  Outcome runIn(const std::string& exe, const std::string& cwd) {
    // No kubectl to find, so only the directory's own entries give root rows.
    return run(exe, {"-test-installed-layout", "ignored"}, cwd,
               {{"QUORVANE_KUBECTL", tmp_.path() + "/no-kubectl"}, {"PATH", "/usr/bin:/bin"}});
  }
  itest::TempDir tmp_;
  std::string bin_;
};

// The mode passes whether it is started from the copy or through a symbolic link to it, and it
// writes nothing into the directory it lists.
TEST_F(InstalledLayout, PassesWithAVisibleEntryAndThroughALink) {
  const std::string cwd = tmp_.Mkdir("cwd");
  tmp_.Write("cwd/visible.txt", "x");
  Outcome direct = runIn(bin_, cwd);
  EXPECT_EQ(direct.code, 0) << direct.log;
  EXPECT_EQ(direct.log, "installed-layout self-test passed\n");

  const std::string link = tmp_.path() + "/quorvane-link";
  ASSERT_EQ(::symlink(bin_.c_str(), link.c_str()), 0);
  Outcome linked = runIn(link, cwd);
  EXPECT_EQ(linked.code, 0) << linked.log;
  EXPECT_EQ(linked.log, "installed-layout self-test passed\n");
  EXPECT_EQ(entries(cwd), std::vector<std::string>{"visible.txt"}) << "the mode writes nothing";
}

TEST_F(InstalledLayout, EmptyDirectoryHasNoRootRows) {
  // A directory with no entries and one holding only a hidden file both give a nil resource list,
  // so the mode fails with exit 1 and names the executable it ran.
  for (const char* dir : {"empty", "dotted"}) {
    const std::string cwd = tmp_.Mkdir(dir);
    if (std::string(dir) == "dotted") tmp_.Write("dotted/.hidden", "x");
    Outcome o = runIn(bin_, cwd);
    EXPECT_EQ(o.code, 1) << dir;
    EXPECT_TRUE(std::regex_match(
        o.log, std::regex("installed-layout self-test failed: installed embedded root "
                          "driver returned a nil resource list from /.*/quorvane, expected "
                          "a JSON resources response\n")))
        << o.log;
  }
}

}  // namespace
