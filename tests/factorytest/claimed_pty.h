// A pseudo-terminal pair for the factory utility's tests whose slave side
// the test holds with the advisory lock that every opener of a serial port
// takes (and the terminal's exclusive mode), from the moment the pair
// exists.
//
// Pseudo-terminal names are used again as soon as a pair is closed. A
// program elsewhere on the machine whose serial line was a pair that has
// gone (a port that reconnects, say) opens its old device name again and
// again, and finds the test's pair under it: unheld, the pair would be
// taken, and the test's own open of it would fail ("Failed openning
// /dev/pts/0: ... is in use by another program") or its bytes would go
// astray. Held, the other program is refused. The code under test gets the
// line as a duplicate of the held descriptor (Line), which shares the hold.
//
//   ClaimedPty pty;
//   ASSERT_TRUE(pty.ok());
//   CSerialChannel channel(pty.Line(), 38400, consumer);
//   ::write(pty.master(), "ok\r\n", 4);
//
// Threads: one.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "objects/link/serial_line.h"

namespace factorytest_support {

class ClaimedPty {
 public:
  ClaimedPty() {
    // A pair that someone took between its making and the hold is kept
    // open until a clean one is found, so that its name is not handed out
    // again meanwhile.
    std::vector<int> taken;
    for (int attempt = 0; attempt < 8 && master_ < 0; ++attempt) {
      char name[256] = {};
      int master = -1;
      int slave = -1;
      if (openpty(&master, &slave, name, nullptr, nullptr) != 0) break;
      if (flock(slave, LOCK_EX | LOCK_NB) != 0) {
        taken.push_back(master);
        taken.push_back(slave);
        continue;
      }
      ioctl(slave, TIOCEXCL);
      // The line as a plain byte pipe: no echo, no line editing.
      termios raw{};
      if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
      }
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      fcntl(master, F_SETFD, FD_CLOEXEC);
      fcntl(slave, F_SETFD, FD_CLOEXEC);
      master_ = master;
      slave_ = slave;
      path_ = name;
    }
    for (int fd : taken) ::close(fd);
  }
  ~ClaimedPty() {
    if (slave_ >= 0) {
      ioctl(slave_, TIOCNXCL);
      ::close(slave_);
    }
    if (master_ >= 0) ::close(master_);
  }
  ClaimedPty(const ClaimedPty&) = delete;
  ClaimedPty& operator=(const ClaimedPty&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  // The far end goes away: the line hangs up under whoever holds the slave.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // The slave's device name.
  const std::string& path() const { return path_; }
  // The held slave for the code under test: a duplicate descriptor, which
  // shares the hold. Not open when the pair could not be made.
  SerialLine Line() const { return SerialLine(slave_ >= 0 ? fcntl(slave_, F_DUPFD_CLOEXEC, 0) : -1); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace factorytest_support
