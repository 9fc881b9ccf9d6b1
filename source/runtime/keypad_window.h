// The keypad and message box page windows: each is a page window
// (CHTMLFrame) showing the project's keypad or message page, and the
// scriptable object (KeypadImpl, MessengerImpl) that script shows it
// through and reads the results from.
//
// The main frame makes both hidden at start-up, as children of its own
// window at the runtime view's place:
//
//   ComPtr<CHTMLKeypad> keypad = CHTMLKeypad::Create(frameWindow, viewBounds, keypadPageUrl);
//
// A show or close does not swap windows itself: it posts "WM_KeypadShow",
// "WM_KeypadClose", "WM_MessengerShow" or "WM_MessengerClose" (wParam 0,
// lParam 0) to the main window (the parent given at creation), whose
// handlers show the window in place of the page view, or bring the page
// view back and call the caller's callback (InvokeCallback). While a
// window shows, a touch on its page posts "WM_UserActivity" to the main
// window on mouse down and on mouse up.
//
// Each page the window loads gets the object as the script variable
// "Keypad" or "Messenger"; it is window.external there too.
//
// The object and its window's control hold each other (the control has the
// object as its client site and event sink) until DestroyFrame, which the
// owner calls before it lets its reference go.
//
// Threads: the UI thread.
#pragma once

#include <string_view>

#include "platform/com/object.h"
#include "platform/files/files.h"
#include "runtime/event_sinks.h"
#include "runtime/keypad.h"
#include "runtime/messenger.h"
#include "runtime/page_host.h"

// The part the two windows share. Impl is KeypadImpl or MessengerImpl;
// Derived the window class, which names its messages and script variable
// (Derived::kShowMessage, kCloseMessage, kScriptName) and whether placing it
// hides it (kPlacingHides).
template <typename Impl, typename Derived>
class CHTMLPageDialog : public platform::ComObject<Impl>, public CHTMLFrame {
 public:
  // ---- IUnknown: the object part's, with the page window's interfaces ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return platform::ComObject<Impl>::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return platform::ComObject<Impl>::Release(); }

  // ---- The object's hooks ----
  using CHTMLFrame::GetDocument;
  using CHTMLFrame::PreTranslateMessage;
  HRESULT GetDocument(IHTMLDocument2** document) override;
  platform::HWND GetWindowHandle() override { return hwnd(); }
  bool PreTranslateMessage(platform::MSG* msg) override {
    return msg && CHTMLFrame::PreTranslateMessage(*msg);
  }
  // The page's touches count as user activity; the main window shows the
  // window.
  HRESULT OnShow() override;
  // Hidden; the main window brings the page view back and calls back.
  HRESULT OnClose() override;
  HRESULT OnReset() override { return S_OK; }
  void SetPosition(const RECT& rect) override;
  // Closes the window and its view (which lets this object go) and the
  // sinks.
  void DestroyFrame() override;
  // The browser's events reaching the object's IDispatch.
  HRESULT OnBrowserEvent(DISPID id, DISPPARAMS* params) override {
    return CHTMLFrame::OnBrowserEvent(id, params);
  }

  // ---- The page window's ----
  // The object into every page the window loads, under its script name.
  void OnDocumentComplete(IDispatch* browser, const VARIANT& url) override;

  // The sinks' handler: posts "WM_UserActivity"; true.
  bool OnUserActivity(IHTMLEventObj* event);

 protected:
  CHTMLPageDialog() = default;
  ~CHTMLPageDialog() override;

  // Makes the hidden window and shows `url`.
  bool Make(platform::ui::Window& parent, const RECT& bounds, std::u16string_view url,
            const platform::FolderConfinement& within);
  IUnknown* FrameIdentity() override { return this->Identity(); }

 private:
  void PostToMainWindow(UINT message);
  void ReleaseSinks();

  platform::HWND mainWindow_ = nullptr;
  ComPtr<CHTMLCallbackEventSink<Derived>> mouseDownSink_;
  ComPtr<CHTMLCallbackEventSink<Derived>> mouseUpSink_;
};

class CHTMLKeypad final : public CHTMLPageDialog<KeypadImpl, CHTMLKeypad> {
 public:
  static constexpr const char16_t* kShowMessage = u"WM_KeypadShow";
  static constexpr const char16_t* kCloseMessage = u"WM_KeypadClose";
  static constexpr const char16_t* kScriptName = u"Keypad";
  static constexpr bool kPlacingHides = false;

  // A new keypad window: hidden, a child of `parent` (the main window) at
  // `bounds`, showing `url`. Null when the window cannot be made.
  // Its pages, and the files they name, are kept within `within`'s
  // folders (nowhere in particular by default).
  static ComPtr<CHTMLKeypad> Create(platform::ui::Window& parent, const RECT& bounds, std::u16string_view url,
                                    const platform::FolderConfinement& within = {});

 protected:
  ~CHTMLKeypad() override = default;
};

class CHTMLMessenger final : public CHTMLPageDialog<MessengerImpl, CHTMLMessenger> {
 public:
  static constexpr const char16_t* kShowMessage = u"WM_MessengerShow";
  static constexpr const char16_t* kCloseMessage = u"WM_MessengerClose";
  static constexpr const char16_t* kScriptName = u"Messenger";
  static constexpr bool kPlacingHides = true;

  static ComPtr<CHTMLMessenger> Create(platform::ui::Window& parent, const RECT& bounds,
                                       std::u16string_view url,
                                       const platform::FolderConfinement& within = {});

 protected:
  ~CHTMLMessenger() override = default;
};

extern template class CHTMLPageDialog<KeypadImpl, CHTMLKeypad>;
extern template class CHTMLPageDialog<MessengerImpl, CHTMLMessenger>;
