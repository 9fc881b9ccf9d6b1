// The world of a benchmark that runs the desktop application's frame on the
// UI thread: the application (offscreen, unless QT_QPA_PLATFORM names
// another platform), the apartment, the registry and runtime folders, a
// copy of the example project and the far end of its network port.
// Benchmarks that drive the frame share it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "frame/module.h"
#include "objects/network_test_support.h"
#include "platform/com/apartment.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"

namespace bench_support {

// Counts the paints of the windows it filters.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// Made once per process (see KeptToTheEnd); `name` names its temporary
// folder, which the process id makes its own.
struct FrameWorld {
  explicit FrameWorld(const std::string& name) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless a platform is named (a display: xcb)
    folder = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "hives");
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    setenv("LUMIVANE_REGISTRY_DIR", (folder / "hives").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    project = folder / "Demo House";
    std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project, std::filesystem::copy_options::recursive);
    // The console on a port of its own, beside a program that may run.
    std::stringstream config;
    config << std::ifstream(project / "Config.xml").rdbuf();
    std::string text = config.str();
    const std::string from = "<TelnetPort Type=\"Integer\">2323</TelnetPort>";
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), "<TelnetPort Type=\"Integer\">0</TelnetPort>");
    std::ofstream(project / "Config.xml", std::ios::trunc) << text;
    line.Register();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    app = std::make_unique<platform::ui::Application>();
    loop = std::make_unique<platform::ui::MessageLoop>();
    RegisterApplicationClasses();
  }

  std::filesystem::path folder;
  std::filesystem::path project;
  network_test::DeviceFarEnd line;
  std::unique_ptr<platform::ui::Application> app;
  std::unique_ptr<platform::ui::MessageLoop> loop;
};

}  // namespace bench_support
