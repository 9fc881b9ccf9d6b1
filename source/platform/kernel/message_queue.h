// Per-thread message queues.
//
// A thread gets its queue the first time it uses one itself: posting to its
// own queue, getting or peeking, or asking for the queue's descriptors.
// Other threads post into it by thread id (platform/kernel/thread.h); a post
// to a thread that has no queue (not yet, or no more: a queue ends with its
// thread) fails and changes nothing.
//
// Besides messages a queue carries tasks: work that another layer needs done
// on the queue's own thread (the apartments' cross-thread calls and
// releases). Tasks never reach the caller of GetMessage or PeekMessage:
// those run every pending task first, on the calling thread, and only then
// look at messages. RunQueueTasks runs them without looking at messages (a
// wait pump does that).
//
// Who may call what:
//   - PostThreadMessage, PostQueueMessage, PostThreadTask: any thread.
//   - Everything else works on the calling thread's own queue.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/types.h"

namespace platform {

// Windows are an opaque value for the queue: it records the handle and
// filters by it, nothing more.
struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // tick count when it was posted
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// A queue refuses further posted messages once it holds this many, as the
// platform the system was written for does, so that a thread that stopped
// pumping cannot eat all memory. Tasks are not limited.
constexpr size_t kMaxPostedMessages = 10000;

// Posts to the queue of thread `threadId`. FALSE when that thread has no
// queue or its queue is full.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// The same with a window handle recorded in the message (for the window
// layer, which knows which thread owns a window).
BOOL PostQueueMessage(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to the calling thread's own queue.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Marks the calling thread's queue as quitting: once no other message that
// the filter accepts is queued, GetMessage answers WM_QUIT (wParam = the
// exit code) with FALSE, and the mark is gone.
void PostQuitMessage(int exitCode);

// Message filters: a null hwnd accepts every window; filterMin and
// filterMax both 0 accept every message, otherwise the range is inclusive.
//
// Waits (serving the thread's wait pump, platform/kernel/wait_pump.h) until
// a message passes the filter and removes it. TRUE for a message, FALSE for
// WM_QUIT, -1 for a null msg.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Never waits. TRUE and the first accepted message (removed with
// PM_REMOVE, left in place with PM_NOREMOVE), FALSE when there is none.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);

// Readable while the calling thread's queue holds anything: a message, the
// quit mark or a task. An event loop (poll, Qt) watches it and then calls
// PeekMessage until it answers FALSE. The descriptor lives as long as the
// thread; never read or close it. A poster makes it readable once it has
// let the queue go, so when the thread takes a post before that, the
// descriptor may stay readable until the thread next looks (one wake-up
// for nothing).
int GetMessageQueueFd();

// Work for a queue's thread. Exactly one of Run (on the queue's thread) and
// Abandon (on whatever thread finds that it cannot run: a failed post, or
// the queue ending with its thread) is called, once.
class QueueTask {
 public:
  virtual ~QueueTask() = default;
  virtual void Run() = 0;
  virtual void Abandon() = 0;
};

// Hands a task to thread `threadId`'s queue. When that thread has no queue
// the task is abandoned at once and the answer is false.
bool PostThreadTask(DWORD threadId, std::unique_ptr<QueueTask> task);
// Runs the calling thread's pending tasks, including those that they post.
void RunQueueTasks();
// Readable while tasks are pending on the calling thread's queue (and only
// then, unlike GetMessageQueueFd: a wait pump that runs tasks alone watches
// it, so messages left for the thread's own loop never make it spin; a
// task taken before its poster made it readable leaves it readable until
// the thread next runs its tasks, as with GetMessageQueueFd).
int GetQueueTaskFd();

}  // namespace platform
