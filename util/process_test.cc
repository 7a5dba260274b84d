#include "util/process.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "util/fd.h"

namespace process {
namespace {

// The parent's ends of a child's pipes, owned by the test.
struct Ends {
  explicit Ends(const Child& c) : in(c.in), out(c.out), err(c.err) {}
  util::UniqueFd in, out, err;
};

std::string ReadAll(const util::UniqueFd& fd) {
  std::string out;
  EXPECT_TRUE(util::ReadAll(fd.get(), &out).ok());
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "process-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& rel, int mode) {
    std::string p = path_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

TEST(Spawn, PipesCarryBothWays) {
  auto child = Spawn("/bin/cat", {"cat"});
  ASSERT_TRUE(child.ok()) << child.text();
  Ends ends(*child);
  ASSERT_TRUE(util::WriteAll(ends.in.get(), "hello\n").ok());
  ends.in.reset();
  EXPECT_EQ(ReadAll(ends.out), "hello\n");
  EXPECT_EQ(child->err, -1);
  auto st = Wait(child->pid);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->success());
}

TEST(Spawn, NoPathSearchAndStartFailureIsAnError) {
  // A bare name is not looked up on PATH.
  auto child = Spawn("sh", {"sh", "-c", "exit 0"});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().sys_errno, ENOENT);
  EXPECT_EQ(child.text(), "start sh: no such file or directory");
}

TEST(Spawn, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  Options opt;
  opt.dir = dir.path();
  opt.env = std::vector<std::string>{"ONLY=this"};
  opt.in = Stream::kNull;
  auto child = Spawn("/bin/sh", {"sh", "-c", "pwd; env | grep -v '^PWD=\\|^SHLVL=\\|^_='"}, opt);
  ASSERT_TRUE(child.ok()) << child.text();
  std::string out = ReadAll(Ends(*child).out);
  ASSERT_TRUE(Wait(child->pid).ok());
  std::string real = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(out, real + "\nONLY=this\n");

  opt.dir = dir.path() + "/missing";
  auto missing = Spawn("/bin/sh", {"sh", "-c", "exit 0"}, opt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.text(), "chdir " + opt.dir + ": no such file or directory");
}

// A child's pipe ends must not leak into a later child: otherwise closing the
// first child's stdin would not give it end of input while the second lives.
TEST(Spawn, PipeEndsAreNotInheritedBySiblings) {
  auto first = Spawn("/bin/cat", {"cat"});
  ASSERT_TRUE(first.ok());
  auto second = Spawn("/bin/sh", {"sh", "-c", "read line"});
  ASSERT_TRUE(second.ok());
  Ends first_ends(*first);
  first_ends.in.reset();
  EXPECT_EQ(ReadAll(first_ends.out), "");  // would block if the sibling held first->in
  ASSERT_TRUE(Wait(first->pid).ok());
  {
    Ends second_ends(*second);  // closing its input ends it
  }
  ASSERT_TRUE(Wait(second->pid).ok());
}

// A child gets its three standard streams and nothing else: a descriptor the
// parent opened without close-on-exec (a listening socket, say) must not reach it.
TEST(Spawn, ChildSeesOnlyItsStandardStreams) {
  int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto child =
      Spawn("/bin/sh", {"sh", "-c",
                        "for fd in 0 1 2 \"$0\"; do "
                        "if [ -e /dev/fd/$fd ]; then echo $fd open; else echo $fd closed; fi; "
                        "done",
                        std::to_string(leaky)});
  close(leaky);
  ASSERT_TRUE(child.ok()) << child.text();
  Ends ends(*child);
  ends.in.reset();
  std::string out = ReadAll(ends.out);
  ASSERT_TRUE(Wait(child->pid).ok());
  EXPECT_EQ(out, fmt::format("0 open\n1 open\n2 open\n{} closed\n", leaky));
}

TEST(Run, DeliversBothStreamsAndTellsFailureFromStartFailure) {
  std::string out, err;
  auto st = process::Run(
      "/bin/sh", {"sh", "-c", "echo to-out; echo to-err >&2; read x; exit 3"}, {},
      [&](std::string_view c) { out += c; }, [&](std::string_view c) { err += c; });
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(out, "to-out\n");
  EXPECT_EQ(err, "to-err\n");
  EXPECT_EQ(st->code, 3);
  EXPECT_FALSE(st->success());
  EXPECT_EQ(st->text(), "exit status 3");

  auto sig = process::Run("/bin/sh", {"sh", "-c", "kill -9 $$"}, {}, nullptr, nullptr);
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->signal, 9);
  EXPECT_EQ(sig->text(), "signal: Killed");

  auto missing = process::Run("/nonexistent/prog", {"prog"}, {}, nullptr, nullptr);
  EXPECT_FALSE(missing.ok());
}

TEST(Run, ChildrenGetTheDefaultSigpipeEvenWhenTheHostIgnoresIt) {
  IgnoreSigpipe();
  std::string err;
  // With SIGPIPE ignored, yes would complain about the broken pipe.
  auto st = process::Run("/bin/sh", {"sh", "-c", "yes | head -c 1 >/dev/null"}, {}, nullptr,
                         [&](std::string_view c) { err += c; });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(err, "");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  std::string out, err;
  auto st = process::Run(
      "/bin/sh", {"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"}, {},
      [&](std::string_view c) { out += c; }, [&](std::string_view c) { err += c; });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(out.size(), 300000u);
  EXPECT_EQ(err.size(), 300000u);
}

TEST(Run, TimeLimitKillsTheChildAndWhatItStarted) {
  // The grandchild holds the output pipe open; without killing the group the
  // run would wait for it to end.
  std::string out;
  Options opt;
  opt.time_limit = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto st = process::Run(
      "/bin/sh", {"sh", "-c", "echo started; sleep 30 & wait"}, opt,
      [&](std::string_view c) { out += c; }, nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_FALSE(st->success());
  EXPECT_EQ(st->text(), "killed after the time limit of 300ms");
  EXPECT_EQ(out, "started\n");
  EXPECT_LT(took, std::chrono::seconds(10));

  opt.time_limit = std::chrono::seconds(20);
  auto quick = process::Run("/bin/sh", {"sh", "-c", "exit 0"}, opt, nullptr, nullptr);
  ASSERT_TRUE(quick.ok());
  EXPECT_TRUE(quick->success());
}

TEST(Run, TimeLimitHoldsForAChildThatClosedItsOutputs) {
  // Its outputs end at once; the wait for it to end is what the limit bounds.
  Options opt;
  opt.time_limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto st = process::Run("/bin/sh", {"sh", "-c", "exec >&- 2>&-; sleep 30"}, opt, nullptr, nullptr);
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(st->text(), "killed after the time limit of 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Run, TheCallersInputClosingStopsTheChildAndWhatItStarted) {
  TempDir dir;
  const std::string reached = dir.path() + "/reached";
  const struct {
    std::string what, script;  // the script touches {0} where the input is to close
    bool closeFirst;
    std::string want;  // the run's text, or its error
  } cases[] = {
      {"closed while it runs, its helper holding the outputs",
       "echo started; sleep 30 & : >'{0}'; wait", false, "killed when its caller's input closed"},
      {"closed after its outputs end", "exec >&- 2>&-; : >'{0}'; sleep 30", false,
       "killed when its caller's input closed"},
      {"closed before it starts", "echo started", true, "not started: its caller's input closed"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(reached);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    util::UniqueFd input(fds[0]), writer(fds[1]);
    // Bytes waiting are the caller's, not a reason to stop.
    ASSERT_EQ(::write(writer.get(), "request\n", 8), 8);
    if (c.closeFirst) writer.reset();
    Options opt;
    opt.stop_on_hangup = input.get();
    // Closed once the child is where the case says, however late it starts.
    std::atomic<bool> returned{false};
    std::thread closer([&] {
      while (!c.closeFirst && !returned && !std::filesystem::exists(reached)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      writer.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    auto st = process::Run("/bin/sh", {"sh", "-c", fmt::format(fmt::runtime(c.script), reached)},
                           opt, nullptr, nullptr);
    returned = true;
    closer.join();
    EXPECT_EQ(st.ok() ? st->text() : st.text(), c.want) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
  }

  // Watched and never closed, with input waiting: the child runs to its end.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  util::UniqueFd input(fds[0]), writer(fds[1]);
  ASSERT_EQ(::write(writer.get(), "request\n", 8), 8);
  Options opt;
  opt.stop_on_hangup = input.get();
  std::string out;
  auto st = process::Run(
      "/bin/sh", {"sh", "-c", "sleep 0.2; echo done"}, opt, [&](std::string_view p) { out += p; },
      nullptr);
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_TRUE(st->success()) << st->text();
  EXPECT_EQ(out, "done\n");
}

TEST(BoundedBuffer, KeepsTheFirstBytesAndCountsAll) {
  BoundedBuffer b{{}, 5, 0};
  EXPECT_EQ(b.Write("abc"), 3u);
  EXPECT_EQ(b.Write("de"), 2u);
  EXPECT_FALSE(b.exceeded());  // exactly the limit
  EXPECT_EQ(b.Write("fgh"), 3u);
  EXPECT_EQ(b.Write("i"), 1u);  // past the limit: counted, not kept
  EXPECT_EQ(b.data, "abcde");
  EXPECT_EQ(b.total, 9);
  EXPECT_TRUE(b.exceeded());
  BoundedBuffer none{{}, 0, 0};
  EXPECT_EQ(none.Write(""), 0u);
  EXPECT_FALSE(none.exceeded());
}

TEST(JoinArgs, SingleBlanksEvenAroundEmptyArguments) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},          {{"get"}, "get"},         {{"get", "pods"}, "get pods"},
      {{"", "x"}, " x"}, {{"a", "", "b"}, "a  b"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(JoinArgs(args), want);
}

TEST(LookPathFromEnv, TheVariableOrTheFallbackAndAnErrorNamingBoth) {
  constexpr const char* kVar = "QUORVANE_PROCESS_TEST_TOOL";
  ::unsetenv(kVar);
  EXPECT_TRUE(LookPathFromEnv(kVar, "sh", "shell").ok());
  ::setenv(kVar, "", 1);  // empty counts as unset
  EXPECT_TRUE(LookPathFromEnv(kVar, "sh", "shell").ok());
  ::setenv(kVar, "/nonexistent/tool", 1);
  auto r = LookPathFromEnv(kVar, "sh", "shell");
  ::unsetenv(kVar);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.text(),
            "cannot find a usable shell executable: looked for \"/nonexistent/tool\" (set "
            "QUORVANE_PROCESS_TEST_TOOL to "
            "override), got: exec: /nonexistent/tool: no such file or directory");
}

TEST(SelfExe, IsTheRunningBinary) {
  auto exe = SelfExe();
  ASSERT_TRUE(exe.ok()) << exe.text();
  EXPECT_EQ(exe->front(), '/');
  EXPECT_EQ(std::filesystem::weakly_canonical(*exe), std::filesystem::canonical("/proc/self/exe"));
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = getenv("PATH");
    saved_ = p ? p : "";
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    std::filesystem::current_path(old_cwd_);
  }
  TempDir dir_;
  std::string saved_;
  std::filesystem::path old_cwd_;
};

TEST_F(LookPathTest, Rules) {
  std::string a = dir_.path() + "/a";
  std::string b = dir_.path() + "/b";
  dir_.File("a/tool", 0755);
  dir_.File("b/tool", 0755);
  dir_.File("a/plain", 0644);
  dir_.File("b/plain", 0755);
  std::filesystem::create_directories(a + "/dirname");
  dir_.File("b/dirname", 0755);
  dir_.File("rel/tool", 0755);
  dir_.File("here", 0755);

  struct Case {
    std::string path_env;
    std::string name;
    std::string want;  // empty: an error
  } cases[] = {
      {a + ":" + b, "tool", a + "/tool"},        // first element wins
      {a + ":" + b, "plain", b + "/plain"},      // not executable: search goes on
      {a + ":" + b, "dirname", b + "/dirname"},  // directory: search goes on
      {a + ":" + b, "missing", ""},
      {"rel:" + b, "tool", ""},  // relative first match fails
      {b + ":rel", "tool", b + "/tool"},
      {":" + b, "here", ""},  // empty element is "."
      {b + ":", "tool", b + "/tool"},
      {"", "tool", ""},
      {a + ":" + b, a + "/tool", a + "/tool"},  // with "/": checked directly
      {a + ":" + b, a + "/plain", ""},
      {a + ":" + b, a + "/dirname", ""},
      {a + ":" + b, "rel/tool", "rel/tool"},
      {a + ":" + b, "", ""},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path_env.c_str(), 1);
    auto got = LookPath(c.name);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << "PATH=" << c.path_env << " name=" << c.name << " got " << *got;
    } else {
      EXPECT_TRUE(got.ok() && *got == c.want)
          << "PATH=" << c.path_env << " name=" << c.name << ": " << (got.ok() ? *got : got.text());
    }
  }
}

// A file that is there but may not be run is what the user must fix: the error
// names it rather than saying that nothing was found.
TEST_F(LookPathTest, NamesAFileItMayNotRun) {
  std::string a = dir_.path() + "/a";
  std::string b = dir_.path() + "/b";
  dir_.File("a/plain", 0644);
  dir_.File("b/plain", 0600);
  std::filesystem::create_directories(a + "/dirname");
  struct Case {
    std::string path_env, name, want;
  } cases[] = {
      {a + ":" + b, "plain", "exec: " + a + "/plain: permission denied"},  // the first one
      {a, "dirname", "exec: \"dirname\": executable file not found in $PATH"},
      {a, "missing", "exec: \"missing\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path_env.c_str(), 1);
    auto got = LookPath(c.name);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.text(), c.want);
  }
}

// Another user's program with no execute bit for us is not usable, whatever
// bits it has for its owner. Needs root, to run the look-up as someone else.
TEST_F(LookPathTest, OnlyWhatThisUserMayExecute) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string a = dir_.path() + "/a";
  std::string b = dir_.path() + "/b";
  std::string owners = dir_.File("a/tool", 0700);
  dir_.File("b/tool", 0755);
  chmod(dir_.path().c_str(), 0755);
  // The look-ups run in a child acting as "nobody"; its exit code says what it found.
  auto as_nobody = [](const std::string& path_env, const std::string& name) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      setenv("PATH", path_env.c_str(), 1);
      auto got = LookPath(name);
      if (!got.ok()) _exit(got.text() == "exec: " + name + ": permission denied" ? 1 : 4);
      _exit(got.ok() && *got == path_env.substr(path_env.find(':') + 1) + "/tool" ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(as_nobody(a + ":" + b, "tool"), 0);  // the owner's own file is skipped
  EXPECT_EQ(as_nobody(a + ":" + b, owners), 1);
}

}  // namespace
}  // namespace process
