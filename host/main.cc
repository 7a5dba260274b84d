/*
 * Runs the host through host::entry, passing both self-test functions.
 */
#include "host/entry.h"
#include "host_selftest/host_selftest.h"

int main(int argc, char** argv) {
  return host::entry(argc, argv,
                     {host_selftest::runHostSelfTest, host_selftest::runInstalledLayoutSelfTest});
}
