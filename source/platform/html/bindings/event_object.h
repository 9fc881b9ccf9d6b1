// The event object of a dispatch (window.event, the handlers' argument).
// Behaviours' custom events add members of their own by name (IDispatchEx:
// GetDispID with fdexNameEnsure, then a property put), which page script
// reads as event.<name>.
//
// Threads: the page's UI thread.
#pragma once

#include <string>

#include "platform/html/bindings/scriptable.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

namespace platform::html {

class EventObject final : public ScriptableObject<EventObject, IHTMLEventObj> {
 public:
  static platform::DispTable<EventObject> DispatchMembers();

  // IHTMLEventObj
  STDMETHODIMP get_type(BSTR* type) override;
  STDMETHODIMP get_srcElement(IHTMLElement** element) override;
  STDMETHODIMP get_button(LONG* button) override;
  STDMETHODIMP get_clientX(LONG* x) override;
  STDMETHODIMP get_clientY(LONG* y) override;
  STDMETHODIMP get_keyCode(LONG* code) override;
  STDMETHODIMP get_shiftKey(VARIANT_BOOL* down) override;
  STDMETHODIMP get_ctrlKey(VARIANT_BOOL* down) override;
  STDMETHODIMP get_cancelBubble(VARIANT_BOOL* cancel) override;
  STDMETHODIMP put_cancelBubble(VARIANT_BOOL cancel) override;
  STDMETHODIMP get_returnValue(VARIANT* value) override;
  STDMETHODIMP put_returnValue(VARIANT value) override;

  // For the page.
  std::u16string type;  // without "on"
  ComPtr<Element> source;
  LONG button = 0;
  LONG clientX = 0;
  LONG clientY = 0;
  LONG keyCode = 0;
  bool shiftKey = false;
  bool ctrlKey = false;
  bool cancelBubble = false;
  ComVariant returnValue;
  // returnValue is false: the default action is cancelled.
  bool Cancelled() const { return returnValue.vt == VT_BOOL && !returnValue.boolVal; }

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  HRESULT DeleteMember(DISPID id) override;
  bool MemberName(DISPID id, std::u16string* name) override;
  bool NextMember(DISPID after, DISPID* next) override;

 private:
  HRESULT ScriptSrcElement(IDispatch** element);
  HRESULT get_x(LONG* x) { return get_clientX(x); }
  HRESULT get_y(LONG* y) { return get_clientY(y); }

  DynamicNames names_;
  ExpandoBag expandos_;
  platform::ScriptMemoryCharge returnValueCharge_;  // a text kept as returnValue
};

}  // namespace platform::html
