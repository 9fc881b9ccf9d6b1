// The page host: what a window that shows pages answers the hosted browser
// control (how to draw the page, which context menu and accelerators
// apply, what window.external is, where element behaviours come from and
// which tag namespace pages may use), and CHTMLFrame, the page window built
// from those answers, base of the keypad and message box windows.
//
//   IOleClientSiteImpl     the client site's default answers
//   CDocHostUIHandlerImpl  the UI handler's default answers ("do your own")
//   CDocHostShowUIImpl     the show-UI interface's (message boxes, help)
//   FactoryProviderHost    holds the host's behaviour factory
//   CHTMLFrame             a child window holding a BrowserView, its own
//                          behaviour factory with the element behaviours,
//                          the "lumivane" namespace in every page it loads
//
// A CHTMLFrame is not a COM object by itself: the window class deriving
// from it is, and supplies IUnknown (see CHTMLKeypad). Its QueryInterface
// asks FindFrameInterface for the frame's interfaces.
//
// Threads: the UI thread, inside the control's calls and the message loop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/ptr.h"
#include "platform/html/host/browser_view.h"
#include "platform/html/interfaces.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window.h"
#include "runtime/behaviour_factory.h"
#include "runtime/script_host.h"

// The client site's default answers. IUnknown is the owner's.
class IOleClientSiteImpl : public IOleClientSite {
 public:
  STDMETHODIMP SaveObject() override { return S_OK; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IUnknown** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  // No container (the main frame gives one).
  STDMETHODIMP GetContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// The UI handler answering E_NOTIMPL ("the control does its own")
// everywhere; hosts override what they decide. TranslateAccelerator goes to
// the OnTranslateAccelerator hook. IUnknown is the owner's.
class CDocHostUIHandlerImpl : public IDocHostUIHandler {
 public:
  // ---- IDocHostUIHandler ----
  STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return E_NOTIMPL; }
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO*) override { return E_NOTIMPL; }
  STDMETHODIMP ShowUI(DWORD, IUnknown*, IUnknown*, IUnknown*, IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP HideUI() override { return E_NOTIMPL; }
  STDMETHODIMP UpdateUI() override { return E_NOTIMPL; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP ResizeBorder(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(const platform::MSG* msg, const GUID* group, DWORD command) override {
    return OnTranslateAccelerator(msg, group, command);
  }
  STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDropTarget(IUnknown*, IUnknown** replacement) override {
    if (replacement) *replacement = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetExternal(IDispatch** external) override {
    if (external) *external = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateUrl(DWORD, LPOLESTR, LPOLESTR* translated) override {
    if (translated) *translated = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP FilterDataObject(IUnknown*, IUnknown** replacement) override {
    if (replacement) *replacement = nullptr;
    return E_NOTIMPL;
  }

  // A key the control offers the host first: S_OK swallows it, S_FALSE
  // lets the control handle it; E_NOTIMPL: not handled here.
  virtual HRESULT OnTranslateAccelerator(const platform::MSG*, const GUID*, DWORD) { return E_NOTIMPL; }

  virtual ~CDocHostUIHandlerImpl() = default;
};

// The show-UI interface of the same hosts: the control shows its own
// message boxes and help.
class CDocHostShowUIImpl : public IDocHostShowUI {
 public:
  STDMETHODIMP ShowMessage(void*, LPOLESTR, LPOLESTR, DWORD, LPOLESTR, DWORD, LONG*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ShowHelp(void*, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return E_NOTIMPL; }
};

template <>
struct InterfaceId<IOleClientSiteImpl> {
  static constexpr const IID& value = IID_IOleClientSite;
};
template <>
struct InterfaceId<CDocHostUIHandlerImpl> {
  static constexpr const IID& value = IID_IDocHostUIHandler;
};
template <>
struct InterfaceId<CDocHostShowUIImpl> {
  static constexpr const IID& value = IID_IDocHostShowUI;
};

// Holds the behaviour factory of a page host: the service it answers for
// the element behaviour factory.
class FactoryProviderHost {
 public:
  FactoryProviderHost() = default;
  FactoryProviderHost(const FactoryProviderHost&) = delete;
  FactoryProviderHost& operator=(const FactoryProviderHost&) = delete;

  // A service the host itself does not answer: E_NOINTERFACE here.
  virtual HRESULT FallbackQueryService(REFGUID service, REFIID riid, void** ppv);
  virtual ~FactoryProviderHost();

  // The factory (counted), null until the owner has made one.
  ComPtr<IServiceProvider> GetBehaviourFactory() const { return factory_; }

 protected:
  // Replaces (and lets go of) an earlier factory.
  void SetBehaviourFactory(ComPtr<IServiceProvider> factory) { factory_ = std::move(factory); }

 private:
  ComPtr<IServiceProvider> factory_;
};

// A child window that shows pages in a browser view. The window deriving
// from it supplies IUnknown (FrameIdentity) and its own IDispatch, which
// serves as window.external of the pages and as the sink of the browser's
// events (OnBrowserEvent routes them).
class CHTMLFrame : public platform::ui::Window,
                   public platform::ui::MessageFilter,
                   public CDocHostUIHandlerImpl,
                   public CDocHostShowUIImpl,
                   public IOleClientSiteImpl,
                   public IServiceProvider,
                   public IHostBehaviorInit,
                   public IActiveScriptSiteImpl,
                   public FactoryProviderHost {
 public:
  CHTMLFrame();
  ~CHTMLFrame() override;

  // Makes the window, hidden, as a child of `parent` at `bounds` (the
  // parent's client coordinates); WM_CREATE sets up the browser view, the
  // client site, the event connection and the behaviour factory, and shows
  // "about:blank". False when the window could not be made.
  bool CreateFrame(platform::ui::Window& parent, const RECT& bounds);

  // The frame's interfaces for the owner's QueryInterface: IDocHostUIHandler,
  // IOleClientSite, IHostBehaviorInit, IServiceProvider, IActiveScriptSite
  // (not IDocHostShowUI: pages in these windows show the control's own
  // message boxes). Null for any other interface; not counted.
  IUnknown* FindFrameInterface(REFIID riid);

  // The hosted control (counted); null before creation or without a control.
  ComPtr<IWebBrowser2> GetBrowser() const;
  // The current page's document; null when there is none.
  ComPtr<IHTMLDocument2> GetDocument() const;
  // Shows `url` ("about:blank" for null). Nothing without a control.
  void Navigate(const OLECHAR* url);
  // The browser view; null before creation.
  platform::html::BrowserView* View() const { return view_.get(); }

  // ---- ui::MessageFilter ----
  // Keyboard and mouse messages go to the browser view while it is
  // visible; true when the view handled the message.
  bool PreTranslateMessage(platform::MSG& msg) override;

  // ---- ui::Window ----
  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override;

  // ---- IDocHostUIHandler ----
  // No borders, no scroll bars, DIV blocks for Enter.
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override;
  // The window's own IDispatch.
  STDMETHODIMP GetExternal(IDispatch** external) override;

  // ---- IServiceProvider ----
  // IHostBehaviorInit: the frame itself; the element behaviour factory: the
  // frame's factory; anything else: FallbackQueryService.
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override;

  // ---- IHostBehaviorInit ----
  // Puts the namespace "lumivane" with the frame's factory into the
  // current document. Always S_OK.
  STDMETHODIMP PopulateNamespaceTable() override;

  // The browser's events (DWebBrowserEvents2), as they reach the owner's
  // IDispatch: DocumentComplete goes to OnDocumentComplete; everything else
  // is ignored. S_OK.
  HRESULT OnBrowserEvent(DISPID id, DISPPARAMS* params);

  // A page has loaded (`browser`, `url` as the event gives them).
  virtual void OnDocumentComplete(IDispatch* browser, const VARIANT& url) {}

 protected:
  // The owner's IUnknown (its COM identity); counted nowhere.
  virtual IUnknown* FrameIdentity() = 0;

  // The window goes: its view with it. What owners call when they are done
  // with the window (their DestroyFrame).
  void DestroyWindowAndView();

 private:
  platform::LRESULT OnCreate();
  void SizeView();

  std::unique_ptr<platform::html::BrowserView> view_;
  // The control's event connection; 0 while not connected.
  DWORD eventCookie_ = 0;
};
