// The log pane of the editor layout: the application's text log, line by
// line, in a small fixed-pitch font, read-only, with no limit on its
// length that a session could reach.
//
//   log.SetLogPane(pane.Writer());   // lines from any thread
//   pane.Reset();                    // "LOG START\r\n" at each (re)start
//
// Threads: the UI thread, except the writer, which any thread may call:
// from another thread the text is handed to the UI thread with a sent
// message, so lines keep their order and the caller waits until the pane
// has it (a line for a pane that is gone, or whose thread ended, is
// dropped).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/fonts.h"
#include "platform/ui/text_view.h"

// The family the log pane writes in, chosen among `installed`: DejaVu Sans
// Mono (the fixed-pitch font the program's setup installs) when it is there,
// else the first other fixed-pitch family. "monospace" and the system's
// fixed font are names that the font configuration may resolve to a font it
// does not flag as fixed-pitch, so the pane names a family itself. Empty
// when no installed family is fixed-pitch.
std::u16string ChooseLogFontFamily(const std::vector<platform::ui::InstalledFontFamily>& installed);

class CTPLogView : public platform::ui::TextView {
 public:
  ~CTPLogView() override;

  bool Create(platform::ui::Window& parent);

  // Adds the text at the end and scrolls to it; nothing when the pane has
  // no window.
  void AppendText(std::u16string_view text);
  // Replaces everything with "LOG START\r\n"; nothing without a window.
  void Reset();

  // What the application's log calls with each line and its "\r\n".
  std::function<void(const std::u16string&)> Writer();

  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override;
};
