#include "host/browser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/env.h"
#include "util/fd.h"
#include "util/host_port.h"
#include "util/json.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/syserr.h"

namespace host {
namespace {

constexpr const char* kPageName = "quorvane.html";

// Where the launch page lies, in plain arrays that a signal handler may read
// once `state` is kMade. A signal that comes while the page is being made
// leaves both the removal and the end of the process to the thread making it,
// which alone knows how far it got: it finds kEnding, and the signal in
// `endingSignal`, when it is done.
enum State : int { kNone, kMaking, kMade, kEnding };
std::atomic<int> state{kNone};
std::atomic<int> endingSignal{0};
char folderPath[PATH_MAX];
char pagePath[PATH_MAX];

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else may
// enter (it is made for the user's session and goes with it), else $TMPDIR,
// else /tmp.
std::string pageParent() {
  std::string runtime(util::Getenv("XDG_RUNTIME_DIR"));
  struct stat st {};
  if (paths::IsAbs(runtime) && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
    return runtime;
  const std::string tmp(util::Getenv("TMPDIR"));
  return tmp.empty() ? "/tmp" : tmp;
}

void removeOnSignal(int sig) {
  const int saved = errno;
  endingSignal.store(sig);
  int making = kMaking;
  if (!state.compare_exchange_strong(making, kEnding)) {
    removeLaunchPage();
    // The handler was reset to the default on entry: once this one returns, the
    // signal ends the process as it would have without it.
    ::raise(sig);
  }
  errno = saved;
}

// Makes the folder and the page in them, their names in folderPath (which
// holds mkdtemp's pattern) and pagePath; what it made is removed again when a
// step fails.
util::Result<std::string> makePage(std::string_view url, const std::string& pattern) {
  if (::mkdtemp(folderPath) == nullptr) return util::SysError("mkdtemp", pattern, errno);
  const std::string folder(folderPath);
  const std::string page = folder + "/" + kPageName;
  std::memcpy(pagePath, page.c_str(), page.size() + 1);
  auto fail = [&](util::Error e) {
    (void)::unlink(pagePath);
    (void)::rmdir(folderPath);
    return e;
  };
  const util::UniqueFd dir(::open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return fail(util::SysError("open", folder, errno));
  // mkdtemp asks for 0700 but the umask may take from it; nobody else may get more.
  if (::fchmod(dir.get(), 0700) != 0) return fail(util::SysError("chmod", folder, errno));
  // O_EXCL and O_NOFOLLOW: the file is new, not something put there before.
  util::UniqueFd file(util::RetryOnEintr([&] {
    return ::openat(dir.get(), kPageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  }));
  if (!file.valid()) return fail(util::SysError("open", page, errno));
  if (::fchmod(file.get(), 0600) != 0) return fail(util::SysError("chmod", page, errno));
  if (util::Status s = util::WriteAll(file.get(), launchPageHTML(url), page); !s.ok())
    return fail(s.error());
  if (util::Status s = file.Close(page); !s.ok()) return fail(s.error());
  return page;
}

void removeWhenTheProcessEnds() {
  static std::once_flag once;
  std::call_once(once, [] {
    util::SetFatalHook(removeLaunchPage);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
      struct sigaction old {};
      // An ignored signal stays ignored, as whoever started the host asked.
      if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
          old.sa_handler != SIG_DFL)
        continue;
      struct sigaction sa {};
      sa.sa_handler = removeOnSignal;
      sigemptyset(&sa.sa_mask);
      for (const int other : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&sa.sa_mask, other);
      sa.sa_flags = SA_RESETHAND;
      (void)::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

std::string browserURL(std::string_view boundAddr) {
  auto split = util::SplitHostPort(boundAddr);
  if (!split.ok()) return fmt::format("http://{}", boundAddr);
  const util::HostPort& hp = *split;
  if (hp.host.empty() || hp.host == "0.0.0.0" || hp.host == "::")
    return fmt::format("http://localhost:{}", hp.port);
  if (hp.host.find(':') != std::string::npos)
    return fmt::format("http://[{}]:{}", hp.host, hp.port);
  return fmt::format("http://{}:{}", hp.host, hp.port);
}

std::string launchPageHTML(std::string_view url) {
  const std::string attr = htmlEscape(url);
  // The page is a file, so the URL's way there leaves no referrer; location.replace
  // keeps the file out of the tab's history.
  return fmt::format(
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<title>Quorvane</title>\n"
      "<script>location.replace({});</script>\n"
      "<meta http-equiv=\"refresh\" content=\"0; url={}\">\n"
      "</head>\n"
      "<body>\n"
      "<p><a href=\"{}\">Open Quorvane</a></p>\n"
      "</body>\n"
      "</html>\n",
      json::Quote(url), attr, attr);
}

util::Result<std::string> writeLaunchPage(std::string_view url) {
  auto parent = paths::Abs(pageParent());
  if (!parent.ok()) return parent.error();
  const std::string pattern = paths::Join(*parent, "quorvane-XXXXXX");
  const std::string pageOfPattern = pattern + "/" + kPageName;  // as long as the page's path
  if (pageOfPattern.size() >= sizeof pagePath)
    return util::SysError("mkdtemp", pattern, ENAMETOOLONG);
  removeWhenTheProcessEnds();
  int none = kNone;
  if (!state.compare_exchange_strong(none, kMaking))
    return util::Error{"a launch page is already written"};

  std::memcpy(folderPath, pattern.c_str(), pattern.size() + 1);
  pagePath[0] = '\0';
  util::Result<std::string> page = makePage(url, pattern);
  int making = kMaking;
  if (page.ok() && state.compare_exchange_strong(making, kMade)) return page;
  if (page.ok()) {
    (void)::unlink(pagePath);
    (void)::rmdir(folderPath);
  }
  if (state.load() == kEnding)
    ::raise(endingSignal.load());  // now at its default: ends the process
  state.store(kNone);
  if (page.ok()) return util::Error{"the process is ending"};
  return page;
}

void removeLaunchPage() {
  // Only async-signal-safe calls: this runs in signal handlers.
  int made = kMade;
  if (!state.compare_exchange_strong(made, kNone)) return;
  (void)::unlink(pagePath);
  (void)::rmdir(folderPath);
}

util::Status openBrowser(const std::string& target, const std::string& systemOpener) {
  auto opener = process::LookPath(systemOpener);
  if (!opener.ok()) {
    auto fallback = process::LookPath("xdg-open");
    // Both tried: both reasons, so that an opener that is there but cannot be run says so.
    if (!fallback.ok())
      return util::Error{fmt::format("{}, and {}", opener.text(), fallback.text())};
    opener = std::move(fallback);
  }
  process::Options opt;
  opt.in = process::Stream::kNull;
  opt.out = process::Stream::kNull;
  opt.err = process::Stream::kNull;
  auto child = process::Spawn(*opener, {*opener, target}, opt);
  if (!child.ok()) return child.error();
  // Nobody looks at how the opener ends; waiting only keeps it from lingering as a zombie.
  std::thread([pid = child->pid] { (void)process::Wait(pid); }).detach();
  return util::Status::Ok();
}

}  // namespace host
