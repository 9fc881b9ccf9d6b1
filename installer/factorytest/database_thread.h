// The thread on which the station makes its database calls, so that a
// database that does not answer (a server that hangs, a network that drops
// its packets without a reset) holds this thread alone: whoever needs a
// call waits for it only as long as it chooses, and the window never.
//
// Calls run one at a time, in the order they were queued. Whoever queues a
// call either waits for it (Wait: until it ends, its time is up or the wait
// is interrupted) or leaves it to run on its own. A call that nobody waits
// for any more runs to its end all the same: it owns what it uses, and what
// it answers is dropped. A call whose wait ended before it began never
// begins.
//
//   DatabaseThread thread;
//   auto call = thread.Queue([command, outcome] { ... command->Execute() ... });
//   switch (thread.Wait(call, slowAt, onSlow, deadline)) { ... }
//
// A call says how it went through what it owns: what it raises is dropped.
//
// Threads: any thread queues and waits; the calls run on the database
// thread. The destructor lets the calls queued finish, up to a bound; a
// call that the database never answers keeps the thread, which is then
// left to end with it (it holds nothing of the object's; WaitForAllEnded
// tells when it has).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace fabrio {

class DatabaseThread {
 public:
  using Clock = std::chrono::steady_clock;

  // One queued call, shared by the thread and whoever waits for it.
  class Call {
   public:
    // Ends the wait for this call now (any thread): an engine that stops
    // does not wait for its database.
    void Interrupt();

   private:
    friend class DatabaseThread;
    enum class Phase { kQueued, kRunning, kDone, kDropped };
    std::function<void()> work_;
    std::mutex mu_;
    std::condition_variable changed_;
    Phase phase_ = Phase::kQueued;
    bool interrupted_ = false;
    bool slow_ = false;  // its waiter found it slow; counted in Overdue
  };

  // How a wait ended.
  enum class Waited {
    kDone,          // the call ended
    kNotStarted,    // the wait ended before the call began: it never will
    kStillRunning,  // the wait ended while the call ran: it runs on alone
  };

  // changed: called (on any thread, with no lock of this object held)
  // whenever Overdue may have changed and after every call.
  explicit DatabaseThread(std::function<void()> changed = {});
  ~DatabaseThread();
  DatabaseThread(const DatabaseThread&) = delete;
  DatabaseThread& operator=(const DatabaseThread&) = delete;

  std::shared_ptr<Call> Queue(std::function<void()> work);

  // Waits for `call`. When it has not ended at `slowAt`, marks it slow
  // (Overdue) and calls `slow` on the waiting thread, then waits on until
  // `deadline` or an Interrupt.
  Waited Wait(const std::shared_ptr<Call>& call, Clock::time_point slowAt, const std::function<void()>& slow,
              Clock::time_point deadline);

  // A call is waiting or running that its waiter found slow: the database
  // is not answering.
  bool Overdue() const;

  // Waits until nothing is queued or running, `deadline` has passed, or the
  // database is found not answering (nothing queued can end then): a call
  // its waiter found slow, or, when `hungAfter` is given, one that has run
  // that long (whether or not anyone waits for it); true when nothing is.
  bool WaitIdle(Clock::time_point deadline, std::optional<Clock::duration> hungAfter = std::nullopt);

  // The `hungAfter` of the destructor's wait for the calls queued (none
  // unless set). Any thread.
  void SetHungAfter(Clock::duration hungAfter);

  // Waits until every database thread of the process has ended, those
  // left to a call the database never answered included, or until
  // `deadline`; true when all have. A program ends without tearing down
  // what such a thread still uses (the database driver) when one runs on.
  static bool WaitForAllEnded(Clock::time_point deadline);

 private:
  struct Shared;
  static void Run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace fabrio
