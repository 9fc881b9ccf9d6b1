#include "platform/kernel/message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

namespace platform {

namespace {

// An eventfd used as a level: readable exactly while Set.
class Level {
 public:
  Level() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Level() {
    if (fd_ >= 0) ::close(fd_);
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  int fd() const { return fd_; }
  void Update(bool set) {
    if (set == set_ || fd_ < 0) return;
    set_ = set;
    if (set) {
      const std::uint64_t one = 1;
      ssize_t n;
      do {
        n = ::write(fd_, &one, sizeof one);
      } while (n < 0 && errno == EINTR);
    } else {
      std::uint64_t value;
      ssize_t n;
      do {
        n = ::read(fd_, &value, sizeof value);
      } while (n < 0 && errno == EINTR);
    }
  }

 private:
  int fd_;
  bool set_ = false;
};

// An eventfd that becomes readable whenever something is posted and is
// emptied by the queue's thread before it looks.
class Arrivals {
 public:
  Arrivals() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Arrivals() {
    if (fd_ >= 0) ::close(fd_);
  }
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

  int fd() const { return fd_; }
  void Signal() {
    const std::uint64_t one = 1;
    ssize_t n;
    do {
      n = ::write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
  }
  void Drain() {
    std::uint64_t value;
    ssize_t n;
    do {
      n = ::read(fd_, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
  }

 private:
  int fd_;
};

bool Accepts(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

class MessageQueue {
 public:
  explicit MessageQueue(DWORD threadId) : threadId_(threadId) {
    waitable_ = CreateFdWaitable(arrivals_.fd(), POLLIN, FdOwnership::kBorrowed);
  }
  ~MessageQueue() {
    if (waitable_) CloseHandle(waitable_);
  }

  DWORD threadId() const { return threadId_; }
  int anyFd() const { return any_.fd(); }
  int taskFd() const { return tasks_.fd(); }
  // Signalled by every post since the last ForgetArrivals.
  HANDLE arrivalWaitable() const { return waitable_; }
  void ForgetArrivals() { arrivals_.Drain(); }

  BOOL Post(const MSG& m) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || messages_.size() >= kMaxPostedMessages) return FALSE;
    messages_.push_back(m);
    UpdateLevels();
    arrivals_.Signal();
    return TRUE;
  }

  void PostQuit(int exitCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    quitCode_ = exitCode;
    UpdateLevels();
    arrivals_.Signal();
  }

  // The task comes back when the queue has ended.
  std::unique_ptr<QueueTask> PostTask(std::unique_ptr<QueueTask> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return task;
    taskQueue_.push_back(std::move(task));
    UpdateLevels();
    arrivals_.Signal();
    return nullptr;
  }

  std::unique_ptr<QueueTask> TakeTask() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taskQueue_.empty()) return nullptr;
    std::unique_ptr<QueueTask> task = std::move(taskQueue_.front());
    taskQueue_.pop_front();
    UpdateLevels();
    return task;
  }

  // Messages first in the order they were posted; the quit mark only once
  // no accepted message is left.
  bool Find(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
      if (!Accepts(*it, hwnd, filterMin, filterMax)) continue;
      *out = *it;
      if (remove) {
        messages_.erase(it);
        UpdateLevels();
      }
      return true;
    }
    if (quit_) {
      MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount()};
      if (Accepts(quit, hwnd, filterMin, filterMax)) {
        *out = quit;
        if (remove) {
          quit_ = false;
          UpdateLevels();
        }
        return true;
      }
    }
    return false;
  }

  // The queue's thread is ending: nothing gets in any more, and tasks that
  // can no longer run are abandoned.
  void Close() {
    std::deque<std::unique_ptr<QueueTask>> orphans;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      orphans.swap(taskQueue_);
      messages_.clear();
      quit_ = false;
      UpdateLevels();
    }
    for (auto& task : orphans) task->Abandon();
  }

 private:
  void UpdateLevels() {
    tasks_.Update(!taskQueue_.empty());
    any_.Update(!taskQueue_.empty() || !messages_.empty() || quit_);
  }

  const DWORD threadId_;
  Level any_;
  Level tasks_;
  Arrivals arrivals_;
  HANDLE waitable_ = nullptr;

  std::mutex mutex_;
  std::deque<MSG> messages_;
  std::deque<std::unique_ptr<QueueTask>> taskQueue_;
  bool quit_ = false;
  int quitCode_ = 0;
  bool closed_ = false;
};

// Queues by thread id. Never destroyed: threads may still post while the
// process ends.
struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::shared_ptr<MessageQueue> FindQueue(DWORD threadId) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.queues.find(threadId);
  return it == registry.queues.end() ? nullptr : it->second;
}

// The calling thread's queue. Held through plain thread-locals so that it can
// still be asked for (and answer "none") from other thread-local destructors
// that run after it has ended.
thread_local MessageQueue* t_queue = nullptr;
thread_local bool t_queueEnded = false;

// Closes and unregisters the thread's queue when the thread ends.
struct QueueEnder {
  std::shared_ptr<MessageQueue> queue;
  ~QueueEnder() {
    t_queueEnded = true;
    t_queue = nullptr;
    if (!queue) return;
    {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      auto it = registry.queues.find(queue->threadId());
      if (it != registry.queues.end() && it->second == queue) registry.queues.erase(it);
    }
    queue->Close();
  }
};
thread_local QueueEnder t_queueEnder;

// Null only once the thread is ending.
MessageQueue* OwnQueue() {
  if (t_queue || t_queueEnded) return t_queue;
  auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues[queue->threadId()] = queue;
  }
  t_queueEnder.queue = queue;
  t_queue = queue.get();
  return t_queue;
}

void RunTasks(MessageQueue& queue) {
  while (std::unique_ptr<QueueTask> task = queue.TakeTask()) task->Run();
}

}  // namespace

BOOL PostQueueMessage(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue = FindQueue(threadId);
  if (!queue) return FALSE;
  return queue->Post(MSG{hwnd, message, wParam, lParam, GetTickCount()});
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostQueueMessage(threadId, nullptr, message, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MessageQueue* queue = OwnQueue();
  return queue ? queue->Post(MSG{hwnd, message, wParam, lParam, GetTickCount()}) : FALSE;
}

void PostQuitMessage(int exitCode) {
  if (MessageQueue* queue = OwnQueue()) queue->PostQuit(exitCode);
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  MessageQueue* own = OwnQueue();
  if (!msg || !own || !own->arrivalWaitable()) return -1;
  MessageQueue& queue = *own;
  for (;;) {
    // Forgotten before looking, so whatever is posted after the look wakes
    // the wait below; messages that the filter turns away do not.
    queue.ForgetArrivals();
    RunTasks(queue);
    if (queue.Find(msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (WaitForSingle(queue.arrivalWaitable(), INFINITE) == WAIT_FAILED) return -1;
  }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  MessageQueue* queue = OwnQueue();
  if (!msg || !queue) return FALSE;
  RunTasks(*queue);
  return queue->Find(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

int GetMessageQueueFd() {
  MessageQueue* queue = OwnQueue();
  return queue ? queue->anyFd() : -1;
}

int GetQueueTaskFd() {
  MessageQueue* queue = OwnQueue();
  return queue ? queue->taskFd() : -1;
}

bool PostThreadTask(DWORD threadId, std::unique_ptr<QueueTask> task) {
  if (!task) return false;
  std::shared_ptr<MessageQueue> queue = FindQueue(threadId);
  if (queue) task = queue->PostTask(std::move(task));
  if (!task) return true;
  task->Abandon();
  return false;
}

void RunQueueTasks() {
  if (MessageQueue* queue = t_queue) RunTasks(*queue);
}

}  // namespace platform
