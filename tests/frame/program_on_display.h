// The program run on a virtual display (Xvfb), where windows, boxes and
// dialogs really show: one display for the tests of a suite, and for each
// test a copy of the example project in a temporary folder
// (PrepareProgramRun). The program itself (atrivo) may be started on it as
// a process, its output kept in the test's folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "frame/child_process.h"
#include "frame/frame_test_support.h"
#include "frame/startup_test_folder.h"
#include "frame/virtual_display.h"

extern char** environ;

namespace frame_test {

class ProgramOnDisplayTest : public startup_test::TempFolderTest {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<VirtualDisplay>();
    if (!display_->Start(&displayError_)) display_.reset();
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_NE(display_, nullptr) << displayError_;
    project_ = PrepareProgramRun(root_);
  }
  void TearDown() override {
    program_ = ChildProcess();
    ::unsetenv("XDG_RUNTIME_DIR");
    TempFolderTest::TearDown();
  }

  // Starts the program on the project ("atrivo -path <project>") on the
  // display, its standard output and error kept in the test's folder
  // (ProgramOutput); false when it could not be started.
  // With `blocked`, the program starts with those signals blocked, as a
  // launcher may start it (and a signal sent at once waits in it).
  bool StartProgram(const sigset_t* blocked = nullptr) {
    output_ = root_ + "/program-output";
    // In the AddressSanitizer's build the program's leaks are looked for at
    // its end, but for the system libraries' own (tests/lsan.supp).
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    std::vector<std::string> own = {
        "DISPLAY=" + display_->Name(), "QT_QPA_PLATFORM=xcb", "LUMIVANE_NO_MACHINE_CHANGES=1",
        "LSAN_OPTIONS=" + std::string(leakOptions ? std::string(leakOptions) + ":" : "") +
            "suppressions=" LV_LSAN_SUPPRESSIONS ":print_suppressions=0"};
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view e(*entry);
      if (e.rfind("DISPLAY=", 0) == 0 || e.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          e.rfind("LSAN_OPTIONS=", 0) == 0)
        continue;
      environment.push_back(*entry);
    }
    for (std::string& entry : own) environment.push_back(entry.data());
    environment.push_back(nullptr);
    std::string program = LV_ATRIVO_PROGRAM;
    std::string path = project_;
    char pathWord[] = "-path";
    char* arguments[] = {program.data(), pathWord, path.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (blocked) {
      posix_spawnattr_setsigmask(&attributes, blocked);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t child = -1;
    const int failed =
        ::posix_spawn(&child, program.c_str(), &files, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) return false;
    program_ = ChildProcess(child);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Address space as a desktop PC may have to spare (the program takes a
    // few hundred megabytes), so that a page that holds or grows past what
    // it may shows as the end of the program rather than as swapping. The
    // sanitizers reserve terabytes of it for themselves.
    constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
    const rlimit cap{kAddressSpace, kAddressSpace};
    ::prlimit(child, RLIMIT_AS, &cap, nullptr);
#endif
    return true;
  }

  // What the program started by StartProgram wrote so far.
  std::string ProgramOutput() const {
    std::stringstream text;
    text << std::ifstream(output_).rdbuf();
    return text.str();
  }

  static inline std::unique_ptr<VirtualDisplay> display_;
  static inline std::string displayError_;
  std::string project_;
  std::string output_;
  ChildProcess program_;
};

}  // namespace frame_test
