// Runs a program under the machine bar (machine_bar.h), with machine
// changes barred for the service doubles as well: the tests that are a
// program's run alone (its --help) start it through this.
//
//   lv_barred_run PROGRAM [ARGUMENT...]
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine_bar.h"
#include "platform/device/doubles/service_doubles.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "usage: lv_barred_run PROGRAM [ARGUMENT...]\n"
                 "Runs PROGRAM where the kernel refuses it, and all it starts, the calls that set\n"
                 "the clock or restart the machine (the tests' bar).\n");
    return argc < 2 ? 2 : 0;
  }
  std::string why;
  if (!test_support::BarMachineChanges(&why)) {
    std::fprintf(stderr, "lv_barred_run: cannot bar the calls that change the machine: %s\n", why.c_str());
    if (::geteuid() == 0) return 2;
  }
  ::setenv(platform::device::kMachineChangesBarredVariable, "1", 1);
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "lv_barred_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
