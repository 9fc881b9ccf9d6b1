// What a page asks of whoever shows it (the hosted browser control): timers,
// fonts, images, sounds, the objects and answers of its client site, and
// where to send what the page cannot handle itself (alerts, navigation,
// script errors, repaints).
//
// Threads: every call comes on the page's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/com/automation.h"
#include "platform/com/ptr.h"
#include "platform/html/paint/font.h"
#include "platform/html/paint/geometry.h"
#include "platform/html/paint/image.h"

namespace platform {
class FolderConfinement;
}

namespace platform::html {

// Mouse buttons as events report them (event.button).
enum class MouseButton { kNone = 0, kLeft = 1, kRight = 2, kMiddle = 4 };

// One-shot timers on the UI loop. The host wires them to the loop's timers
// on the replaceable clock, so tests move time with a ManualClock.
class TimerService {
 public:
  using TimerId = std::uint64_t;
  virtual ~TimerService() = default;
  // Calls `callback` once, `delayMs` from now, from the loop (never from
  // inside Start). The id is never 0.
  virtual TimerId Start(DWORD delayMs, std::function<void()> callback) = 0;
  // A timer that has not fired yet never fires; other ids are ignored.
  virtual void Cancel(TimerId id) = 0;
};

// A script error of the page: its own script blocks and files, handler
// attributes and timer texts, and handlers called from events.
struct ScriptErrorReport {
  std::u16string message;     // the error's description
  std::u16string source;      // the file or page the text came from
  ULONG line = 0;             // 1 = the first line of that file or page
  LONG column = 0;            // 0 when unknown
  std::u16string sourceLine;  // the text of that line; empty when unknown
  HRESULT scode = E_FAIL;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  virtual TimerService& Timers() = 0;
  virtual FontMetrics& Fonts() = 0;
  virtual ImageLoader& Images() = 0;

  // window.external; null when the host gives none.
  virtual ComPtr<IDispatch> External() { return nullptr; }
  // window.alert.
  virtual void Alert(std::u16string_view text) {}
  // Page script or a link asks for another page (a Linux path or
  // "about:blank"). The host decides when (never from inside this call),
  // and unloads this page first.
  virtual void Navigate(std::u16string_view url) {}
  virtual void ReportScriptError(const ScriptErrorReport& error) {}
  // Part of the view shows something else now.
  virtual void RequestRepaint(const Rect& area) {}
  // An <embed> sound of the page.
  virtual void PlaySound(const std::string& linuxPath) {}
  // The client site's services: the element behaviour factory
  // (SID_SElementBehaviorFactory) for addBehavior, and IHostBehaviorInit,
  // whose PopulateNamespaceTable puts the host's tag namespaces into each
  // document. Null when the host has none.
  virtual IServiceProvider* ClientServices() { return nullptr; }
  // The folders the page and every file it names (pages it goes to, its
  // scripts, style sheets and pictures) must lie in; null when the host
  // keeps them nowhere in particular. What lies outside is refused with a
  // log line.
  virtual const FolderConfinement* Confinement() { return nullptr; }
};

}  // namespace platform::html
