#include "platform/kernel/handle.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void KernelObject::Release() {
  // acq_rel: the thread that deletes must see every write made by the
  // threads that let go before it.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool CloseHandle(HANDLE handle) {
  if (!handle) return false;
  handle->Release();
  return true;
}

namespace {

class FdWaitable final : public KernelObject {
 public:
  FdWaitable(int fd, short events, FdOwnership ownership) : fd_(fd), events_(events), ownership_(ownership) {}
  ~FdWaitable() override {
    if (ownership_ == FdOwnership::kOwned) ::close(fd_);
  }

  bool IsSignalled() override {
    pollfd entry{fd_, events_, 0};
    int n;
    do {
      n = ::poll(&entry, 1, 0);
    } while (n < 0 && errno == EINTR);
    // An error or hang-up counts as signalled: the owner must look at the
    // descriptor, and watching it again would only report the same state.
    return n > 0 && (entry.revents & (events_ | POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  pollfd PollEntry() override { return pollfd{fd_, events_, 0}; }

 private:
  const int fd_;
  const short events_;
  const FdOwnership ownership_;
};

}  // namespace

HANDLE CreateFdWaitable(int fd, short events, FdOwnership ownership) {
  if (fd < 0) return nullptr;
  return new FdWaitable(fd, events, ownership);
}

}  // namespace platform
