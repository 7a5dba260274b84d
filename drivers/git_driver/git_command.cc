#include "drivers/git_driver/git_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "drivers/driverlib/runtime.h"
#include "util/duration.h"
#include "util/env.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/text.h"

extern char** environ;

namespace git_driver {
namespace {

// "config" only ever reads: it names the filter drivers to switch off.
// "rev-list" tells an object that is missing, and never fetches it.
constexpr std::string_view kReadOnlyGitCommands[] = {
    "config",    "diff-tree", "log",    "ls-tree",      "rev-list",
    "rev-parse", "show",      "status", "symbolic-ref",
};

// A browsed repository is not trusted to start programs. Its configuration
// could name one for the file system monitor, a hook or a signature check;
// each of these is switched off on every run's command line, where it
// outranks every configuration file. Transports are closed in the environment
// (gitEnvironment).
//
// An object that a partial clone left out is fetched when read, by a `git
// fetch` that git starts by itself; before its transport is refused, that
// fetch may already write the repository's configuration (the filter it was
// not given). A git that reads GIT_NO_LAZY_FETCH (2.39.4, 2.45.1 and later)
// starts none; an older one passes these settings on to the fetch, which
// reads fetch.prune, refuses its value and ends before it writes anything.
// No subcommand run here reads it.
constexpr std::string_view kSafeSettings[] = {
    "core.fsmonitor=false",       "core.hooksPath=/dev/null",
    "log.showSignature=false",    "gpg.program=gpg",
    "gpg.openpgp.program=gpg",    "gpg.x509.program=gpgsm",
    "gpg.ssh.program=ssh-keygen", "fetch.prune=browsing fetches nothing",
};

// The keys of a filter driver that start a program; "required" is switched off
// too, or a filter without a command would fail the run.
constexpr std::string_view kFilterKeys[] = {"clean", "smudge", "process", "required"};

// Holds the empty value of the filter keys whose driver name cannot follow
// "-c" (a name with "=" in it); "--config-env" reads it from here.
constexpr std::string_view kEmptyVariable = "QUORVANE_GIT_EMPTY";

// Inherited from a host started inside a repository's hooks or a shell set up
// for another repository, these would send every run there instead of to "-C".
constexpr std::string_view kRepositoryVariables[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_COMMON_DIR",
};

// Phrases of `git` in the C locale for a HEAD without a commit.
constexpr std::string_view kMissingHeadPhrases[] = {
    "does not have any commits yet", "unknown revision",          "bad revision 'HEAD'",
    "Not a valid object name HEAD",  "ambiguous argument 'HEAD'",
};

util::Error SettingError(std::string_view text) {
  return util::Error{fmt::format("cannot configure Git browsing: {}", text)};
}

util::Result<int64_t> ReadPositive(std::string_view name, int64_t fallback, std::string_view what) {
  auto v = util::PositiveIntFromEnv(std::string(name).c_str(), fallback, what);
  if (!v.ok()) return SettingError(v.text());
  return v;
}

void RemoveVariable(std::vector<std::string>* env, std::string_view name) {
  std::erase_if(*env, [name](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
}

}  // namespace

bool isReadOnlyGitCommand(std::string_view subcommand) {
  for (std::string_view c : kReadOnlyGitCommands) {
    if (c == subcommand) return true;
  }
  return false;
}

util::Result<int64_t> positiveIntSetting(std::string_view name, int64_t fallback) {
  return ReadPositive(name, fallback, "integer");
}

util::Result<int64_t> positiveInt64Setting(std::string_view name, int64_t fallback) {
  return ReadPositive(name, fallback, "byte count");
}

util::Result<std::chrono::milliseconds> positiveDurationSetting(
    std::string_view name, std::chrono::milliseconds fallback) {
  const std::string var(name);
  const std::string_view raw = util::Getenv(var.c_str());
  if (raw.empty()) return fallback;
  auto d = util::ParseDuration(raw);
  if (!d.ok() || d->count() <= 0) {
    return SettingError(
        fmt::format("expected {} to be a positive duration such as \"90s\" or \"2m\", got {}", name,
                    util::Quote(raw)));
  }
  // Rounded up: a limit below a millisecond is still a limit, not none.
  return std::chrono::ceil<std::chrono::milliseconds>(*d);
}

util::Result<std::string> resolveGit() {
  return process::LookPathFromEnv("QUORVANE_GIT", "git", "Git");
}

util::Result<gitConfig> resolveGitConfig(std::string_view repository, int hostInput) {
  auto executable = resolveGit();
  if (!executable.ok()) return executable.error();
  auto maxResults = positiveIntSetting("QUORVANE_GIT_MAX_RESULTS", defaultGitMaxResults);
  if (!maxResults.ok()) return maxResults.error();
  auto maxOutput = positiveInt64Setting("QUORVANE_GIT_MAX_OUTPUT_BYTES", defaultGitMaxOutputBytes);
  if (!maxOutput.ok()) return maxOutput.error();
  auto timeout = positiveDurationSetting("QUORVANE_GIT_TIMEOUT", defaultGitTimeout);
  if (!timeout.ok()) return timeout.error();

  gitConfig cfg{
      paths::Clean(repository), *executable, *maxResults, *maxOutput, *timeout, hostInput};
  GitResult top = runGit(cfg, {"rev-parse", "--show-toplevel"});
  if (!top.ok()) {
    return util::Error{
        fmt::format("cannot open Git repository {}: expected a non-bare working tree, got: {}",
                    util::Quote(repository), top.text())};
  }
  // A directory name may begin or end with white space: only the line end goes.
  std::string dir = paths::Clean(withoutLineEnd(top.output()));
  if (!paths::IsAbs(dir)) {
    return util::Error{fmt::format(
        "cannot open Git repository {}: git rev-parse returned non-absolute top-level path {}",
        util::Quote(repository), util::Quote(dir))};
  }
  cfg.repository = std::move(dir);
  return cfg;
}

void assertReadOnlyGitInvocation(std::span<const std::string> args) {
  if (args.empty()) {
    throw driverlib::Panic(
        "Git invocation blocked: expected a read-only subcommand, got no arguments");
  }
  if (!isReadOnlyGitCommand(args[0])) {
    throw driverlib::Panic(
        fmt::format("Git invocation blocked: subcommand {} is not in the read-only allowlist; "
                    "refusing to run {}",
                    util::Quote(args[0]), util::Quote(process::JoinArgs(args))));
  }
}

std::vector<std::string> replaceEnvironment(std::vector<std::string> env, std::string_view name,
                                            std::string_view value) {
  RemoveVariable(&env, name);
  env.push_back(fmt::format("{}={}", name, value));
  return env;
}

std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (std::string_view name : kRepositoryVariables) RemoveVariable(&env, name);
  // A fetch that starts all the same (see kSafeSettings) would use a transport
  // that the repository's configuration chooses and may switch on whatever
  // "-c protocol.allow=never" says: its protocol.<name>.allow, or a remote
  // whose upload-pack, ssh command, helper or credential helper is a program
  // of its choice. This list of allowed transports, empty, outranks every
  // protocol setting.
  env = replaceEnvironment(std::move(env), "GIT_NO_LAZY_FETCH", "1");
  env = replaceEnvironment(std::move(env), "GIT_ALLOW_PROTOCOL", "");
  env = replaceEnvironment(std::move(env), "GIT_OPTIONAL_LOCKS", "0");
  env = replaceEnvironment(std::move(env), "GIT_PAGER", "cat");
  env = replaceEnvironment(std::move(env), "LC_ALL", "C");
  return env;
}

std::string maxCountArgument(int64_t maxResults) {
  // `git` keeps the count in an int and wraps a larger one (2^32 reads as 0,
  // an empty history); no repository holds more commits than INT_MAX anyway.
  const int64_t count = maxResults >= INT_MAX ? INT_MAX : maxResults + 1;
  return fmt::format("--max-count={}", count);
}

namespace {

// The names of the filter drivers that the configuration defines, read with
// "config" (which starts nothing): only "status" runs a filter, when it hashes
// a changed file through the driver's clean command.
util::Result<std::vector<std::string>> filterDriverNames(const gitConfig& cfg) {
  GitResult r = runGit(cfg, {"config", "--null", "--name-only", "--get-regexp", "^filter\\."});
  std::vector<std::string> names;
  if (!r.ok()) {
    // Status 1 with nothing printed: no such setting.
    if (r.failedExit && r.failedExit->code == 1 && r.bytes.empty()) return names;
    return *r.error;
  }
  for (std::string_view key : splitNUL(r.output())) {
    // filter.<driver>.<key>; the driver's name may itself hold dots.
    const size_t last = key.rfind('.');
    if (last <= 7) continue;
    std::string name(key.substr(7, last - 7));
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

// "-c" options that empty every program-starting key of the named filters.
void AppendFilterOverrides(const std::vector<std::string>& names, std::vector<std::string>* argv,
                           bool* needsEmpty) {
  for (const std::string& name : names) {
    for (std::string_view key : kFilterKeys) {
      if (name.find('=') == std::string::npos) {
        argv->push_back("-c");
        argv->push_back(fmt::format("filter.{}.{}=", name, key));
      } else {
        argv->push_back(fmt::format("--config-env=filter.{}.{}={}", name, key, kEmptyVariable));
        *needsEmpty = true;
      }
    }
  }
}

}  // namespace

GitResult runGit(const gitConfig& cfg, const std::vector<std::string>& args) {
  assertReadOnlyGitInvocation(args);
  std::vector<std::string> argv = {cfg.executable, "--no-pager", "--no-optional-locks"};
  for (std::string_view setting : kSafeSettings) {
    argv.emplace_back("-c");
    argv.emplace_back(setting);
  }
  bool needsEmpty = false;
  if (args[0] == "status") {
    auto filters = filterDriverNames(cfg);
    if (!filters.ok()) return GitResult{{}, filters.error(), std::nullopt};
    AppendFilterOverrides(*filters, &argv, &needsEmpty);
  }
  argv.insert(argv.end(), {"-C", cfg.repository});
  argv.insert(argv.end(), args.begin(), args.end());

  GitResult r;
  int64_t outTotal = 0;
  boundedBuffer err{{}, cfg.maxOutputBytes, 0};
  process::Options opt;
  opt.env = gitEnvironment();
  opt.time_limit = cfg.timeout;
  opt.stop_on_hangup = cfg.hostInput;
  if (needsEmpty) opt.env->insert(opt.env->end() - 3, fmt::format("{}=", kEmptyVariable));
  // Standard output kept as boundedBuffer keeps it: the first maxOutputBytes, all counted.
  const auto keep = [&r, &outTotal, limit = cfg.maxOutputBytes](std::string_view p) {
    const int64_t room = limit - static_cast<int64_t>(r.bytes.size());
    if (room > 0)
      r.bytes.append(p.substr(
          0, static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(p.size())))));
    outTotal += static_cast<int64_t>(p.size());
  };
  auto status =
      process::Run(cfg.executable, argv, opt, keep, [&err](std::string_view p) { err.Write(p); });

  const std::string joined = process::JoinArgs(args);
  const bool outOver = outTotal > cfg.maxOutputBytes;
  if (outOver || err.exceeded()) {
    r.error =
        util::Error{fmt::format("Git {} produced {} {} bytes while reading repository {}, "
                                "exceeding QUORVANE_GIT_MAX_OUTPUT_BYTES={}",
                                joined, outOver ? outTotal : err.total,
                                outOver ? "stdout" : "stderr", cfg.repository, cfg.maxOutputBytes)};
    r.bytes = {};
    return r;
  }
  if (status.ok() && status->timed_out.count() > 0) {
    r.error = util::Error{
        fmt::format("Git {} did not end within QUORVANE_GIT_TIMEOUT={} while reading repository "
                    "{}, and was stopped",
                    joined, util::FormatDuration(cfg.timeout), cfg.repository)};
    r.bytes = {};
    return r;
  }
  if (!status.ok() || !status->success()) {
    const std::string cause = status.ok() ? status->text() : status.text();
    if (status.ok() && !status->hung_up) r.failedExit = *status;
    r.error = util::Error{fmt::format(
        "Git {} failed while reading repository {}: expected a zero exit, got {} with {} stdout "
        "bytes and stderr {}",
        joined, cfg.repository, cause, outTotal, util::Quote(util::TrimSpace(err.data)))};
    r.bytes = {};
    return r;
  }
  return r;
}

std::string_view withoutLineEnd(std::string_view output) {
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  return output;
}

std::vector<std::string_view> splitNUL(std::string_view output) {
  std::vector<std::string_view> fields;
  if (output.empty()) return fields;
  size_t start = 0;
  for (;;) {
    size_t nul = output.find('\0', start);
    if (nul == std::string_view::npos) {
      if (start < output.size()) fields.push_back(output.substr(start));
      break;
    }
    fields.push_back(output.substr(start, nul - start));
    start = nul + 1;
  }
  return fields;
}

bool isMissingHeadError(const GitResult& r) {
  if (r.ok() || !r.failedExit || r.failedExit->success()) return false;
  for (std::string_view phrase : kMissingHeadPhrases) {
    if (r.text().find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> missingObject(const gitConfig& cfg,
                                         const std::vector<std::string>& revisions, bool blobs) {
  std::vector<std::string> args{"rev-list", "--objects", "--missing=print", "--no-walk"};
  if (!blobs) args.emplace_back("--filter=blob:none");
  args.insert(args.end(), revisions.begin(), revisions.end());
  args.emplace_back("--");
  GitResult has = runGit(cfg, args);
  if (has.ok()) {
    for (std::string_view rest = has.output(); !rest.empty();) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.starts_with('?')) return std::string(line.substr(1, line.find(' ') - 1));
    }
    return std::nullopt;
  }
  // A revision named outright that is not there at all.
  if (has.failedExit) {
    for (const std::string& rev : revisions) {
      if (has.text().find("bad object " + rev) != std::string::npos) return rev;
    }
  }
  return std::nullopt;
}

util::Error missingObjectError(const gitConfig& cfg, std::string_view id) {
  return util::Error{fmt::format(
      "cannot read object {} from repository {}: the object is missing, and browsing fetches "
      "nothing",
      id, cfg.repository)};
}

}  // namespace git_driver
