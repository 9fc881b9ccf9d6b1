#include "camera/frame_decoder.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace camera {

namespace {

// How far below the UI thread the decoding thread runs (a nice value):
// it gets about a third of a core that the UI thread wants too.
constexpr int kNiceness = 5;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The cores this process may run on (its affinity, which a panel's
// service or taskset may narrow), not all the machine has.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

FrameDecoder::FrameDecoder(Runs runs, int threads) : runs_(runs) {
  ::sem_init(&wake_, 0, 0);
  if (runs_ != Runs::kOnItsThread) return;
  for (int i = 0; i < std::max(1, threads); ++i) {
    threads_.emplace_back([this] { Loop(); });
    pthread_setname_np(threads_.back().native_handle(), "CameraDecode");
  }
}

FrameDecoder::~FrameDecoder() {
  stopping_.store(true);
  // One wake for each thread: a thread that takes one ends.
  for (size_t i = 0; i < threads_.size(); ++i) ::sem_post(&wake_);
  for (std::thread& thread : threads_) thread.join();
  ::sem_destroy(&wake_);
}

std::shared_ptr<FrameDecoder> FrameDecoder::Shared() {
  static std::mutex lock;
  static std::weak_ptr<FrameDecoder> shared;
  std::lock_guard<std::mutex> guard(lock);
  std::shared_ptr<FrameDecoder> decoder = shared.lock();
  if (!decoder) {
    // Half the cores the process may run on at most: the rest stays for
    // the UI thread and everything else the machine runs.
    const int cores = UsableCores();
    decoder = std::make_shared<FrameDecoder>(Runs::kOnItsThread, std::clamp(cores / 2, 1, kMostThreads));
    shared = decoder;
  }
  return decoder;
}

void FrameDecoder::Request(Job* job) {
  if (job->asked_.exchange(true)) return;
  Job* first = requests_.load(std::memory_order_relaxed);
  do {
    job->nextAsked_ = first;
  } while (!requests_.compare_exchange_weak(first, job));
  // A thread that goes to sleep counts itself before it looks at the
  // requests a last time: either it sees this one, or this sees it.
  if (sleeping_.load() > 0) ::sem_post(&wake_);
}

void FrameDecoder::Withdraw(Job* job) {
  std::unique_lock<std::mutex> hold(lock_);
  TakeRequests();
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), job), waiting_.end());
  job->asked_.store(false);
  // The other requests taken here are no longer where a thread going to
  // sleep looks: one is woken for them.
  if (!waiting_.empty() && runs_ == Runs::kOnItsThread) ::sem_post(&wake_);
  idle_.wait(hold, [&] { return !job->running_; });
}

void FrameDecoder::TakeRequests() {
  Job* last = requests_.exchange(nullptr);
  const size_t from = waiting_.size();
  for (Job* job = last; job; job = job->nextAsked_) {
    // A job that has not asked for long starts level with the others
    // rather than ahead of them by the time it was idle.
    job->used_ = std::max(job->used_, floor_);
    waiting_.push_back(job);
  }
  std::reverse(waiting_.begin() + static_cast<std::ptrdiff_t>(from), waiting_.end());
}

FrameDecoder::Job* FrameDecoder::TakeNext() {
  // The least used goes first; of equals, the one that asked first. A job
  // that runs on another thread waits for it to end.
  auto next = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (!(*it)->running_ && (next == waiting_.end() || (*it)->used_ < (*next)->used_)) next = it;
  }
  if (next == waiting_.end()) return nullptr;
  Job* job = *next;
  waiting_.erase(next);
  // Asked for from here on, it runs once more.
  job->asked_.store(false);
  floor_ = std::max(floor_, job->used_);
  return job;
}

void FrameDecoder::Run(Job* job, std::unique_lock<std::mutex>& hold) {
  job->running_ = true;
  hold.unlock();
  const double start = ThreadCpuSeconds();
  job->Decode();
  const double took = ThreadCpuSeconds() - start;
  hold.lock();
  job->used_ += took;
  job->running_ = false;
  idle_.notify_all();
}

int FrameDecoder::RunWaiting(int most) {
  std::unique_lock<std::mutex> hold(lock_);
  TakeRequests();
  // Each job at most once: one that asks again while it runs waits for
  // the next call.
  std::vector<Job*> ran;
  int count = 0;
  for (Job* job = count < most ? TakeNext() : nullptr; job; job = count < most ? TakeNext() : nullptr) {
    if (std::find(ran.begin(), ran.end(), job) != ran.end()) {
      job->asked_.store(true);
      waiting_.insert(waiting_.begin(), job);
      break;
    }
    ran.push_back(job);
    Run(job, hold);
    ++count;
  }
  return count;
}

void FrameDecoder::Loop() {
  // Only this thread's own priority (raising a nice value needs no right).
  const id_t self = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + kNiceness);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (stopping_.load()) return;
    TakeRequests();
    if (Job* job = TakeNext()) {
      Run(job, hold);
      continue;
    }
    // Nothing to run: sleep until a request (or the end) posts a wake.
    hold.unlock();
    sleeping_.fetch_add(1);
    if (!requests_.load() && !stopping_.load()) {
      while (::sem_wait(&wake_) != 0 && errno == EINTR) {
      }
    }
    sleeping_.fetch_sub(1);
    hold.lock();
  }
}

}  // namespace camera
