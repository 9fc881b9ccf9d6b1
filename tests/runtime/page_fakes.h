// Small stand-ins for the page engine's objects, for the runtime's tests
// of the code that subscribes to page events and calls page script: an
// event object, a page window with timers, a page document, an element.
// Each records what was asked of it; the members the tests do not need
// answer E_NOTIMPL.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/html/interfaces.h"
#include "support/dispatch_stub.h"

namespace page_fakes {

inline std::string U8(BSTR text) { return platform::ToUtf8(std::u16string_view(text, SysStringLen(text))); }

// IDispatch with no members of its own: names are unknown, calls find no
// member.
template <typename... Interfaces>
class FakeDispatch : public test_support::DispatchStub<platform::ComObject<Interfaces...>> {
 public:
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

class FakeEvent : public FakeDispatch<IHTMLEventObj> {
 public:
  ComVariant returnValue;
  int returnValueWrites = 0;

  STDMETHODIMP get_type(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_srcElement(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP get_button(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_clientX(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_clientY(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_keyCode(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_shiftKey(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_ctrlKey(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_cancelBubble(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_cancelBubble(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_returnValue(VARIANT* value) override { return VariantCopy(value, &returnValue); }
  STDMETHODIMP put_returnValue(VARIANT value) override {
    ++returnValueWrites;
    return returnValue.Copy(&value);
  }
};

// attachEvent and detachEvent of a document, element or window: a list of
// subscriptions (each holding its handler, as the page engine does) and a
// log of the calls ("attach onclick", "detach onclick").
class EventTable {
 public:
  struct Subscription {
    std::string name;
    ComPtr<IDispatch> handler;
  };

  HRESULT attachResult = S_OK;
  VARIANT_BOOL attachAnswer = VARIANT_TRUE;
  std::vector<Subscription> live;
  std::vector<std::string> calls;

  HRESULT Attach(BSTR name, IDispatch* handler, VARIANT_BOOL* result) {
    calls.push_back("attach " + U8(name));
    if (FAILED(attachResult)) return attachResult;
    *result = attachAnswer;
    if (attachAnswer == VARIANT_TRUE) live.push_back({U8(name), ComPtr<IDispatch>(handler)});
    return S_OK;
  }
  HRESULT Detach(BSTR name, IDispatch* handler) {
    calls.push_back("detach " + U8(name));
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (it->name == U8(name) && it->handler.Get() == handler) {
        live.erase(it);
        break;
      }
    }
    return S_OK;
  }
  // Calls the handlers of the event as the page engine does: DISPID 0,
  // with the event object as the one argument (none when null).
  void Fire(const std::string& name, IDispatch* event, VARIANT* result = nullptr) {
    std::vector<ComPtr<IDispatch>> handlers;
    for (const auto& s : live) {
      if (s.name == name) handlers.push_back(s.handler);
    }
    for (const auto& handler : handlers) {
      ComVariant argument(event);
      DISPPARAMS params{event ? &argument : nullptr, nullptr, event ? 1u : 0u, 0};
      handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr,
                      nullptr);
    }
  }
};

class FakeWindow : public FakeDispatch<IHTMLWindow2, IHTMLWindow3> {
 public:
  struct Timer {
    ComPtr<IDispatch> function;
    LONG ms = 0;
    std::string language;
  };

  EventTable events;
  ComPtr<IHTMLEventObj> current;  // window.event
  std::map<LONG, Timer> timers;
  std::vector<LONG> cleared;
  LONG nextTimerId = 1;
  HRESULT setTimeoutResult = S_OK;

  // Runs the timer as the window does when it is due: it is forgotten,
  // then its function is called. False when there is no such timer.
  bool FireTimer(LONG id) {
    auto it = timers.find(id);
    if (it == timers.end()) return false;
    ComPtr<IDispatch> function = std::move(it->second.function);
    timers.erase(it);
    DISPPARAMS none{};
    function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr,
                     nullptr);
    return true;
  }

  // ---- IHTMLWindow2 ----
  STDMETHODIMP get_document(IHTMLDocument2**) override { return E_NOTIMPL; }
  STDMETHODIMP get_event(IHTMLEventObj** event) override { return current.CopyTo(event); }
  STDMETHODIMP setTimeout(VARIANT* expression, LONG ms, VARIANT* language, LONG* timerId) override {
    if (FAILED(setTimeoutResult)) return setTimeoutResult;
    if (!expression || expression->vt != VT_DISPATCH) return E_INVALIDARG;
    Timer timer;
    timer.function = expression->pdispVal;
    timer.ms = ms;
    if (language && language->vt == VT_BSTR) timer.language = U8(language->bstrVal);
    *timerId = nextTimerId++;
    timers[*timerId] = std::move(timer);
    return S_OK;
  }
  STDMETHODIMP clearTimeout(LONG timerId) override {
    cleared.push_back(timerId);
    timers.erase(timerId);
    return S_OK;
  }
  STDMETHODIMP alert(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_external(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP navigate(BSTR) override { return E_NOTIMPL; }

  // ---- IHTMLWindow3 (setTimeout is shared with IHTMLWindow2) ----
  STDMETHODIMP attachEvent(BSTR name, IDispatch* handler, VARIANT_BOOL* result) override {
    return events.Attach(name, handler, result);
  }
  STDMETHODIMP detachEvent(BSTR name, IDispatch* handler) override { return events.Detach(name, handler); }
};

class FakeDocument : public FakeDispatch<IHTMLDocument2, IHTMLDocument3> {
 public:
  EventTable events;
  ComPtr<FakeWindow> window;
  ComPtr<IDispatch> script;  // the page's script namespace

  // ---- IHTMLDocument2 ----
  STDMETHODIMP get_readyState(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_parentWindow(IHTMLWindow2** out) override {
    *out = window.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  STDMETHODIMP get_body(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP get_all(IHTMLElementCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP get_designMode(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_designMode(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_styleSheets(IHTMLStyleSheetsCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP createElement(BSTR, IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP get_Script(IDispatch** out) override { return script.CopyTo(out); }
  STDMETHODIMP get_URL(BSTR*) override { return E_NOTIMPL; }

  // ---- IHTMLDocument3 ----
  STDMETHODIMP getElementById(BSTR, IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP get_documentElement(IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP attachEvent(BSTR name, IDispatch* handler, VARIANT_BOOL* result) override {
    return events.Attach(name, handler, result);
  }
  STDMETHODIMP detachEvent(BSTR name, IDispatch* handler) override { return events.Detach(name, handler); }
};

class FakeElement : public FakeDispatch<IHTMLElement2> {
 public:
  EventTable events;

  STDMETHODIMP get_currentStyle(IHTMLCurrentStyle**) override { return E_NOTIMPL; }
  STDMETHODIMP setCapture(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP releaseCapture() override { return E_NOTIMPL; }
  STDMETHODIMP attachEvent(BSTR name, IDispatch* handler, VARIANT_BOOL* result) override {
    return events.Attach(name, handler, result);
  }
  STDMETHODIMP detachEvent(BSTR name, IDispatch* handler) override { return events.Detach(name, handler); }
  STDMETHODIMP insertAdjacentElement(BSTR, IHTMLElement*, IHTMLElement**) override { return E_NOTIMPL; }
  STDMETHODIMP addBehavior(BSTR, VARIANT*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP removeBehavior(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
};

}  // namespace page_fakes
