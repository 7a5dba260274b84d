// The one POSIX process layer: start a program from an argument vector, talk to
// it over pipes, wait for it; the own executable's path; PATH look-up.
//
// A child gets its three standard streams and no other descriptor of the
// parent, so no child holds a sibling's pipe end (a driver whose stdin leaked
// into a sibling would never see end of input) or the host's sockets.
#ifndef QUORVANE_UTIL_PROCESS_H_
#define QUORVANE_UTIL_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace process {

// What a child's standard stream is connected to.
enum class Stream {
  kNull,     // /dev/null
  kPipe,     // a new pipe; the parent's end is in Child
  kInherit,  // the parent's own descriptor
};

struct Options {
  std::string dir;                              // working directory; empty: the parent's
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nullopt: the parent's
  Stream in = Stream::kPipe;
  Stream out = Stream::kPipe;
  Stream err = Stream::kNull;
  // Run only: the longest the child may take; zero means no limit. A child
  // with a limit gets a process group of its own, and the whole group is
  // killed when the limit passes, so that no helper it started keeps the
  // output pipes open.
  std::chrono::milliseconds time_limit{0};
  // Run only: a descriptor of the caller's, such as a driver's standard input,
  // watched while the child runs; -1 for none. When its writer is gone, nobody
  // is left to take what the child makes: its group is killed as at the time
  // limit, and a child is not started at all once that has happened.
  int stop_on_hangup = -1;
};

// A started child. The descriptors are the parent's pipe ends (-1 when that
// stream is not a pipe); the caller owns them, most simply by handing each to
// a util::UniqueFd.
struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of the child's standard input
  int out = -1;  // read end of the child's standard output
  int err = -1;  // read end of the child's standard error
};

// Starts `path` directly (no shell, no PATH search) with `argv` as its argument
// vector (argv[0] included). Fails when a pipe cannot be made or the program
// cannot be started; the error then carries the errno.
util::Result<Child> Spawn(const std::string& path, const std::vector<std::string>& argv,
                          const Options& opt = {});

// An argument list as messages print a command: the arguments joined by
// single blanks, an empty argument included as nothing between two blanks.
std::string JoinArgs(std::span<const std::string> args);

// How a child ended.
struct ExitStatus {
  int code = 0;                            // exit code when it exited
  int signal = 0;                          // the signal that ended it, 0 when it exited
  std::chrono::milliseconds timed_out{0};  // the time limit it was killed at, 0 when it was not
  bool hung_up = false;                    // killed because Options::stop_on_hangup hung up
  bool success() const { return code == 0 && signal == 0; }
  // "exit status 2", "signal: killed", "killed after the time limit of 30s"
  // or "killed when its caller's input closed"
  std::string text() const;
};

// Waits for the child to end and collects it; retries on EINTR.
util::Result<ExitStatus> Wait(pid_t pid);

// Writes to one of the output streams of a running child, as it arrives.
using OutputSink = std::function<void(std::string_view chunk)>;

// Collects one output stream of a run: keeps the first `limit` bytes and
// counts all. A write never fails and always reports the whole piece as
// written, so that the child's pipe is drained to its end whatever the limit.
struct BoundedBuffer {
  std::string data;
  int64_t limit = 0;
  int64_t total = 0;

  size_t Write(std::string_view piece);
  bool exceeded() const { return total > limit; }
};

// Starts a child with no standard input and both outputs as pipes, delivers
// every chunk of each to its sink while it runs, and waits for it. An error
// means the child could not be started; a child that ran and failed, ran past
// `opt.time_limit` or was stopped by `opt.stop_on_hangup` gives an ExitStatus
// that is not success(). `opt.in`, `opt.out` and `opt.err` are ignored.
util::Result<ExitStatus> Run(const std::string& path, const std::vector<std::string>& argv,
                             const Options& opt, const OutputSink& out, const OutputSink& err);

// Absolute path of the running executable, as the system reports it.
util::Result<std::string> SelfExe();

// Finds a program the way a shell would, but refuses a relative result: a name
// with "/" is checked itself; a bare name is searched in PATH's elements in
// order, an empty element meaning "."; a first match in a relative directory is
// an error, not a reason to search on. The file must exist, not be a directory
// and be executable by this process. When only files that this process may not
// run are found, the error is the first one's ("exec: /bin/x: permission
// denied"), not "executable file not found".
util::Result<std::string> LookPath(std::string_view name);

// The program named by the environment variable `var`, or `fallback` when that
// is unset or empty, found with LookPath. The error reads "cannot find a
// usable <what> executable: looked for "<name>" (set <var> to override), got: ...".
util::Result<std::string> LookPathFromEnv(const char* var, std::string_view fallback,
                                          std::string_view what);

// The processor time, in clock ticks, that a process and all its descendants
// still running have used, with the descendants it has already collected;
// -1 where the system does not show it. Rises while any of them works.
int64_t CpuTicks(pid_t pid);

// The host writes to pipes whose readers may be gone; a write must fail, not kill it.
void IgnoreSigpipe();

// Points descriptor `fd` at /dev/null, closing what it referred to, without
// ever freeing the number: a task still reading it sees end of input, and one
// still writing it writes into nothing, rather than into another file opened
// under the same number.
void ReplaceWithDevNull(int fd);

// This process's environment as "NAME=value" entries, without the variables
// named in `drop`, for Options::env.
std::vector<std::string> EnvironWithout(const std::vector<std::string_view>& drop);

}  // namespace process

#endif  // QUORVANE_UTIL_PROCESS_H_
