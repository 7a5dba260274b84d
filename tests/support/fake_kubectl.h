// A stand-in kubectl for tests: a /bin/sh script that logs each call's
// arguments and its KUBECONFIG, and answers calls it was told about with
// canned output and an exit status.
#ifndef QUORVANE_TESTS_SUPPORT_FAKE_KUBECTL_H_
#define QUORVANE_TESTS_SUPPORT_FAKE_KUBECTL_H_

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/driver_process.h"

namespace itest {

class FakeKubectl {
 public:
  // Writes the script as <dir>/bin/kubectl.
  explicit FakeKubectl(TempDir& dir);

  // The answer to the call whose arguments, joined by single blanks, are `args`.
  // `sleep_seconds` > 0 makes the call wait that long before it answers. A
  // later answer for the same arguments replaces the earlier one: the object
  // changed between two calls.
  void On(std::string_view args, std::string_view out, int exit_code = 0, std::string_view err = "",
          int sleep_seconds = 0);

  const std::string& path() const { return path_; }
  // One line per call so far: the arguments joined by blanks.
  std::vector<std::string> Calls() const;
  // One line per call: the KUBECONFIG it saw ("<unset>" when it had none) and
  // how many KUBECONFIG entries its environment held.
  std::vector<std::string> Kubeconfigs() const;

 private:
  void WriteScript();

  TempDir& dir_;
  std::string path_;
  std::string cases_;
  int answers_ = 0;
};

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_FAKE_KUBECTL_H_
