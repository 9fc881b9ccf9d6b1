// "About Fabrio": the utility's name and an OK button.
//
// Threads: the UI thread.
#pragma once

#include "platform/ui/dialog.h"

namespace fabrio {

class CAboutDlg : public platform::ui::Dialog {
 public:
  CAboutDlg();
};

}  // namespace fabrio
