#include "camera/frame_decoder.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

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
  if (runs_ != Runs::kOnItsThread) return;
  for (int i = 0; i < std::max(1, threads); ++i) {
    threads_.emplace_back([this] { Loop(); });
    pthread_setname_np(threads_.back().native_handle(), "CameraDecode");
  }
}

FrameDecoder::~FrameDecoder() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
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
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (job->waiting_) return;
    job->waiting_ = true;
    // A job that has not asked for long starts level with the others
    // rather than ahead of them by the time it was idle.
    job->used_ = std::max(job->used_, floor_);
    waiting_.push_back(job);
  }
  wake_.notify_one();
}

void FrameDecoder::Withdraw(Job* job) {
  std::unique_lock<std::mutex> hold(lock_);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), job), waiting_.end());
  job->waiting_ = false;
  idle_.wait(hold, [&] { return !job->running_; });
}

bool FrameDecoder::CanRun() const {
  return std::any_of(waiting_.begin(), waiting_.end(), [](const Job* job) { return !job->running_; });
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
  job->waiting_ = false;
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
  // Asked for again while it ran: another thread may take it now.
  if (job->waiting_) wake_.notify_one();
}

int FrameDecoder::RunWaiting(int most) {
  std::unique_lock<std::mutex> hold(lock_);
  // Each job at most once: one that asks again while it runs waits for
  // the next call.
  std::vector<Job*> ran;
  int count = 0;
  for (Job* job = count < most ? TakeNext() : nullptr; job; job = count < most ? TakeNext() : nullptr) {
    if (std::find(ran.begin(), ran.end(), job) != ran.end()) {
      job->waiting_ = true;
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
    wake_.wait(hold, [&] { return stopping_ || CanRun(); });
    if (stopping_) return;
    Run(TakeNext(), hold);
  }
}

}  // namespace camera
