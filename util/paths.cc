/*
 * Handles paths as text: Clean is the core, Join, Dir and Abs build their results with it, and Rel
 * cleans both inputs before comparing their elements. Getwd and EvalSymlinks alone touch the file
 * system, wrapping getcwd and realpath and turning errno into a Result error.
 */
#include "util/paths.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/format.h"
#include "util/syserr.h"

namespace paths {

namespace {

// The elements of a cleaned path; "." and "/" have none.
std::vector<std::string_view> Elements(std::string_view cleaned) {
  std::vector<std::string_view> out;
  if (cleaned == "." || cleaned == "/") return out;
  if (!cleaned.empty() && cleaned[0] == '/') cleaned.remove_prefix(1);
  size_t start = 0;
  for (;;) {
    size_t slash = cleaned.find('/', start);
    out.push_back(cleaned.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // out[:dotdot] cannot be backed out of by "..": the root, or leading "..".
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/' || (p[r] == '.' && (r + 1 == n || p[r + 1] == '/'))) {
      r++;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // Backs up to the previous "/" but not past dotdot, so "a/b" becomes "a" then "". When
      // nothing can be removed, a relative path keeps the ".." and moves dotdot past it while a
      // rooted one drops it: "a/b/../../../c" gives "../c" and "/a/../../b" gives "/b".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') w--;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // The "/" before a new element is left out when out is empty or holds just the root.
      if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
      for (; r < n && p[r] != '/'; r++) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  joined.push_back('/');
  joined.append(b);
  return Clean(joined);
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

util::Result<std::string> Getwd() {
  // getcwd reports ERANGE while the buffer is too small, so the size doubles until it fits; the
  // result is then cut at its NUL.
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) {
      int err = errno;
      return util::Error{fmt::format("getwd: {}", std::strerror(err)), err};
    }
    buf.resize(buf.size() * 2);
  }
}

util::Result<std::string> EvalSymlinks(std::string_view p) {
  const std::string path(p);
  // An embedded NUL would cut the path short at c_str, so it is refused with EINVAL before
  // realpath; realpath's buffer is malloc'd and freed after copying.
  if (path.find('\0') != std::string::npos) return util::SysError("realpath", path, EINVAL);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return util::SysError("realpath", path, errno);
  std::string out(resolved);
  ::free(resolved);
  return out;
}

util::Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  auto wd = Getwd();
  if (!wd.ok()) return wd.error();
  return Join(*wd, p);
}

util::Result<std::string> Rel(std::string_view base, std::string_view target) {
  std::string b = Clean(base);
  std::string t = Clean(target);
  if (b == t) return std::string(".");
  auto fail = [&] {
    return util::Error{
        fmt::format("cannot make {} relative to {}", util::Quote(target), util::Quote(base))};
  };
  if (IsAbs(b) != IsAbs(t)) return fail();
  std::vector<std::string_view> be = Elements(b);
  std::vector<std::string_view> te = Elements(t);
  // For "/a/b/c" to "/a/x/y" one element is shared, two ".." climb out of b and c, and x/y
  // follows: "../../x/y".
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) common++;
  std::string out;
  for (size_t i = common; i < be.size(); i++) {
    // Climbing out of a ".." would need the name of the directory it leads to.
    if (be[i] == "..") return fail();
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (size_t i = common; i < te.size(); i++) {
    if (!out.empty()) out.push_back('/');
    out.append(te[i]);
  }
  return out;
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  // Everything up to and including the last "/" is cleaned, so "/a" gives "/" and "a", with no
  // "/", gives ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Trailing slashes are removed first, keeping one, so "//" gives "/" and "a/b/" gives "b".
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

}  // namespace paths
