// A rebar: the strip at the top of a frame that holds its bars (menu bars,
// tool bars) as bands in rows. A hidden band takes no room, and a row whose
// bands are all hidden takes none either. Bars that do not fit offer the
// rest through their own overflow button.
//
// Threads: the UI thread.
#pragma once

#include <vector>

#include "platform/ui/window.h"

class QHBoxLayout;
class QVBoxLayout;

namespace platform::ui {

class ReBar : public Window {
 public:
  ~ReBar() override;

  bool Create(Window& parent);
  // Moves `bar` into the rebar as band `bandId`, on the last row or on a
  // new one. The bar must outlive the rebar's use of it (it is a child of
  // the rebar from now on).
  bool AddBand(Window& bar, UINT bandId, bool newRow);
  void ShowBand(UINT bandId, bool show);
  bool IsBandShown(UINT bandId) const;
  // The height the rebar wants with the bands shown now.
  int PreferredHeight() const;

 private:
  struct Band {
    UINT id;
    Window* bar;
  };
  QVBoxLayout* rows_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  std::vector<Band> bands_;
};

}  // namespace platform::ui
