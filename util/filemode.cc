/*
 * Renders a stat mode as text: type and special bits each mark one letter of kLetters, the marked
 * letters are written in that table's order, or a single '-' when none is, and the nine permission
 * bits follow as rwx or '-'.
 */
#include "util/filemode.h"

#include <sys/stat.h>

namespace util {

std::string FileModeString(mode_t mode) {
  static constexpr char kLetters[] = "dalTLDpSugct?";
  // One flag per letter above; a, l, T and ? have no stat bit.
  bool set[sizeof kLetters - 1] = {};
  switch (mode & S_IFMT) {
    case S_IFDIR: set[0] = true; break;
    case S_IFLNK: set[4] = true; break;
    case S_IFBLK: set[5] = true; break;
    // A character device marks both D and c, so its text starts "Dc".
    case S_IFCHR: set[5] = set[10] = true; break;
    case S_IFIFO: set[6] = true; break;
    case S_IFSOCK: set[7] = true; break;
    default: break;
  }
  set[8] = (mode & S_ISUID) != 0;
  set[9] = (mode & S_ISGID) != 0;
  set[11] = (mode & S_ISVTX) != 0;

  std::string out;
  for (size_t i = 0; i < sizeof set; i++) {
    if (set[i]) out.push_back(kLetters[i]);
  }
  if (out.empty()) out.push_back('-');
  static constexpr char kRwx[] = "rwxrwxrwx";
  // Bit 8 - i walks from 0400 down to 0001, so 0644 gives rw-r--r--.
  for (int i = 0; i < 9; i++) out.push_back(mode & (1u << (8 - i)) ? kRwx[i] : '-');
  return out;
}

}  // namespace util
