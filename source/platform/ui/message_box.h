// Modal message boxes with the system's flags and answers.
//
// A test (or a headless run) puts a handler in place to answer instead of
// a person. Headless without a handler, the box is written to the log and
// answered IDOK at once: a run without a screen never waits for a click.
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/window_messages.h"

namespace platform::ui {

// Buttons (the low four bits).
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
// Icons.
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
// The default button: the first unless one of these says otherwise.
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

using MessageBoxHandler =
    std::function<int(HWND parent, std::u16string_view text, std::u16string_view caption, UINT flags)>;
using LogCallback = std::function<void(std::u16string_view text)>;

// Shows the box modally over `parent` (null: no owner) and answers the
// button chosen. Escape or closing the box answers IDCANCEL where the box
// has a Cancel button and IDOK for MB_OK; the other boxes want a button.
// A box that the program ends because it closes (platform/ui/modal.h), or
// that is asked for while it closes, answers as closed: IDCANCEL where the
// box has Cancel, IDOK for MB_OK, IDNO for MB_YESNO, IDABORT for
// MB_ABORTRETRYIGNORE.
// The loop keeps serving the queue (cross-thread calls, posted messages,
// timers) while the box is up.
int MessageBox(HWND parent, std::u16string_view text, std::u16string_view caption, UINT flags);

// Puts a handler in place (null: none) and answers the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
// Where headless boxes are written; standard error when none is set.
void SetMessageBoxLog(LogCallback log);

}  // namespace platform::ui
