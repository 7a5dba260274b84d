/*
 * Runs the -test mode. It first sets git apart from the user's setup, then runs the
 * upload-retention and root-selection checks. Next it builds a fixture tree in a timestamped
 * directory under $HOME: a git repository, a text note, a zip holding another zip, a selected
 * kubeconfig and the fake kubectl script. Two environment variables point at the fake kubectl and
 * the kubeconfig, and runWalk drives the Store over it all. Clean-ups registered as each piece
 * appears stop the drivers, delete the fixture directory and unset the variables on any return.
 */
#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "git_selftest/git_selftest.h"
#include "host/store.h"
#include "host_selftest/checks.h"
#include "host_selftest/fake_kubectl.h"
#include "host_selftest/fixtures.h"
#include "host_selftest/host_selftest.h"
#include "host_selftest/test_zip.h"
#include "host_selftest/walk.h"
#include "selftest_support/cleanups.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/syserr.h"

namespace host_selftest {

using selftest_support::Cleanups;

namespace {

util::Result<std::string> homeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME is refused like an unset one.
  if (home == nullptr || *home == '\0') return util::Error{"$HOME is not defined"};
  return std::string(home);
}

util::Status setEnv(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return util::SysError("setenv", name, errno);
  return util::Status::Ok();
}

}  // namespace

util::Status runHostSelfTest() {
  // Runs first, so the checks and the walk below do not see the user's settings.
  if (auto s = git_selftest::runApartFromUserSetup(); !s.ok()) {
    return util::Error{
        fmt::format("cannot set the self-test apart from the user's settings: {}", s.text())};
  }
  if (auto s = checkUploadRetention(); !s.ok()) return s;
  if (auto s = checkRootDirectorySelection(); !s.ok()) return s;

  std::unique_ptr<host::Store> store = host::NewStore();
  Cleanups cleanups;
  // Registered before anything can start a driver, so drivers are stopped whichever step fails.
  cleanups.add([&store] { store->stopDrivers(); });

  auto home = homeDirectory();
  if (!home.ok())
    return util::Error{
        fmt::format("cannot locate home directory for root driver test: {}", home.text())};

  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Nanoseconds since the epoch give each run a fresh "quorvane-test-" name. mkdir has no retry,
  // so a clash fails the run instead of reusing a directory.
  const std::string fixtureName = fmt::format("quorvane-test-{}", nanos.count());
  const std::string fixtureDir = paths::Join(*home, fixtureName);
  if (::mkdir(fixtureDir.c_str(), 0700) != 0) {
    return util::Error{fmt::format("cannot create fixture directory {}: {}", fixtureDir,
                                   util::SysError("mkdir", fixtureDir, errno).text)};
  }
  cleanups.add([fixtureDir] {
    // It is in the user's home: one left behind is said, not kept quiet.
    if (auto s = util::RemoveAll(fixtureDir); !s.ok())
      fmt::print(stderr, "cannot remove test fixture: {}\n", s.text());
  });

  auto repository = git_selftest::prepareGitFixture(fixtureDir);
  if (!repository.ok()) return repository.error();
  if (auto s = git_selftest::checkGitRootEntry(*repository); !s.ok()) return s;

  if (auto w = util::WriteFile(paths::Join(fixtureDir, "note.txt"), kNoteText, 0600); !w.ok()) {
    return util::Error{
        fmt::format("cannot write fixture text file in {}: {}", fixtureDir, w.text())};
  }
  // The inner zip holds deep.txt and is stored as nested.zip inside archive.zip, next to
  // inner.txt, giving two levels of archive.
  const testZipEntry deep[] = {{"deep.txt", std::string(kDeepText)}};
  auto nested = makeTestZip(deep);
  if (!nested.ok())
    return util::Error{fmt::format("cannot create nested zip fixture: {}", nested.text())};
  const testZipEntry top[] = {{"inner.txt", std::string(kInnerText)}, {"nested.zip", *nested}};
  auto topZip = makeTestZip(top);
  if (!topZip.ok())
    return util::Error{fmt::format("cannot create top-level zip fixture: {}", topZip.text())};
  if (auto w = util::WriteFile(paths::Join(fixtureDir, "archive.zip"), *topZip, 0600); !w.ok()) {
    return util::Error{
        fmt::format("cannot write fixture zip file in {}: {}", fixtureDir, w.text())};
  }

  const std::string fakeKubectlPath = paths::Join(fixtureDir, "fake_kubectl");
  const std::string kubectlLogPath = paths::Join(fixtureDir, "kubectl_calls.log");
  const std::string kubeconfigPath = paths::Join(fixtureDir, "selected-kubeconfig");
  if (auto w = util::WriteFile(kubeconfigPath, kSelectedKubeconfig, 0600); !w.ok()) {
    return util::Error{
        fmt::format("cannot write selected kubeconfig {}: {}", kubeconfigPath, w.text())};
  }
  // The script embeds the log and kubeconfig paths made just above, and mode 0700 makes it
  // runnable by this user.
  if (auto w =
          util::WriteFile(fakeKubectlPath, fakeKubectlScript(kubectlLogPath, kubeconfigPath), 0700);
      !w.ok()) {
    return util::Error{
        fmt::format("cannot write fake kubectl script {}: {}", fakeKubectlPath, w.text())};
  }
  // setenv changes this process's environment, which child processes started later inherit. The
  // clean-ups unset both variables so they do not outlast the run.
  if (auto s = setEnv("QUORVANE_KUBECTL", fakeKubectlPath); !s.ok()) {
    return util::Error{fmt::format("cannot point QUORVANE_KUBECTL at the fake kubectl {}: {}",
                                   fakeKubectlPath, s.text())};
  }
  cleanups.add([] { ::unsetenv("QUORVANE_KUBECTL"); });
  if (auto s = setEnv("QUORVANE_KUBECONFIG", kubeconfigPath); !s.ok()) {
    return util::Error{fmt::format("cannot select kubeconfig {}: {}", kubeconfigPath, s.text())};
  }
  cleanups.add([] { ::unsetenv("QUORVANE_KUBECONFIG"); });

  // Along with the Store and the fixture names, runWalk gets the top-level zip bytes and the
  // kubectl log path.
  return runWalk({*store, *home, fixtureName, fixtureDir, *topZip, kubectlLogPath});
}

}  // namespace host_selftest
