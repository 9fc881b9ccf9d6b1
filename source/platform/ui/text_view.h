// A read-only view of multi-line text that grows at its end: a log pane.
// Lines end in "\r\n", "\n" or "\r" as they are given; Text() answers them
// with "\r\n", as an edit control reads back. Lines are never wrapped: the
// view scrolls both ways.
//
// Threads: the UI thread.
#pragma once

#include <QFont>
#include <string>
#include <string_view>

#include "platform/ui/window.h"

namespace platform::ui {

class TextView : public Window {
 public:
  ~TextView() override;

  bool Create(Window& parent);

  // Adds the text at the end and scrolls it into view.
  void AppendText(std::u16string_view text);
  // Replaces everything and scrolls to the end.
  void SetText(std::u16string_view text);
  std::u16string Text() const;

  void SetFont(const QFont& font);
  QFont Font() const;
  // A fixed-pitch font `pixelSize` pixels high of `family` (the system's
  // fixed font when it is empty), normal weight, upright, neither
  // underlined nor struck out, smoothed.
  void SetFixedPitchFont(std::u16string_view family, int pixelSize);
};

}  // namespace platform::ui
