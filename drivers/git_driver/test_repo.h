// Real repositories for the tests, made by the real `git` in a fresh temporary
// directory with an isolated environment: HOME inside it, no system or global
// configuration, a fixed identity and fixed dates.
#ifndef QUORVANE_DRIVERS_GIT_DRIVER_TEST_REPO_H_
#define QUORVANE_DRIVERS_GIT_DRIVER_TEST_REPO_H_

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/paths.h"
#include "util/process.h"
#include "util/text.h"

namespace git_driver::testing {

inline constexpr std::string_view kAuthorDate = "2024-05-06T07:08:09+00:00";

// Sets the variables every later `git` of this process and its children sees.
inline void IsolateGit(const std::string& home) {
  for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_COMMON_DIR", "GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME", "QUORVANE_GIT",
                        "QUORVANE_GIT_MAX_RESULTS", "QUORVANE_GIT_MAX_OUTPUT_BYTES"}) {
    ::unsetenv(v);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_AUTHOR_NAME", "Ada Lovelace", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
  ::setenv("GIT_COMMITTER_NAME", "Ada Lovelace", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
  ::setenv("GIT_AUTHOR_DATE", std::string(kAuthorDate).c_str(), 1);
  ::setenv("GIT_COMMITTER_DATE", std::string(kAuthorDate).c_str(), 1);
}

class TestRepo {
 public:
  // A temporary root holding home/ and, unless `init` is false, an initialised
  // repository repo/ on branch "main".
  explicit TestRepo(bool init = true) {
    char tmpl[] = "/tmp/git_driver_test.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    // git prints the resolved top-level directory; /tmp may be a link.
    root_ = paths::EvalSymlinks(tmpl).value();
    ::mkdir((root_ + "/home").c_str(), 0700);
    IsolateGit(root_ + "/home");
    dir_ = root_ + "/repo";
    if (init) Init(dir_);
  }
  ~TestRepo() {
    ::nftw(
        root_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TestRepo(const TestRepo&) = delete;
  TestRepo& operator=(const TestRepo&) = delete;

  const std::string& root() const { return root_; }
  const std::string& dir() const { return dir_; }

  void Init(const std::string& dir) {
    ::mkdir(dir.c_str(), 0700);
    GitIn(dir, {"init", "-q", "-b", "main"});
  }

  // Runs the real `git` in `dir`; throws when it fails. Returns its standard output.
  std::string GitIn(const std::string& dir, const std::vector<std::string>& args,
                    bool must_succeed = true) {
    static const std::string git = process::LookPath("git").value();
    std::vector<std::string> argv = {git, "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    auto st = process::Run(
        git, argv, {}, [&](std::string_view p) { out += p; },
        [&](std::string_view p) { err += p; });
    if (must_succeed && (!st.ok() || !st->success())) {
      std::string joined;
      for (const std::string& a : args) joined += " " + a;
      throw std::runtime_error("git" + joined + " failed: " + err);
    }
    return out;
  }
  std::string Git(const std::vector<std::string>& args, bool must_succeed = true) {
    return GitIn(dir_, args, must_succeed);
  }

  // Writes a file below the repository, making its parents.
  std::string Write(std::string_view rel, std::string_view content) {
    std::string full = dir_ + "/" + std::string(rel);
    MakeParents(full);
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    return full;
  }
  void Symlink(std::string_view target, std::string_view rel) {
    const std::string full = dir_ + "/" + std::string(rel);
    MakeParents(full);
    if (::symlink(std::string(target).c_str(), full.c_str()) != 0)
      throw std::runtime_error("symlink failed");
  }

  // Makes `rel`, below the repository, and `count` folders named `name` one in
  // the other below it; a descriptor goes down, so the chain may be longer
  // than a path can name.
  void FolderChain(std::string_view rel, std::string_view name, int count) {
    const std::string top = dir_ + "/" + std::string(rel), n(name);
    MakeParents(top + "/" + n);
    int dir = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < count && dir >= 0; ++i) {
      ::mkdirat(dir, n.c_str(), 0700);
      const int next = ::openat(dir, n.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
    }
    if (dir < 0) throw std::runtime_error("cannot make the folders below " + top);
    ::close(dir);
  }

  // Makes repo/ (of a TestRepo made without it) a clone of `origin` through a
  // file:// URL; a `filter` such as "blob:none" makes it a partial clone whose
  // left-out objects origin promises, and origin is set to serve filters.
  void CloneOf(TestRepo& origin, std::string_view filter = {}) {
    origin.Git({"config", "uploadpack.allowFilter", "true"});
    std::vector<std::string> args = {"-c", "protocol.file.allow=always", "clone", "-q"};
    if (!filter.empty()) args.push_back("--filter=" + std::string(filter));
    args.insert(args.end(), {"file://" + origin.dir(), dir_});
    GitIn(root_, args);
  }

  // Stages everything and commits; returns the new commit's full id.
  std::string Commit(std::string_view message) {
    Git({"add", "-A"});
    Git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
    return Head();
  }
  std::string Head() { return std::string(util::TrimSpace(Git({"rev-parse", "HEAD"}))); }

 private:
  static void MakeParents(const std::string& full) {
    std::string dir = paths::Dir(full);
    std::vector<std::string> missing;
    struct stat st;
    while (::stat(dir.c_str(), &st) != 0) {
      missing.push_back(dir);
      dir = paths::Dir(dir);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
  }

  std::string root_;
  std::string dir_;
};

}  // namespace git_driver::testing

#endif  // QUORVANE_DRIVERS_GIT_DRIVER_TEST_REPO_H_
