// Hears from the UI thread's loop when a descriptor (a pipe's read end, a
// socket) has something to read, so that work arriving outside Qt is taken
// up in the loop's own turn.
//
//   DescriptorWatch watch(pipeReadEnd, [&] { DrainThePipe(); });
//
// The callback runs whenever the descriptor is readable (or at its end);
// it reads what is there, or it runs again on the loop's next turn. The
// descriptor stays the caller's: it is neither read nor closed here, and it
// must stay open while the watch lasts.
//
// Threads: made, used and destroyed on the UI thread (it needs the
// Application); the callback runs there.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform::ui {

class DescriptorWatch {
 public:
  // A negative descriptor is watched by nobody: IsWatching answers false.
  DescriptorWatch(int fd, std::function<void()> onReadable);
  ~DescriptorWatch();
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;

  bool IsWatching() const { return notifier_ != nullptr; }

 private:
  std::function<void()> onReadable_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::ui
