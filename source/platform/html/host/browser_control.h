// The hosted browser control: the COM object a host window embeds to show
// pages (IWebBrowser2, IOleObject, IDispatch), and the host of the page
// core (PageHost) for the page it shows.
//
// Navigation (Navigate2, page script's window.location and navigate, links,
// F5) runs in this order:
//   1. BeforeNavigate2 to every advised sink; a sink that sets cancel keeps
//      the current page and nothing else happens;
//   2. the current page unloads (its onunload, then its behaviours detach);
//   3. the new page is read and parsed: a file path, a "file:\\" URL (both
//      through the file layer's ResolvePath) or "about:blank". A page that
//      cannot be read shows empty, as a browser shows its error page, and
//      the navigation completes all the same;
//   4. the new page becomes the current document (get_Document answers it
//      from here on), gets the client site's namespaces
//      (IHostBehaviorInit::PopulateNamespaceTable), runs its scripts,
//      attaches its behaviours and fires onload;
//   5. NavigateComplete2, DocumentComplete and DownloadComplete go to every
//      advised sink, with this control as the browser argument and the
//      page's address (its Linux path, "about:blank", or the address as
//      given when it named nothing readable) by reference.
// A navigation that a sink starts from inside these events takes over: the
// events of the page it replaced are not sent any further.
//
// Navigation asked for from inside the page (its script, a link, a host
// call made while one of the page's handlers runs) is queued and runs from
// the loop once the page's code has returned, so a page is never torn down
// under its own feet. Only the last request of a page counts, and a page
// that has been replaced meanwhile asks for nothing.
//
// The client site (IOleObject::SetClientSite) answers the page's questions:
// GetExternal (window.external), ShowMessage (alert; ui::MessageBox when
// the site shows nothing), GetHostInfo (asked for each page; the control
// never shows scroll bars or borders anyway), ShowContextMenu (right
// button; when the site does not handle it the control's own menu would
// show, and on Linux there is none), TranslateAccelerator (keys, before
// the control's own F5), QueryService (the behaviour factory, the
// namespaces) and, when it answers IActiveScriptSite, OnScriptError for
// the page's script errors (else they go to standard error).
//
// Threads: the UI thread that made it, with its MessageLoop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/dispatch_table.h"
#include "platform/files/files.h"
#include "platform/html/bindings/page.h"
#include "platform/html/bindings/page_host.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/host/loop_timers.h"
#include "platform/html/interfaces.h"
#include "platform/html/qt/qt_font_metrics.h"
#include "platform/html/qt/qt_image.h"
#include "platform/ui/input.h"

struct IActiveScriptSite;

namespace platform::html {

class SoundPlayer;

// What the control asks of the window that shows it.
class BrowserSurface {
 public:
  virtual ~BrowserSurface() = default;
  // Part of the page looks different; paints come later from the loop.
  virtual void Repaint(const Rect& area) = 0;
  // The window that owns message boxes of the page.
  virtual HWND OwnerWindow() const = 0;
  // A point of the view on the screen (the context menu's position).
  virtual POINT ToScreen(Point point) const = 0;
};

class BrowserControl final : public DispatchObject<BrowserControl, IWebBrowser2, IOleObject>,
                             public PageHost {
 public:
  BrowserControl();
  static DispTable<BrowserControl> DispatchMembers();

  // ---- the view's side
  // Not owned; null when the view goes.
  void SetSurface(BrowserSurface* surface) { surface_ = surface; }
  void SetViewportSize(int width, int height);
  void Paint(Painter& painter, const Rect& area);
  void MouseInput(const ui::MouseEvent& event);
  // Key events for the page, after the accelerators (unless `translated`:
  // the host's message filter already offered the key to them).
  void KeyInput(const ui::KeyEvent& event, HWND window, bool translated);
  // The accelerators of a key message: the client site's
  // TranslateAccelerator first, then the control's own (F5 reloads the
  // page). True when one of them took the key.
  bool TranslateKey(const MSG& message);
  // The view goes: the page unloads, and the site, the sinks and the timers
  // are let go. Later navigation fails with E_UNEXPECTED.
  void Close();

  // Keeps the pages this control shows, and every file they name, within
  // the folders of `within` (an empty confinement keeps them nowhere in
  // particular). Takes effect for what is read from now on.
  void ConfineReads(FolderConfinement within);
  // The same for the control behind a browser interface; false when it is
  // no BrowserControl.
  static bool ConfineReadsOf(IWebBrowser2* browser, FolderConfinement within);

  // The page shown now; null before the first navigation and after Close.
  Page* page() { return page_.get(); }

  // The editing services of the control (made on first use): each page the
  // control shows from then on is attached to them before it starts, and
  // in design mode the page's mouse and keys go to them.
  EditServices& Editing();

  // ---- IWebBrowser2
  STDMETHODIMP Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* postData,
                         VARIANT* headers) override;
  STDMETHODIMP get_Document(IDispatch** document) override;
  STDMETHODIMP get_LocationURL(BSTR* url) override;
  STDMETHODIMP Advise(IDispatch* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;

  // ---- IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) override;

  // ---- PageHost
  TimerService& Timers() override { return timers_; }
  FontMetrics& Fonts() override { return fonts_; }
  ImageLoader& Images() override { return images_; }
  ComPtr<IDispatch> External() override;
  void Alert(std::u16string_view text) override;
  void Navigate(std::u16string_view url) override;
  void ReportScriptError(const ScriptErrorReport& error) override;
  void RequestRepaint(const Rect& area) override;
  void PlaySound(const std::string& linuxPath) override;
  IServiceProvider* ClientServices() override { return services_.Get(); }
  const FolderConfinement* Confinement() override {
    return confinement_.confining() ? &confinement_ : nullptr;
  }

 protected:
  ~BrowserControl() override;

 private:
  // While the control runs code of the page (its start, unload, input,
  // timers, painting): pages are deleted only when no such call is left.
  class PageEntry {
   public:
    explicit PageEntry(BrowserControl& control);
    ~PageEntry();
    PageEntry(const PageEntry&) = delete;
    PageEntry& operator=(const PageEntry&) = delete;

   private:
    BrowserControl& control_;
    ComPtr<BrowserControl> keep_;
  };

  struct PendingNavigation {
    std::u16string url;
    uint64_t page = 0;  // the page that asked; 0: whichever page is shown then
  };

  HRESULT ScriptNavigate2(VARIANT url, VARIANT flags, VARIANT target, VARIANT postData, VARIANT headers);
  HRESULT ScriptDocument(IDispatch** document);

  // Navigation.
  void NavigateNow(const std::u16string& url);
  void Queue(std::u16string url, uint64_t page);
  void RunQueued();
  void RetireCurrent();
  void ReleaseRetired();
  std::unique_ptr<Page> OpenPage(const std::u16string& url);
  void AskHostInfo();
  void Reload();

  // Events.
  bool FireBeforeNavigate(const std::u16string& url);
  void FireEvent(DISPID id, std::vector<ComVariant> scriptOrderArgs, uint64_t navigation);

  ComPtr<IActiveScriptSite> ScriptSite() const;

  // Members the pages use come first, so that they outlive the pages.
  FolderConfinement confinement_;
  LoopTimers timers_;
  QtFontMetrics fonts_;
  QtImageLoader images_;
  std::unique_ptr<SoundPlayer> sounds_;

  BrowserSurface* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;

  ComPtr<IOleClientSite> site_;
  ComPtr<IDocHostUIHandler> uiHandler_;
  ComPtr<IDocHostShowUI> showUI_;
  ComPtr<IServiceProvider> services_;

  struct Sink {
    DWORD cookie;
    ComPtr<IDispatch> sink;
    ComPtr<IUnknown> identity;
  };
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;

  int depth_ = 0;            // page calls on the stack
  uint64_t navigation_ = 0;  // counts navigations that got past BeforeNavigate2
  uint64_t pageNumber_ = 0;  // counts pages shown
  std::optional<PendingNavigation> pending_;
  bool pendingPosted_ = false;
  bool closed_ = false;
  bool destroying_ = false;

  std::u16string requested_;  // the address the shown page was asked for
  std::u16string location_;   // the shown page's address
  std::unique_ptr<Page> page_;
  std::vector<std::unique_ptr<Page>> retired_;  // unloaded, deleted when no page call is left
  // Declared after the pages so that it goes first and lets go of the page.
  std::unique_ptr<EditServices> editing_;
};

}  // namespace platform::html
