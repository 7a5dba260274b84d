#include "util/process.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
#ifdef __linux__
#include <sys/syscall.h>
#endif

#ifdef __APPLE__
#include "util/paths.h"
#endif
#include "util/duration.h"
#include "util/fd.h"
#include "util/format.h"
#include "util/syserr.h"

extern char** environ;

namespace process {
namespace {

// The pipe of a Run child's standard output, and the most read from it at once.
constexpr int kRunPipeBytes = 1 << 20;

// Parent and child ends of one standard stream.
struct StreamSetup {
  util::UniqueFd parent;
  util::UniqueFd child;
};

int MakePipe(int fds[2]) {
#ifdef __APPLE__
  if (pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return 0;
#else
  return pipe2(fds, O_CLOEXEC);
#endif
}

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

namespace {

// A small file of /proc whole; empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
  const util::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  if (!fd.valid() || !util::ReadAll(fd.get(), &out).ok()) return {};
  return out;
}

}  // namespace

int64_t CpuTicks(pid_t pid) {
#ifdef __linux__
  int64_t total = 0;
  bool seen = false;
  std::vector<pid_t> todo = {pid};
  // Bounded, so that a tree that changes under the walk cannot keep it going.
  for (size_t visited = 0; !todo.empty() && visited < 4096; ++visited) {
    const pid_t p = todo.back();
    todo.pop_back();
    const std::string dir = "/proc/" + std::to_string(p);
    // "pid (comm) state ..." with utime, stime, cutime and cstime the 14th to
    // 17th fields; comm may hold blanks and parentheses, so count after the last ')'.
    const std::string stat = ReadProcFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    int64_t times[4] = {};
    for (int64_t& t : times) rest >> t;
    if (!rest) continue;
    seen = true;
    for (int64_t t : times) total += t;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
      std::istringstream kids(ReadProcFile(task.path().string() + "/children"));
      for (pid_t kid; kids >> kid;) todo.push_back(kid);
    }
  }
  return seen ? total : -1;
#else
  (void)pid;
  return -1;
#endif
}

void ReplaceWithDevNull(int fd) {
  if (fd < 0) return;
  // Opened once and kept, so that replacing needs no free descriptor: with the
  // table full a stop would otherwise leave a driver's input open for good.
  static const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
#ifdef __APPLE__
  util::RetryOnEintr([&] { return dup2(null_fd, fd); });
  fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
  util::RetryOnEintr([&] { return dup3(null_fd, fd, O_CLOEXEC); });
#endif
}

util::Result<Child> Spawn(const std::string& path, const std::vector<std::string>& argv,
                          const Options& opt) {
  // The spawn reports a failed chdir like a failed exec; name the directory instead.
  if (!opt.dir.empty()) {
    struct stat st;
    if (stat(opt.dir.c_str(), &st) != 0) return util::SysError("chdir", opt.dir, errno);
    if (!S_ISDIR(st.st_mode)) return util::SysError("chdir", opt.dir, ENOTDIR);
  }
  // index 0, 1, 2: the child's stdin, stdout, stderr
  StreamSetup s[3];
  const Stream modes[3] = {opt.in, opt.out, opt.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stream::kPipe) continue;
    int fds[2];
    if (MakePipe(fds) != 0) return util::SysError("pipe", "", errno);
    // fds[0] reads, fds[1] writes
    s[i].parent.reset(i == 0 ? fds[1] : fds[0]);
    s[i].child.reset(i == 0 ? fds[0] : fds[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stream::kPipe:
        // dup2 clears close-on-exec on the target descriptor.
        posix_spawn_file_actions_adddup2(&fa, s[i].child.get(), i);
        break;
      case Stream::kNull:
        posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stream::kInherit:
#ifdef __APPLE__
        posix_spawn_file_actions_addinherit_np(&fa, i);
#endif
        break;
    }
  }
#ifndef __APPLE__
  // Nothing else the parent holds (its listening socket, a client's connection)
  // reaches the child; Apple's spawn does this with a flag below.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  if (!opt.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.dir.c_str());

  std::vector<char*> args = CStrings(argv);
  std::vector<char*> envp;
  if (opt.env) envp = CStrings(*opt.env);
  // The host ignores SIGPIPE and its threads may block signals; a child starts
  // with the default for both, as if started from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opt.time_limit.count() > 0 || opt.stop_on_hangup >= 0) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, path.c_str(), &fa, &attr, args.data(), opt.env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  for (StreamSetup& one : s) one.child.reset();
  if (rc != 0) return util::SysError("start", path, rc);
  return Child{pid, s[0].parent.release(), s[1].parent.release(), s[2].parent.release()};
}

std::string ExitStatus::text() const {
  if (timed_out.count() > 0) {
    return fmt::format("killed after the time limit of {}", util::FormatDuration(timed_out));
  }
  if (hung_up) return "killed when its caller's input closed";
  if (signal != 0) {
    const char* name = strsignal(signal);
    return fmt::format("signal: {}", name ? name : fmt::format("{}", signal));
  }
  return fmt::format("exit status {}", code);
}

util::Result<ExitStatus> Wait(pid_t pid) {
  int status = 0;
  if (util::RetryOnEintr([&] { return waitpid(pid, &status, 0); }) != pid)
    return util::SysError("wait", "", errno);
  ExitStatus st;
  if (WIFSIGNALED(status)) {
    st.signal = WTERMSIG(status);
  } else {
    st.code = WEXITSTATUS(status);
  }
  return st;
}

size_t BoundedBuffer::Write(std::string_view piece) {
  const int64_t room = limit - static_cast<int64_t>(data.size());
  if (room > 0)
    data.append(piece.substr(
        0, static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(piece.size())))));
  total += static_cast<int64_t>(piece.size());
  return piece.size();
}

namespace {

using Clock = std::chrono::steady_clock;

// Why a run was cut short.
enum class Stop { kNone, kTimeLimit, kHangup };

bool HungUpEvents(short revents) { return (revents & (POLLHUP | POLLERR)) != 0; }

// True once the writer of `fd` is gone. No events are asked for: poll reports
// a hang-up whatever is asked, and data waiting there is its owner's to read.
bool HungUp(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, 0, 0};
  return util::RetryOnEintr([&] { return ::poll(&p, 1, 0); }) > 0 && HungUpEvents(p.revents);
}

// Waits, without collecting it, for `pid` to end by itself before the
// deadline or the hang-up of `watch`: a child that closed its outputs need
// not have ended.
Stop AwaitExit(pid_t pid, Clock::time_point deadline, int watch) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  // Where the system can, its end is waited for like any descriptor: no
  // polling, and no wait longer than it takes.
  const util::UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (exited.valid()) {
    pollfd fds[2] = {{exited.get(), POLLIN, 0}, {watch, 0, 0}};
    for (;;) {
      const int r = util::PollUntil(fds, deadline);
      if (r < 0 || (fds[0].revents & POLLIN) != 0) return Stop::kNone;  // an error is Wait's
      if (r == 0) return Stop::kTimeLimit;
      if (HungUpEvents(fds[1].revents)) return Stop::kHangup;
      if ((fds[1].revents & POLLNVAL) != 0) fds[1].fd = -1;
    }
  }
#endif
  auto nap = std::chrono::microseconds(50);
  for (;;) {
    siginfo_t info{};
    const int r = util::RetryOnEintr([&] {
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    });
    // An error is Wait's to report.
    if (r != 0 || info.si_pid == pid) return Stop::kNone;
    if (Clock::now() >= deadline) return Stop::kTimeLimit;
    if (HungUp(watch)) return Stop::kHangup;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - Clock::now()));
    nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

util::Result<ExitStatus> Run(const std::string& path, const std::vector<std::string>& argv,
                             const Options& opt, const OutputSink& out, const OutputSink& err) {
  if (HungUp(opt.stop_on_hangup)) return util::Error{"not started: its caller's input closed"};
  Options o = opt;
  o.in = Stream::kNull;
  o.out = Stream::kPipe;
  o.err = Stream::kPipe;
  util::Result<Child> child = Spawn(path, argv, o);
  if (!child.ok()) return child.error();
  // A child that writes many MiB would otherwise stop at every 64 KiB, and each
  // stop costs both processes a switch; the system may refuse, and then the
  // pipe keeps its size.
  fcntl(child->out, F_SETPIPE_SZ, kRunPipeBytes);

  const bool bounded = opt.time_limit.count() > 0 || opt.stop_on_hangup >= 0;
  const Clock::time_point deadline = opt.time_limit.count() > 0
                                         ? util::SaturatingAdd(Clock::now(), opt.time_limit)
                                         : Clock::time_point::max();
  Stop stop = Stop::kNone;
  util::UniqueFd pipes[2] = {util::UniqueFd(child->out), util::UniqueFd(child->err)};
  // poll skips a negative descriptor, so the watch costs nothing when unset.
  pollfd fds[3] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}, {opt.stop_on_hangup, 0, 0}};
  const OutputSink* sinks[2] = {&out, &err};
  int open_count = 2;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kRunPipeBytes);
  char* const buf = buffer.get();
  while (open_count > 0) {
    if (deadline <= Clock::now()) {
      stop = Stop::kTimeLimit;
      break;
    }
    if (util::PollUntil(fds, deadline) < 0) break;
    if (HungUpEvents(fds[2].revents)) {
      stop = Stop::kHangup;
      break;
    }
    if ((fds[2].revents & POLLNVAL) != 0) fds[2].fd = -1;  // nothing to watch
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = util::RetryOnEintr([&] { return read(fds[i].fd, buf, kRunPipeBytes); });
      if (got < 0 && errno == EAGAIN) continue;
      if (got <= 0) {
        pipes[i].reset();
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      if (*sinks[i]) (*sinks[i])(std::string_view(buf, static_cast<size_t>(got)));
    }
  }
  // Closed before the wait: a child still writing gets an error, not a full pipe to block on.
  for (util::UniqueFd& p : pipes) p.reset();
  if (stop == Stop::kNone && bounded) stop = AwaitExit(child->pid, deadline, fds[2].fd);
  // The group is the child's own and stays while the child is not collected.
  if (stop != Stop::kNone) kill(-child->pid, SIGKILL);
  util::Result<ExitStatus> status = Wait(child->pid);
  if (status.ok() && stop == Stop::kTimeLimit) status->timed_out = opt.time_limit;
  if (status.ok() && stop == Stop::kHangup) status->hung_up = true;
  return status;
}

util::Result<std::string> SelfExe() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    return util::Error{"cannot read the executable path"};
  }
  path.resize(strlen(path.c_str()));
  // The loader may report the path the program was started by.
  return paths::Abs(path);
#else
  std::string path(4096, '\0');
  ssize_t n;
  for (;;) {
    n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return util::SysError("readlink", "/proc/self/exe", errno);
    if (static_cast<size_t>(n) < path.size()) break;
    path.resize(path.size() * 2);
  }
  path.resize(static_cast<size_t>(n));
  return path;  // the kernel's link is always absolute
#endif
}

namespace {

util::Status CheckExecutable(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return util::SysError("exec:", file, errno);
  if (S_ISDIR(st.st_mode)) return util::SysError("exec:", file, EISDIR);
  // Asked of the system, not read from the mode bits: the owner's bits say
  // nothing about whether this process may run the file.
  if (faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) {
    return util::SysError("exec:", file, errno);
  }
  return util::Status::Ok();
}

}  // namespace

util::Result<std::string> LookPath(std::string_view name) {
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    util::Status st = CheckExecutable(n);
    if (!st.ok()) return st.error();
    return n;
  }
  if (n.empty()) return util::Error{"exec: \"\": executable file not found in $PATH"};
  const char* env_path = getenv("PATH");
  std::string_view rest = env_path ? env_path : "";
  // A file of that name that this process may not run is no match, but when
  // nothing else is found it is what the user has to fix, not a missing file.
  std::optional<util::Error> unrunnable;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, n);
    util::Status usable = CheckExecutable(candidate);
    if (usable.ok()) {
      if (candidate.front() != '/') {
        return util::Error{fmt::format(
            "exec: \"{}\": cannot run executable found relative to current directory", n)};
      }
      return candidate;
    }
    struct stat st;
    if (!unrunnable && stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      unrunnable = usable.error();
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  if (unrunnable) return *unrunnable;
  return util::Error{fmt::format("exec: \"{}\": executable file not found in $PATH", n)};
}

void IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> EnvironWithout(const std::vector<std::string_view>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (std::string_view d : drop) dropped = dropped || name == d;
    if (!dropped) out.emplace_back(entry);
  }
  return out;
}

std::string JoinArgs(std::span<const std::string> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

util::Result<std::string> LookPathFromEnv(const char* var, std::string_view fallback,
                                          std::string_view what) {
  const char* env = std::getenv(var);
  const std::string candidate = env != nullptr && *env != '\0' ? env : std::string(fallback);
  auto found = LookPath(candidate);
  if (!found.ok()) {
    return util::Error{fmt::format(
        "cannot find a usable {} executable: looked for {} (set {} to override), got: {}", what,
        util::Quote(candidate), var, found.text())};
  }
  return found;
}

}  // namespace process
