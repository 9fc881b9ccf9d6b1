// The page engine's editing services: what the page editor works with when
// it edits a page in a browser control instead of running it.
//
//   EditServices* edit = EditServices::ForBrowser(view->GetBrowser().Get());
//   edit->SetEditHost(host);              // snaps every dragged rectangle
//   edit->AddDesigner(designer);          // sees every input event first
//   edit->SetDesignMode(true);            // this page and every page loaded after
//   view->GetBrowser()->Navigate2(...);   // the page opens in design mode
//   edit->Select(*element);               // control selection
//   edit->BeginUndoUnit(u"Insert Button"); ... edit->EndUndoUnit();
//   edit->Exec(IDM_UNDO);                 // the editor's commands by number
//
// Design mode. A page opened (or switched) into design mode runs no script
// of its own: its <script> blocks, handler attributes and timers stay
// quiet, and no page handler sees an input event. Element behaviours stay
// attached (a lumivane:button still shows its generated look, painting
// behaviours still paint). Mouse and keys go to the editing services
// instead of the page:
//   1. every event (mousedown, mouseup, click, mousemove, keydown) goes
//      first to the edit designers, in the order they were added, as
//      PreHandleEvent (a keydown that none of them swallowed then goes to
//      them as TranslateAccelerator); the first designer that answers S_OK
//      swallows it: no later designer and no default handling sees it;
//   2. the default handling: a press selects the element under the pointer
//      (with atomic selection on, the nearest element at or above it that
//      carries the attribute ATOMICSELECTION; its value does not matter;
//      with Shift or Ctrl held, adds it to the selection), or clears the
//      selection when that is the body or the root; Delete
//      deletes the selection; Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Z, Ctrl+Y and
//      Ctrl+A are copy, cut, paste, undo, redo and select all; the arrow
//      keys move the selected elements by one pixel, ten with Shift;
//   3. PostHandleEvent to every designer, whatever happened.
// The element under the pointer is the page's hit test, in which painting
// behaviours that hit-test (IHTMLPainterHitTest) claim the room they paint
// in around their elements (an edit label above its element selects it);
// only a press within a selected element's grip (below) lands on that
// element whatever lies under it, as its handles are drawn over the page.
// Dragging: a press (swallowed or not) that lands on a selected element
// takes hold of it (and of every other element selected, which a move takes
// along by the same distance); the first move tells the edit host
// (PreDrag), and every move proposes the element's rectangle shifted by the
// pointer's travel,
// which the host may change (SnapRect) before the element's left and top
// (and, for a resize, width and height) are written into its inline style
// in pixels. A moved or resized element becomes absolutely positioned
// ("position: absolute" in its inline style). A press within kResizeGrip
// pixels of a selected element's edge or corner (inside or outside it,
// which covers every handle drawn there) resizes instead, the corner or
// edge saying which; an element smaller than four grips in a direction is
// moved, not resized, by a press inside it in that direction. The release
// ends the drag as one undo unit ("Move" or "Resize"); a drag that moved
// nothing leaves no unit.
//
// Undo. An undo unit gathers every change of the tree (nodes inserted or
// removed, attributes set or removed, text changed) between BeginUndoUnit
// and the matching EndUndoUnit (units nest; only the outermost counts), so
// that one Undo puts the tree back as it was before the unit, and Redo
// makes the same change again, with the same nodes (selection, behaviours
// and script wrappers of those nodes stay valid). Every editing operation
// of these services (delete, cut, paste, drags, arrow moves) makes its own
// unit. Changes of the complete page made outside any unit, once the first
// action (a unit, a press, a key) has begun, are recorded too: until the
// next unit opens, the next press or key reaches the page, or an undo or
// redo runs, they join the unit that closed last (what a change sets off
// belongs to its step), or a unit of their own titled "Change" when
// another action has begun since. So every change is undone in order, and
// an undo never puts back a tree from before a change it did not record.
// A new unit clears the redo list; a navigation clears both lists.
// IMarkupServices::BeginUndoUnit and EndUndoUnit of the page's document
// (what script-driven callers use) open and close the same units.
//
// Clipboard. Copy puts the outer markup of the selected elements, in
// document order, on Qt's clipboard as "text/html" (and their text as
// plain text); cut is copy then delete; paste reads "text/html" from the
// clipboard, offers it to the paste filter (which may rewrite it, e.g. to
// renew ids that the page already holds), parses it and appends its nodes
// to the body; the pasted elements become the selection. Delete removes the
// selected elements from the tree.
//
// Dirty flag: set by every change of the tree once the page is complete
// (inside an undo unit or not, undo and redo included); cleared by
// SetDirty(false) (IDM_SETDIRTY) and by attaching a page.
//
// Page text: PageText serialises the tree (parser/serializer.h): the
// page's own markup (namespace tags such as lumivane:button, attribute
// order, unknown attributes, scripts, comments) comes back as it was read,
// with the edits made since.
//
// Threads: the page's UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/bindings/page_host.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"
#include "platform/html/paint/geometry.h"
#include "platform/html/paint/painter.h"

// ---------------------------------------------------------------- edit host

// Which corner or edge of an element a drag moves.
enum ELEMENT_CORNER : LONG {
  ELEMENT_CORNER_NONE = 0,  // the whole element moves
  ELEMENT_CORNER_TOP = 1,
  ELEMENT_CORNER_LEFT = 2,
  ELEMENT_CORNER_BOTTOM = 3,
  ELEMENT_CORNER_RIGHT = 4,
  ELEMENT_CORNER_TOPLEFT = 5,
  ELEMENT_CORNER_TOPRIGHT = 6,
  ELEMENT_CORNER_BOTTOMLEFT = 7,
  ELEMENT_CORNER_BOTTOMRIGHT = 8,
};

// What the editor gives the edit services to adjust drags. `rect` is the
// proposed border box in the element's offset coordinates (left, top,
// right, bottom as offsetLeft, offsetTop and offsetLeft + offsetWidth ...);
// the host changes it in place. PreDrag comes once before each drag.
struct IHTMLEditHost : IUnknown {
  STDMETHOD(SnapRect)(IHTMLElement* element, RECT* rect, ELEMENT_CORNER corner) = 0;
  STDMETHOD(PreDrag)() = 0;
};

// ---------------------------------------------------------------- designers

// Event ids that designers receive (the element events' dispatch ids).
constexpr DISPID DISPID_HTMLELEMENTEVENTS2_ONCLICK = -600;
constexpr DISPID DISPID_HTMLELEMENTEVENTS2_ONDBLCLICK = -601;
constexpr DISPID DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN = -602;
constexpr DISPID DISPID_HTMLELEMENTEVENTS2_ONMOUSEMOVE = -606;
constexpr DISPID DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN = -605;
constexpr DISPID DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP = -607;

// One link of the edit designer chain. Each method answers S_OK when it
// handled the event (nothing after it sees the event) or S_FALSE. The event
// object gives the source element (the element under the pointer, or the
// focused element or body for keys), the pointer, the key and Shift/Ctrl.
struct IHTMLEditDesigner : IUnknown {
  STDMETHOD(PreHandleEvent)(DISPID id, IHTMLEventObj* event) = 0;
  STDMETHOD(PostHandleEvent)(DISPID id, IHTMLEventObj* event) = 0;
  STDMETHOD(TranslateAccelerator)(DISPID id, IHTMLEventObj* event) = 0;
  STDMETHOD(PostEditorEventNotify)(DISPID id, IHTMLEventObj* event) = 0;
};

LV_INTERFACE_ID(IHTMLEditHost, 0x3050F6A0, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B);
LV_INTERFACE_ID(IHTMLEditDesigner, 0x3050F662, 0x98B5, 0x11CF, 0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE,
                0x0B);

namespace platform::html {

class Page;

// ---------------------------------------------------------------- commands

// The editor's commands by their numbers (Exec).
constexpr LONG IDM_COPY = 15;
constexpr LONG IDM_CUT = 16;
constexpr LONG IDM_DELETE = 17;
constexpr LONG IDM_PASTE = 26;
constexpr LONG IDM_REDO = 29;
constexpr LONG IDM_SELECTALL = 31;
constexpr LONG IDM_UNDO = 43;
constexpr LONG IDM_CLEARSELECTION = 2007;
constexpr LONG IDM_SETDIRTY = 2342;
constexpr LONG IDM_2D_POSITION = 2394;
constexpr LONG IDM_ABSOLUTE_POSITION = 2397;
constexpr LONG IDM_LIVERESIZE = 2398;
constexpr LONG IDM_ATOMICSELECTION = 2399;
constexpr LONG IDM_RESPECTVISIBILITY_INDESIGN = 2405;

// ---------------------------------------------------------------- services

// The paste filter: gets the HTML fragment about to be pasted and the
// document it goes into; answers the fragment to paste instead, or nullopt
// to paste it unchanged.
using PasteFilter =
    std::function<std::optional<std::u16string>(const std::u16string& fragment, const Document& document)>;

// Where copy, cut and paste keep their data: Qt's clipboard unless a test
// gives another.
class EditClipboard {
 public:
  virtual ~EditClipboard() = default;
  virtual void Write(const std::u16string& html, const std::u16string& text) = 0;
  // The "text/html" data; nullopt when the clipboard holds none.
  virtual std::optional<std::u16string> ReadHtml() = 0;
};
// The application's clipboard (QGuiApplication::clipboard()).
EditClipboard& QtEditClipboard();

class EditServices {
 public:
  // Pixels around a selected element's border in which a press resizes.
  static constexpr int kResizeGrip = 4;

  EditServices();
  ~EditServices();
  EditServices(const EditServices&) = delete;
  EditServices& operator=(const EditServices&) = delete;

  // The edit services of a browser control of this engine (the
  // IWebBrowser2 of a BrowserView), made on first use and living as long as
  // the control; they follow the control's navigations. Null for anything
  // else.
  static EditServices* ForBrowser(IWebBrowser2* browser);

  // ---- the page
  // The page the services work on; the control attaches each page it shows
  // (before it starts), tests attach their own. Null detaches; a page that
  // unloads detaches itself. Clears the selection, both undo lists and the
  // dirty flag.
  void Attach(Page* page);
  Page* page() const { return page_; }
  Document* document() const;

  // ---- design mode
  // Applies to the attached page and to every page attached later.
  void SetDesignMode(bool on);
  bool designMode() const { return designMode_; }

  // ---- host, designers, paste filter, clipboard
  void SetEditHost(IHTMLEditHost* host);  // counted; null for none
  IHTMLEditHost* editHost() const { return host_.Get(); }
  // A designer is added once (S_FALSE when already there) and kept counted
  // until removed (S_FALSE when it was not there).
  HRESULT AddDesigner(IHTMLEditDesigner* designer);
  HRESULT RemoveDesigner(IHTMLEditDesigner* designer);
  void SetPasteFilter(PasteFilter filter) { pasteFilter_ = std::move(filter); }
  // Told of each page attached, before it starts: its document as the
  // page's text made it, before behaviours or anything else changed it.
  // Null for none.
  void SetAttachHandler(std::function<void(Document&)> handler) { attachHandler_ = std::move(handler); }
  // Not owned; null puts Qt's clipboard back.
  void SetClipboard(EditClipboard* clipboard) { clipboard_ = clipboard; }

  // ---- selection (a control range: whole elements)
  // Atomic selection: a press picks the nearest element at or above the one
  // under the pointer that carries ATOMICSELECTION. On by default.
  void SetAtomicSelection(bool on) { atomicSelection_ = on; }
  bool atomicSelection() const { return atomicSelection_; }
  // The element a press on `element` selects (atomic selection applied);
  // null for the body, the root and elements outside the document.
  Element* SelectionTarget(Element* element) const;
  // Makes `element` the whole selection; false (selection unchanged) for the
  // body, the root, or an element not in the attached document.
  bool Select(Element& element);
  // Adds to the selection (no change when it is already there).
  bool AddToSelection(Element& element);
  void ClearSelection();
  // Every element of the body that carries ATOMICSELECTION and has no
  // ancestor carrying it (with atomic selection off: every child element of
  // the body).
  void SelectAll();
  // The selected elements that are still in the document, in document order.
  std::vector<Element*> SelectedElements() const;
  bool IsSelected(const Element& element) const;

  // ---- the selection on the screen
  // Handles around each selected element (on top of the page, painted by
  // the view after the page): a frame of a dark and a light line along its
  // border box, which shows on any background, and a handle square at each
  // corner and each edge's middle. A change of the selection asks the page
  // to repaint what it covered and covers now; so does a paint that finds
  // the selected elements moved.
  static constexpr int kHandleSize = 7;
  void PaintSelection(Painter& painter, const Rect& area);

  // ---- moving and resizing
  // Moves the selected elements by dx, dy pixels as one undo unit ("Move"),
  // making them absolutely positioned; no host snapping. False when nothing
  // moved.
  bool MoveSelectionBy(int dx, int dy);
  // Proposes `rect` (offset coordinates, as SnapRect) for `element` with
  // `corner`; the edit host adjusts it, then the element's inline left and
  // top (and width and height unless the corner is none) are set in pixels
  // and the element becomes absolutely positioned. Recorded in the open
  // undo unit, if any. Answers the rectangle applied.
  RECT ProposeRect(Element& element, RECT rect, ELEMENT_CORNER corner);
  // The element's rectangle in offset coordinates; nullopt without a box.
  std::optional<RECT> OffsetRect(Element& element) const;
  bool dragging() const;

  // ---- input (the browser control routes the page's input here in design mode)
  // Point in view coordinates. True when the event was swallowed by a
  // designer or handled by the services.
  bool MouseDown(Point point, MouseButton button, bool shift = false, bool ctrl = false);
  bool MouseMove(Point point);
  bool MouseUp(Point point, MouseButton button);
  bool KeyDown(int keyCode, bool shift = false, bool ctrl = false);

  // ---- undo units
  void BeginUndoUnit(std::u16string_view title);
  void EndUndoUnit();
  // Opens the unit that closed last again when no other action has begun
  // since, so that what its step set off later (the editor rebuilding an
  // element it resized) is undone with it; otherwise opens a unit of its
  // own titled `title`. Closed by EndUndoUnit.
  void ContinueUndoUnit(std::u16string_view title);
  bool CanUndo() const;
  bool CanRedo() const;
  // The title of the unit Undo (Redo) would revert (make again); empty when none.
  std::u16string UndoTitle() const;
  std::u16string RedoTitle() const;
  bool Undo();
  bool Redo();

  // What RewriteStates does to one state of a node: the attributes an
  // element has (or had, or will have again), the data of a text node (with
  // the element it lies in: its parent, or the one whose children a step
  // puts it back into; null for none). Each may change what it is given.
  struct StateRewrite {
    std::function<void(const Element& element, std::vector<Attribute>& attributes)> attributes;
    std::function<void(const Element* parent, std::u16string& data)> text;
  };
  // Rewrites the page as if it had always been written so: every node of
  // the tree and every node only the undo and redo steps hold (a removed
  // element, with what lies below it) takes its rewritten state, as a
  // change the page is told of but nothing records, and every state the
  // steps keep is rewritten the same way, so that an undo or a redo
  // afterwards gives the rewritten tree of its time. Each state is given
  // to the rewrite once. The dirty flag and both lists stay as they are.
  void RewriteStates(const StateRewrite& rewrite);

  // ---- clipboard and delete (each its own undo unit)
  bool Copy();
  bool Cut();
  bool Paste();
  bool DeleteSelection();

  // ---- dirty flag
  bool dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }

  // ---- page text
  // The whole page as text (the doctype as written, then every node).
  std::u16string PageText() const;

  // ---- commands by number: IDM_COPY, IDM_CUT, IDM_PASTE, IDM_DELETE,
  // IDM_UNDO, IDM_REDO, IDM_SELECTALL, IDM_CLEARSELECTION, IDM_SETDIRTY
  // (argument: the flag), IDM_ATOMICSELECTION (argument: on or off), and
  // IDM_ABSOLUTE_POSITION, IDM_2D_POSITION, IDM_LIVERESIZE and
  // IDM_RESPECTVISIBILITY_INDESIGN, which are accepted and change nothing
  // (dragged elements are always absolutely positioned and moved in two
  // dimensions; the element is redrawn at each step). S_OK when the command
  // ran, S_FALSE when it had nothing to work on, E_INVALIDARG for an unknown
  // number, E_UNEXPECTED without a page.
  HRESULT Exec(LONG command, bool argument = false);

  // For the engine: the tree recorder of the attached page.
  class Recorder;

 private:
  struct Drag;
  struct Unit;
  // What a press takes hold of: a selected element, moved (corner none) or
  // resized by the corner or edge.
  struct Hold {
    Element* element;
    ELEMENT_CORNER corner;
  };

  void StartRecording();
  void StopRecording();
  void CloseUnitIfOpen();
  bool RunDesigners(DISPID id, IHTMLEventObj* event, bool translate);
  void PostDesigners(DISPID id, IHTMLEventObj* event);
  ComPtr<IHTMLEventObj> MakeEvent(std::u16string_view type, Element* source, Point point, LONG button,
                                  LONG keyCode, bool shift, bool ctrl);
  Element* Hit(Point point) const;
  // The topmost selected element that a press at `point` takes hold of:
  // one whose grip or border box holds it.
  std::optional<Hold> HoldAt(Point point) const;
  bool InDocument(const Element& element) const;
  void Record(int kind, Node& node);
  void Apply(Unit& unit, bool forward);
  void SetStyleRect(Element& element, const RECT& rect, bool size);
  EditClipboard& clipboard() const;
  // The area the selection's handles cover now (the page laid out first).
  Rect SelectionArea() const;
  // Asks for a repaint of what the handles covered and cover now, when
  // that changed.
  void UpdateSelectionPaint();

  Page* page_ = nullptr;
  bool designMode_ = false;
  bool atomicSelection_ = true;
  bool dirty_ = false;
  ComPtr<IHTMLEditHost> host_;
  std::vector<ComPtr<IHTMLEditDesigner>> designers_;
  PasteFilter pasteFilter_;
  std::function<void(Document&)> attachHandler_;
  EditClipboard* clipboard_ = nullptr;
  std::vector<ComPtr<Element>> selection_;
  Rect selectionPainted_;  // what the handles covered when last asked for
  // The selection changed while the page waited for its layout: the whole
  // view is painted then, and the paint learns where the handles are.
  bool selectionStale_ = false;
  std::unique_ptr<Drag> drag_;
  std::unique_ptr<Recorder> recorder_;
  std::vector<std::unique_ptr<Unit>> undo_;
  std::vector<std::unique_ptr<Unit>> redo_;
  std::unique_ptr<Unit> open_;
  int depth_ = 0;
  bool acted_ = false;      // a unit, a press or a key since the page came
  bool looseOpen_ = false;  // the last undo unit gathers changes made outside units
  bool replaying_ = false;
  ComPtr<Element> pressed_;  // the element the last press landed on (click pairing)
};

// An undo unit for the length of a scope.
class ScopedUndoUnit {
 public:
  ScopedUndoUnit(EditServices& services, std::u16string_view title) : services_(services) {
    services_.BeginUndoUnit(title);
  }
  ~ScopedUndoUnit() { services_.EndUndoUnit(); }
  ScopedUndoUnit(const ScopedUndoUnit&) = delete;
  ScopedUndoUnit& operator=(const ScopedUndoUnit&) = delete;

 private:
  EditServices& services_;
};

}  // namespace platform::html
