// The main frame's answers to its layout and to the close routine: a part
// of CMainFrame that only the frame's own sources include.
//
// Threads: the UI thread.
#pragma once

#include <functional>

#include "frame/main_frame.h"

namespace main_frame_detail {

// A page window's own message filter as the layout asks for it.
class PageWindowFilter : public platform::ui::MessageFilter {
 public:
  explicit PageWindowFilter(std::function<bool(platform::MSG&)> filter) : filter_(std::move(filter)) {}
  bool PreTranslateMessage(platform::MSG& msg) override { return filter_(msg); }

 private:
  std::function<bool(platform::MSG&)> filter_;
};

inline bool IsShown(platform::HWND handle) {
  auto* window = platform::ui::Window::FromHandle(handle);
  return window && window->IsVisible();
}

}  // namespace main_frame_detail

// What the layout and the close routine ask of the frame. The frame owns it
// and outlives it.
class CMainFrame::LayoutHost : public IFrameLayoutHost, public IClosingFrame {
 public:
  explicit LayoutHost(CMainFrame* frame)
      : frame_(frame),
        keypadFilter_([frame](platform::MSG& msg) {
          return frame->keypad_ && frame->keypad_->PreTranslateMessage(&msg);
        }),
        messageBoxFilter_([frame](platform::MSG& msg) {
          return frame->messenger_ && frame->messenger_->PreTranslateMessage(&msg);
        }) {}

  // ---- IFrameLayoutHost ----
  IFramePageView* RuntimeView() override { return frame_->runtimePage_.get(); }
  IFramePageView* EditorView() override { return frame_->shell_ ? frame_->shell_->EditorView() : nullptr; }
  platform::ui::MessageFilter* VisibleKeypad() override {
    return frame_->keypad_ && main_frame_detail::IsShown(frame_->keypad_->GetWindowHandle()) ? &keypadFilter_
                                                                                             : nullptr;
  }
  platform::ui::MessageFilter* VisibleMessageBox() override {
    return frame_->messenger_ && main_frame_detail::IsShown(frame_->messenger_->GetWindowHandle())
               ? &messageBoxFilter_
               : nullptr;
  }
  // None: the property list and its in-place editors take their keys in
  // their own windows, and the layout keeps keys typed in the pane from the
  // accelerators and the views.
  platform::ui::MessageFilter* PropertyPaneFilter() override { return nullptr; }

  // ---- IClosingFrame ----
  QRect FrameRect() override { return frame_->window_ ? frame_->window_->geometry() : QRect(); }
  bool IsEditorLayout() override { return frame_->layout_ && frame_->layout_->IsEditorLayout(); }
  bool IsEditMode() override { return IsEditorLayout() && frame_->layout_->UIGetCheck(ID_EDIT_EDITMODE); }
  // The page editor's way out of edit mode, which may ask to save; a
  // close without questions keeps unsaved changes as a recovery copy.
  bool LeaveEditMode() override {
    return !frame_->shell_ || frame_->shell_->LeaveEditMode(frame_->closingWithoutQuestions_);
  }
  void WriteSplitterPositions() override {
    if (frame_->layout_) frame_->layout_->WriteSplitterPositions();
  }
  void KeepDisplayLit() override { frame_->UserActivity(); }

 private:
  CMainFrame* const frame_;
  main_frame_detail::PageWindowFilter keypadFilter_;
  main_frame_detail::PageWindowFilter messageBoxFilter_;
};
