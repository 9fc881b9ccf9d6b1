#include "platform/ui/application.h"

#include <QApplication>
#include <cassert>

#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"

namespace platform::ui {

namespace {
Application* g_instance = nullptr;
}

Application::Application() {
  char name[] = "lumivane";
  char* argv[] = {name, nullptr};
  Init(1, argv);
}

Application::Application(int argc, char** argv) { Init(argc, argv); }

void Application::Init(int argc, char** argv) {
  assert(!g_instance && "one application at a time");
  for (int i = 0; i < argc && argv[i]; ++i) args_.emplace_back(argv[i]);
  if (args_.empty()) args_.emplace_back("lumivane");
  for (std::string& arg : args_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  argc_ = static_cast<int>(args_.size());
  app_ = std::make_unique<QApplication>(argc_, argv_.data());
  // Closing the last window must not end the loop behind the system's
  // back: the main window posts the quit message itself when it goes.
  QApplication::setQuitOnLastWindowClosed(false);
  threadId_ = GetCurrentThreadId();
  GetMessageQueueFd();  // the queue exists before another thread posts to it
  g_instance = this;
}

Application::~Application() {
  // Widgets whose deletion waited for the loop go now, not never.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app_.reset();
  g_instance = nullptr;
}

Application* Application::Instance() { return g_instance; }

bool IsHeadless() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace platform::ui
