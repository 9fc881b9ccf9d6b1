/*
 * Runs each name lookup on a detached thread of its own and shares its outcome through a
 * HostLookup that the thread and every owner hold. Start first drops finished or released lookups
 * from a list kept under a static mutex, then hands back a still-running lookup for the same host
 * and port, or takes one of kMaxRunning slots and starts a new thread. The thread publishes its
 * addresses or failure through Finish, which wakes WaitUntil. Done, Addresses and Failure read
 * that state under the same lock.
 */
#include "camera/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace camera {

namespace {

// The count of lookup threads not yet ended: raised only by TakeSlot, lowered when a thread ends
// or fails to start.
std::atomic<int> running{0};

// A slot for one more running lookup; false when all are taken.
bool TakeSlot() {
  int now = running.load();
  while (now < HostLookup::kMaxRunning) {
    // On failure compare_exchange_weak reloads now, so the limit is tested again: with 7 running,
    // two racing callers cannot both reach 8.
    if (running.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

// Empty for families other than IPv4 and IPv6, or when inet_ntop fails; such entries are then
// skipped.
std::string NumericAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return text;
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return "[" + std::string(text) + "]";
  }
  return {};
}

}  // namespace

std::shared_ptr<HostLookup> HostLookup::Start(const std::string& host, const std::string& port) {
  // The lookups that run, so that a camera started again while the lookup
  // of its name still runs waits for that one instead of leaving another
  // behind.
  static std::mutex runningLock;
  static std::vector<std::weak_ptr<HostLookup>> runningLookups;
  std::lock_guard<std::mutex> guard(runningLock);
  // Pruning first means a finished lookup is never handed back, so a start after it looks the name
  // up again.
  runningLookups.erase(std::remove_if(runningLookups.begin(), runningLookups.end(),
                                      [](const std::weak_ptr<HostLookup>& entry) {
                                        const std::shared_ptr<HostLookup> held = entry.lock();
                                        return !held || held->Done();
                                      }),
                       runningLookups.end());
  for (const std::weak_ptr<HostLookup>& entry : runningLookups) {
    std::shared_ptr<HostLookup> held = entry.lock();
    if (held && held->host_ == host && held->port_ == port) return held;
  }
  auto lookup = std::make_shared<HostLookup>(host, port);
  // A slot is taken only after the reuse check, so a shared lookup costs none; a refused lookup is
  // never listed.
  if (!TakeSlot()) {
    lookup->Finish({}, "too many name lookups are waiting for an answer");
    return lookup;
  }
  try {
    // The thread holds the lookup, so that the lookup outlives an owner
    // that has given up on it.
    std::thread([lookup] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      // The port must be numeric; a service name makes getaddrinfo fail.
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
      const int failed = getaddrinfo(lookup->host_.c_str(), lookup->port_.c_str(), &hints, &found);
      std::vector<std::string> addresses;
      for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        std::string text = entry->ai_addr ? NumericAddress(entry->ai_addr) : std::string();
        // The same address listed more than once is kept only at its first place.
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
          addresses.push_back(std::move(text));
      }
      if (found) freeaddrinfo(found);
      std::string failure;
      if (failed != 0) {
        failure = gai_strerror(failed);
      } else if (addresses.empty()) {
        failure = "the name has no address";
      }
      lookup->Finish(std::move(addresses), std::move(failure));
      // The slot is freed only after Finish, so Running still counts a thread until its result is
      // published.
      running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& error) {
    // The thread could not start: the slot is given back and the lookup ends at once, unlisted.
    running.fetch_sub(1);
    lookup->Finish({}, error.what());
    return lookup;
  }
  // Listed while runningLock is still held, so a concurrent Start for the same name finds this
  // lookup.
  runningLookups.push_back(lookup);
  return lookup;
}

int HostLookup::Running() { return running.load(); }

void HostLookup::Finish(std::vector<std::string> addresses, std::string failure) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    addresses_ = std::move(addresses);
    failure_ = std::move(failure);
    done_ = true;
  }
  changed_.notify_all();
}

HostLookup::Outcome HostLookup::WaitUntil(std::chrono::steady_clock::time_point deadline,
                                          const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (done_) return Outcome::kDone;
    if (stop && stop()) return Outcome::kStopped;
    // A notify or spurious wake loops back to test done_ and stop again; at the deadline a
    // finished lookup still answers kDone.
    if (changed_.wait_until(hold, deadline) == std::cv_status::timeout && !done_) {
      return stop && stop() ? Outcome::kStopped : Outcome::kTimedOut;
    }
  }
}

void HostLookup::Wake() {
  // Under the lock: a waiter between its stop test and its wait still
  // hears it.
  std::lock_guard<std::mutex> guard(lock_);
  changed_.notify_all();
}

bool HostLookup::Done() const {
  std::lock_guard<std::mutex> guard(lock_);
  return done_;
}

std::vector<std::string> HostLookup::Addresses() const {
  std::lock_guard<std::mutex> guard(lock_);
  return addresses_;
}

std::string HostLookup::Failure() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failure_;
}

}  // namespace camera
