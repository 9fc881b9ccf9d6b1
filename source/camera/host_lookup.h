// Looks a camera's host name up on a thread of its own, so that the camera
// reader never waits on the system's resolver longer than it chooses to.
// The system's lookup cannot be cancelled, and a name server that does not
// answer holds it for the resolver's whole time-out (seconds); a lookup
// whose reader stops or gives up is therefore abandoned: left to end by
// itself, never waited for.
//
//   std::shared_ptr<HostLookup> lookup = HostLookup::Start("camera.example", "80");
//   if (lookup->WaitUntil(deadline, [&] { return stopping; }) == HostLookup::Outcome::kDone)
//     addresses = lookup->Addresses();
//   lookup->Wake();   // any thread: a waiting WaitUntil looks at `stopping` at once
//
// A lookup of a host and port whose lookup still runs is that lookup (a
// camera started and stopped again and again leaves one behind, not one
// per start). At most kMaxRunning lookups run at once in the program, so a
// name server that never answers leaves no more threads than that behind;
// beyond them a lookup fails at once.
//
// Threads: any. A lookup's thread uses nothing but the lookup's own state,
// which it shares with the lookup's owners, and ends when the system's
// lookup ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camera {

class HostLookup {
 public:
  static constexpr int kMaxRunning = 8;
  enum class Outcome { kDone, kStopped, kTimedOut };

  // Starts looking `host` up for the service `port` (a number), or answers
  // the lookup of the same that is still running.
  static std::shared_ptr<HostLookup> Start(const std::string& host, const std::string& port);
  // How many lookups are running in the program now (abandoned ones
  // included).
  static int Running();

  // Waits until the lookup has ended (kDone), `stop` answers true
  // (kStopped; it is asked at the start and whenever Wake is called) or
  // the deadline has passed (kTimedOut). The lookup goes on after the
  // last two.
  Outcome WaitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop);
  void Wake();
  bool Done() const;
  // Once done: the addresses found, numeric (IPv6 in brackets), in the
  // system's order without repeats; none when the lookup failed, and
  // Failure() says why.
  std::vector<std::string> Addresses() const;
  std::string Failure() const;

  HostLookup(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

 private:
  void Finish(std::vector<std::string> addresses, std::string failure);

  const std::string host_;
  const std::string port_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::vector<std::string> addresses_;
  std::string failure_;
};

}  // namespace camera
