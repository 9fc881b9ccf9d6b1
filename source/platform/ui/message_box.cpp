/*
 * Shows a modal message box and returns the id of the answer. The order is fixed: while modal
 * loops are refused the box answers as if closed, an installed handler takes the call, a headless
 * run logs one line and answers IDOK, and otherwise a QMessageBox is built from the flags' button
 * group and icon, run inside a ModalLoop and read back.
 */
#include "platform/ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/base/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

LogCallback& Log() {
  static LogCallback log;
  return log;
}

std::vector<std::pair<QMessageBox::StandardButton, int>> StandardButtonsOf(UINT flags) {
  // The low four bits choose the button group; any value not listed gives OK alone.
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon IconOf(UINT flags) {
  // The next four bits choose the icon; any other value shows none.
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // Gives back the handler it replaces, so the caller can restore it later.
  return std::exchange(Handler(), std::move(handler));
}

void SetMessageBoxLog(LogCallback log) { Log() = std::move(log); }

// What a box answers that is closed without a button: Cancel where it has
// one, else the answer that does nothing.
int ClosedAnswer(UINT flags) {
  // For example MB_YESNO closes as IDNO and MB_OKCANCEL as IDCANCEL.
  switch (flags & 0xF) {
    case MB_OK:
      return IDOK;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

int MessageBox(HWND parent, std::u16string_view text, std::u16string_view caption, UINT flags) {
  // The program is closing: no box waits for anyone.
  if (ModalLoopsRefused()) return ClosedAnswer(flags);
  if (Handler()) {
    // The call runs on this copy, so the handler stays alive even if it installs another during
    // the call.
    MessageBoxHandler handler = Handler();  // it may replace itself
    return handler(parent, text, caption, flags);
  }
  if (IsHeadless()) {
    std::u16string line = u"Message box \"" + std::u16string(caption) + u"\": " + std::u16string(text);
    if (Log()) {
      Log()(line);
    } else {
      std::fprintf(stderr, "%s\n", ToUtf8(line).c_str());
    }
    return IDOK;
  }

  // The box lives on the heap: closing its owner while it runs deletes it
  // with the owner, which ends its loop.
  Window* owner = Window::FromHandle(parent);
  auto* box = new QMessageBox(IconOf(flags), ToQString(caption), ToQString(text), QMessageBox::NoButton,
                              owner ? owner->widget() : nullptr);
  QPointer<QMessageBox> guard(box);
  const auto buttons = StandardButtonsOf(flags);
  std::vector<std::pair<QAbstractButton*, int>> answers;
  for (const auto& [standard, id] : buttons) answers.emplace_back(box->addButton(standard), id);
  // Button 3 is tested first; an index past the group, such as button 3 of MB_YESNO, sets no
  // default.
  const size_t defaultIndex = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
  if (defaultIndex < answers.size())
    box->setDefaultButton(static_cast<QPushButton*>(answers[defaultIndex].first));
  for (const auto& [button, id] : answers) {
    // Escape maps to Cancel, or to OK when OK is the only button; Yes/No and Abort/Retry/Ignore
    // boxes get no escape button.
    if (id == IDCANCEL || (answers.size() == 1 && id == IDOK)) box->setEscapeButton(button);
  }
  {
    ModalLoop modal([guard] {
      // The guard is checked because the owner may already have deleted the box.
      if (guard) guard->done(0);
    });
    box->exec();
  }
  // Starts as the closed answer and changes only to the id of a button actually clicked; a box
  // deleted with its owner keeps the closed answer.
  int answer = ClosedAnswer(flags);
  if (guard) {
    for (const auto& [button, id] : answers) {
      if (guard->clickedButton() == button) answer = id;
    }
    delete guard.data();
  }
  return answer;
}

}  // namespace platform::ui
