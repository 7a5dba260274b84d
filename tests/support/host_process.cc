#include "tests/support/host_process.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/driver_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "util/fd.h"
#include "util/process.h"

extern char** environ;

namespace itest {
namespace {

constexpr std::string_view kRunningAt = "Quorvane is running at ";

std::vector<std::string> HostEnvironment(const HostOptions& opt) {
  std::map<std::string, std::optional<std::string>> changes = opt.env;
  changes.try_emplace("QUORVANE_ADDR", "127.0.0.1:0");
  // The host opens a browser at every start; on a desktop that would be a new
  // tab per test. Without a display, xdg-open runs $BROWSER, here a no-op.
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
    changes.try_emplace(name, std::nullopt);
  }
  changes.try_emplace("BROWSER", "true");
  return EnvironmentWith(changes);
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& args, const HostOptions& opt) {
  std::vector<std::string> argv = {QUORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string program = QUORVANE_BIN;
  if (opt.nofileSoft) {
    // prlimit execs the host in its own process, so the pid stays the host's.
    program = "/usr/bin/prlimit";
    const std::string hard = opt.nofileHard ? std::to_string(*opt.nofileHard) : "";
    argv.insert(argv.begin(),
                {program, "--nofile=" + std::to_string(*opt.nofileSoft) + ":" + hard});
  }
  if (!opt.wrapper.empty()) {
    program = opt.wrapper.front();
    argv.insert(argv.begin(), opt.wrapper.begin(), opt.wrapper.end());
  }
  process::Options po;
  po.dir = opt.cwd;
  po.env = HostEnvironment(opt);
  po.in = process::Stream::kNull;
  po.out = process::Stream::kNull;
  po.err = process::Stream::kPipe;
  auto child = process::Spawn(program, argv, po);
  if (!child.ok())
    throw std::runtime_error("cannot start " + std::string(QUORVANE_BIN) + ": " + child.text());
  pid_ = child->pid;
  reader_ = std::thread([this, fd = util::UniqueFd(child->err)] { ReadLog(fd.get()); });
}

HostProcess::~HostProcess() {
  if (!waited_) {
    // SIGTERM lets the host remove its launch page, which SIGKILL would leave
    // behind in the temporary folder for every host a test starts; SIGKILL
    // still ends a host that SIGTERM did not (one started with it ignored).
    struct sigaction term {};
    ::sigaction(SIGTERM, nullptr, &term);
    if (term.sa_handler == SIG_IGN || ::kill(pid_, SIGTERM) != 0 ||
        !WaitUntil([&] { return ProcessEnded(pid_); }, kEventDeadline, "the host to end"))
      ::kill(pid_, SIGKILL);
  }
  try {
    Wait();
  } catch (...) {  // the log reader cannot be joined; nothing is left to do about it
  }
}

void HostProcess::ReadLog(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = util::RetryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      logClosed_ = true;
      changed_.notify_all();
      break;
    }
    log_.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
}

bool HostProcess::WaitForLog(std::string_view text, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return log_.find(text) != std::string::npos || logClosed_;
  }) && log_.find(text) != std::string::npos;
}

util::Result<std::string> HostProcess::WaitForURL(std::chrono::milliseconds limit) {
  if (!WaitForLog(kRunningAt, limit))
    return util::Error{"the host did not start; its log:\n" + Log()};
  std::lock_guard<std::mutex> lock(mu_);
  const size_t at = log_.find(kRunningAt) + kRunningAt.size();
  printedURL_ = log_.substr(at, log_.find('\n', at) - at);
  constexpr std::string_view kTokenAt = "/?token=";
  const size_t cut = printedURL_.find(kTokenAt);
  if (cut == std::string::npos) return printedURL_;
  const std::string base = printedURL_.substr(0, cut);
  token_ = printedURL_.substr(cut + kTokenAt.size());
  RememberToken(base, token_);
  return base;
}

std::string HostProcess::PrintedURL() {
  std::lock_guard<std::mutex> lock(mu_);
  return printedURL_;
}

std::string HostProcess::Token() {
  std::lock_guard<std::mutex> lock(mu_);
  return token_;
}

int HostProcess::Wait() {
  if (!waited_) {
    auto st = process::Wait(pid_);
    waited_ = true;
    status_ = !st.ok() ? -1 : st->signal != 0 ? 128 + st->signal : st->code;
    if (reader_.joinable()) reader_.join();
  }
  return status_;
}

std::string HostProcess::Log() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

}  // namespace itest
