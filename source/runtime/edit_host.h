// The edit host of the page editor: while a page is edited, the page
// engine's editing services ask it to adjust every rectangle to which the
// user drags or resizes an element. It snaps the rectangle to a square
// grid and tells the editor window that the element moved or was resized
// (the registered message "LUMIVANE_ELEMENTMOVED", posted with the
// element's id as a BSTR in wParam, which the receiver frees, and lParam 0
// for a move, 1 for a resize), so that the property pane can show the new
// position. Through IGridSnapper the grid is switched on or off and its
// spacing set.
//
// The page editor derives from IHTMLEditHostImpl and owns it: its
// reference counting does nothing.
//
// Snapping one coordinate v to spacing s (half spacing h = s / 2): a
// positive coordinate whose remainder is at least h goes up to the next
// grid line, any other goes down to the grid line at or below it (negative
// coordinates always go down). A spacing of 1 or less is a one-pixel grid,
// on which every coordinate already lies.
//
// Threads: the UI thread of the editor.
#pragma once

#include "platform/html/edit/edit_services.h"
#include "platform/ui/window.h"

// The grid switch and spacing of the edit host.
struct IGridSnapper : IUnknown {
  // Snapping on exactly when `on` is VARIANT_TRUE.
  STDMETHOD(SetSnap)(VARIANT_BOOL on) = 0;
  // A spacing of 0 or less is taken as 1; the half spacing follows.
  STDMETHOD(SetGridSpacing)(LONG spacing) = 0;
};
LV_INTERFACE_ID(IGridSnapper, 0x1D3368FE, 0x11F8, 0x43CA, 0xAD, 0x1A, 0x79, 0x9D, 0xE7, 0x56, 0xE2, 0xC0);

class IHTMLEditHostImpl : public IHTMLEditHost, public IGridSnapper {
 public:
  IHTMLEditHostImpl();
  virtual ~IHTMLEditHostImpl();

  // IUnknown: IHTMLEditHost and IGridSnapper; not counted.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // IHTMLEditHost
  STDMETHODIMP SnapRect(IHTMLElement* element, RECT* rect, ELEMENT_CORNER corner) override;
  STDMETHODIMP PreDrag() override { return S_OK; }

  // IGridSnapper
  STDMETHODIMP SetSnap(VARIANT_BOOL on) override;
  STDMETHODIMP SetGridSpacing(LONG spacing) override;

  // One coordinate on the grid of the current spacing.
  LONG Snap(LONG value) const;

  // The grid, which the owner may also set directly (its editor options).
  LONG spacing_ = 20;
  LONG halfSpacing_ = 10;
  bool snappingOn_ = true;
  // The window told of moved and resized elements; none: nobody is told.
  platform::HWND notifyWindow_ = nullptr;

 protected:
  // Posts "LUMIVANE_ELEMENTMOVED" with `id` (whose ownership passes to the
  // receiver when the post succeeds) to the notify window; false when it
  // could not be posted.
  virtual bool PostElementMoved(BSTR id, bool resized);
};
