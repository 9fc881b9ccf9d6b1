// The control's COM side and its navigation: Navigate2, the document, the
// browser events to the advised sinks, the client site.
#include "platform/html/host/browser_control.h"

#include "platform/base/strings.h"
#include "platform/com/class_registry.h"
#include "platform/html/parser/parser.h"
#include "platform/html/qt/sound_player.h"

namespace platform::html {

namespace {

// The address a Navigate2 argument carries: text, or text by reference.
std::optional<std::u16string> UrlOf(const VARIANT* url) {
  if (!url) return std::nullopt;
  const VARIANT* v = url;
  if (v->vt == (VT_VARIANT | VT_BYREF)) {
    if (!v->pvarVal) return std::nullopt;
    v = v->pvarVal;
  }
  if (v->vt == VT_BSTR) return std::u16string(BstrText(v->bstrVal));
  if (v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal) return std::u16string(BstrText(*v->pbstrVal));
  return std::nullopt;
}

// "res:", "http:", "javascript:": an address that names no file here. One
// letter before the colon is a drive, not a scheme.
bool HasOtherScheme(std::u16string_view url) {
  const size_t colon = url.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = url[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter) return false;
  }
  return !EqualsAsciiNoCase(url.substr(0, colon), u"file");
}

}  // namespace

// ---------------------------------------------------------------- life

BrowserControl::BrowserControl()
    : timers_([this](const std::function<void()>& callback) {
        PageEntry entry(*this);
        callback();
      }) {
  // An image a page may not have is said where the page's other troubles are.
  images_.SetRefusalLog(LogPageLine);
  images_.SetConfinement(&confinement_);
}

void BrowserControl::ConfineReads(FolderConfinement within) { confinement_ = std::move(within); }

bool BrowserControl::ConfineReadsOf(IWebBrowser2* browser, FolderConfinement within) {
  auto* control = dynamic_cast<BrowserControl*>(browser);
  if (!control) return false;
  control->ConfineReads(std::move(within));
  return true;
}

BrowserControl::~BrowserControl() {
  // A control let go without Close: nothing may count it any more.
  destroying_ = true;
  Close();
  ReleaseRetired();
}

BrowserControl::PageEntry::PageEntry(BrowserControl& control) : control_(control) {
  // The page's code may let go of the control's last other holder.
  if (!control.destroying_) keep_ = &control;
  ++control.depth_;
}

BrowserControl::PageEntry::~PageEntry() {
  if (--control_.depth_ == 0) control_.ReleaseRetired();
}

void BrowserControl::Close() {
  if (closed_) return;
  ComPtr<BrowserControl> keep(destroying_ ? nullptr : this);
  closed_ = true;
  pending_.reset();
  RetireCurrent();
  timers_.Stop();
  // The host, its sinks and the control hold each other through the view;
  // the view is going, so the control lets go of them.
  sinks_.clear();
  site_ = nullptr;
  uiHandler_ = nullptr;
  showUI_ = nullptr;
  services_ = nullptr;
  surface_ = nullptr;
  if (depth_ == 0) ReleaseRetired();
}

// ---------------------------------------------------------------- dispatch

DispTable<BrowserControl> BrowserControl::DispatchMembers() {
  using B = BrowserControl;
  static const DispMember<B> kMembers[] = {
      DispMethod(u"Navigate2", 500, &B::ScriptNavigate2, DispOptional{4}),
      DispProp(u"Document", 203, &B::ScriptDocument),
      DispProp(u"LocationURL", 211, &B::get_LocationURL),
  };
  return kMembers;
}

HRESULT BrowserControl::ScriptNavigate2(VARIANT url, VARIANT flags, VARIANT target, VARIANT postData,
                                        VARIANT headers) {
  return Navigate2(&url, &flags, &target, &postData, &headers);
}

HRESULT BrowserControl::ScriptDocument(IDispatch** document) { return get_Document(document); }

// ---------------------------------------------------------------- IWebBrowser2

STDMETHODIMP BrowserControl::Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
  if (closed_) return E_UNEXPECTED;
  std::optional<std::u16string> address = UrlOf(url);
  if (!address) return E_INVALIDARG;
  if (address->empty()) *address = u"about:blank";
  if (depth_ > 0) {
    // Asked from inside the page's own code (a handler calling the host):
    // the page goes once that code has returned.
    Queue(std::move(*address), 0);
    return S_OK;
  }
  NavigateNow(*address);
  return S_OK;
}

STDMETHODIMP BrowserControl::get_Document(IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!page_) return S_OK;
  ComPtr<IHTMLDocument2> shown = page_->DocumentObject();
  if (!shown) return S_OK;
  return shown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(document));
}

STDMETHODIMP BrowserControl::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = SysAllocStringLen(location_.data(), static_cast<UINT>(location_.size()));
  return S_OK;
}

STDMETHODIMP BrowserControl::Advise(IDispatch* sink, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  if (closed_) return E_UNEXPECTED;
  ComPtr<IUnknown> identity = ComPtr<IUnknown>::QueryFrom(sink);
  for (const Sink& s : sinks_) {
    if (s.identity == identity) return E_FAIL;  // one connection per sink
  }
  *cookie = nextCookie_++;
  sinks_.push_back(Sink{*cookie, ComPtr<IDispatch>(sink), identity});
  return S_OK;
}

STDMETHODIMP BrowserControl::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->cookie != cookie) continue;
    Sink gone = std::move(*it);  // released after the list is consistent again
    sinks_.erase(it);
    return S_OK;
  }
  return E_FAIL;
}

// ---------------------------------------------------------------- IOleObject

STDMETHODIMP BrowserControl::SetClientSite(IOleClientSite* site) {
  if (closed_ && site) return E_UNEXPECTED;
  ComPtr<IOleClientSite> keep(site);
  site_ = keep;
  uiHandler_ = ComPtr<IDocHostUIHandler>::QueryFrom(site);
  showUI_ = ComPtr<IDocHostShowUI>::QueryFrom(site);
  services_ = ComPtr<IServiceProvider>::QueryFrom(site);
  if (page_) {
    if (auto document = ComPtr<IOleObject>::QueryFrom(page_->DocumentObject().Get()))
      document->SetClientSite(site);
  }
  return S_OK;
}

STDMETHODIMP BrowserControl::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  return site_.CopyTo(site);
}

// ---------------------------------------------------------------- navigation

void BrowserControl::Navigate(std::u16string_view url) {
  // The page's own request: it runs after the page's script has returned,
  // and only while this page is still the one shown.
  Queue(std::u16string(url), pageNumber_);
}

void BrowserControl::Queue(std::u16string url, uint64_t page) {
  if (closed_) return;
  pending_ = PendingNavigation{std::move(url), page};
  if (pendingPosted_) return;
  pendingPosted_ = true;
  ComPtr<BrowserControl> keep(this);
  timers_.StartTask(0, [keep] { keep->RunQueued(); });
}

void BrowserControl::RunQueued() {
  pendingPosted_ = false;
  std::optional<PendingNavigation> pending = std::move(pending_);
  pending_.reset();
  if (!pending || closed_) return;
  if (pending->page != 0 && pending->page != pageNumber_) return;
  NavigateNow(pending->url);
}

void BrowserControl::Reload() {
  if (!requested_.empty()) Queue(requested_, 0);
}

void BrowserControl::NavigateNow(const std::u16string& url) {
  if (closed_) return;
  ComPtr<BrowserControl> keep(this);
  // Each step may run code of the host or of a page that starts another
  // navigation or closes the view; the newer navigation wins.
  const uint64_t navigation = ++navigation_;
  auto superseded = [&] { return navigation != navigation_ || closed_; };
  // The host may keep the current page.
  if (FireBeforeNavigate(url) || superseded()) return;
  // The old page's goodbye.
  RetireCurrent();
  if (superseded()) return;
  // The new page, read and parsed; nothing of it runs yet.
  std::unique_ptr<Page> page = OpenPage(url);
  AskHostInfo();
  // It becomes the shown document before its scripts run, so that the
  // host's namespaces and the page's calls to the host find it.
  page_ = std::move(page);
  ++pageNumber_;
  requested_ = url;
  location_ = page_->document().url();
  if (width_ > 0 && height_ > 0) page_->SetViewportSize(width_, height_);
  if (site_) {
    if (auto document = ComPtr<IOleObject>::QueryFrom(page_->DocumentObject().Get()))
      document->SetClientSite(site_);
  }
  // In design mode the page starts without running its script.
  if (editing_) editing_->Attach(page_.get());
  {
    PageEntry entry(*this);
    page_->Start();
  }
  if (superseded() || !page_) return;
  if (surface_) surface_->Repaint(Rect{0, 0, width_, height_});
  // The host learns that the page is there.
  const std::u16string location = location_;
  FireEvent(DISPID_NAVIGATECOMPLETE2, {ComVariant(location)}, navigation);
  FireEvent(DISPID_DOCUMENTCOMPLETE, {ComVariant(location)}, navigation);
  FireEvent(DISPID_DOWNLOADCOMPLETE, {}, navigation);
  if (depth_ == 0) ReleaseRetired();
}

EditServices& BrowserControl::Editing() {
  if (!editing_) {
    editing_ = std::make_unique<EditServices>();
    if (page_) editing_->Attach(page_.get());
  }
  return *editing_;
}

EditServices* EditServices::ForBrowser(IWebBrowser2* browser) {
  auto* control = dynamic_cast<BrowserControl*>(browser);
  return control ? &control->Editing() : nullptr;
}

std::unique_ptr<Page> BrowserControl::OpenPage(const std::u16string& url) {
  std::u16string error;
  if (std::unique_ptr<Page> page = Page::Open(*this, url, &error)) return page;
  // As a browser shows its error page: an empty page that completes, so the
  // host goes on (the panic page is written into it, for one).
  LogPageLine(ToUtf8(error));
  std::unique_ptr<Page> page = Page::FromText(*this, u"", url);
  if (HasOtherScheme(url)) page->document().SetUrl(url);
  return page;
}

void BrowserControl::AskHostInfo() {
  if (!uiHandler_) return;
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof(info);
  ComPtr<IDocHostUIHandler> handler = uiHandler_;
  handler->GetHostInfo(&info);
  // The view never shows scroll bars or 3-D borders, which is what the
  // system's hosts ask for; a host style sheet or namespace list is not
  // taken. The texts are the control's to free.
  CoTaskMemFree(info.pchHostCss);
  CoTaskMemFree(info.pchHostNS);
}

void BrowserControl::RetireCurrent() {
  if (!page_) return;
  if (editing_) editing_->Attach(nullptr);
  std::unique_ptr<Page> old = std::move(page_);
  ComPtr<IHTMLDocument2> document = old->DocumentObject();
  {
    PageEntry entry(*this);
    old->Unload();
  }
  if (auto ole = ComPtr<IOleObject>::QueryFrom(document.Get())) ole->SetClientSite(nullptr);
  retired_.push_back(std::move(old));
}

void BrowserControl::ReleaseRetired() {
  std::vector<std::unique_ptr<Page>> gone = std::move(retired_);
  retired_.clear();
  gone.clear();
}

// ---------------------------------------------------------------- events

bool BrowserControl::FireBeforeNavigate(const std::u16string& url) {
  ComVariant address(url);
  ComVariant unused[4];
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // Script order: browser, URL, flags, target frame, post data, headers,
  // cancel; DISPPARAMS holds them last first. The values are borrowed.
  VARIANT args[7];
  for (VARIANT& a : args) VariantInit(&a);
  args[6].vt = VT_DISPATCH;
  args[6].pdispVal = static_cast<IWebBrowser2*>(this);
  args[5].vt = VT_VARIANT | VT_BYREF;
  args[5].pvarVal = &address;
  for (int i = 0; i < 4; ++i) {
    args[4 - i].vt = VT_VARIANT | VT_BYREF;
    args[4 - i].pvarVal = &unused[i];
  }
  args[0].vt = VT_BOOL | VT_BYREF;
  args[0].pboolVal = &cancel;
  DISPPARAMS params{args, nullptr, 7, 0};
  const uint64_t before = navigation_;
  std::vector<Sink> sinks = sinks_;
  for (const Sink& sink : sinks) {
    sink.sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                      nullptr, nullptr, nullptr);
    if (cancel != VARIANT_FALSE || before != navigation_ || closed_) return cancel != VARIANT_FALSE;
  }
  return false;
}

void BrowserControl::FireEvent(DISPID id, std::vector<ComVariant> scriptOrderArgs, uint64_t navigation) {
  // Browser first, then the given values by reference.
  std::vector<VARIANT> args(scriptOrderArgs.size() + 1);
  for (VARIANT& a : args) VariantInit(&a);
  args.back().vt = VT_DISPATCH;
  args.back().pdispVal = static_cast<IWebBrowser2*>(this);
  for (size_t i = 0; i < scriptOrderArgs.size(); ++i) {
    VARIANT& a = args[args.size() - 2 - i];
    a.vt = VT_VARIANT | VT_BYREF;
    a.pvarVal = &scriptOrderArgs[i];
  }
  // DownloadComplete has no arguments at all.
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  if (id != DISPID_DOWNLOADCOMPLETE)
    params = DISPPARAMS{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  std::vector<Sink> sinks = sinks_;
  for (const Sink& sink : sinks) {
    if (navigation != navigation_ || closed_) return;
    sink.sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

}  // namespace platform::html
