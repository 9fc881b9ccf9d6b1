// The edit-mode selection designer: the page editor's link in the edit
// designer chain of the edited page. It sees every mouse and key event of
// the page before the engine's own editing does and makes the editor work
// on whole elements: a press or click on an inner part of an element (a
// cell of a slider gang, the text of a button) selects the element that
// owns it (the nearest one carrying ATOMICSELECTION), every selected
// element but the body gets an id, and Tab and the arrow keys become the
// editor's
// messages that move the selection to the next element
// (LUMIVANE_MOVETONEXTELEMENT, wParam 1, or -1 with Shift) and move the
// selected element (LUMIVANE_MOVELEMENT, wParam the key code, lParam 1 when
// Shift was held with the key).
//
// Which events it takes, by the tag of the event's source element:
//   - button, presetgang, slidergang (any case): press, release, click and
//     double click select the element (notifying, except on a release);
//     the engine still handles the event;
//   - div, img, span: the same for the element that owns it; the event is
//     swallowed when that is not the source itself;
//   - body: a press or click selects the body (which gets no id: selecting
//     never changes the page), and the engine goes on;
//   - a null tag name swallows the event (one that cannot be read does
//     not); any other tag is left to the engine (a table or paragraph is
//     edited as usual).
//
// Threads: the editor's UI thread.
#pragma once

#include <string>

#include "platform/html/edit/edit_services.h"
#include "platform/ui/window.h"

// The base of edit designers: every method answers S_FALSE (not handled).
// Its reference counting does nothing: the owner keeps the designer.
class IHTMLEditDesignerImpl : public IHTMLEditDesigner {
 public:
  virtual ~IHTMLEditDesignerImpl() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP PreHandleEvent(DISPID, IHTMLEventObj*) override { return S_FALSE; }
  STDMETHODIMP PostHandleEvent(DISPID, IHTMLEventObj*) override { return S_FALSE; }
  STDMETHODIMP TranslateAccelerator(DISPID, IHTMLEventObj*) override { return S_FALSE; }
  STDMETHODIMP PostEditorEventNotify(DISPID, IHTMLEventObj*) override { return S_FALSE; }
};

// What the designer asks of the page editor.
class SelectionDesignerEditor {
 public:
  virtual ~SelectionDesignerEditor() = default;
  // Makes `element` the editor's control selection and, with `notify`,
  // sends LUMIVANE_ELEMENTSELECTED to `window`; false when it failed.
  virtual bool SelectElement(IHTMLElement* element, platform::HWND window, bool notify) = 0;
  // A new id for an element of `tag` in `document`: the tag, "_" and the
  // first free four-digit number.
  virtual std::u16string MakeUniqueId(std::u16string_view tag, IDispatch* document) = 0;
  // Whether `element` is the editor's selection now, shown in its pane (an
  // element taken out and put back by an undo, or selected past the
  // designer, may not be).
  virtual bool IsElementSelected(IHTMLElement* element) = 0;
  // Adds `element` to the editor's control selection, the others staying
  // selected, and with `notify` shows it in the pane as SelectElement does;
  // false when it failed. Without a selection of several elements, the
  // same as SelectElement.
  virtual bool AddToSelection(IHTMLElement* element, platform::HWND window, bool notify) {
    return SelectElement(element, window, notify);
  }
  // Whether `element` is among the elements selected now.
  virtual bool IsAmongSelected(IHTMLElement* element) { return false; }
};

class ParentSelectionDesigner : public IHTMLEditDesignerImpl {
 public:
  // `editor` must outlive the designer.
  explicit ParentSelectionDesigner(SelectionDesignerEditor& editor) : editor_(editor) {}

  void SetNotifyWindow(platform::HWND window) { window_ = window; }
  platform::HWND notifyWindow() const { return window_; }
  // The element the designer last selected; null at first.
  IHTMLElement* currentSelection() const { return selection_.Get(); }

  STDMETHODIMP PreHandleEvent(DISPID id, IHTMLEventObj* event) override;
  STDMETHODIMP TranslateAccelerator(DISPID id, IHTMLEventObj* event) override;

 protected:
  // Sends one of the editor's messages to the notify window.
  virtual platform::LRESULT Send(UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

 private:
  HRESULT OnBodyEvent(DISPID id, IHTMLElement* source);
  // `adding`: Shift or Ctrl was held with the press.
  HRESULT OnContainerEvent(DISPID id, IHTMLElement* source, bool adding);
  HRESULT OnBehaviourElementEvent(DISPID id, IHTMLElement* source, bool adding);
  // Selects `target` for a press on it: added to the selection with Shift
  // or Ctrl, or when it is selected already (so that a drag moves every
  // element selected); otherwise it becomes the whole selection.
  void PickElement(IHTMLElement* target, bool adding, bool notify);
  ComPtr<IHTMLElement> FindSelectionTarget(IHTMLElement* element);
  void EnsureElementId(IHTMLElement* element);
  void SelectElement(IHTMLElement* element, bool notify);
  // Whether `element` is what the designer selected last and is still the
  // editor's selection.
  bool IsCurrent(IHTMLElement* element);

  SelectionDesignerEditor& editor_;
  platform::HWND window_ = nullptr;
  ComPtr<IHTMLElement> selection_;
};

// The page editor's designer object.
class ParentSelOb final : public ParentSelectionDesigner {
 public:
  using ParentSelectionDesigner::ParentSelectionDesigner;
};
