// What a Git view row serves and what a Git driver opened on it reads: the
// repository, the view and, for one commit, its revision. A bare absolute path
// (the bytes of a "git" directory row) is read as the repository view.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_MOUNT_STATE_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_MOUNT_STATE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.h"

namespace git_driver {

inline constexpr size_t maxGitMountStateBytes = 16384;
inline constexpr size_t maxGitPathBytes = 4096;

struct MountState {
  std::string Repository;  // "repository", always written
  std::string View;        // "view", left out when empty; empty reads as "repository"
  std::string Revision;    // "revision", left out when empty; only for "commit"
};

// Where a file row's bytes come from.
struct fileSource {
  std::string mode;      // "index", "revision" or "worktree"; empty: no bytes
  std::string path;      // relative to the top-level directory, as `git` printed it
  std::string revision;  // for "revision": a full commit id or "HEAD"
  // For "revision": the blob the listing found at the path, which is all the
  // row ever serves, whatever the revision names by then.
  std::string object = {};
};

// What one listed row serves: a mount state (a "git" row) or a file.
struct childEntry {
  std::string state;  // non-empty for a "git" row
  fileSource source;  // consulted only when state is empty
};

// Row name, exactly as listed → what it serves. Rows that serve nothing have no entry.
using GitChildren = std::unordered_map<std::string, childEntry>;

// Trims, reads the bare path form or the JSON object, and validates.
util::Result<MountState> parseMountState(std::string_view document);
util::Status validateMountState(const MountState& s);
// 40 or 64 hexadecimal characters of either case.
bool validObjectID(std::string_view s);
// Compact JSON, members in order, view and revision left out when empty; a
// repository path that is not UTF-8 also goes whole, in base64, last.
std::string encodeMountState(const MountState& s);

}  // namespace git_driver

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_MOUNT_STATE_H_
