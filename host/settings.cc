/*
 * Resolves the host's settings from the command line and from QUORVANE_ environment variables. The
 * root directory is returned only once it is absolute, exists, is a directory and can be listed,
 * and any failure along the way is returned as a util::Error. Each byte limit and duration falls
 * back to its default when its variable is unset or empty, and a value that does not parse goes to
 * util::LogFatal rather than to the default. newConfiguredStore() checks both upload limits
 * against each other and then builds the Store from them.
 */
#include "host/settings.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "util/filemode.h"
#include "util/format.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/syserr.h"
#include "util/text.h"

namespace host {
namespace {

// The word the duration messages use for the syntax of "30m", "1h30m" or "300ms".
constexpr std::string_view kDurationSyntax = "unit-suffixed";

// An unset and an empty variable are the same.
std::string getSetting(std::string_view name) {
  // Copied into a std::string because getenv needs a NUL-terminated name, which a string_view need
  // not give.
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

// No argument means the current working directory, one means that path, and two or more are an
// error that quotes every argument.
util::Result<std::string> resolveRootDirectory(const std::vector<std::string>& args) {
  std::string dir;
  if (args.empty()) {
    auto wd = paths::Getwd();
    if (!wd.ok()) {
      return util::Error{
          fmt::format("cannot select the directory to open: expected the current working "
                      "directory, got error: {}",
                      wd.text())};
    }
    dir = *wd;
  } else if (args.size() == 1) {
    dir = args[0];
  } else {
    return util::Error{
        fmt::format("cannot select the directory to open: expected zero or one directory argument, "
                    "got {} arguments: {}",
                    args.size(), util::QuoteList(args))};
  }

  // Made absolute first, so each later error and the returned value name the same path.
  auto abs = paths::Abs(dir);
  if (!abs.ok()) {
    return util::Error{fmt::format(
        "cannot open directory {}: expected an absolute path, got path resolution error: {}",
        util::Quote(dir), abs.text())};
  }
  struct stat st;
  // stat follows symbolic links, so a link to a directory passes as a directory.
  if (::stat(abs->c_str(), &st) != 0) {
    return util::Error{fmt::format(
        "cannot open directory {}: expected an existing readable directory, got stat error: {}",
        util::Quote(*abs), util::SysError("stat", *abs, errno).text)};
  }
  if (!S_ISDIR(st.st_mode)) {
    return util::Error{
        fmt::format("cannot open directory {}: expected a directory, got filesystem mode {}",
                    util::Quote(*abs), util::FileModeString(st.st_mode))};
  }
  // A directory that cannot be listed would start a host that shows nothing.
  DIR* d = ::opendir(abs->c_str());
  if (d == nullptr) {
    return util::Error{fmt::format(
        "cannot open directory {}: expected an existing readable directory, got open error: {}",
        util::Quote(*abs), util::SysError("open", *abs, errno).text)};
  }
  // readdir returns null both at the end of a listing and on an error, and only a non-zero errno
  // tells them apart; a null with errno still 0 counts as listed.
  errno = 0;
  const bool listed = ::readdir(d) != nullptr || errno == 0;
  // Saved before closedir, which may change errno.
  const int readErr = errno;
  ::closedir(d);
  if (!listed) {
    return util::Error{fmt::format(
        "cannot open directory {}: expected an existing readable directory, got read error: {}",
        util::Quote(*abs), util::SysError("readdirent", *abs, readErr).text)};
  }
  return *abs;
}

// Used for both upload limits: an unset or empty variable gives def, while "0", "-5" or text that
// is not a number goes to LogFatal.
int64_t resolvePositiveByteLimit(std::string_view name, int64_t def) {
  const std::string raw = getSetting(name);
  if (raw.empty()) return def;
  int64_t v = 0;
  if (!util::ParseInt64(raw, &v) || v <= 0) {
    util::LogFatal(fmt::format(
        "cannot configure upload retention: expected {} to be a positive byte count, got {}", name,
        util::Quote(raw)));
  }
  return v;
}

util::Duration resolveUploadIdleTimeout() {
  const std::string raw = getSetting("QUORVANE_UPLOAD_IDLE_TIMEOUT");
  if (raw.empty()) return defaultUploadIdleTimeout;
  auto d = util::ParseDuration(raw);
  // A negative duration is refused here as well as one that does not parse.
  if (!d.ok() || d->count() < 0) {
    util::LogFatal(
        fmt::format("cannot configure upload retention: expected QUORVANE_UPLOAD_IDLE_TIMEOUT to "
                    "be a non-negative {} duration "
                    "such as \"30m\" or \"0\" to disable expiry, got {}",
                    kDurationSyntax, util::Quote(raw)));
  }
  return *d;
}

util::Duration resolveIdleTimeout() {
  const std::string raw = getSetting("QUORVANE_IDLE_TIMEOUT");
  if (raw.empty()) return defaultIdleTimeout;
  auto d = util::ParseDuration(raw);
  // Only a parse failure is refused here, and the parser's error text goes into the message.
  if (!d.ok()) {
    util::LogFatal(
        fmt::format("cannot configure the idle-session cleanup: expected QUORVANE_IDLE_TIMEOUT to "
                    "be a {} duration such as "
                    "\"30m\" or \"0\" to disable it, got {} with error: {}",
                    kDurationSyntax, util::Quote(raw), d.text()));
  }
  return *d;
}

std::string resolveListenAddr() {
  std::string addr = getSetting("QUORVANE_ADDR");
  return addr.empty() ? std::string(defaultListenAddr) : addr;
}

std::string explainListenFailure(std::string_view error) {
  // The hint depends on whether the address was the default one or was chosen through
  // QUORVANE_ADDR.
  if (getSetting("QUORVANE_ADDR").empty())
    return fmt::format("{}; set QUORVANE_ADDR to another host:port", error);
  return fmt::format("{}; QUORVANE_ADDR must be a free host:port", error);
}

std::unique_ptr<Store> newConfiguredStore() {
  const int64_t perUpload =
      resolvePositiveByteLimit("QUORVANE_MAX_UPLOAD_BYTES", defaultMaxUploadBytes);
  const int64_t retained =
      resolvePositiveByteLimit("QUORVANE_MAX_RETAINED_UPLOAD_BYTES", defaultMaxRetainedUploadBytes);
  // The retained total must hold at least one whole upload: equal limits pass, while 10 bytes per
  // upload with 5 retained goes to LogFatal.
  if (retained < perUpload) {
    util::LogFatal(
        fmt::format("cannot configure upload retention: QUORVANE_MAX_UPLOAD_BYTES is {} bytes, but "
                    "QUORVANE_MAX_RETAINED_UPLOAD_BYTES is only {} bytes",
                    perUpload, retained));
  }
  // Read after the comparison, so that a bad limit is reported first.
  const util::Duration uploadIdle = resolveUploadIdleTimeout();
  return NewStoreWithUploadLimits(perUpload, retained, uploadIdle);
}

}  // namespace host
