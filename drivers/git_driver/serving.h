// Serving the rows of a Git listing: a view row's mount state, a file's bytes
// from the index, a commit or the working tree. A download asks for a row a
// window at a time: each reply names the version of the row its bytes are
// of, a request naming a version is served from that version or not at all,
// and the bytes of the last row read are kept for the windows that follow.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_SERVING_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_SERVING_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/driverlib/runtime.h"
#include "drivers/driverlib/written_names.h"
#include "drivers/git_driver/git_command.h"
#include "drivers/git_driver/mount_state.h"
#include "util/fd.h"
#include "util/hugepages.h"
#include "util/result.h"

namespace git_driver {

// One reply per "range" request until a request cannot be read; `names` leads
// a requested name back to the listed one. A read that fails is logged and
// answered with no bytes and its message as the reply's error.
void serveChildren(driverlib::MessageWriter& w, driverlib::MessageReader& r, const gitConfig& cfg,
                   const GitChildren& children, const driverlib::WrittenNames& names = {});

// A row's bytes as one read found them, and the version they are of: the
// blob's id for a row read from git, FileVersion of a working-tree file.
struct RowBytes {
  hugepages::Bytes bytes;
  std::string version;
};

// The bytes of `source` at `version`, or as they are now when it is empty. A
// committed or commit row has the one version its listing named; a staged row
// any blob the index held, named by its id; a working-tree row the file as it
// is, refused when that is not `version`.
util::Result<RowBytes> readSource(const gitConfig& cfg, const fileSource& source,
                                  std::string_view version = {});

// A regular file's bytes (at most maxOutputBytes) or a symbolic link's target
// text; never opens anything else, and never follows a link swapped in after
// the check. Refused when the file is not `version` (unless empty), or was
// written while it was read.
util::Result<RowBytes> readWorkingFile(const gitConfig& cfg, std::string_view path,
                                       std::string_view version = {});

// The joined, cleaned path, when it lies inside the repository lexically and
// its parent directory, links resolved, lies inside the resolved repository.
// The last element is not resolved.
util::Result<std::string> safeWorkingPath(std::string_view repository, std::string_view path);

// safeWorkingPath for the many paths of one listing or read. The parent is
// checked by opening it: a walk down from the resolved repository, one
// element at a time, each opened in the one before without following a link,
// so that the directory checked is the one held open, whatever is swapped
// after. Lives no longer than the listing, so that a later request sees the
// file system as it is then.
class WorkingPaths {
 public:
  explicit WorkingPaths(std::string_view repository);
  util::Result<std::string> Check(std::string_view path);
  // The parent directory of the path last checked, open, for a Check that
  // succeeded: its last element is looked up by name in it.
  int Dir() const;
  // Check, then the entry's status without following a final link, read in
  // Dir; false when either fails.
  bool Lstat(std::string_view path, std::string* full, struct stat* st);
  // The folders the walks so far opened, or tried to: their work, which tests
  // hold to one open for each step.
  int64_t FoldersOpened() const { return foldersOpened_; }

 private:
  // The parent opened, when it lies inside the resolved repository; else why
  // not.
  util::Result<util::UniqueFd> OpenParent(const std::string& parent);

  std::string repository_;
  bool repoOpened_ = false;
  util::Result<std::string> repo_ = util::Error{""};  // resolved, and opened as repoFd_
  util::UniqueFd repoFd_;
  // The parent of the last path checked, and its directory or why not: a
  // listing comes directory by directory.
  std::string parent_;
  bool parentChecked_ = false;
  util::Result<util::UniqueFd> parentDir_ = util::Error{""};
  int64_t foldersOpened_ = 0;
};

// A symbolic link's target text, as stored: `name` in the directory `dir`;
// errors name it `path`.
util::Result<std::string> readLinkText(int dir, const char* name, std::string_view path);

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_SERVING_H_
