// Event sinks: the small objects through which behaviours, page windows and
// the main frame receive events.
//
// Every event source of the system (the page engine's documents, elements,
// windows and window timers, script that calls a function value, and the
// objects library's event machinery) delivers an event by calling
// IDispatch::Invoke with DISPID 0 on an object that the receiver handed
// over. A sink is such an object: bound to one owner of class T and one
// member function of the owner, subscribed at one source, and calling the
// member when the event arrives.
//
//   member                          subscribes at            owner's handler
//   CFunctionCallback<T>            (given away as function)  bool ()
//   CHTMLCallbackEventSink<T>       IHTMLDocument3            bool (IHTMLEventObj*)
//   CHTMLElementCallbackEventSink<T> IHTMLElement2            bool (IHTMLEventObj*)
//   CHTMLWindowCallbackEventSink<T> IHTMLWindow3              bool (IHTMLEventObj*)
//   CHTMLTimeoutEventSink<T>        IHTMLWindow3 setTimeout   bool (), answer unused
//   CTPCallbackEventSink<T>         event source, DISPID 5/7  bool (IPacket*)
//   CTPCallbackNoParamEventSink<T>  event source, DISPID 5/7  bool ()
//
//   ComPtr<CHTMLCallbackEventSink<CButton>> sink;
//   CHTMLCallbackEventSink<CButton>::CreateInstance(&sink);
//   sink->Bind(&CButton::OnClick, this);
//   sink->Attach(u"onclick", document3);
//   ...
//   sink->Unbind();  // in the owner's detach or final release
//
// Ownership: the owner holds a counted reference to each of its sinks and
// each sink holds one on its owner; the owner breaks the cycle with Unbind.
// The source holds the sink while it is subscribed, and the sink holds the
// source until it unsubscribes.
//
// A page-event handler's answer becomes the event object's returnValue
// (false cancels the default action) and, like every handler's answer, the
// VT_BOOL result of the call. Every Invoke answers S_OK whatever the
// handler did; calls of other DISPIDs, and calls while no owner is bound,
// do nothing.
//
// The page sinks need the owner's page document when an event arrives
// without its event object: T provides
//   HRESULT GetDocument(IHTMLDocument2** document);  // counted; null when none
//
// Threads: sinks are objects of the UI thread's single-threaded apartment.
// The page engine calls them there; the objects library keeps the
// callbacks it is given in the global interface table, so its worker
// threads reach a sink only through the apartment layer's proxy, which
// runs the call on the UI thread while the worker waits. That is why no
// sink answers IAgileObject (which would let the layer hand the sink itself
// to the workers) and none takes a lock. The reference count is atomic all
// the same, as every COM object's count is here.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "common/dispatch_helpers.h"
#include "objects/link/packet_object.h"
#include "platform/com/object.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"

// The DISPIDs of the objects library's event registration (Global's and a
// page data context's RegisterForEvent and UnRegisterForEvent).
constexpr DISPID DISPID_EVENTSOURCE_REGISTER = 5;
constexpr DISPID DISPID_EVENTSOURCE_UNREGISTER = 7;

namespace event_sink_detail {

// The first argument (in script order) as an event object, when the call
// has one that is not empty and answers IHTMLEventObj.
ComPtr<IHTMLEventObj> EventObjectFromArguments(const DISPPARAMS* params);
// The event being dispatched in the document's window (parentWindow.event).
ComPtr<IHTMLEventObj> EventObjectOfDocument(IHTMLDocument2* document);
// The first argument as the objects library's packet, when it is one.
ComPtr<IPacket> PacketFromArguments(const DISPPARAMS* params);
// The handler's answer as VT_BOOL into the caller's result (when given).
void AnswerCaller(bool answer, VARIANT* result);
// The handler's answer as the event's returnValue.
void SetReturnValue(IHTMLEventObj* event, bool answer);
// A BSTR of the text; std::bad_alloc when it cannot be had.
ComBSTR MakeBstr(std::u16string_view text);

}  // namespace event_sink_detail

// The family's base lives in a namespace of its own: the objects library
// has a plain class of the same name for its internal sinks.
namespace runtime {

// IDispatch with every member answering E_NOTIMPL; each member of the
// family replaces Invoke. Holds the owner.
template <typename T>
class CEventSink : public IDispatch {
 public:
  CEventSink(const CEventSink&) = delete;
  CEventSink& operator=(const CEventSink&) = delete;

  // ---- IUnknown: the sink answers IUnknown and IDispatch only ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // The destructor unsubscribes, handing the sink to its source once
      // more; whatever the source does with the count then, it never
      // reaches 0 a second time.
      refs_.store(kDestroying, std::memory_order_relaxed);
      delete this;
    }
    return left;
  }

  // ---- IDispatch ----
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // Unsubscribes at the source when subscribed; nothing otherwise.
  virtual void Disconnect() {}
  // Disconnect, then let the owner go: the owner's side of breaking the
  // reference cycle.
  void Unbind() {
    Disconnect();
    owner_ = nullptr;
  }
  T* Owner() const { return owner_.Get(); }

 protected:
  CEventSink() = default;
  virtual ~CEventSink() = default;

  // The new owner is held before the old one goes.
  void SetOwner(T* owner) { owner_ = owner; }
  // Counted references to the sink and its owner for the length of a
  // call: a handler may unbind the sink, or drop the owner's last
  // reference to it, while it runs.
  ComPtr<CEventSink> Self() { return ComPtr<CEventSink>(this); }
  ComPtr<T> owner_;

  template <typename Derived>
  static HRESULT Make(Derived** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    auto* sink = new (std::nothrow) Derived();
    if (!sink) return E_OUTOFMEMORY;
    sink->AddRef();
    *result = sink;
    return S_OK;
  }

 private:
  static constexpr ULONG kDestroying = 0x40000000;
  std::atomic<ULONG> refs_{0};
};

// A sink bound to one member function of its owner (a handler of type
// Handler).
template <typename T, typename HandlerType>
class CHandlerEventSink : public CEventSink<T> {
 public:
  using Handler = HandlerType;

  void Bind(Handler handler, T* owner) {
    this->SetOwner(owner);
    handler_ = handler;
  }

 protected:
  // The call of an event: `call(owner, handler)` for DISPID_VALUE while an
  // owner and a handler are bound (S_OK otherwise), with the sink and the
  // owner held for its length and no exception let through to the event
  // source (often the page engine or a script engine).
  template <typename Call>
  HRESULT CallHandler(DISPID id, Call&& call) {
    if (id != DISPID_VALUE || !this->owner_ || !handler_) return S_OK;
    return platform::CallGuarded([&] {
      auto self = this->Self();
      ComPtr<T> owner = this->owner_;
      const Handler handler = handler_;
      return call(owner.Get(), handler);
    });
  }

  Handler handler_ = nullptr;
};

}  // namespace runtime

// ---------------------------------------------------------------- function

// A function value for script or a timer object: calling it calls the
// handler, whose answer goes back to the caller as VT_BOOL.
template <typename T>
class CFunctionCallback : public runtime::CHandlerEventSink<T, bool (T::*)()> {
 public:
  static HRESULT CreateInstance(CFunctionCallback** result) { return CFunctionCallback::Make(result); }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    return this->CallHandler(id, [&](T* owner, auto handler) {
      event_sink_detail::AnswerCaller((owner->*handler)(), result);
      return S_OK;
    });
  }

  CFunctionCallback() = default;

 protected:
  ~CFunctionCallback() override = default;
};

// ------------------------------------------------------------ page events

// The three page sinks differ only in their source: the page document, an
// element or the page window, each with attachEvent and detachEvent.
template <typename T, typename Source, typename Derived>
class CHTMLAttachedEventSink : public runtime::CHandlerEventSink<T, bool (T::*)(IHTMLEventObj* event)> {
 public:
  static HRESULT CreateInstance(Derived** result) {
    return CHTMLAttachedEventSink::template Make<Derived>(result);
  }

  // Unsubscribes, then subscribes to the event `name` ("onclick") at
  // `source`. Subscribed only when attachEvent succeeds and answers
  // VARIANT_TRUE: S_OK; S_FALSE when it answered false, its failure when it
  // failed (both leave the sink unsubscribed). A name that cannot be
  // allocated raises std::bad_alloc.
  HRESULT Attach(std::u16string_view name, Source* source) {
    Disconnect();
    if (!source) return E_POINTER;
    auto self = this->Self();
    ComBSTR event = event_sink_detail::MakeBstr(name);
    VARIANT_BOOL attached = VARIANT_FALSE;
    HRESULT hr = source->attachEvent(event, this, &attached);
    if (FAILED(hr)) return hr;
    if (attached != VARIANT_TRUE) return S_FALSE;
    name_.assign(name);
    source_ = source;
    return S_OK;
  }

  void Disconnect() override {
    if (!source_) return;
    // Cleared first, so that whatever detachEvent sets off finds the sink
    // unsubscribed.
    ComPtr<Source> source = std::move(source_);
    std::u16string name = std::move(name_);
    name_.clear();
    auto self = this->Self();
    ComBSTR event(name);
    source->detachEvent(event, this);
  }

  bool IsAttached() const { return static_cast<bool>(source_); }
  const std::u16string& EventName() const { return name_; }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    return this->CallHandler(id, [&](T* owner, auto handler) {
      ComPtr<IHTMLEventObj> event = event_sink_detail::EventObjectFromArguments(params);
      if (!event) {
        // Page script that fires the handler itself passes no event:
        // the one being dispatched is the window's.
        ComPtr<IHTMLDocument2> document;
        owner->GetDocument(document.AddressOf());
        event = event_sink_detail::EventObjectOfDocument(document.Get());
      }
      if (!event) return S_OK;
      const bool answer = (owner->*handler)(event.Get());
      event_sink_detail::AnswerCaller(answer, result);
      event_sink_detail::SetReturnValue(event.Get(), answer);
      return S_OK;
    });
  }

  CHTMLAttachedEventSink() = default;

 protected:
  ~CHTMLAttachedEventSink() override { Disconnect(); }

 private:
  ComPtr<Source> source_;
  std::u16string name_;
};

// Events of the page document ("onclick", "onmousedown", "onreadystatechange").
template <typename T>
class CHTMLCallbackEventSink : public CHTMLAttachedEventSink<T, IHTMLDocument3, CHTMLCallbackEventSink<T>> {
 protected:
  ~CHTMLCallbackEventSink() override = default;
};

// Events of one element ("onmousedown", an image's "onload").
template <typename T>
class CHTMLElementCallbackEventSink
    : public CHTMLAttachedEventSink<T, IHTMLElement2, CHTMLElementCallbackEventSink<T>> {
 protected:
  ~CHTMLElementCallbackEventSink() override = default;
};

// Events of the page window ("onunload").
template <typename T>
class CHTMLWindowCallbackEventSink
    : public CHTMLAttachedEventSink<T, IHTMLWindow3, CHTMLWindowCallbackEventSink<T>> {
 protected:
  ~CHTMLWindowCallbackEventSink() override = default;
};

// ------------------------------------------------------------ window timer

// A one-shot timer of the page window. Firing unsubscribes it first, so the
// handler may start it again at once.
template <typename T>
class CHTMLTimeoutEventSink : public runtime::CHandlerEventSink<T, bool (T::*)()> {
 public:
  static HRESULT CreateInstance(CHTMLTimeoutEventSink** result) {
    return CHTMLTimeoutEventSink::Make(result);
  }

  // Unsubscribes, then asks the window to call the sink once after `ms`
  // milliseconds. S_OK when the window took it, else its failure (no timer).
  HRESULT Start(IHTMLWindow3* window, LONG ms) {
    Disconnect();
    if (!window) return E_POINTER;
    auto self = this->Self();
    ComVariant expression(static_cast<IDispatch*>(this));
    ComVariant language;
    language.vt = VT_BSTR;
    language.bstrVal = event_sink_detail::MakeBstr(u"JScript").Detach();
    LONG id = 0;
    HRESULT hr = window->setTimeout(&expression, ms, &language, &id);
    if (FAILED(hr)) return hr;
    timerId_ = id;
    window_ = window;
    return S_OK;
  }

  void Disconnect() override {
    if (!window_) return;
    ComPtr<IHTMLWindow3> window = std::move(window_);
    const LONG id = timerId_;
    timerId_ = 0;
    if (id == 0) return;
    auto self = this->Self();
    if (auto window2 = ComPtr<IHTMLWindow2>::QueryFrom(window.Get())) window2->clearTimeout(id);
  }

  bool IsStarted() const { return static_cast<bool>(window_); }
  LONG TimerId() const { return timerId_; }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return this->CallHandler(id, [&](T* owner, auto handler) {
      Disconnect();
      (owner->*handler)();
      return S_OK;
    });
  }

  CHTMLTimeoutEventSink() = default;

 protected:
  ~CHTMLTimeoutEventSink() override { Disconnect(); }

 private:
  ComPtr<IHTMLWindow3> window_;
  LONG timerId_ = 0;
};

// --------------------------------------------------- objects-library events

// What the two objects-library sinks share: registration by name at an
// event source (Global, or a page's data context as window.external).
template <typename T, typename HandlerType, typename Derived>
class CTPRegisteredEventSink : public runtime::CHandlerEventSink<T, HandlerType> {
 public:
  static HRESULT CreateInstance(Derived** result) {
    return CTPRegisteredEventSink::template Make<Derived>(result);
  }

  void Bind(HandlerType handler, T* owner) {
    runtime::CHandlerEventSink<T, HandlerType>::Bind(handler, owner);
    registrationId_ = 0;
  }

  // Unsubscribes, then registers the sink for the event `name` at `source`
  // (RegisterForEvent: the name, the filter's IDispatch or nothing, the
  // sink). The id the source answers is kept when it is, or converts to,
  // an unsigned number; otherwise the registration stands with id 0. S_OK
  // when registered; E_POINTER without a source, E_FAIL when the call
  // failed (not registered either way). A name that cannot be allocated
  // raises std::bad_alloc.
  HRESULT Register(std::u16string_view name, IDispatch* source, IUnknown* filter) {
    Disconnect();
    registrationId_ = 0;
    if (!source) return E_POINTER;
    auto self = this->Self();
    ComVariant eventName;
    eventName.vt = VT_BSTR;
    eventName.bstrVal = event_sink_detail::MakeBstr(name).Detach();
    ComVariant filterArgument;
    if (auto filterDispatch = ComPtr<IDispatch>::QueryFrom(filter))
      filterArgument = ComVariant(filterDispatch.Get());
    ComVariant sinkArgument(static_cast<IDispatch*>(this));
    ComVariant answer;
    if (!CallMethodByDispId(source, DISPID_EVENTSOURCE_REGISTER, eventName, filterArgument, sinkArgument,
                            &answer)) {
      return E_FAIL;
    }
    ComVariant number;
    if (SUCCEEDED(VariantChangeType(&number, &answer, 0, VT_UI4))) registrationId_ = number.ulVal;
    name_.assign(name);
    source_ = source;
    return S_OK;
  }

  // UnRegisterForEvent with the registration id (VT_UI4); its answer is
  // not looked at.
  void Disconnect() override {
    if (!source_) return;
    ComPtr<IDispatch> source = std::move(source_);
    name_.clear();
    auto self = this->Self();
    ComVariant id;
    id.vt = VT_UI4;
    id.ulVal = registrationId_;
    InvokeMethodSafe(source.Get(), DISPID_EVENTSOURCE_UNREGISTER, id, nullptr);
  }

  bool IsRegistered() const { return static_cast<bool>(source_); }
  ULONG RegistrationId() const { return registrationId_; }
  const std::u16string& EventName() const { return name_; }

  CTPRegisteredEventSink() = default;

 protected:
  ~CTPRegisteredEventSink() override { Disconnect(); }

 private:
  ComPtr<IDispatch> source_;
  std::u16string name_;
  ULONG registrationId_ = 0;
};

// An objects-library event with its packet ("Preset", "LogicalLevel"): the
// handler runs only when the first argument is a packet (IPacket).
template <typename T>
class CTPCallbackEventSink
    : public CTPRegisteredEventSink<T, bool (T::*)(IPacket* packet), CTPCallbackEventSink<T>> {
 public:
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    return this->CallHandler(id, [&](T* owner, auto handler) {
      ComPtr<IPacket> packet = event_sink_detail::PacketFromArguments(params);
      if (!packet) return S_OK;
      event_sink_detail::AnswerCaller((owner->*handler)(packet.Get()), result);
      return S_OK;
    });
  }

 protected:
  ~CTPCallbackEventSink() override = default;
};

// An objects-library event without a packet ("AutoLogout").
template <typename T>
class CTPCallbackNoParamEventSink
    : public CTPRegisteredEventSink<T, bool (T::*)(), CTPCallbackNoParamEventSink<T>> {
 public:
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    return this->CallHandler(id, [&](T* owner, auto handler) {
      event_sink_detail::AnswerCaller((owner->*handler)(), result);
      return S_OK;
    });
  }

 protected:
  ~CTPCallbackNoParamEventSink() override = default;
};
