#include "platform/html/bindings/page_core.h"

#include <limits>
#include <system_error>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/html/bindings/behaviors.h"
#include "platform/html/bindings/confined_read.h"
#include "platform/html/bindings/document_object.h"
#include "platform/html/bindings/event_object.h"
#include "platform/html/bindings/page_script_site.h"
#include "platform/html/parser/page_text.h"
#include "platform/html/parser/parser.h"

namespace platform::html {

namespace {

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() &&
         (text.front() == u' ' || text.front() == u'\t' || text.front() == u'\n' || text.front() == u'\r'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\n' || text.back() == u'\r'))
    text.remove_suffix(1);
  return text;
}

// "http:", "about:", "res:", "javascript:": an address that names no file of
// the page. A single letter before the colon is a drive, not a scheme.
bool HasOtherScheme(std::u16string_view url) {
  size_t colon = url.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = url[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && !(i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))
      return false;
  }
  return !EqualsAsciiNoCase(url.substr(0, colon), u"file");
}

}  // namespace

PageCore::PageCore(PageHost& host, ComPtr<Document> document, std::string folder, std::u16string text)
    : host_(host), document_(std::move(document)), folder_(std::move(folder)), text_(std::move(text)) {
  SetFolder(folder_);
  styles_ = std::make_unique<StyleResolver>(document_, [this](const Element&, const std::u16string& href) {
    std::optional<std::u16string> text;
    std::string path = ResolveUrl(href);
    std::error_code why;
    if (!path.empty()) text = ReadStyleSheetFileWithin(path, host_.Confinement(), &why);
    // A sheet that is not there is left out, as browsers leave it; one that
    // is there and cannot be taken is said.
    if (!text && IsRefusalToSay(why))
      LogPageLine("The style sheet " + path + " of the page " + ToUtf8(document_->url()) +
                  " could not be read: " + RefusalText(why, host_.Confinement()));
    return text;
  });
  layout_ = std::make_unique<PageLayout>(document_, *styles_, host_.Fonts(), *this);
  layout_->FollowChanges();
  documentObject_ = MakeComObject<DocumentObject>(*this, document_);
  window_ = MakeComObject<WindowObject>(*this);
  namespaces_ = MakeComObject<NamespaceTable>();
  EnsureBinding(*document_).page = this;
  document_->SetObserver(this);
}

PageCore::~PageCore() { Unload(); }

// ---------------------------------------------------------------- life

void PageCore::Start() {
  if (started_ || unloading_) return;
  started_ = true;
  // The host's namespaces, so that the page's namespace tags find their
  // behaviours.
  PopulateNamespaces();
  // The page's own script, in document order.
  CreateEngine();
  RunPageScripts();
  // The behaviours of the parsed elements.
  if (Live()) AttachNamespaceBehaviors(false);
  // The document is ready: its behaviours learn it, then the page.
  if (Live()) SetReadyState(u"interactive");
  if (Live()) SetReadyState(u"complete");
  if (Live()) FireWindowEvent(u"load");
  Changed(Restyle::kElements);
}

void PageCore::SetReadyState(std::u16string_view state) {
  readyState_ = std::u16string(state);
  if (state == u"complete") {
    std::vector<std::pair<ComPtr<Element>, ComPtr<IElementBehavior>>> ready;
    for (Element* e : document_->AllElements()) {
      if (NodeBinding* b = FindBinding(*e)) {
        for (const auto& entry : b->behaviors) ready.emplace_back(ComPtr<Element>(e), entry.behavior);
      }
    }
    for (const auto& r : ready) {
      if (!Live()) return;
      r.second->Notify(BEHAVIOREVENT_DOCUMENTREADY, nullptr);
    }
  }
  if (Live()) FireDocumentEvent(u"readystatechange");
}

void PageCore::Unload() {
  if (unloaded_) return;
  if (PageEditHooks* hooks = editHooks_) hooks->PageUnloading();
  // The page's own goodbye, while everything still works.
  if (started_ && !unloading_) FireWindowEvent(u"unload");
  unloading_ = true;
  // No more timers, posted work, capture or press.
  for (auto& t : timeouts_) host_.Timers().Cancel(t.second.timer);
  timeouts_.clear();
  timeoutText_ = 0;
  for (TimerService::TimerId id : posted_) host_.Timers().Cancel(id);
  posted_.clear();
  capture_ = nullptr;
  pressed_ = nullptr;
  focus_ = nullptr;
  waitingImages_.clear();
  arrivals_.clear();
  // Behaviours let go of their sites, then the engine closes.
  DetachAllBehaviors();
  CloseEngine();
  // Break every cycle through handlers, expandos and wrappers, then the
  // tree. The page lets go of the document first, so nothing binds anew.
  NodeBinding* documentBinding = FindBinding(*document_);
  if (documentBinding) documentBinding->page = nullptr;
  DropBindings();
  windowHandlers_.Clear();
  currentEvent_ = nullptr;
  external_ = nullptr;
  namespaces_->Clear();
  documentObject_->Disconnect();
  window_->Disconnect();
  if (NodeBinding* b = FindBinding(*document_)) {
    b->events.Clear();
    b->expandos.Clear();
    b->behaviorNames.clear();
  }
  document_->SetObserver(nullptr);
  document_->Clear();
  layout_.reset();
  pendingRepaints_.clear();
  imagesBySrc_.clear();
  backgroundsBySource_.clear();
  imageSources_ = 0;
  imageSourceText_ = 0;
  unloaded_ = true;
}

void PageCore::Track(Node& node) { tracked_.insert(&node); }

void PageCore::Untrack(Node& node) { tracked_.erase(&node); }

void PageCore::DropBindings() {
  std::vector<ComPtr<Node>> nodes;
  nodes.reserve(tracked_.size());
  for (Node* n : tracked_) nodes.emplace_back(n);
  tracked_.clear();
  for (auto& n : nodes) {
    if (NodeBinding* b = FindBinding(*n)) b->tracker = nullptr;
    n->Node::SetData(nullptr);
  }
}

// ---------------------------------------------------------------- geometry and changes

void PageCore::SetViewportSize(int width, int height) {
  if (!layout_) return;
  if (layout_->viewport().width == width && layout_->viewport().height == height) return;
  layout_->SetViewport(width, height);
  Changed(Restyle::kElements);
}

PageLayout& PageCore::Layout() {
  if (layoutDirty_ && layout_) {
    layoutDirty_ = false;
    ++layoutPasses_;
    // What painting behaviours draw around their elements moves with them.
    pendingDirty_ = pendingDirty_.Union(GrowForPainters(layout_->Update()));
    if (!floatsRefusalSaid_ && layout_->counters().floatsRefused > 0) {
      floatsRefusalSaid_ = true;
      LogPageLine("The page " + ToUtf8(document_->url()) +
                  " has more floating boxes than the layout takes (" + std::to_string(LiteTree::kMaxFloats) +
                  "): those past them are laid out where they stand");
    }
    if (!nestingRefusalSaid_ && layout_->counters().nestingRefused > 0) {
      nestingRefusalSaid_ = true;
      LogPageLine("The page " + ToUtf8(document_->url()) +
                  " nests floats and inline-blocks of no set width deeper than the layout takes (" +
                  std::to_string(LiteTree::kMaxShrinkNesting) + "): those deeper are laid out as blocks");
    }
    if (!wordCutSaid_ && layout_->counters().wordsCut > 0) {
      wordCutSaid_ = true;
      LogPageLine("The page " + ToUtf8(document_->url()) + " has a word longer than the layout takes (" +
                  std::to_string(LiteTree::kMaxWordCharacters) +
                  " characters): only its start is laid out and shown");
    }
    auto repaints = std::move(pendingRepaints_);
    pendingRepaints_.clear();
    for (const auto& entry : repaints) AddRepaint(*entry.second.first, entry.second.second);
  }
  return *layout_;
}

void PageCore::Paint(Painter& painter, const Rect& area) {
  if (!layout_) return;
  // Painters that draw over the whole page wait until it is painted.
  std::vector<std::pair<ComPtr<IHTMLPainter>, RECT>> onTop;
  Layout().Paint(painter, area, [this, &onTop](const Element& element, const Rect& box, Painter& p) {
    NodeBinding* binding = FindBinding(element);
    if (!binding || binding->behaviors.empty()) return;
    auto behaviors = binding->behaviors;
    for (const auto& entry : behaviors) {
      auto painterBehavior = ComPtr<IHTMLPainter>::QueryFrom(entry.behavior.Get());
      if (!painterBehavior) continue;
      RECT bounds{box.x, box.y, box.right(), box.bottom()};
      bool top = false;
      if (auto info = ComPtr<IHTMLPainterInfo>::QueryFrom(entry.behavior.Get())) {
        HTML_PAINTER_INFO painted;
        if (SUCCEEDED(info->GetPainterInfo(&painted))) {
          const RECT& e = painted.rcExpand;
          bounds = RECT{bounds.left - e.left, bounds.top - e.top, bounds.right + e.right,
                        bounds.bottom + e.bottom};
          // What the view repaints around a changed element from now on.
          paintExpand_ = RECT{std::max(paintExpand_.left, e.left), std::max(paintExpand_.top, e.top),
                              std::max(paintExpand_.right, e.right), std::max(paintExpand_.bottom, e.bottom)};
          top = painted.lZOrder == HTMLPAINT_ZORDER_WINDOW_TOP;
        }
      }
      if (top) {
        onTop.emplace_back(painterBehavior, bounds);
        continue;
      }
      RECT update{bounds};
      painterBehavior->Draw(bounds, update, 0, &p);
    }
  });
  for (auto& [painterBehavior, bounds] : onTop) {
    painter.Save();
    painter.ClipRect(area);
    RECT update{bounds};
    painterBehavior->Draw(bounds, update, 0, &painter);
    painter.Restore();
  }
}

Element* PageCore::HitTest(Point point) {
  if (!layout_) return nullptr;
  PageLayout& layout = Layout();
  // The hit-testing painters whose painting area holds the point, in
  // painting order, each with whether it draws over the whole page.
  struct Candidate {
    Element* element;
    ComPtr<IHTMLPainterHitTest> test;
    RECT area;
    bool top;
  };
  std::vector<Candidate> candidates;
  const std::vector<Element*> all =
      hitTestingPainters_ > 0 ? document_->AllElements() : std::vector<Element*>();
  for (Element* element : all) {
    NodeBinding* binding = FindBinding(*element);
    if (!binding || binding->behaviors.empty()) continue;
    for (const auto& entry : binding->behaviors) {
      auto test = ComPtr<IHTMLPainterHitTest>::QueryFrom(entry.behavior.Get());
      auto info = ComPtr<IHTMLPainterInfo>::QueryFrom(entry.behavior.Get());
      if (!test || !info) continue;
      HTML_PAINTER_INFO painted;
      if (FAILED(info->GetPainterInfo(&painted)) || !(painted.lFlags & HTMLPAINTER_HITTEST)) continue;
      const std::optional<Rect> box = layout.BorderBox(*element);
      if (!box) continue;
      const RECT& e = painted.rcExpand;
      const RECT area{box->x - e.left, box->y - e.top, box->right() + e.right, box->bottom() + e.bottom};
      if (point.x < area.left || point.x > area.right || point.y < area.top || point.y > area.bottom)
        continue;
      candidates.push_back(Candidate{element, test, area, painted.lZOrder == HTMLPAINT_ZORDER_WINDOW_TOP});
    }
  }
  auto ask = [&](bool top) -> Element* {
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (it->top != top) continue;
      // A painter that leaves the flag alone has missed.
      BOOL hit = FALSE;
      LONG part = 0;
      const POINT relative{point.x - it->area.left, point.y - it->area.top};
      if (SUCCEEDED(it->test->HitTestPoint(relative, &hit, &part)) && hit) return it->element;
    }
    return nullptr;
  };
  if (Element* over = ask(true)) return over;
  Element* element = layout.HitTest(point);
  if (element && element != document_->body() && element != document_->documentElement()) return element;
  if (Element* under = ask(false)) return under;
  return element;
}

Rect PageCore::GrowForPainters(const Rect& dirty) const {
  if (dirty.IsEmpty()) return dirty;
  const RECT& e = paintExpand_;
  return Rect{dirty.x - e.left, dirty.y - e.top, dirty.width + e.left + e.right,
              dirty.height + e.top + e.bottom};
}

void PageCore::RepaintElement(const Element& element, const std::optional<Rect>& area) {
  if (unloaded_ || !layout_) return;
  if (layoutDirty_) {
    // The element's box is known once the page is laid out again; requests
    // for one element meet in one (a whole-element request covers all).
    auto found = pendingRepaints_.find(&element);
    if (found == pendingRepaints_.end()) {
      pendingRepaints_.emplace(&element,
                               std::make_pair(ComPtr<Element>(const_cast<Element*>(&element)), area));
    } else if (!area || !found->second.second) {
      found->second.second = std::nullopt;
    } else {
      found->second.second = found->second.second->Union(*area);
    }
    ScheduleSettle();
    return;
  }
  AddRepaint(element, area);
}

void PageCore::RepaintArea(const Rect& area) {
  if (unloaded_ || area.IsEmpty()) return;
  pendingDirty_ = pendingDirty_.Union(area);
  ScheduleSettle();
}

void PageCore::AddRepaint(const Element& element, const std::optional<Rect>& area) {
  const std::optional<Rect> box = layout_->BorderBox(element);
  if (!box) return;
  Rect dirty = GrowForPainters(*box);
  if (area) dirty = Rect{box->x + area->x, box->y + area->y, area->width, area->height}.Intersect(dirty);
  pendingDirty_ = pendingDirty_.Union(dirty);
  ScheduleSettle();
}

void PageCore::NodeChanged(Node& node, Change what, std::u16string_view name) {
  if (unloaded_) return;
  if (what == Change::kAttribute && EqualsAsciiNoCase(name, u"src")) {
    Element* e = node.AsElement();
    if (e && e->Is(u"img") && started_ && Live()) FireImageLoad(ComPtr<Element>(e));
  }
  if (what == Change::kChildren && capture_ && !document_->Contains(capture_.Get())) capture_ = nullptr;
  // Where namespace elements may have come into the page.
  if (what == Change::kChildren || (what == Change::kAttribute && EqualsAsciiNoCase(name, u"classid")))
    NoteArrivals(node);
  // The resolver forgets only the styles this change can alter, and the
  // layout looks only there.
  styles_->NodeChanged(node, what);
  if (layout_) layout_->NodeChanged(node, what);
  Changed(Restyle::kNone);
}

void PageCore::ElementLooksChanged(Element& element) {
  if (unloaded_) return;
  styles_->NodeChanged(element, Change::kAttribute);
  if (layout_) layout_->NodeChanged(element, Change::kAttribute);
  Changed(Restyle::kNone);
}

void PageCore::StyleChanged() { Changed(Restyle::kAll); }

void PageCore::Changed(Restyle restyle) {
  if (unloaded_) return;
  if (restyle == Restyle::kAll) {
    styles_->Invalidate();
  } else if (restyle == Restyle::kElements) {
    styles_->InvalidateElements();
  }
  layoutDirty_ = true;
  ScheduleSettle();
}

void PageCore::ScheduleSettle() {
  if (settlePending_ || unloading_ || !started_) return;
  settlePending_ = true;
  Post([this] { Settle(); });
}

void PageCore::Settle() {
  settlePending_ = false;
  if (!Live()) return;
  // Namespace elements that script put into the complete page get their
  // behaviours as the parsed ones did.
  if (readyState_ == u"complete") AttachArrivedBehaviors();
  if (!Live()) return;
  Layout();
  Rect dirty = pendingDirty_.Intersect(layout_->viewport());
  pendingDirty_ = Rect{};
  if (!dirty.IsEmpty()) host_.RequestRepaint(dirty);
}

// ---------------------------------------------------------------- timers

void PageCore::Post(std::function<void()> task) {
  if (unloading_) return;
  auto id = std::make_shared<TimerService::TimerId>(0);
  *id = host_.Timers().Start(0, [this, id, task = std::move(task)] {
    posted_.erase(*id);
    task();
  });
  posted_.insert(*id);
}

HRESULT PageCore::SetTimeout(const VARIANT& expression, LONG ms, LONG* id) {
  *id = 0;
  if (unloading_) return E_INVALIDARG;
  Timeout timeout;
  if (FAILED(VariantCopyInd(&timeout.expression, &expression))) return E_INVALIDARG;
  VARTYPE vt = timeout.expression.vt;
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (!timeout.expression.punkVal) return E_INVALIDARG;
  } else if (vt != VT_BSTR) {
    ComVariant text;
    if (FAILED(VariantChangeType(&text, &timeout.expression, 0, VT_BSTR))) return E_INVALIDARG;
    timeout.expression = text;
  }
  if (timeout.expression.vt == VT_BSTR) {
    // Code as text: 10,000 timeouts of a few megabytes each were gigabytes.
    timeout.text = SysStringLen(timeout.expression.bstrVal);
    if (timeoutText_ + timeout.text > Document::LoadLimit().characters) return E_OUTOFMEMORY;
  }
  if (timeouts_.size() >= kMaxPendingTimeouts) {
    // A page whose timeouts multiply is stopped, not slowed down: refusing
    // only the one too many would leave thousands firing, each failing.
    for (const auto& [waiting, t] : timeouts_) host_.Timers().Cancel(t.timer);
    timeouts_.clear();
    timeoutText_ = 0;
    return E_OUTOFMEMORY;
  }
  // Ids count up from 1, never 0, and wrap past the largest to 1 again.
  auto next = [](LONG n) { return n >= std::numeric_limits<LONG>::max() || n < 1 ? 1 : n + 1; };
  LONG fresh = nextTimeout_ < 1 ? 1 : nextTimeout_;
  while (timeouts_.count(fresh)) fresh = next(fresh);
  nextTimeout_ = next(fresh);
  timeout.timer =
      host_.Timers().Start(static_cast<DWORD>(ms < 0 ? 0 : ms), [this, fresh] { RunTimeout(fresh); });
  timeoutText_ += timeout.text;
  timeouts_.emplace(fresh, std::move(timeout));
  *id = fresh;
  return S_OK;
}

void PageCore::ClearTimeout(LONG id) {
  auto it = timeouts_.find(id);
  if (it == timeouts_.end()) return;
  host_.Timers().Cancel(it->second.timer);
  timeoutText_ -= it->second.text;
  timeouts_.erase(it);
}

void PageCore::RunTimeout(LONG id) {
  auto it = timeouts_.find(id);
  if (it == timeouts_.end()) return;
  ComVariant expression = std::move(it->second.expression);
  timeoutText_ -= it->second.text;
  timeouts_.erase(it);
  if (!Live()) return;
  if (expression.vt == VT_BSTR) {
    RunScript(
        std::u16string_view(expression.bstrVal ? expression.bstrVal : u"", SysStringLen(expression.bstrVal)),
        u"setTimeout", 1);
    return;
  }
  ComPtr<IDispatch> function = ComPtr<IDispatch>::QueryFrom(expression.punkVal);
  if (!function) return;
  DISPPARAMS none{};
  ComVariant result;
  EXCEPINFO ei{};
  HRESULT hr = function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                &ei, nullptr);
  ReportFailure(hr, ei, u"setTimeout");
}

// ---------------------------------------------------------------- resources

std::string PageCore::ResolveUrl(std::u16string_view url) const {
  std::u16string_view u = Trim(url);
  if (u.empty() || HasOtherScheme(u)) return std::string();
  if (u.size() >= 5 && EqualsAsciiNoCase(u.substr(0, 5), u"file:")) return ResolvePath(u);
  // A local address names a file: its query and fragment name nothing here.
  size_t cut = u.find_first_of(u"?#");
  if (cut != std::u16string_view::npos) u = u.substr(0, cut);
  if (u.empty()) return std::string();
  if (u.front() == u'/' || u.front() == u'\\') return ResolvePath(u);
  // A relative address of a page from nowhere (about:blank) names nothing.
  if (folder_.empty()) return document_->url() == u"about:blank" ? std::string() : ResolvePath(u);
  return ResolvePath(FromUtf8(folder_) + u"/" + std::u16string(u));
}

void PageCore::SetFolder(std::string pageFolder) {
  folder_ = std::move(pageFolder);
  // The page's first <base href> names the folder its relative addresses
  // are taken from (a page written elsewhere that shows a project's files).
  for (Element* e : document_->AllElements()) {
    if (!e->Is(u"base") || !e->HasAttribute(u"href")) continue;
    const std::u16string href(Trim(e->GetAttribute(u"href")));
    if (HasOtherScheme(href)) break;
    const std::string base = ResolveUrl(href);
    if (base.empty()) break;
    const bool namesFolder = href.back() == u'/' || href.back() == u'\\';
    folder_ = namesFolder ? base : ParentFolder(base);
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    break;
  }
}

void PageCore::MoveTo(const std::u16string& path) {
  if (unloaded_) return;
  document_->SetUrl(path);
  const std::string before = folder_;
  SetFolder(ParentFolder(ToUtf8(path)));
  if (folder_ == before) return;
  // The same address may name another file from the new folder.
  imagesBySrc_.clear();
  backgroundsBySource_.clear();
  imageSources_ = 0;
  imageSourceText_ = 0;
  styles_->ReadSheetsAgain();
  Changed(Restyle::kAll);
  RepaintArea(viewport());
}

std::optional<std::u16string> PageCore::ReadNamedFile(const std::string& linuxPath, std::error_code* why) {
  return ReadPageFileWithin(linuxPath, host_.Confinement(), why);
}

void PageCore::CountImageSource(size_t characters) {
  // Each source was in the page once; past what the page holds now (and a
  // little more), most are gone from it: the tables start again, and the
  // images still shown are looked up anew (the host keeps them).
  const DocumentLoad& load = document_->load();
  if (imageSources_ + 1 > load.elements + 256 || imageSourceText_ + characters > load.characters + 65536) {
    imagesBySrc_.clear();
    backgroundsBySource_.clear();
    imageSources_ = 0;
    imageSourceText_ = 0;
  }
  ++imageSources_;
  imageSourceText_ += characters;
}

std::shared_ptr<const Image> PageCore::ImageOfSource(const std::u16string& src) {
  auto known = imagesBySrc_.find(src);
  if (known != imagesBySrc_.end()) return known->second;
  CountImageSource(src.size());
  known = imagesBySrc_.emplace(src, nullptr).first;
  known->second = LoadImage(known->first);
  return known->second;
}

std::shared_ptr<const Image> PageCore::ImageFor(const Element& img) {
  return ImageOfSource(img.GetAttribute(u"src"));
}

std::shared_ptr<const Image> PageCore::LoadImage(std::u16string_view src) {
  const std::string path = ResolveUrl(src);
  return path.empty() ? nullptr : host_.Images().Load(path);
}

std::shared_ptr<const Image> PageCore::FilterImage(const Element&, std::u16string_view src) {
  return ImageOfSource(std::u16string(src));
}

std::shared_ptr<const Image> PageCore::BackgroundImage(const Element&, std::u16string_view url,
                                                       std::u16string_view base) {
  std::pair<std::u16string, std::u16string> key{std::u16string(base), std::u16string(url)};
  auto known = backgroundsBySource_.find(key);
  if (known != backgroundsBySource_.end()) return known->second;
  CountImageSource(base.size() + url.size());
  known = backgroundsBySource_.emplace(std::move(key), nullptr).first;
  known->second = LoadBackground(url, base);
  return known->second;
}

bool PageCore::LookAgainForMissingImages() {
  bool found = false;
  for (auto& [src, image] : imagesBySrc_) {
    if (image) continue;
    image = LoadImage(src);
    found |= image != nullptr;
  }
  for (auto& [source, image] : backgroundsBySource_) {
    if (image) continue;
    image = LoadBackground(source.second, source.first);
    found |= image != nullptr;
  }
  return found;
}

std::shared_ptr<const Image> PageCore::LoadBackground(std::u16string_view url, std::u16string_view base) {
  std::u16string_view u = Trim(url);
  if (u.size() >= 2 && (u.front() == u'\'' || u.front() == u'"') && u.back() == u.front())
    u = Trim(u.substr(1, u.size() - 2));
  std::string path;
  std::string baseFile = base.empty() ? std::string() : ResolveUrl(base);
  if (!baseFile.empty() && !u.empty() && u.front() != u'/' && !HasOtherScheme(u) &&
      !(u.size() >= 5 && EqualsAsciiNoCase(u.substr(0, 5), u"file:"))) {
    // Relative to the style sheet that named it.
    path = ResolvePath(FromUtf8(ParentFolder(baseFile)) + u"/" + std::u16string(u));
  } else {
    path = ResolveUrl(u);
  }
  if (path.empty()) return nullptr;
  return host_.Images().Load(path);
}

void PageCore::Navigate(std::u16string_view url) {
  if (!Live()) return;
  std::u16string_view u = Trim(url);
  if (EqualsAsciiNoCase(u, u"about:blank")) {
    host_.Navigate(u"about:blank");
    return;
  }
  std::string path = ResolveUrl(u);
  if (path.empty()) return;
  // A page outside the host's folders is not gone to: the page stays, and
  // the log says what it asked for. (The page read is held to them as
  // well, judged by the opened file; this look keeps the page shown.)
  const FolderConfinement* within = host_.Confinement();
  if (within && !within->HoldsPath(path)) {
    LogPageLine("The page " + ToUtf8(document_->url()) + " asked to go to " + path +
                ", which is refused: " + RefusalText(make_error_code(FileRefusal::kOutsideFolder), within));
    return;
  }
  host_.Navigate(FromUtf8(path));
}

IDispatch* PageCore::External() {
  if (!externalAsked_ && !unloading_) {
    externalAsked_ = true;
    external_ = host_.External();
  }
  return external_.Get();
}

}  // namespace platform::html
