// Decodes the cameras' frames away from the UI thread: a few threads,
// shared by every camera of the process (one where the process may run on
// one or two cores, half its cores where more, at most kMostThreads), so that
// however many cameras a page shows and however dense their frames are,
// decoding takes at most those threads, and the UI thread only copies
// finished pictures. A camera's frames are decoded on one thread at a
// time; with more than one thread, a camera's frame is decoded while
// another camera's dense frame takes a thread, not after it.
//
// The cameras share the threads by the time their decoding takes: when
// several have a frame waiting, the one that has used the least of the
// threads' time goes first (a camera that sends dense progressive frames
// is decoded less often than one that sends light ones, not in turn with
// it). The time is the decoding thread's own processor time, so a busy
// machine does not make a camera look dearer than it is. The threads run a
// little below the UI thread's priority, so that the page stays
// responsive while cameras' frames are decoded.
//
//   std::shared_ptr<FrameDecoder> decoder = FrameDecoder::Shared();
//   decoder->Request(&job);     // job.Decode() runs on the decoder's thread
//   decoder->Withdraw(&job);    // before the job goes away
//
// A decoder that runs when asked (Runs::kWhenAsked) has no thread: its
// waiting jobs run on the caller's thread in RunWaiting, in the same order.
//
// Asking for a job's decoding never waits for the decoding threads: a
// thread that runs below the UI thread's priority and is put off by the
// machine while it holds the decoder's lock would hold the UI thread as
// long (tens of milliseconds on a busy machine). Requests go through a
// list of their own that takes no lock.
//
// Threads: every method on any thread; Request and Withdraw of one job on
// one thread at a time. A job's Decode runs on one thread at a time, never
// on two at once.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace camera {

class FrameDecoder {
 public:
  enum class Runs { kOnItsThread, kWhenAsked };

  // The work of one camera: decoding its newest frame.
  class Job {
   public:
    virtual ~Job() = default;
    // Decodes what the camera has to decode now; on the decoder's thread.
    virtual void Decode() = 0;

   private:
    friend class FrameDecoder;
    // Asked for and not yet taken to run: in the list of requests or
    // among the waiting jobs (any thread); the next request in that list.
    std::atomic<bool> asked_{false};
    Job* nextAsked_ = nullptr;
    // Under the decoder's lock: the decoding time the job has used, in
    // seconds, counted from a floor that keeps a job that was idle for long
    // from going first for as long; whether its Decode runs.
    double used_ = 0;
    bool running_ = false;
  };

  // The most decoding threads of the shared decoder.
  static constexpr int kMostThreads = 4;

  // Runs::kOnItsThread: `threads` threads decode.
  explicit FrameDecoder(Runs runs, int threads = 1);
  // Joins the threads. Every job has been withdrawn.
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // The decoder that every camera of the process shares; its threads start
  // with the first camera that asks for it and end with the last that
  // lets it go.
  static std::shared_ptr<FrameDecoder> Shared();

  // The job's Decode runs (once, however often it is asked for before it
  // runs; once more when asked for while it runs). `job` stays until it is
  // withdrawn.
  void Request(Job* job);
  // The job's request is dropped; returns once its Decode is not running.
  void Withdraw(Job* job);
  // Runs::kWhenAsked: runs the waiting jobs on the caller's thread until
  // none waits (each job at most once), or `most` of them; answers how
  // many ran.
  int RunWaiting(int most = std::numeric_limits<int>::max());

 private:
  // Moves the jobs asked for since the last look to the waiting ones
  // (under the lock).
  void TakeRequests();
  // The waiting job that goes next, of those not running (under the lock);
  // none when none waits.
  Job* TakeNext();
  // Runs `job` with the lock let go meanwhile, and counts its time.
  void Run(Job* job, std::unique_lock<std::mutex>& hold);
  void Loop();

  const Runs runs_;
  // The jobs asked for since the decoder last looked, the last first.
  std::atomic<Job*> requests_{nullptr};
  // Posted for a request while a thread sleeps, and for the end: a
  // sleeping thread wakes without a lock between it and the asker.
  sem_t wake_;
  std::atomic<int> sleeping_{0};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable idle_;  // a job's Decode has returned
  std::vector<Job*> waiting_;     // in the order they asked
  // The least time used of the jobs that last went, which a job that
  // asks again after a pause starts from.
  double floor_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace camera
