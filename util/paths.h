// Lexical path handling with "/" as the only separator. No symbolic link is
// resolved, except by EvalSymlinks.
#ifndef QUORVANE_UTIL_PATHS_H_
#define QUORVANE_UTIL_PATHS_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace paths {

// Runs of "/" become one; "." dropped; ".." removes the element before it
// (unless that is ".."); ".." right after a leading "/" dropped; no trailing "/"
// except in "/"; an empty result is ".".
std::string Clean(std::string_view p);

// Joins with "/" and cleans; empty elements are ignored.
std::string Join(std::string_view a, std::string_view b);

bool IsAbs(std::string_view p);

// Cleans an absolute path; joins the working directory before a relative one.
util::Result<std::string> Abs(std::string_view p);

// The lexical relative path from base to target; fails when one is absolute and
// the other not, or when it cannot be formed without knowing the working directory.
util::Result<std::string> Rel(std::string_view base, std::string_view target);

// The absolute path with every symbolic link resolved (realpath); the path
// must exist.
util::Result<std::string> EvalSymlinks(std::string_view p);

// The working directory (getcwd).
util::Result<std::string> Getwd();

// Everything but the last element ("/" for "/a", "." for "a").
std::string Dir(std::string_view p);
// The last element.
std::string Base(std::string_view p);

}  // namespace paths

#endif  // QUORVANE_UTIL_PATHS_H_
