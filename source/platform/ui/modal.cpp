#include "platform/ui/modal.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/application.h"

namespace platform::ui {

namespace {

struct ModalState {
  std::vector<ModalLoop*> running;  // outermost first
  std::vector<std::function<void()>> afterwards;
  bool refused = false;
  bool runnerPosted = false;
};

ModalState& State() {
  static thread_local ModalState state;
  return state;
}

void RunAfterwards();

void PostRunner() {
  ModalState& state = State();
  if (state.runnerPosted || state.afterwards.empty()) return;
  state.runnerPosted = true;
  // From the thread's own loop, once the stack has unwound.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { RunAfterwards(); });
}

void RunAfterwards() {
  ModalState& state = State();
  state.runnerPosted = false;
  // A modal loop that started meanwhile has them wait for its end.
  if (!state.running.empty()) return;
  std::vector<std::function<void()>> tasks;
  tasks.swap(state.afterwards);
  for (auto& task : tasks) task();
}

// Runs a dialog made on the heap as a modal loop: it may be deleted while
// it runs (with its owner), which ends the loop, and is deleted here
// otherwise. True when it was accepted.
template <typename D>
bool ExecOnHeap(D* dialog) {
  QPointer<D> guard(dialog);
  int result = QDialog::Rejected;
  {
    ModalLoop modal([guard] {
      if (guard) guard->reject();
    });
    result = dialog->exec();
  }
  return guard && result == QDialog::Accepted;
}

QWidget* OwnerOrActive(QWidget* owner) { return owner ? owner : QApplication::activeWindow(); }

}  // namespace

ModalLoop::ModalLoop(std::function<void()> end) : end_(std::move(end)) { State().running.push_back(this); }

ModalLoop::~ModalLoop() {
  ModalState& state = State();
  state.running.erase(std::remove(state.running.begin(), state.running.end(), this), state.running.end());
  if (state.running.empty()) PostRunner();
}

size_t ModalLoopDepth() { return State().running.size(); }

void EndModalLoops() {
  // Innermost first; ending one does not return from it here, only marks
  // it to return once control gets back to it.
  std::vector<ModalLoop*> running = State().running;
  for (auto it = running.rbegin(); it != running.rend(); ++it) {
    const auto& loops = State().running;
    if (std::find(loops.begin(), loops.end(), *it) == loops.end()) continue;
    if ((*it)->end_) (*it)->end_();
  }
}

void WhenNoModalLoop(std::function<void()> task) {
  if (!task) return;
  ModalState& state = State();
  if (state.running.empty() && state.afterwards.empty()) {
    task();
    return;
  }
  state.afterwards.push_back(std::move(task));
  if (state.running.empty()) PostRunner();
}

void RefuseModalLoops(bool refuse) { State().refused = refuse; }

bool ModalLoopsRefused() { return State().refused; }

namespace {

// The first file the dialog answers; empty when it was cancelled.
QString RunFileDialog(QFileDialog* dialog) {
  QPointer<QFileDialog> guard(dialog);
  QString chosen;
  if (ExecOnHeap(dialog) && guard && !guard->selectedFiles().isEmpty())
    chosen = guard->selectedFiles().front();
  delete guard.data();
  return chosen;
}

}  // namespace

std::optional<QString> ChooseFileName(QWidget* owner, FileDialogKind kind, const QString& start,
                                      const QString& filter) {
  if (IsHeadless() || ModalLoopsRefused()) return std::nullopt;
  auto* dialog = new QFileDialog(OwnerOrActive(owner), QString(), start, filter);
  dialog->setAcceptMode(kind == FileDialogKind::kSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(kind == FileDialogKind::kSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QString chosen = RunFileDialog(dialog);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QString> ChooseFolderName(QWidget* owner, const QString& start) {
  if (IsHeadless() || ModalLoopsRefused()) return std::nullopt;
  auto* dialog = new QFileDialog(OwnerOrActive(owner), QString(), start);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  const QString chosen = RunFileDialog(dialog);
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QColor> ChooseColorValue(QWidget* owner, const QColor& initial) {
  if (IsHeadless() || ModalLoopsRefused()) return std::nullopt;
  auto* dialog = new QColorDialog(initial, OwnerOrActive(owner));
  QPointer<QColorDialog> guard(dialog);
  std::optional<QColor> chosen;
  if (ExecOnHeap(dialog) && guard && guard->selectedColor().isValid()) chosen = guard->selectedColor();
  delete guard.data();
  return chosen;
}

}  // namespace platform::ui
