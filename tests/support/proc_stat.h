// What the system shows of a process or thread, for tests that wait for one to
// end, block, be collected or have input waiting, find a host's children or
// measure a process's output and peak memory.
#ifndef QUORVANE_TESTS_SUPPORT_PROC_STAT_H_
#define QUORVANE_TESTS_SUPPORT_PROC_STAT_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.h"

namespace itest {

// The whole of a file under /proc, or what could be read of it. Read with
// read(2), not a stream: a process that ends while its file is read makes the
// read fail, and a file stream throws for that.
inline std::string ReadProcText(const std::string& path) {
  std::string text;
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = util::RetryOnEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

struct ProcStat {
  char state =
      0;  // 'R' running, 'S' asleep (as when blocked on a lock), 'Z' ended but not collected, ...
  pid_t ppid = 0;
};

// From /proc/<pid>/stat, or /proc/<pid>/task/<tid>/stat for a thread; nullopt
// once the process has left the table (it ended and was collected).
inline std::optional<ProcStat> ReadProcStat(pid_t pid, pid_t tid = 0) {
  std::string path = "/proc/" + std::to_string(pid);
  if (tid != 0) path += "/task/" + std::to_string(tid);
  const std::string text = ReadProcText(path + "/stat");
  const std::string line = text.substr(0, text.find('\n'));
  if (line.empty()) return std::nullopt;
  // "pid (comm) S ppid ...": comm may hold blanks and parentheses, so read after the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcStat st;
  rest >> st.state >> st.ppid;
  if (!rest) return std::nullopt;
  return st;
}

// The process has ended: it is a zombie or has already been collected.
inline bool ProcessEnded(pid_t pid) {
  const auto st = ReadProcStat(pid);
  return !st || st->state == 'Z' || st->state == 'X';
}

// Bytes written to the process's standard input, a pipe, that it has not read
// yet; -1 when that cannot be seen.
inline int UnreadInput(pid_t pid) {
  const util::UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(),
                                 O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return -1;
  int n = 0;
  if (::ioctl(fd.get(), FIONREAD, &n) != 0) n = -1;
  return n;
}

// The children of `parent` whose command line holds `text`.
inline std::vector<pid_t> ChildrenRunning(pid_t parent, std::string_view text) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const auto st = ReadProcStat(pid);
    const std::string args = ReadProcText(std::string("/proc/") + e->d_name + "/cmdline");
    if (st && st->ppid == parent && args.find(text) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

// The bytes a process has written so far, through any descriptor (wchar of
// /proc/<pid>/io), or -1.
inline long long BytesWritten(pid_t pid) {
  std::istringstream in(ReadProcText("/proc/" + std::to_string(pid) + "/io"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("wchar:")) return std::stoll(line.substr(6));
  }
  return -1;
}

// The peak resident size of a process in KiB (VmHWM), or -1.
inline long PeakRSSKiB(pid_t pid) {
  std::istringstream in(ReadProcText("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_PROC_STAT_H_
