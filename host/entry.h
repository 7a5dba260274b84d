#ifndef QUORVANE_HOST_ENTRY_H_
#define QUORVANE_HOST_ENTRY_H_

namespace host {

// Chooses the process's role from argv[1] alone and runs it; returns the exit status.
int entry(int argc, char** argv);

}  // namespace host

#endif  // QUORVANE_HOST_ENTRY_H_
