// Every contact of the Git driver with a repository: the settings, the `git`
// executable, the top-level directory, and one bounded run of a read-only
// subcommand at a time.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_GIT_COMMAND_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_GIT_COMMAND_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/hugepages.h"
#include "util/process.h"
#include "util/result.h"

namespace git_driver {

inline constexpr int64_t defaultGitMaxResults = 500;
inline constexpr int64_t defaultGitMaxOutputBytes = 8388608;
// Far past what any run takes on a healthy repository, however large: a run
// this long waits on something that will not come (a named pipe where git
// reads its configuration, ignore rules or mailmap).
inline constexpr std::chrono::minutes defaultGitTimeout{2};

// Resolved once per driver process and passed by value.
struct gitConfig {
  std::string repository;  // the working tree's top-level directory, absolute and clean
  std::string executable;
  int64_t maxResults = defaultGitMaxResults;              // rows per view, at least 1
  int64_t maxOutputBytes = defaultGitMaxOutputBytes;      // per output stream of a run, at least 1
  std::chrono::milliseconds timeout = defaultGitTimeout;  // per run, positive
  // The driver's standard input, watched while git runs: the host closing it
  // stops the run, which nobody is left to read. -1: nothing watched.
  int hostInput = -1;
};

// The subcommands a run may start with; nothing else reaches `git`.
bool isReadOnlyGitCommand(std::string_view subcommand);

// One output stream of a run: keeps the first `limit` bytes and counts all.
using boundedBuffer = process::BoundedBuffer;

// The outcome of one run: the standard output, or an error. `failedExit` is the
// error's cause when that is a `git` that ran and did not end successfully
// (not a start failure, not a breach of the output or time limit, not a run
// stopped because the host went).
struct GitResult {
  // Grows by remapping, not copying: a blob of many MiB costs no page fault
  // per 4 KiB each time the buffer doubles.
  hugepages::Bytes bytes;
  std::optional<util::Error> error;
  std::optional<process::ExitStatus> failedExit;

  std::string_view output() const { return bytes.view(); }
  bool ok() const { return !error.has_value(); }
  const std::string& text() const { return error->text; }
};

// Settings, executable, then `git rev-parse --show-toplevel` from the mount
// state's repository path (already checked to be absolute); every run watches
// `hostInput`.
util::Result<gitConfig> resolveGitConfig(std::string_view repository, int hostInput = -1);

// QUORVANE_GIT (default "git") looked up like a command.
util::Result<std::string> resolveGit();

// A positive decimal setting, or the default when the variable is unset or empty.
util::Result<int64_t> positiveIntSetting(std::string_view name, int64_t fallback);
util::Result<int64_t> positiveInt64Setting(std::string_view name, int64_t fallback);
// A positive duration ("90s", "2m"), or the default when unset or empty.
util::Result<std::chrono::milliseconds> positiveDurationSetting(std::string_view name,
                                                                std::chrono::milliseconds fallback);

// Runs `git` with the fixed leading options before `args` (subcommand first),
// for at most cfg.timeout: a run past it is killed with every process it
// started. A subcommand outside the allowlist crashes the driver
// (driverlib::Panic).
GitResult runGit(const gitConfig& cfg, const std::vector<std::string>& args);

// Returns when the run is allowed; throws driverlib::Panic otherwise.
void assertReadOnlyGitInvocation(std::span<const std::string> args);

// The driver's environment without the variables that would point `git` at
// another repository or change its output, with no transport allowed, then
// the three fixed settings last.
std::vector<std::string> gitEnvironment();
std::vector<std::string> replaceEnvironment(std::vector<std::string> env, std::string_view name,
                                            std::string_view value);

// The "--max-count=" argument of the history: one more than the limit, so that
// a longer history shows; never more than `git` reads as a count.
std::string maxCountArgument(int64_t maxResults);

// A line of output without the one line feed that ends it.
std::string_view withoutLineEnd(std::string_view output);

// Fields of NUL-separated output, as views of it; one empty last field is dropped.
std::vector<std::string_view> splitNUL(std::string_view output);

// True for a run that failed because HEAD has no commit yet.
bool isMissingHeadError(const GitResult& r);

// After a run that failed: the first object that the repository lacks among
// `revisions` and the trees below them (and their blobs, when `blobs`), asked
// of rev-list, which never fetches. A partial clone leaves objects out, and
// the failed run's own words, those of a refused fetch, need not name them.
// Nothing when none is missing, or rev-list cannot tell.
std::optional<std::string> missingObject(const gitConfig& cfg,
                                         const std::vector<std::string>& revisions, bool blobs);

// The failure of whatever needs `id`, which the repository lacks.
util::Error missingObjectError(const gitConfig& cfg, std::string_view id);

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_GIT_COMMAND_H_
