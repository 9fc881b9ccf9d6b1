// The far end of a serial line for tests: a pseudo-terminal pair whose slave
// side the code under test opens (by its device name, path(), or as the
// descriptor ReleaseSlave hands over), while the test plays the other
// devices of the line on the master side, which never blocks.
//
// Besides plain reads and writes, the far end holds a script that is
// checked at the end:
//
//   far.Expect(kLevelRequest, "the level request");           // must come
//   far.When(kStatusQuery, kStatusReply, "the status query");  // is answered
//   ... the code under test runs ...
//   far.Verify();
//
// Each entry is matched in the bytes that arrive after it was given;
// expectations come in the order given, and a request is answered each time
// it comes (and must come at least once). The far end reads the line
// whenever the test reads or waits through it; Serve() reads it on a thread
// of its own as well, for code that waits for an answer on the test's
// thread. Verify waits (bounded) for whatever is still missing and reports
// each entry that never came, at the line that gave it; the destructor
// reports the entries not yet verified that have not come by then, without
// waiting for them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/report.h"
#include "support/wait_until.h"

namespace test_support {

class PtyFarEnd {
 public:
  using Bytes = std::vector<unsigned char>;

  PtyFarEnd() { Open(); }
  ~PtyFarEnd() {
    StopServing();
    if (Unreported()) Verify(std::chrono::milliseconds(0));
    CloseMaster();
    CloseSlave();
  }
  PtyFarEnd(const PtyFarEnd&) = delete;
  PtyFarEnd& operator=(const PtyFarEnd&) = delete;

  bool ok() const { return master_ >= 0; }
  // The slave's device name, as a port opens it.
  const std::string& path() const { return path_; }

  // The slave's descriptor while the far end still holds it (-1 after
  // ReleaseSlave or CloseSlave).
  int SlaveFd() const { return slave_; }
  // Hands the slave's descriptor over to the caller, who closes it.
  int ReleaseSlave() { return std::exchange(slave_, -1); }
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // Lets go of the line as an unplugged adapter does: the slave's side of
  // it hangs up.
  void Hangup() {
    StopServing();
    CloseMaster();
  }

  // A new pair in place of the old one, as an adapter plugged in again may
  // come back under another name. What the old line carried is forgotten;
  // the script stays and goes on matching on the new line.
  bool Reopen() {
    Hangup();
    CloseSlave();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      pending_.clear();
      seen_.clear();
      heard_.clear();
      expectFrom_ = 0;
      for (Expectation& e : expectations_) e.notBefore = 0;
      for (Rule& r : rules_) r.from = 0;
    }
    path_.clear();
    return Open();
  }

  // False when the bytes could not all be written.
  bool Write(const Bytes& bytes) { return WriteAll(bytes); }

  // The next `count` bytes from the line; fewer when they do not come
  // within the bound.
  Bytes Read(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(mutex_);
          Pump();
          return pending_.size() >= count;
        },
        bound);
    std::lock_guard<std::mutex> hold(mutex_);
    const size_t n = std::min(count, pending_.size());
    Bytes bytes(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return bytes;
  }

  // Whatever has come so far (never waits).
  Bytes ReadAvailable() {
    std::lock_guard<std::mutex> hold(mutex_);
    Pump();
    return std::exchange(pending_, Bytes());
  }

  // Nothing that came is waiting to be read.
  bool Quiet() {
    std::lock_guard<std::mutex> hold(mutex_);
    Pump();
    return pending_.empty();
  }

  // Whether `bytes` come among whatever else the line carries (since the
  // line was opened, outside what Read and ReadAvailable took) within the
  // bound; `meanwhile` runs between reads, which wait up to 20 ms for the
  // line (so a test clock that `meanwhile` moves keeps its pace).
  template <typename F>
  bool Sees(const Bytes& bytes, F meanwhile, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return WaitUntil(
        [&] {
          if (master_ >= 0) {
            pollfd entry{master_, POLLIN, 0};
            ::poll(&entry, 1, 20);
          }
          {
            std::lock_guard<std::mutex> hold(mutex_);
            Pump();
            seen_.insert(seen_.end(), pending_.begin(), pending_.end());
            pending_.clear();
            if (std::search(seen_.begin(), seen_.end(), bytes.begin(), bytes.end()) != seen_.end())
              return true;
          }
          meanwhile();
          return false;
        },
        bound);
  }

  // ---- The script ----

  // These bytes must come (after those of the expectations given before).
  void Expect(Bytes bytes, std::string what, const char* file = __builtin_FILE(),
              int line = __builtin_LINE()) {
    std::lock_guard<std::mutex> hold(mutex_);
    expectations_.push_back(Expectation{std::move(bytes), std::move(what), file, line, heard_.size()});
  }

  // Each time `request` comes, `answer` goes back; it must come at least
  // once.
  void When(Bytes request, Bytes answer, std::string what, const char* file = __builtin_FILE(),
            int line = __builtin_LINE()) {
    std::lock_guard<std::mutex> hold(mutex_);
    rules_.push_back(Rule{std::move(request), std::move(answer), std::move(what), file, line, heard_.size()});
  }

  // Reads the line on a thread of its own until Hangup or the end, so that
  // requests are answered while the test's thread is busy.
  void Serve() {
    if (server_.joinable() || master_ < 0) return;
    stop_ = false;
    server_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd entry{master_, POLLIN, 0};
        ::poll(&entry, 1, 10);
        std::lock_guard<std::mutex> hold(mutex_);
        Pump();
      }
    });
  }

  // Waits up to `bound` for the whole script; reports each entry that did
  // not come. True when all came.
  bool Verify(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(mutex_);
          Pump();
          return Met();
        },
        bound);
    std::lock_guard<std::mutex> hold(mutex_);
    bool all = true;
    for (size_t i = 0; i < expectations_.size(); ++i) {
      Expectation& e = expectations_[i];
      if (i < metExpectations_ || e.reported) continue;
      e.reported = true;
      all = false;
      ReportFailure("the far end never got " + e.what + " (" + Hex(e.bytes) + "); it got " + Hex(heard_),
                    e.file, e.line);
    }
    for (Rule& r : rules_) {
      if (r.answered > 0 || r.reported) continue;
      r.reported = true;
      all = false;
      ReportFailure(
          "the far end was never asked " + r.what + " (" + Hex(r.request) + "); it got " + Hex(heard_),
          r.file, r.line);
    }
    return all;
  }

  // How often the request of When(..., what) was answered.
  int Answered(const std::string& what) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Rule& r : rules_)
      if (r.what == what) return r.answered;
    return 0;
  }

  // Bytes as "1C 01 FF".
  static std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
      std::snprintf(digits, sizeof digits, "%02X", byte);
      if (!text.empty()) text += ' ';
      text += digits;
    }
    return text.empty() ? "nothing" : text;
  }

 private:
  struct Expectation {
    Bytes bytes;
    std::string what;
    const char* file;
    int line;
    size_t notBefore;
    bool reported = false;
  };
  struct Rule {
    Bytes request;
    Bytes answer;
    std::string what;
    const char* file;
    int line;
    size_t from;
    int answered = 0;
    bool reported = false;
  };

  bool Open() {
    char name[256] = {};
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      ReportFailure(std::string("cannot open a pseudo-terminal pair: ") + std::strerror(errno));
      return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    master_ = master;
    slave_ = slave;
    path_ = name;
    return true;
  }

  void StopServing() {
    if (!server_.joinable()) return;
    stop_ = true;
    server_.join();
  }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes all of `bytes`, waiting while the line is full.
  bool WriteAll(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd entry{master_, POLLOUT, 0};
        ::poll(&entry, 1, 1000);
      } else {
        return false;
      }
    }
    return true;
  }

  // Takes in what has come and plays the script on it (mutex_ held).
  void Pump() {
    if (master_ < 0) return;
    unsigned char buffer[512];
    const size_t before = heard_.size();
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.insert(pending_.end(), buffer, buffer + n);
      heard_.insert(heard_.end(), buffer, buffer + n);
    }
    if (heard_.size() == before) return;
    while (metExpectations_ < expectations_.size()) {
      const Expectation& e = expectations_[metExpectations_];
      const auto from = heard_.begin() + static_cast<std::ptrdiff_t>(std::max(expectFrom_, e.notBefore));
      const auto at = std::search(from, heard_.end(), e.bytes.begin(), e.bytes.end());
      if (at == heard_.end()) break;
      expectFrom_ = static_cast<size_t>(at - heard_.begin()) + e.bytes.size();
      ++metExpectations_;
    }
    for (Rule& r : rules_) {
      for (;;) {
        const auto from = heard_.begin() + static_cast<std::ptrdiff_t>(r.from);
        const auto at = std::search(from, heard_.end(), r.request.begin(), r.request.end());
        if (at == heard_.end()) break;
        r.from = static_cast<size_t>(at - heard_.begin()) + r.request.size();
        ++r.answered;
        if (!WriteAll(r.answer)) ReportFailure("the far end could not answer " + r.what, r.file, r.line);
      }
    }
  }

  bool Met() const {
    if (metExpectations_ < expectations_.size()) return false;
    return std::all_of(rules_.begin(), rules_.end(), [](const Rule& r) { return r.answered > 0; });
  }

  bool Unreported() {
    std::lock_guard<std::mutex> hold(mutex_);
    Pump();
    for (size_t i = metExpectations_; i < expectations_.size(); ++i)
      if (!expectations_[i].reported) return true;
    return std::any_of(rules_.begin(), rules_.end(),
                       [](const Rule& r) { return r.answered == 0 && !r.reported; });
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;

  mutable std::mutex mutex_;
  Bytes pending_;  // come, not yet taken by Read or ReadAvailable
  Bytes seen_;     // what Sees has looked through
  Bytes heard_;    // everything the line carried, for the script
  std::vector<Expectation> expectations_;
  size_t metExpectations_ = 0;
  size_t expectFrom_ = 0;  // where the next expectation may start
  std::vector<Rule> rules_;

  std::thread server_;
  std::atomic<bool> stop_{false};
};

}  // namespace test_support
