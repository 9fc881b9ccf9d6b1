/*
 * Filters the edited page's mouse and key events before the engine handles them. PreHandleEvent
 * reads the source element's tag and the Shift and Ctrl state, then routes the event to the body,
 * container or behaviour-element handler. Those handlers select through PickElement or
 * SelectElement, which ask the editor to do the selecting and update selection_ only when the
 * editor reports success. Container events first climb to the element that owns the source and
 * give that element an id. TranslateAccelerator turns key-down events for Tab and the arrow keys
 * into messages sent to the notify window.
 */
#include "frame/desktop/selection_designer.h"

#include "frame/registered_messages.h"
#include "platform/html/dom/dom.h"

namespace {

using platform::html::EqualsAsciiNoCase;

// A null BSTR reads as an empty view; otherwise the length comes from SysStringLen rather than a
// terminator.
std::u16string_view Text(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : u""; }

bool IsGangOrButtonTagName(std::u16string_view tag) {
  return EqualsAsciiNoCase(tag, u"button") || EqualsAsciiNoCase(tag, u"presetgang") ||
         EqualsAsciiNoCase(tag, u"slidergang");
}

bool IsMouseSelectEvent(DISPID id) {
  return id == DISPID_HTMLELEMENTEVENTS2_ONCLICK || id == DISPID_HTMLELEMENTEVENTS2_ONDBLCLICK ||
         id == DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN || id == DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP;
}

// Compares COM identity through the IUnknown each one yields, so two interface pointers to one
// element match; two nulls match, one null never does.
bool Same(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  ComPtr<IUnknown> ua = ComPtr<IUnknown>::QueryFrom(a);
  ComPtr<IUnknown> ub = ComPtr<IUnknown>::QueryFrom(b);
  return ua.Get() == ub.Get();
}

}  // namespace

STDMETHODIMP IHTMLEditDesignerImpl::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only IUnknown and IHTMLEditDesigner are answered, both with the same pointer.
  if (iid != IID_IUnknown && iid != IID_IHTMLEditDesigner) return E_NOINTERFACE;
  *out = static_cast<IHTMLEditDesigner*>(this);
  return S_OK;
}

STDMETHODIMP ParentSelectionDesigner::PreHandleEvent(DISPID id, IHTMLEventObj* event) {
  if (!event) return S_FALSE;
  ComPtr<IHTMLElement> source;
  if (FAILED(event->get_srcElement(source.AddressOf())) || !source) return S_FALSE;
  BSTR tagName = nullptr;
  if (FAILED(source->get_tagName(&tagName))) return S_FALSE;
  if (!tagName) return S_OK;
  // The tag is copied before the BSTR is freed, since the view Text returns would point into freed
  // memory.
  const std::u16string tag(Text(tagName));
  SysFreeString(tagName);
  VARIANT_BOOL shift = VARIANT_FALSE;
  VARIANT_BOOL ctrl = VARIANT_FALSE;
  event->get_shiftKey(&shift);
  event->get_ctrlKey(&ctrl);
  // Either modifier means the element joins the selection instead of replacing it.
  const bool adding = shift != VARIANT_FALSE || ctrl != VARIANT_FALSE;
  if (IsGangOrButtonTagName(tag)) return OnBehaviourElementEvent(id, source.Get(), adding);
  if (EqualsAsciiNoCase(tag, u"div") || EqualsAsciiNoCase(tag, u"img") || EqualsAsciiNoCase(tag, u"span"))
    return OnContainerEvent(id, source.Get(), adding);
  if (EqualsAsciiNoCase(tag, u"body")) return OnBodyEvent(id, source.Get());
  return S_FALSE;
}

HRESULT ParentSelectionDesigner::OnBodyEvent(DISPID id, IHTMLElement* source) {
  // The body is shown without an id: giving it one would change the page.
  if (id == DISPID_HTMLELEMENTEVENTS2_ONCLICK || id == DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN)
    SelectElement(source, true);
  // S_FALSE lets the engine go on with the event.
  return S_FALSE;
}

HRESULT ParentSelectionDesigner::OnContainerEvent(DISPID id, IHTMLElement* source, bool adding) {
  if (!IsMouseSelectEvent(id)) return S_FALSE;
  ComPtr<IHTMLElement> target = FindSelectionTarget(source);
  EnsureElementId(target.Get());
  // Only a release selects without notifying, so a click's press has already notified.
  PickElement(target.Get(), adding, id != DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP);
  // A press on an inner part never reaches the engine, so the part itself
  // is never selected or edited.
  return Same(target.Get(), source) ? S_FALSE : S_OK;
}

HRESULT ParentSelectionDesigner::OnBehaviourElementEvent(DISPID id, IHTMLElement* source, bool adding) {
  if (!IsMouseSelectEvent(id)) return S_FALSE;
  EnsureElementId(source);
  PickElement(source, adding, id != DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP);
  return S_FALSE;
}

void ParentSelectionDesigner::PickElement(IHTMLElement* target, bool adding, bool notify) {
  // Nothing happens when the target is still the designer's current selection, so repeated presses
  // on one element don't notify again.
  if (!target || IsCurrent(target)) return;
  if (!adding && !editor_.IsAmongSelected(target)) {
    SelectElement(target, notify);
    return;
  }
  // A Shift or Ctrl press, or a press on an element already selected, adds it; selection_ changes
  // only when the editor succeeds and the element differs.
  if (editor_.AddToSelection(target, window_, notify) && !Same(target, selection_.Get())) selection_ = target;
}

bool ParentSelectionDesigner::IsCurrent(IHTMLElement* element) {
  // The element the designer selected last may have left the selection
  // since (an undo put it back, another part of the editor selected
  // another): only the editor knows.
  return Same(element, selection_.Get()) && editor_.IsElementSelected(element);
}

ComPtr<IHTMLElement> ParentSelectionDesigner::FindSelectionTarget(IHTMLElement* element) {
  ComPtr<IHTMLElement> node(element);
  BSTR name = SysAllocString(u"ATOMICSELECTION");
  while (node) {
    ComVariant value;
    // The walk stops at the first element whose ATOMICSELECTION attribute is neither null nor
    // empty; e.g. a span with none inside a div that has one yields the div.
    if (SUCCEEDED(node->getAttribute(name, 0, &value)) && value.vt != VT_NULL && value.vt != VT_EMPTY) break;
    ComPtr<IHTMLElement> parent;
    if (FAILED(node->get_parentElement(parent.AddressOf()))) parent = nullptr;
    node = parent;
  }
  SysFreeString(name);
  // When no ancestor carries the attribute, node ends null and the element itself is the target.
  return node ? node : ComPtr<IHTMLElement>(element);
}

void ParentSelectionDesigner::EnsureElementId(IHTMLElement* element) {
  if (!element) return;
  BSTR id = nullptr;
  element->get_id(&id);
  // A null id and an empty one both count as missing.
  const bool missing = Text(id).empty();
  SysFreeString(id);
  if (!missing) return;
  ComPtr<IDispatch> document;
  BSTR tagName = nullptr;
  if (FAILED(element->get_document(document.AddressOf())) || !document) return;
  if (FAILED(element->get_tagName(&tagName)) || !tagName) return;
  std::u16string fresh = editor_.MakeUniqueId(Text(tagName), document.Get());
  SysFreeString(tagName);
  // An empty id from the editor leaves the element without one.
  if (fresh.empty()) return;
  BSTR value = SysAllocString(fresh.c_str());
  element->put_id(value);
  SysFreeString(value);
}

void ParentSelectionDesigner::SelectElement(IHTMLElement* element, bool notify) {
  if (!element) return;
  if (editor_.SelectElement(element, window_, notify) && !Same(element, selection_.Get()))
    selection_ = element;
}

STDMETHODIMP ParentSelectionDesigner::TranslateAccelerator(DISPID id, IHTMLEventObj* event) {
  // Only key-down events are taken; everything else is left to the engine.
  if (id != DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN || !event) return S_FALSE;
  LONG key = 0;
  VARIANT_BOOL shift = VARIANT_FALSE;
  event->get_keyCode(&key);
  event->get_shiftKey(&shift);
  ComPtr<IHTMLElement> source;
  if (FAILED(event->get_srcElement(source.AddressOf()))) source = nullptr;
  // Tab is consumed even without a source element, but a message goes out only with one; Shift+Tab
  // sends wParam -1, plain Tab 1.
  if (key == 9) {
    if (source) Send(LUMIVANE_MOVETONEXTELEMENT, static_cast<platform::WPARAM>(shift ? -1 : 1), 0);
    return S_OK;
  }
  // The arrow keys are 37 to 40; wParam carries the key code unchanged, e.g. 38 arrives as 38.
  if (key >= 37 && key <= 40) {
    // Shift goes with the key as the event had it (lParam 1).
    if (source) Send(LUMIVANE_MOVELEMENT, static_cast<platform::WPARAM>(key), shift ? 1 : 0);
    return S_OK;
  }
  return S_FALSE;
}

// The message is sent to window_ directly, so its handler runs before this returns.
platform::LRESULT ParentSelectionDesigner::Send(UINT message, platform::WPARAM wParam,
                                                platform::LPARAM lParam) {
  return platform::ui::SendMessage(window_, message, wParam, lParam);
}
