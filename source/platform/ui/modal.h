// The modal loops that run on the UI thread (message boxes, dialogs, the
// system's file, folder and colour dialogs), so that the program can end
// them all when it is asked to close or restart.
//
// A modal loop nests inside the thread's own loop and serves the queue
// while it runs, so a close request (a signal, the Exit command, a restart
// from another program) is seen inside it. The window the loop belongs to
// must not go while the loop runs: the request ends every loop
// (EndModalLoops: each answers as if it had been cancelled), waits until
// the outermost has returned (WhenNoModalLoop) and only then closes or
// restarts. While the program closes, no new modal loop starts
// (RefuseModalLoops): a box or dialog asked for then answers as cancelled
// at once, unshown.
//
//   platform::ui::ModalLoop modal([&] { dialog->reject(); });
//   dialog->exec();
//
// Threads: the UI thread only.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QColor;
class QWidget;

namespace platform::ui {

// One running modal loop, from its start to its return. `end` makes the
// loop return at once, as if cancelled.
class ModalLoop {
 public:
  explicit ModalLoop(std::function<void()> end);
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;

 private:
  friend void EndModalLoops();
  std::function<void()> end_;
};

// The modal loops running now.
size_t ModalLoopDepth();
// Ends every modal loop running, innermost first.
void EndModalLoops();
// Runs `task` once no modal loop runs: at once when none does, else from
// the thread's loop after the outermost has returned.
void WhenNoModalLoop(std::function<void()> task);
// New modal loops answer as cancelled without starting, until allowed
// again (the program closes; a restart that follows allows them).
void RefuseModalLoops(bool refuse);
bool ModalLoopsRefused();

// The system's dialogs, as modal loops over `owner` (null: the active
// window). Nothing when cancelled, when refused, and at once where no
// person can answer (headless).
enum class FileDialogKind { kOpen, kSave };
std::optional<QString> ChooseFileName(QWidget* owner, FileDialogKind kind, const QString& start,
                                      const QString& filter);
std::optional<QString> ChooseFolderName(QWidget* owner, const QString& start);
std::optional<QColor> ChooseColorValue(QWidget* owner, const QColor& initial);

}  // namespace platform::ui
