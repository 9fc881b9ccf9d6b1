// One shown page: its document, style, layout, script engine, events,
// timers and element behaviours, driven by the hosted browser control.
//
//   auto page = Page::Open(host, u"file:\\\\/srv/project/Start.html", &error);
//   control.SetCurrent(page.get());  // get_Document answers page->Document()
//   page->Start();                   // scripts, behaviours, readyState, onload
//   ... page->MouseDown(...), page->Paint(...) ...
//   page->Unload();
//
// The life of a page:
//   1. Open reads and parses the page (readyState "loading"); nothing runs.
//   2. Start: the host's IHostBehaviorInit::PopulateNamespaceTable puts its
//      tag namespaces into the document (found through the client site's
//      services); the page's <script> elements run in document order
//      (inline text, and "src" files resolved against the page's folder);
//      each namespace element gets its behaviour (Init, then
//      Notify(BEHAVIOREVENT_CONTENTREADY)); readyState "interactive", then
//      "complete" (every behaviour gets Notify(BEHAVIOREVENT_DOCUMENTREADY),
//      then the document's onreadystatechange runs), then the window's
//      onload.
//   3. The page lives: mouse input, timers, script, behaviours. A change of
//      the tree or of style only marks the page out of date; once the work
//      in hand has returned, the page is laid out once for all its changes
//      and the area that looks different is reported to the host
//      (RequestRepaint). A paint, or script reading geometry, lays it out
//      first when it is out of date. Each image file the page names is
//      looked up once while the page is shown.
//   4. Unload (or destruction): the window's onunload, then no more timers,
//      capture or events; behaviours are detached, the engine closed and the
//      tree cleared, so no cycle between script and the page outlives it.
//
// Mouse events. Coordinates are the view's. A press fires mousedown, then
// selectstart, at the element under the pointer (srcElement); a release
// fires mouseup there and, when it is on the pressed element or inside it,
// click at the pressed element; a link's click navigates unless a handler
// set returnValue false.
//
// Focus and keys. A press on a focusable element (an input other than a
// hidden one, a button, textarea or select that is not disabled, a link
// with an href, any element with a tabindex), or on an element inside one,
// gives that element the focus; a press anywhere else gives the focus back
// to the body. Key events go to the focused element (srcElement) and bubble
// like the mouse's; a keydown whose handler sets returnValue false types
// no keypress. Events bubble from the target through its
// ancestors to the document and the window, until a handler sets
// cancelBubble. window.event is the event while it is dispatched (a nested
// dispatch restores the outer one); button is 1 for the left button.
//
// Capture (setCapture/releaseCapture on an element C). While C holds the
// capture every mouse event goes to C: srcElement stays the element under
// the pointer (C when the pointer is over nothing), so a behaviour can tell
// which of its parts a release happened on, and the dispatch starts at C
// and bubbles on from there, so C's own handlers see moves and releases
// anywhere on the view. With containerCapture false, an event over an
// element inside C starts at that element instead (it reaches C by
// bubbling). The capture ends with releaseCapture by C, when C leaves the
// document, or when the page unloads; a release of the mouse button does
// not end it (behaviours release it themselves on mouse up).
//
// Threads: everything on the page's UI thread; InterruptScript from any
// thread (to stop a script that does not end).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/html/bindings/page_host.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"
#include "platform/html/paint/painter.h"

namespace platform::html {

class PageCore;
class PageLayout;

// The document of the page that is starting, while its host's
// IHostBehaviorInit::PopulateNamespaceTable runs on this thread (a host that
// is the client site of several views puts the namespaces into the right
// one); null at any other time.
ComPtr<IHTMLDocument2> StartingDocument();

class Page {
 public:
  // `url`: "about:blank", a path or a "file:\\" URL. Null when the file
  // cannot be read (`error` says why).
  static std::unique_ptr<Page> Open(PageHost& host, std::u16string_view url, std::u16string* error = nullptr);
  // A page from text; relative addresses resolve against the folder of
  // `url` (a path, or "about:blank").
  static std::unique_ptr<Page> FromText(PageHost& host, std::u16string_view text, std::u16string_view url);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void Start();
  void Unload();

  Document& document();
  // The document's and the window's script objects (null once unloaded).
  ComPtr<IHTMLDocument2> DocumentObject();
  ComPtr<IHTMLWindow2> Window();
  std::u16string readyState() const;

  void SetViewportSize(int width, int height);
  void Paint(Painter& painter, const Rect& area);
  // The layout as it is now (laid out again first when anything changed).
  PageLayout* Layout();
  // How many times the page has been laid out since it was opened.
  int LayoutPasses() const;

  void MouseDown(Point point, MouseButton button);
  void MouseUp(Point point, MouseButton button);
  void MouseMove(Point point);
  // A key of the view: "keydown" and "keyup" with the key's code, "keypress"
  // with the character it types; `shift` and `ctrl` are the modifiers held.
  // Fired at the element that has the focus, bubbling to the document and
  // the window; false when a handler cancelled the default action.
  bool Key(std::u16string_view type, int keyCode, bool shift = false, bool ctrl = false);
  // The page's image loader now has images it did not have before (a file
  // that was still arriving): the <img> elements that were waiting for
  // theirs fire onload, and the page is laid out again.
  void ImagesArrived();

  void InterruptScript();

  // The page is now the file at `path` (a Linux path): its relative
  // addresses resolve from that file's folder (PageCore::MoveTo).
  void MoveTo(const std::u16string& path);

  // The working parts, for the engine's editing services.
  PageCore& core() { return *core_; }

 private:
  explicit Page(std::unique_ptr<PageCore> core);
  std::unique_ptr<PageCore> core_;
};

}  // namespace platform::html
