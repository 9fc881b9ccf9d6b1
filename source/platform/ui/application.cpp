#include "platform/ui/application.h"

#include <unistd.h>

#include <QApplication>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"

namespace platform::ui {

namespace {
Application* g_instance = nullptr;

std::mutex g_reportMutex;
DisplayFailureReport g_report;  // guarded by g_reportMutex

// What Qt says while the display is being opened: its platform's lines
// (kept back, and said once it is clear whether the display opened) and
// the platform it tried.
struct DisplayOpening {
  std::string program;
  std::string platform;
  bool pluginMissing = false;  // Qt has no plugin of that name
  std::vector<std::string> reasons;
  std::vector<std::pair<QtMsgType, std::string>> held;
  QtMessageHandler previous = nullptr;
};
DisplayOpening* g_opening = nullptr;  // the main thread's, while it opens the display

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void PassOn(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
            const QString& text) {
  if (previous) {
    previous(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

void OnMessageWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  DisplayOpening* opening = g_opening;
  if (!opening) return PassOn(nullptr, type, context, text);
  const std::string category = context.category ? context.category : "";
  std::string message = text.toStdString();
  if (type != QtFatalMsg) {
    if (category.rfind("qt.qpa", 0) != 0) return PassOn(opening->previous, type, context, text);
    // "Could not load the Qt platform plugin "xcb" in "" even though it
    // was found." names the platform; the others say why.
    // "Could not find the Qt platform plugin "wayland" in ..." names one
    // that is not installed (both lines are as long up to the name).
    static const std::string kPluginLine = "Could not load the Qt platform plugin \"";
    static const std::string kMissingLine = "Could not find the Qt platform plugin \"";
    const bool missing = message.rfind(kMissingLine, 0) == 0;
    if (message.rfind(kPluginLine, 0) == 0 || missing) {
      const size_t end = message.find('"', kPluginLine.size());
      if (end != std::string::npos)
        opening->platform = message.substr(kPluginLine.size(), end - kPluginLine.size());
      opening->pluginMissing = missing;
    } else {
      while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
      opening->reasons.push_back(message);
    }
    opening->held.emplace_back(type, qPrintable(qFormatLogMessage(type, context, text)));
    return;
  }
  // No platform could be opened: Qt would abort now.
  std::string reason;
  for (const std::string& part : opening->reasons) reason += (reason.empty() ? "" : "; ") + part;
  const std::string line = opening->pluginMissing ? MissingPlatformLine(opening->platform)
                                                  : DisplayFailureLine(opening->platform, reason);
  DisplayFailureReport report;
  {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    report = g_report;
  }
  if (report) {
    report(line);
  } else {
    std::fprintf(stderr, "%s: %s\n", opening->program.c_str(), line.c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

void SetDisplayFailureReport(DisplayFailureReport report) {
  std::lock_guard<std::mutex> lock(g_reportMutex);
  g_report = std::move(report);
}

std::string MissingPlatformLine(const std::string& platform) {
  std::string line = "cannot open a display: the Qt platform plugin \"" + platform + "\" is not installed";
  if (platform.rfind("wayland", 0) == 0) line += " (Debian package qt6-wayland, which setup.sh installs)";
  return line;
}

std::string DisplayFailureLine(const std::string& platform, const std::string& reason) {
  std::string name = platform;
  if (name.empty()) {
    name = EnvironmentValue("QT_QPA_PLATFORM");
    name = name.substr(0, name.find_first_of(":;"));
  }
  std::string line;
  if (name == "xcb" || name.empty()) {
    const std::string display = EnvironmentValue("DISPLAY");
    line = display.empty() ? "cannot open a display: DISPLAY is not set"
                           : "cannot open the display \"" + display + "\"";
  } else if (name.rfind("wayland", 0) == 0) {
    const std::string display = EnvironmentValue("WAYLAND_DISPLAY");
    line =
        "cannot open the Wayland display \"" + (display.empty() ? std::string("wayland-0") : display) + "\"";
  } else {
    line = "cannot open the display of the Qt platform " + name;
  }
  if (name == "xcb" || name.rfind("wayland", 0) == 0) line += " (Qt platform " + name + ")";
  if (!reason.empty()) line += ": " + reason;
  return line;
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
  // The display opens as Qt's application is made: what Qt says about
  // its platform meanwhile is held back, and a display that does not open
  // ends the program with a line that says which (OnMessageWhileOpening).
  DisplayOpening opening;
  const std::string& program = args_.front();
  opening.program = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  g_opening = &opening;
  opening.previous = qInstallMessageHandler(&OnMessageWhileOpening);
  app_ = std::make_unique<QApplication>(argc_, argv_.data());
  // A platform that opened without a screen (linuxfb without a frame
  // buffer, say) would abort at the first window: the same failure.
  if (!QGuiApplication::primaryScreen()) {
    opening.platform = QGuiApplication::platformName().toStdString();
    opening.reasons.emplace_back("it has no screen");
    qFatal("no screen");
  }
  qInstallMessageHandler(opening.previous);
  g_opening = nullptr;
  for (const auto& held : opening.held) std::fprintf(stderr, "%s\n", held.second.c_str());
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
