// git_driver's commits, committed-files and untracked views beside the bare
// `git` command with the same arguments, timed in the same process: the best
// of RUNS each, interleaved. bench/git_bench.sh makes the repositories and runs
// this with QUORVANE_GIT_BENCH_HISTORY, QUORVANE_GIT_BENCH_TREE and
// QUORVANE_GIT_BENCH_UNTRACKED naming them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "drivers/git_driver/git_command.h"
#include "drivers/git_driver/history_views.h"
#include "drivers/git_driver/worktree_views.h"
#include "util/process.h"

namespace {

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The bare command as a user would run it: the same arguments, its output read
// from a pipe.
std::string RunBare(const git_driver::gitConfig& cfg, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {cfg.executable, "--no-pager",           "--no-optional-locks",
                                   "-c",           "core.fsmonitor=false", "-C",
                                   cfg.repository};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  opt.env = git_driver::gitEnvironment();
  std::string out;
  auto st = process::Run(
      cfg.executable, argv, opt, [&](std::string_view p) { out += p; }, nullptr);
  if (!st.ok() || !st->success()) {
    std::fprintf(stderr, "bare git failed\n");
    std::exit(1);
  }
  return out;
}

void Compare(
    const char* title, const char* path, int runs,
    const std::function<util::Result<git_driver::GitListing>(const git_driver::gitConfig&)>& view,
    const std::vector<std::string>& args) {
  auto cfg = git_driver::resolveGitConfig(path);
  if (!cfg.ok()) {
    std::fprintf(stderr, "%s\n", cfg.text().c_str());
    std::exit(1);
  }
  double bestView = 1e9, bestBare = 1e9;
  size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    bestView = std::min(bestView, Seconds([&] {
                          auto l = view(*cfg);
                          if (!l.ok()) {
                            std::fprintf(stderr, "%s\n", l.text().c_str());
                            std::exit(1);
                          }
                          rows = l->rows ? l->rows->size() : 0;
                        }));
    bestBare = std::min(bestBare, Seconds([&] { RunBare(*cfg, args); }));
  }
  std::printf("%s: %zu rows in %.1f ms; bare git %.1f ms; ratio %.2f\n", title, rows,
              bestView * 1000, bestBare * 1000, bestView / bestBare);
}

}  // namespace

int main() {
  const char* history = std::getenv("QUORVANE_GIT_BENCH_HISTORY");
  const char* tree = std::getenv("QUORVANE_GIT_BENCH_TREE");
  const char* untracked = std::getenv("QUORVANE_GIT_BENCH_UNTRACKED");
  if (history == nullptr || tree == nullptr || untracked == nullptr) {
    std::fprintf(stderr, "bench/git_bench.sh makes the repositories and runs this\n");
    return 2;
  }
  const int runs = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 15;
  Compare("commits view, 10000 commits", history, runs, git_driver::listCommits,
          {"log", "-z", "--max-count=501", "--date=iso-strict",
           "--format=%H%x00%h%x00%aI%x00%an%x00%s"});
  Compare("committed files view, 50000 files", tree, runs, git_driver::listCommittedFiles,
          {"ls-tree", "-r", "-z", "-l", "HEAD"});
  // Every untracked file is listed, as a limit above their count lets them be.
  ::setenv("QUORVANE_GIT_MAX_RESULTS", "12000", 1);
  Compare("untracked view, 12000 files", untracked, runs,
          [](const git_driver::gitConfig& cfg) {
            return git_driver::listWorkingTreeState(cfg, "untracked");
          },
          {"status", "--porcelain=v1", "-z", "--untracked-files=all", "--no-renames"});
  return 0;
}
