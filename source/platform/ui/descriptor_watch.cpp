/*
 * Owns a Qt read notifier on the caller's descriptor, whose activation calls the stored callback
 * when one is set; a negative descriptor makes no notifier at all.
 */
#include "platform/ui/descriptor_watch.h"

#include <QObject>
#include <QSocketNotifier>

namespace platform::ui {

DescriptorWatch::DescriptorWatch(int fd, std::function<void()> onReadable)
    : onReadable_(std::move(onReadable)) {
  if (fd < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    if (onReadable_) onReadable_();
  });
}

DescriptorWatch::~DescriptorWatch() = default;

}  // namespace platform::ui
