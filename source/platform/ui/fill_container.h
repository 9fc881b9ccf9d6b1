// A container whose child windows each fill it, lying over each other: the
// page area of a frame, where the page views and the page windows that
// take their place are made, and the owner shows one at a time.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/window.h"

namespace platform::ui {

class FillContainer : public Window {
 public:
  ~FillContainer() override;

  bool Create(Window& parent);
  // Gives every child the container's whole area. Done on every resize and
  // when a child is first shown; a child that places itself afterwards is
  // brought back by the next of these.
  void UpdateLayout();
};

}  // namespace platform::ui
