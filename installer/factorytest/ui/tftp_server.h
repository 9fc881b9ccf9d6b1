// The TFTP server from which a CPU module fetches its image: an outside
// program that the utility starts at start-up and stops when it closes.
// The configured command line is split into words (quotes keep blanks
// inside a word) and the image folder is added as the last word, so a
// folder name is never read as part of a command: no shell is involved.
// The program runs in that folder, with none of the utility's files but
// standard input, output and error, under a small supervising process of
// the utility's: the supervisor starts it in a process group of its own,
// takes over (as a subreaper) whatever it leaves behind, and ends the
// server and all of that when the utility stops it or is gone, however the
// utility ends (closed, killed, crashed). So whatever the command line
// holds (a wrapper script, a server that forks) nothing of it outlives the
// utility or holds its port against the next start. A server that goes
// into the background (its program ends at once, leaving its processes
// behind) is reported as not started, and ended: the utility could not
// tell whether it serves.
//
//   CTftpServer server;
//   if (!server.Start(u"/usr/sbin/in.tftpd --foreground --secure --address 0.0.0.0:69", folder, &why)) ...
//   server.Stop();  // SIGTERM to the server and what it started, then reaped
//
// Threads: the UI thread (one owner), which lives as long as the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace fabrio {

// The command line used when the setting "TFTPServer" is empty: Debian's
// tftpd-hpa, serving the image folder, kept in the foreground so that the
// utility can stop it.
inline constexpr char16_t kDefaultTftpServer[] =
    u"/usr/sbin/in.tftpd --foreground --secure --address 0.0.0.0:69";

class CTftpServer {
 public:
  // How the server ended when Stop reaped it.
  struct Ending {
    bool reaped = false;  // false: it was not running, or could not be waited for
    bool exited = false;  // it ended by itself with `status`; else by `signal`
    int status = -1;
    int signal = 0;
  };

  CTftpServer() = default;
  ~CTftpServer() { Stop(); }
  CTftpServer(const CTftpServer&) = delete;
  CTftpServer& operator=(const CTftpServer&) = delete;

  // How long Start watches a started server: one that ends within it did
  // not start (or went into the background).
  static constexpr std::chrono::milliseconds kSettle{300};

  // Starts the command with `folder` as its last argument and working
  // folder (the current folder when `folder` is empty). False, with the
  // reason in *error, when the command line is malformed, the program
  // cannot be started, or it ends within `settle` (by itself, or going
  // into the background; what it left is ended). A server still running
  // from an earlier start is stopped first.
  bool Start(const std::u16string& commandLine, const std::u16string& folder, std::string* error,
             std::chrono::milliseconds settle = kSettle);

  bool Running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends SIGTERM to the server's process group and to whatever it left
  // behind (the server and what it started: a wrapper script's real
  // server, a server's background process) and reaps the server. What is
  // still there after `grace` is killed (SIGKILL), so closing never hangs
  // on a server that ignores the request.
  Ending Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  pid_t pid_ = 0;
  // The supervisor, the socket that asks it to stop (and whose closing,
  // by the system when the utility ends, tells it the utility is gone),
  // and the pipe end it reports on.
  pid_t supervisor_ = 0;
  int control_ = -1;
  int report_ = -1;
};

// The folder part of a path, without its last separator; empty when the
// path has none ("C:\images\a.bin" and "/srv/images/a.bin" both work).
std::u16string FolderOfPath(const std::u16string& path);

}  // namespace fabrio
