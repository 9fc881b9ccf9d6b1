#include "factorytest/database_thread.h"

#include <algorithm>
#include <utility>

namespace fabrio {

namespace {
// How long the destructor lets queued calls finish: a station that closes
// logs out first, as long as its database answers.
constexpr auto kEndWait = std::chrono::seconds(5);

// The database threads of the process that have not ended, joined or not.
struct LiveThreads {
  std::mutex mu;
  std::condition_variable ended;
  int count = 0;
};
// Never destroyed: a thread left to a call may end during the program's own.
LiveThreads& Live() {
  static LiveThreads* live = new LiveThreads;
  return *live;
}
}  // namespace

// What the thread and the object share: the thread holds it too, so that
// a thread left to a call that never ends touches nothing of a destroyed
// object.
struct DatabaseThread::Shared {
  std::mutex changedMu;  // held while `changed` is called, and to clear it
  std::function<void()> changed;
  std::mutex mu;
  std::condition_variable work;  // a call was queued, or the thread must end
  std::condition_variable idle;  // a call ended, or one was found slow
  std::deque<std::shared_ptr<Call>> queue;
  std::shared_ptr<Call> running;
  Clock::time_point runningSince;
  std::optional<Clock::duration> hungAfter;  // the destructor's
  int slow = 0;                              // calls queued or running that their waiters found slow
  bool ending = false;
  bool ended = false;

  void Changed() {
    std::lock_guard<std::mutex> hold(changedMu);
    if (changed) changed();
  }
};

void DatabaseThread::Call::Interrupt() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    interrupted_ = true;
  }
  changed_.notify_all();
}

DatabaseThread::DatabaseThread(std::function<void()> changed) : shared_(std::make_shared<Shared>()) {
  shared_->changed = std::move(changed);
  {
    std::lock_guard<std::mutex> hold(Live().mu);
    ++Live().count;
  }
  thread_ = std::thread([shared = shared_] {
    Run(shared);
    // Everything the calls used has gone by now.
    {
      std::lock_guard<std::mutex> hold(Live().mu);
      --Live().count;
    }
    Live().ended.notify_all();
  });
}

DatabaseThread::~DatabaseThread() {
  {
    std::lock_guard<std::mutex> hold(shared_->mu);
    shared_->ending = true;
  }
  shared_->work.notify_all();
  // The calls queued run first (a logout), unless the database is found
  // not answering: nothing queued behind its call can end then.
  std::optional<Clock::duration> hungAfter;
  {
    std::lock_guard<std::mutex> hold(shared_->mu);
    hungAfter = shared_->hungAfter;
  }
  WaitIdle(Clock::now() + kEndWait, hungAfter);
  bool running = false;
  {
    std::lock_guard<std::mutex> hold(shared_->mu);
    for (const std::shared_ptr<Call>& call : shared_->queue) {
      std::lock_guard<std::mutex> hold_call(call->mu_);
      call->phase_ = Call::Phase::kDropped;
      call->changed_.notify_all();
    }
    shared_->queue.clear();
    running = static_cast<bool>(shared_->running);
  }
  shared_->work.notify_all();
  {
    std::lock_guard<std::mutex> hold(shared_->changedMu);
    shared_->changed = nullptr;
  }
  if (!running) {
    thread_.join();
  } else {
    // A call the database does not answer: the thread ends with it,
    // holding only what nobody else holds any more.
    thread_.detach();
  }
}

std::shared_ptr<DatabaseThread::Call> DatabaseThread::Queue(std::function<void()> work) {
  auto call = std::make_shared<Call>();
  call->work_ = std::move(work);
  {
    std::lock_guard<std::mutex> hold(shared_->mu);
    shared_->queue.push_back(call);
  }
  shared_->work.notify_one();
  return call;
}

void DatabaseThread::Run(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::unique_lock<std::mutex> hold(shared->mu);
      shared->work.wait(hold, [&] { return shared->ending || !shared->queue.empty(); });
      if (shared->queue.empty()) {
        shared->ended = true;
        break;
      }
      call = std::move(shared->queue.front());
      shared->queue.pop_front();
      std::lock_guard<std::mutex> hold_call(call->mu_);
      if (call->phase_ == Call::Phase::kDropped) continue;
      call->phase_ = Call::Phase::kRunning;
      shared->running = call;
      shared->runningSince = Clock::now();
    }
    // A wait for the thread to be idle looks at how long this call runs.
    shared->idle.notify_all();
    try {
      call->work_();
    } catch (...) {
      // A call reports its own failures; nothing more can be done here.
    }
    // What the call owns goes now, on this thread, whether or not anyone
    // still waits for it.
    call->work_ = nullptr;
    bool wasSlow = false;
    {
      std::lock_guard<std::mutex> hold(shared->mu);
      std::lock_guard<std::mutex> hold_call(call->mu_);
      call->phase_ = Call::Phase::kDone;
      wasSlow = call->slow_;
      if (wasSlow) --shared->slow;
      shared->running.reset();
    }
    call->changed_.notify_all();
    shared->idle.notify_all();
    shared->Changed();
  }
  shared->idle.notify_all();
}

DatabaseThread::Waited DatabaseThread::Wait(const std::shared_ptr<Call>& call, Clock::time_point slowAt,
                                            const std::function<void()>& slow, Clock::time_point deadline) {
  const auto ended = [&] { return call->phase_ == Call::Phase::kDone || call->interrupted_; };
  std::unique_lock<std::mutex> hold(call->mu_);
  if (!call->changed_.wait_until(hold, slowAt, ended)) {
    hold.unlock();
    {
      std::lock_guard<std::mutex> hold_shared(shared_->mu);
      std::lock_guard<std::mutex> hold_call(call->mu_);
      if (call->phase_ != Call::Phase::kDone && !call->slow_) {
        call->slow_ = true;
        ++shared_->slow;
      }
    }
    shared_->idle.notify_all();
    shared_->Changed();
    if (slow) slow();
    hold.lock();
    call->changed_.wait_until(hold, deadline, ended);
  }
  if (call->phase_ == Call::Phase::kDone) return Waited::kDone;
  if (call->phase_ == Call::Phase::kQueued) {
    // Never sent: it never will be.
    call->phase_ = Call::Phase::kDropped;
    const bool wasSlow = call->slow_;
    hold.unlock();
    if (wasSlow) {
      {
        std::lock_guard<std::mutex> hold_shared(shared_->mu);
        --shared_->slow;
      }
      shared_->Changed();
    }
    return Waited::kNotStarted;
  }
  return Waited::kStillRunning;
}

bool DatabaseThread::Overdue() const {
  std::lock_guard<std::mutex> hold(shared_->mu);
  return shared_->slow > 0;
}

bool DatabaseThread::WaitIdle(Clock::time_point deadline, std::optional<Clock::duration> hungAfter) {
  std::unique_lock<std::mutex> hold(shared_->mu);
  const auto idle = [&] { return shared_->queue.empty() && !shared_->running; };
  for (;;) {
    if (idle() || shared_->slow > 0 || shared_->ended) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    Clock::time_point until = deadline;
    if (hungAfter && shared_->running) {
      // A call that has run this long is not answered: nothing queued
      // behind it can end.
      const Clock::time_point hungAt = shared_->runningSince + *hungAfter;
      if (now >= hungAt) break;
      until = std::min(until, hungAt);
    }
    shared_->idle.wait_until(hold, until);
  }
  return idle();
}

bool DatabaseThread::WaitForAllEnded(Clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(Live().mu);
  return Live().ended.wait_until(hold, deadline, [] { return Live().count == 0; });
}

void DatabaseThread::SetHungAfter(Clock::duration hungAfter) {
  std::lock_guard<std::mutex> hold(shared_->mu);
  shared_->hungAfter = hungAfter;
}

}  // namespace fabrio
