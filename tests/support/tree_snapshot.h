// Everything below a folder as it stands, for tests that something left it as
// it was: a changed byte, size or modification time of any entry, or an entry
// added or removed (a lock file renamed into place changes its folder's
// time), makes two snapshots differ.
#ifndef QUORVANE_TESTS_SUPPORT_TREE_SNAPSHOT_H_
#define QUORVANE_TESTS_SUPPORT_TREE_SNAPSHOT_H_

#include <ftw.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace itest {

// Path to "kind size mtime", and a regular file's bytes after a newline.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& dir) {
  static thread_local std::map<std::string, std::string>* out;
  std::map<std::string, std::string> entries;
  out = &entries;
  ::nftw(
      dir.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        std::string& e = (*out)[p];
        e = std::to_string(type) + " " + std::to_string(st->st_size) + " " +
            std::to_string(st->st_mtim.tv_sec) + "." + std::to_string(st->st_mtim.tv_nsec);
        if (type == FTW_F) {
          std::ifstream in(p, std::ios::binary);
          e.append("\n").append(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
        }
        return 0;
      },
      16, FTW_PHYS);
  return entries;
}

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_TREE_SNAPSHOT_H_
