#include "machine_bar.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace test_support {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
// The x32 calls share the architecture and set this bit in the number.
constexpr unsigned kNumberMask = ~0x40000000u;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
constexpr unsigned kNumberMask = ~0u;
#else
#error "the machine bar knows the system calls of x86-64 and arm64 only"
#endif

constexpr unsigned kBarred[] = {SYS_clock_settime, SYS_settimeofday, SYS_adjtimex, SYS_clock_adjtime,
                                SYS_reboot};
constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);

}  // namespace

bool BarMachineChanges(std::string* why) {
  // The filter: calls of another architecture pass (nothing the tests run
  // makes them), a barred call of this one is refused, the rest pass.
  constexpr size_t kCalls = sizeof kBarred / sizeof kBarred[0];
  sock_filter program[5 + 2 * kCalls + 1];
  size_t n = 0;
  program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  program[n++] = BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kNumberMask);
  for (unsigned call : kBarred) {
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, kRefuse);
  }
  program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog filter{static_cast<unsigned short>(n), program};

  if (::geteuid() != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *why = std::string("cannot give up gaining rights through exec: ") + std::strerror(errno);
    return false;
  }
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    *why = std::string("the kernel refused the filter: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ProbeMachineBar(std::string* report) {
  bool barred = true;
  const auto answer = [&](const char* call, long result) {
    const int error = errno;
    const bool met = result == -1 && error == EACCES;
    barred = barred && met;
    *report += std::string(call) + ": " + (result == -1 ? std::strerror(error) : "answered") + "\n";
  };
  // An invalid time: refused as such (EINVAL) by a kernel without the bar.
  const timespec badMoment{0, -1};
  answer("clock_settime", ::syscall(SYS_clock_settime, CLOCK_REALTIME, &badMoment));
  const timeval badTime{0, -1};
  answer("settimeofday", ::syscall(SYS_settimeofday, &badTime, nullptr));
  // No change asked: a read.
  timex read{};
  answer("adjtimex", ::syscall(SYS_adjtimex, &read));
  timex readToo{};
  answer("clock_adjtime", ::syscall(SYS_clock_adjtime, CLOCK_REALTIME, &readToo));
  // Without its magic numbers a restart is refused (EINVAL, or EPERM
  // without the right).
  answer("reboot", ::syscall(SYS_reboot, 0, 0, 0, nullptr));
  return barred;
}

}  // namespace test_support
