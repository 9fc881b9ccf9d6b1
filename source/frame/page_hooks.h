// The main frame's hooks on the running page: every touch counts as user
// activity (the backlight stays on and the auto-logout countdown starts
// again), nothing on a running page can be selected, the objects library's
// "AutoLogout" event brings the page view back, and before the view leaves
// a page the objects that belong to that page are destroyed.
//
//   ComPtr<CPageHooks> hooks = CPageHooks::Create(&host);  // every (re)start
//   hooks->Attach(document, global);   // after each page has loaded
//   hooks->Detach(readOnlyView);       // before each navigation
//   hooks->Disconnect();               // clean-up: sinks unbound, host forgotten
//
// Four sinks (runtime/event_sinks.h) are bound to the hooks: the document's
// "onselectstart", "onmousedown" and "onmouseup", and the registration for
// "AutoLogout" at the Global object.
//
// Threads: the UI thread. The objects library's event thread reaches the
// AutoLogout sink only through the apartment layer, which runs the call
// here.
#pragma once

#include "platform/com/object.h"
#include "platform/html/interfaces.h"
#include "runtime/event_sinks.h"

// What the hooks ask of the frame. The frame outlives its hooks' use of it:
// it calls Disconnect before it goes.
class PageHooksHost {
 public:
  // Posts "WM_UserActivity" to the frame, which tells the backlight.
  virtual void PostUserActivity() = 0;
  // Brings the page view back in place of the keypad or message box.
  virtual void ShowPageView() = 0;
  // The runtime view's current document (counted; null when none).
  virtual HRESULT GetCurrentDocument(IHTMLDocument2** document) = 0;

 protected:
  ~PageHooksHost() = default;
};

// The DISPID of the read-only view's DestroyDependantObjects.
constexpr DISPID DISPID_DATACONTEXT_DESTROYDEPENDANTOBJECTS = 130;

class CPageHooks : public platform::ComObject<IUnknown> {
 public:
  CPageHooks() = default;
  // New hooks with their four sinks bound to them.
  static ComPtr<CPageHooks> Create(PageHooksHost* host);

  // Attaches the document sinks to `document` (a document without
  // IHTMLDocument3 gets none) and, when `global` is given, registers for
  // "AutoLogout" there. Each sink leaves the page or registration it had
  // first, so only one page and one registration are hooked at a time.
  void Attach(IHTMLDocument2* document, IDispatch* global);
  // The view is about to leave the page: with the read-only view held,
  // its DestroyDependantObjects runs, then the document sinks let go of the
  // page. Without the view nothing happens (no objects library yet).
  void Detach(IDispatch* readOnlyView);
  // Unbinds all four sinks (leaving page and registration) and forgets the
  // host; the hooks do nothing afterwards.
  void Disconnect();

  // ---- The callbacks (bound to the sinks) ----
  bool OnPageSelectStart(IHTMLEventObj* event);
  bool OnPageMouseDown(IHTMLEventObj* event);
  bool OnPageMouseUp(IHTMLEventObj* event);
  bool OnAutoLogout();
  // The page sinks' way to the document when an event arrives without
  // its event object.
  HRESULT GetDocument(IHTMLDocument2** document);

  bool IsAutoLogoutRegistered() const { return autoLogout_ && autoLogout_->IsRegistered(); }
  bool AreDocumentSinksAttached() const;

 protected:
  ~CPageHooks() override = default;

 private:
  PageHooksHost* host_ = nullptr;
  ComPtr<CHTMLCallbackEventSink<CPageHooks>> selectStart_;
  ComPtr<CHTMLCallbackEventSink<CPageHooks>> mouseDown_;
  ComPtr<CHTMLCallbackEventSink<CPageHooks>> mouseUp_;
  ComPtr<CTPCallbackNoParamEventSink<CPageHooks>> autoLogout_;
};
