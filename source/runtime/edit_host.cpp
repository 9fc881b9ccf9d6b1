/*
 * Snaps the rectangles that the editing services propose for a dragged or resized element to the
 * grid, and posts the element's id to the notify window when the result differs from the element's
 * present offset box. SetSnap and SetGridSpacing set the grid that Snap reads, and SnapRect calls
 * Snap and then PostElementMoved.
 */
#include "runtime/edit_host.h"

#include <cmath>

#include "platform/kernel/registered_messages.h"

IHTMLEditHostImpl::IHTMLEditHostImpl() = default;
IHTMLEditHostImpl::~IHTMLEditHostImpl() = default;

STDMETHODIMP IHTMLEditHostImpl::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Both queries for IUnknown give the IHTMLEditHost base pointer, and nothing is counted because
  // AddRef does nothing.
  if (iid == IID_IUnknown || iid == IID_IHTMLEditHost) {
    *out = static_cast<IHTMLEditHost*>(this);
  } else if (iid == IID_IGridSnapper) {
    *out = static_cast<IGridSnapper*>(this);
  } else {
    return E_NOINTERFACE;
  }
  return S_OK;
}

STDMETHODIMP IHTMLEditHostImpl::SetSnap(VARIANT_BOOL on) {
  snappingOn_ = on == VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP IHTMLEditHostImpl::SetGridSpacing(LONG spacing) {
  // Keeps spacing_ at least 1 so that Snap never divides by zero; halfSpacing_ rounds down, so a
  // spacing of 5 gives 2.
  spacing_ = spacing > 0 ? spacing : 1;
  halfSpacing_ = spacing_ / 2;
  return S_OK;
}

LONG IHTMLEditHostImpl::Snap(LONG value) const {
  // Every pixel lies on a grid of one pixel (the rule below would push each
  // coordinate one pixel further at every call there).
  if (spacing_ <= 1) return value;
  // At spacing 20: 35 gives q 1 and remainder 15, at least 10, so 40; 47 gives remainder 7, so 40;
  // -5 gives q -1 and remainder -5, so -20.
  const LONG q = static_cast<LONG>(std::floor(static_cast<double>(value) / spacing_));
  const LONG remainder = value % spacing_;  // the sign of value
  return spacing_ * (q + (remainder >= halfSpacing_ ? 1 : 0));
}

STDMETHODIMP IHTMLEditHostImpl::SnapRect(IHTMLElement* element, RECT* rect, ELEMENT_CORNER corner) {
  if (!rect) return E_POINTER;
  // Without an element the present box stays all zero, so only an all-zero proposal counts as
  // unchanged.
  RECT current{};
  if (element) {
    LONG left = 0, top = 0, width = 0, height = 0;
    element->get_offsetLeft(&left);
    element->get_offsetTop(&top);
    element->get_offsetWidth(&width);
    element->get_offsetHeight(&height);
    current = RECT{left, top, left + width, top + height};
  }
  if (snappingOn_) {
    switch (corner) {
      // A move snaps the top-left corner and shifts right and bottom by the same amounts, which
      // keeps the size: {33,47,133,97} at spacing 20 becomes {40,40,140,90}.
      case ELEMENT_CORNER_NONE: {
        const LONG left = Snap(rect->left);
        const LONG top = Snap(rect->top);
        rect->right += left - rect->left;
        rect->bottom += top - rect->top;
        rect->left = left;
        rect->top = top;
        break;
      }
      case ELEMENT_CORNER_TOP:
        rect->top = Snap(rect->top);
        break;
      case ELEMENT_CORNER_LEFT:
        rect->left = Snap(rect->left);
        break;
      case ELEMENT_CORNER_BOTTOM:
        rect->bottom = Snap(rect->bottom);
        break;
      case ELEMENT_CORNER_RIGHT:
        rect->right = Snap(rect->right);
        break;
      case ELEMENT_CORNER_TOPLEFT:
        rect->left = Snap(rect->left);
        rect->top = Snap(rect->top);
        break;
      case ELEMENT_CORNER_TOPRIGHT:
        rect->right = Snap(rect->right);
        rect->top = Snap(rect->top);
        break;
      case ELEMENT_CORNER_BOTTOMLEFT:
        rect->left = Snap(rect->left);
        rect->bottom = Snap(rect->bottom);
        break;
      case ELEMENT_CORNER_BOTTOMRIGHT:
        rect->right = Snap(rect->right);
        rect->bottom = Snap(rect->bottom);
        break;
      // An unknown corner leaves the rectangle as it is and tells nobody.
      default:
        return S_OK;
    }
  }
  // Also reached with snapping off, so a plain drag is still reported whenever the box changed.
  if (rect->left == current.left && rect->top == current.top && rect->right == current.right &&
      rect->bottom == current.bottom)
    return S_OK;
  if (!notifyWindow_) return S_OK;
  BSTR id = nullptr;
  if (element) element->get_id(&id);
  // An element without an id is posted with empty text, so the receiver always gets a BSTR to
  // free.
  if (!id) id = SysAllocString(u"");
  // One owner for the id: the receiver once posted, this code otherwise.
  if (!PostElementMoved(id, corner != ELEMENT_CORNER_NONE)) SysFreeString(id);
  return S_OK;
}

bool IHTMLEditHostImpl::PostElementMoved(BSTR id, bool resized) {
  // Registered once, on the first post, and reused for every later post.
  static const UINT message = platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTMOVED");
  return platform::ui::PostMessage(notifyWindow_, message, reinterpret_cast<platform::WPARAM>(id),
                                   resized ? 1 : 0) != FALSE;
}
