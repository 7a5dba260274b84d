// The -test walk: the tree opened row by row through the run's Store, once the
// fixtures, the fake kubectl and its environment are in place.
#ifndef QUORVANE_HOST_SELFTEST_WALK_H_
#define QUORVANE_HOST_SELFTEST_WALK_H_

#include <string>

#include "host/store.h"
#include "util/result.h"

namespace host_selftest {

// What the walk takes from the run's set-up.
struct walkInputs {
  host::Store& store;
  std::string home;
  std::string fixtureName;
  std::string fixtureDir;
  std::string topZip;  // the bytes of archive.zip
  std::string kubectlLogPath;
};

// Returns the first failure; ends with the audit of the kubectl call log.
util::Status runWalk(const walkInputs& in);

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_WALK_H_
