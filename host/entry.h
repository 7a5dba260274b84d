// The executable's entry: each process runs one role, chosen from its
// arguments: a driver ("--driver NAME"), a self-test mode, or the host.
#ifndef QUORVANE_HOST_ENTRY_H_
#define QUORVANE_HOST_ENTRY_H_

#include "util/result.h"

namespace host {

// The operations of the two self-test modes. They are built on the host, so
// the executable's main hands them in rather than the host reaching up.
struct SelfTests {
  util::Status (*host)();             // -test
  util::Status (*installedLayout)();  // -test-installed-layout
};

// Chooses the process's role from argv[1] alone and runs it; returns the exit status.
int entry(int argc, char** argv, const SelfTests& selfTests);

}  // namespace host

#endif  // QUORVANE_HOST_ENTRY_H_
