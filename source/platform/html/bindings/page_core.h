// The page's working parts behind the Page facade (page.h): its tree, style
// and boxes, its script engine and window, its events, timers and element
// behaviours, and the dirty areas it reports to the host. The script
// objects of the page reach it through PageOf(node).
//
// Threads: the page's UI thread; only InterruptScript may come from any
// thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/html/bindings/node_binding.h"
#include "platform/html/bindings/page_host.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/style/style_resolver.h"
#include "platform/script/active_script.h"

namespace platform::html {

class DocumentObject;
class EventObject;
class NamespaceTable;
class PageScriptSite;
class WindowObject;

// The page editor's side of a page in design mode: the undo units that the
// document's IMarkupServices opens and closes.
class PageEditHooks {
 public:
  virtual ~PageEditHooks() = default;
  virtual void BeginUndoUnit(std::u16string_view title) = 0;
  virtual void EndUndoUnit() = 0;
  // The page unloads: the editing services let go of it.
  virtual void PageUnloading() = 0;
};

class PageCore final : public MutationObserver, public ImageSource {
 public:
  // `text` is the page text the document was parsed from (for the lines of
  // script errors); `folder` the Linux folder relative URLs resolve in.
  PageCore(PageHost& host, ComPtr<Document> document, std::string folder, std::u16string text);
  ~PageCore() override;
  PageCore(const PageCore&) = delete;
  PageCore& operator=(const PageCore&) = delete;

  // ---- life
  void Start();
  void Unload();
  // Events do nothing any more once the page is unloading.
  bool Live() const { return !unloading_; }
  bool Started() const { return started_; }
  const std::u16string& readyState() const { return readyState_; }
  // Design mode: the page's own script does not run (its script blocks,
  // handlers and timers), behaviours stay attached; the editing services
  // take the page's input.
  bool designMode() const { return designMode_; }
  void SetDesignMode(bool on) { designMode_ = on; }
  // The editing services of the page (null for none; not owned).
  PageEditHooks* editHooks() const { return editHooks_; }
  void SetEditHooks(PageEditHooks* hooks) { editHooks_ = hooks; }

  PageHost& host() { return host_; }
  Document& document() { return *document_; }
  StyleResolver& styles() { return *styles_; }
  DocumentObject& documentObject() { return *documentObject_; }
  WindowObject& windowObject() { return *window_; }
  NamespaceTable& namespaces() { return *namespaces_; }

  // ---- geometry
  void SetViewportSize(int width, int height);
  // The boxes of the current tree (laid out again when anything changed).
  PageLayout& Layout();
  // How many times the page has been laid out so far.
  int layoutPasses() const { return layoutPasses_; }
  // Whether the page waits to be laid out again (a change since the last
  // layout).
  bool layoutDirty() const { return layoutDirty_; }
  // The view's area (without laying the page out).
  Rect viewport() const { return layout_ ? layout_->viewport() : Rect{}; }
  std::optional<Rect> BorderBox(const Element& element) { return Layout().BorderBox(element); }
  void Paint(Painter& painter, const Rect& area);
  // The element a press at `point` lands on: a painting behaviour that
  // draws over the whole page and hit-tests (IHTMLPainterHitTest) claims
  // the points it says it hits in its painting area first, the topmost
  // (last painted) one winning; then the element whose box is there; then,
  // where that is nothing, the body or the root, the other hit-testing
  // painters. Null when nothing is there.
  Element* HitTest(Point point);

  // ---- changes
  void NodeChanged(Node& node, Change what, std::u16string_view name) override;
  // A style rule was edited by script: every style is worked out again.
  void StyleChanged();
  // Something other than the tree changed how an element looks (a
  // behaviour's size): its style and its box are looked at again, as for
  // a change of its attributes, and nothing else of the page.
  void ElementLooksChanged(Element& element);

  // ---- bindings of nodes (dropped at unload to break cycles)
  void Track(Node& node);
  void Untrack(Node& node);

  // ---- script
  // Runs script text in the page's engine; errors go to the host.
  HRESULT RunScript(std::u16string_view text, std::u16string_view source, ULONG firstLine);
  // A handler attribute's text as a function of `event`; null on a syntax
  // error (reported).
  ComPtr<IDispatch> CompileHandler(std::u16string_view text, std::u16string_view source);
  // The engine's global object (page script's globals); null when closed.
  IDispatchEx* ScriptGlobal() { return global_.Get(); }
  void OnScriptError(IActiveScriptError* error);
  void InterruptScript();
  IDispatch* External();

  // ---- events
  EventObject* CurrentEvent() { return currentEvent_.Get(); }
  // The handlers of the window (attachEvent on the window).
  EventHandlers& windowHandlers() { return windowHandlers_; }
  // A mouse event from the view, in view coordinates.
  void MouseDown(Point point, MouseButton button);
  void MouseUp(Point point, MouseButton button);
  void MouseMove(Point point);
  // A key event ("keydown", "keyup", "keypress") at the element that has
  // the focus (the body when none has); false when a handler cancelled its
  // default action.
  bool KeyInput(std::u16string_view type, LONG keyCode, bool shift, bool ctrl);
  // The element that key events go to: the focusable element a press last
  // landed on while it is still in the document, else the body.
  Element* FocusTarget();
  void SetCapture(Element& element, bool containerCapture);
  void ReleaseCapture(Element& element);
  Element* CaptureElement() const { return capture_.Get(); }
  // Images that were missing may be there now: when any is, the page is
  // laid out again, and each image whose address was set while it was
  // missing fires its load event.
  void ImagesArrived();
  // Runs the element's handlers of a behaviour's event (no bubbling).
  void FireCustomEvent(Element& element, std::u16string_view event, EventObject& object);

  // ---- timers
  // The most timeouts a page may have waiting. A page that asks for one
  // more (a timer that sets two more each time it fires doubles them every
  // turn) has run away: every timeout it has waiting is cleared and the
  // call fails with "Out of memory", reported as its script error, so that
  // the page stops and the program goes on. Pages set a few at a time.
  static constexpr size_t kMaxPendingTimeouts = 10000;
  // window.setTimeout: *id is the new timeout's (0 when none was set).
  HRESULT SetTimeout(const VARIANT& expression, LONG ms, LONG* id);
  void ClearTimeout(LONG id);
  // Runs `task` from the loop after the current script returns; dropped
  // when the page unloads first.
  void Post(std::function<void()> task);

  // ---- behaviours
  HRESULT AddBehavior(Element& element, std::u16string_view url, IUnknown* factory, LONG* cookie);
  bool RemoveBehavior(Element& element, LONG cookie);
  void BehaviorSizeChanged(Element& element) { ElementLooksChanged(element); }
  // A painting behaviour's element painted again: `area` in the element's
  // own coordinates (its border box's top-left is 0,0), the whole element
  // when none.
  // While the page waits to be laid out the request waits with it, so that
  // many behaviours that start at once cost one layout, not one each.
  void RepaintElement(const Element& element, const std::optional<Rect>& area);
  // An area of the view (the editor's selection, say) painted again.
  void RepaintArea(const Rect& area);

  // ---- resources
  // A URL of the page as a Linux path ("file:\\" URLs, absolute paths and
  // paths relative to the page's folder); empty for what names no file.
  std::string ResolveUrl(std::u16string_view url) const;
  // The page is now the file at `path` (a Linux path; the page editor saved
  // it into another folder): relative addresses resolve in that folder, or
  // in its first <base href>'s, and, when that folder is another, every
  // picture and linked style sheet is looked for again, by the addresses
  // the page holds then.
  void MoveTo(const std::u16string& path);
  // A file the page names (a script, a style sheet), read as page text
  // within the host's confinement; nullopt with why when it cannot be.
  std::optional<std::u16string> ReadNamedFile(const std::string& linuxPath, std::error_code* why);
  // Each image source (an <img>'s src, a background's url and the sheet it
  // is relative to, an image filter's src) is looked up on disk once and
  // remembered, missing or not, while the page lives: layout asks at every
  // pass, and a page shown again (reload, navigation) is a new page that
  // looks again. A filter's src is one with an <img>'s of the same text.
  std::shared_ptr<const Image> ImageFor(const Element& img) override;
  std::shared_ptr<const Image> BackgroundImage(const Element& element, std::u16string_view url,
                                               std::u16string_view base) override;
  std::shared_ptr<const Image> FilterImage(const Element& element, std::u16string_view src) override;
  void Navigate(std::u16string_view url);

 private:
  struct Timeout {
    TimerService::TimerId timer = 0;
    ComVariant expression;
    size_t text = 0;  // characters of the code to run (a string expression)
  };

  // Loading.
  void CreateEngine();
  void CloseEngine();
  void RunPageScripts();
  void PopulateNamespaces();
  void SetReadyState(std::u16string_view state);
  void AttachNamespaceBehaviors(bool documentReady);
  // Those of the elements that came into the page (or whose class id
  // changed) since the last look: the subtrees noted, or the whole page.
  void AttachArrivedBehaviors();
  void AttachBehaviorsTo(const std::vector<ComPtr<Element>>& elements, bool documentReady);
  void NoteArrivals(Node& node);
  bool AttachBehavior(Element& element, ComPtr<IElementBehaviorFactory> factory, const BSTR name,
                      const BSTR url, bool documentReady, LONG* cookie);
  void DetachAllBehaviors();
  void DropBindings();

  // Events.
  // Fires `event` at `target` and, when it bubbles, at its ancestors, the
  // document and the window; false when a handler cancelled the default
  // action (returnValue false).
  bool Dispatch(EventObject& event, Node* target, bool bubbles);
  // The handlers of one target in order: its handler property or handler
  // attribute, then its attached handlers. `target` null is the window.
  void RunHandlers(EventObject& event, Node* target);
  void CallHandler(IDispatch* handler, IDispatch* self, EventObject& event, bool passThis);
  IDispatch* HandlerThis(Node* target);
  ComPtr<IDispatch> AttributeHandler(Node* target, const std::u16string& key);
  ComPtr<EventObject> MouseEvent(std::u16string_view type, Element* source, Point point, LONG button);
  Element* Hit(Point point);
  Node* DispatchStart(Element* hit);
  void FireWindowEvent(std::u16string_view type);
  void FireDocumentEvent(std::u16string_view type);
  void FireImageLoad(ComPtr<Element> img);
  std::shared_ptr<const Image> LoadImage(std::u16string_view src);
  std::shared_ptr<const Image> LoadBackground(std::u16string_view url, std::u16string_view base);
  // Looks up again each source remembered as missing; true when any of
  // them is there now.
  bool LookAgainForMissingImages();
  // A press gives the focus to the focusable element under it (or one of
  // its ancestors); a press anywhere else gives it back to the body.
  void MoveFocus(Element* hit);

  // Dirty areas. A change only marks style and layout out of date; the
  // page is laid out once for all the changes, when it settles after the
  // work in hand (or earlier, when script reads geometry).
  // What the styles learn of a change: nothing (the resolver was told
  // already, or nothing a style depends on changed), that every element's
  // may have changed, or that the rules did too.
  enum class Restyle { kNone, kElements, kAll };
  void Changed(Restyle restyle);
  void ScheduleSettle();
  void Settle();

  void RunTimeout(LONG id);
  // `dirty` grown by the room painting behaviours paint in around their
  // elements.
  Rect GrowForPainters(const Rect& dirty) const;
  void ReportFailure(HRESULT hr, EXCEPINFO& excepinfo, std::u16string_view source);
  // The folder relative addresses resolve in becomes the page's first
  // <base href>'s when it names one (taken from `pageFolder`), else
  // `pageFolder`.
  void SetFolder(std::string pageFolder);

  PageHost& host_;
  ComPtr<Document> document_;
  std::string folder_;
  std::u16string text_;
  std::unique_ptr<StyleResolver> styles_;
  std::unique_ptr<PageLayout> layout_;
  ComPtr<DocumentObject> documentObject_;
  ComPtr<WindowObject> window_;
  ComPtr<NamespaceTable> namespaces_;

  bool started_ = false;
  bool unloading_ = false;
  bool unloaded_ = false;
  bool designMode_ = false;
  PageEditHooks* editHooks_ = nullptr;
  std::u16string readyState_ = u"loading";

  // Script.
  ComPtr<PageScriptSite> site_;
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parse_;
  ComPtr<IDispatchEx> global_;
  std::mutex engineMutex_;  // engine_ for InterruptScript from another thread
  ComPtr<IActiveScript> interruptible_;
  DWORD nextCookie_ = 1;
  std::map<DWORD, std::u16string> sources_;  // cookie -> file or page
  size_t scriptSearchFrom_ = 0;

  // Events.
  EventHandlers windowHandlers_;
  ComPtr<EventObject> currentEvent_;
  ComPtr<Element> capture_;
  bool containerCapture_ = true;
  ComPtr<Element> pressed_;
  ComPtr<Element> focus_;  // null: the body
  LONG buttonsDown_ = 0;
  // Images whose address named nothing that could be read when it was set.
  std::vector<ComPtr<Element>> waitingImages_;

  // Timers and posted tasks.
  // Adds the element's painted area (see RepaintElement) to what looks
  // different; the layout must be current.
  void AddRepaint(const Element& element, const std::optional<Rect>& area);

  std::map<LONG, Timeout> timeouts_;
  // Characters of the code the pending timeouts hold: at most what the
  // document may hold (Document::LoadLimit), as each copy is the program's
  // memory, not script's.
  size_t timeoutText_ = 0;
  LONG nextTimeout_ = 1;
  std::set<TimerService::TimerId> posted_;

  // Behaviours.
  LONG nextBehaviorCookie_ = 1;
  // Behaviours that paint and hit-test their painting (the page editor's):
  // without any, a hit test looks at the layout alone.
  int hitTestingPainters_ = 0;
  // Where elements came into the page since behaviours were last looked
  // for (all of it past a few dozen places).
  std::vector<ComPtr<Node>> arrivals_;
  bool arrivalsEverywhere_ = false;

  // Bound nodes.
  std::unordered_set<Node*> tracked_;

  // Images by source, as ImageFor, FilterImage and BackgroundImage found
  // them: for an <img> or a filter its src as written, for a background its
  // base and url.
  std::unordered_map<std::u16string, std::shared_ptr<const Image>> imagesBySrc_;
  std::map<std::pair<std::u16string, std::u16string>, std::shared_ptr<const Image>> backgroundsBySource_;
  // Entries of the two tables and the characters of their keys, which are
  // let go of once they pass what the page holds (every source script ever
  // gave an image was kept).
  size_t imageSources_ = 0;
  size_t imageSourceText_ = 0;
  // Counts a new entry of `characters`, after letting the tables go when
  // it would take them past that.
  void CountImageSource(size_t characters);
  // ImageFor and FilterImage: the image of `src`, loaded once.
  std::shared_ptr<const Image> ImageOfSource(const std::u16string& src);

  // View and dirty areas: what looks different since the last settle,
  // gathered from every relayout (script reading geometry lays out too).
  bool layoutDirty_ = true;
  bool floatsRefusalSaid_ = false;   // the log said the layout left floats in the flow
  bool nestingRefusalSaid_ = false;  // and that it made boxes nested too deep blocks
  bool wordCutSaid_ = false;         // and that it cut a word short
  bool settlePending_ = false;
  int layoutPasses_ = 0;
  Rect pendingDirty_;
  // Painting behaviours' repaints asked for while the page waited to be
  // laid out, by element (the area in the element's own coordinates; none
  // for the whole element): placed once that one layout has run.
  std::unordered_map<const Element*, std::pair<ComPtr<Element>, std::optional<Rect>>> pendingRepaints_;
  // The most room any painting behaviour asked for around its element.
  RECT paintExpand_{};
  ComPtr<IDispatch> external_;
  bool externalAsked_ = false;
};

}  // namespace platform::html
