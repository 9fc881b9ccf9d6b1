#include "platform/kernel/message_queue.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/kernel/clock.h"
#include "platform/kernel/event_fd.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

namespace platform {

namespace {

bool Accepts(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

class MessageQueue {
 public:
  explicit MessageQueue(DWORD threadId) : threadId_(threadId) {
    // Signalled by every post and emptied by the queue's thread before it
    // looks.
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

  // Posting wakes the queue's thread only once the lock is let go.
  BOOL Post(const MSG& m) {
    ToRaise raise;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || messages_.size() >= kMaxPostedMessages) return FALSE;
      messages_.push_back(m);
      raise = UpdateLevels();
    }
    Announce(raise);
    return TRUE;
  }

  void PostQuit(int exitCode) {
    ToRaise raise;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      quitCode_ = exitCode;
      raise = UpdateLevels();
    }
    Announce(raise);
  }

  // The task comes back when the queue has ended.
  std::unique_ptr<QueueTask> PostTask(std::unique_ptr<QueueTask> task) {
    ToRaise raise;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return task;
      taskQueue_.push_back(std::move(task));
      raise = UpdateLevels();
    }
    Announce(raise);
    return nullptr;
  }

  std::unique_ptr<QueueTask> TakeTask() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also when there is none: a level raised late is emptied here.
    std::unique_ptr<QueueTask> task;
    if (!taskQueue_.empty()) {
      task = std::move(taskQueue_.front());
      taskQueue_.pop_front();
    }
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
    // Nothing taken: a level raised late is emptied here.
    UpdateLevels();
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
  // The levels a post has set, to be raised once the lock is let go.
  struct ToRaise {
    bool tasks = false;
    bool any = false;
  };

  // Under the lock, after every change and whenever the queue's thread
  // looks (a level raised late is emptied then).
  ToRaise UpdateLevels() {
    ToRaise raise;
    const bool tasks = !taskQueue_.empty();
    const bool any = tasks || !messages_.empty() || quit_;
    if (tasks) {
      raise.tasks = tasks_.Set();
    } else {
      tasks_.Clear();
    }
    if (any) {
      raise.any = any_.Set();
    } else {
      any_.Clear();
    }
    return raise;
  }
  // After a post, with the lock let go: the posting thread raises what its
  // post set, then rings.
  void Announce(const ToRaise& raise) {
    if (raise.tasks) tasks_.Raise();
    if (raise.any) any_.Raise();
    arrivals_.Signal();
  }

  const DWORD threadId_;
  EventFdLevel any_;    // something is queued: a message, the quit mark or a task
  EventFdLevel tasks_;  // a task is queued
  EventFd arrivals_;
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
