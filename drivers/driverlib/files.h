// The local file system as rows and bytes.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_FILES_H_
#define QUORVANE_DRIVERS_DRIVERLIB_FILES_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "drivers/driverlib/runtime.h"
#include "drivers/driverlib/written_names.h"
#include "util/result.h"

namespace driverlib {

// The row kind of a file from its name's extension, lower-cased.
std::string KindForName(std::string_view name);

// Visible entries in byte order of their names, after {".", "git", 0} when the
// directory lies in a Git working tree.
util::Result<std::vector<Resource>> ListDirectory(const std::string& dir);

bool HasGitMarker(const std::string& dir);
bool InsideGitWorkTree(const std::string& dir);

// True when target lies lexically at or below base.
bool InsideBase(std::string_view base, std::string_view target);

// The version of a regular file that the windows of one download name to stay
// on it: a file replaced (another device or inode) or written to (another size
// or modification time) is another version. The change time moves with every
// write too, and no program can set it back, as it can the modification time.
std::string FileVersion(const struct stat& st);

// Answers one range request from the disk: a directory gives its path text, a
// regular file the selected bytes, its FileVersion and its size at open as the
// reply's "total"; anything else, and a
// file that cannot be read, no bytes and the reason as the reply's error. With
// a `version`, only a regular file of that version is read: the later windows
// of a download never mix in the bytes of a file replaced or written since.
// A file that changes while it is read ends its reply with an error.
void ServeFileChild(MessageWriter& w, const std::string& full_path, int64_t offset, int64_t length,
                    std::string_view version = {});

// The serving loop of the drivers that serve any file below their base
// directory: one reply per "range" request until a request cannot be read.
// `listed` leads a listed name back from the text the host knows it by.
// `special` may answer a request itself (it returns true when it did).
void ServeFilesBelow(MessageWriter& w, MessageReader& r, const std::string& base,
                     const WrittenNames& listed,
                     const std::function<bool(const RangeReq&)>& special = nullptr);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_FILES_H_
