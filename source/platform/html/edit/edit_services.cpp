/*
 * Gives a loaded page design-mode editing: a selection of elements with painted frames and
 * handles, mouse drags that move or resize them through inline position styles, arrow-key nudges,
 * clipboard copy, cut and paste, and an undo and redo history. Attach binds the services to a page
 * and installs the Recorder as the document's change recorder and the core's edit hooks, so every
 * child, attribute or text change then reaches Record, which saves the node's prior state. Mouse
 * and key input goes first to the registered designers, which can swallow it, then to the default
 * handling, then to the designers' post handlers. Undo and Redo exchange a unit's saved states
 * with the live ones, so one unit serves both directions. Attach(nullptr), run on unload and on
 * destruction, unhooks the recorder and drops selection, drag and history.
 */
#include "platform/html/edit/edit_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/strings.h"
#include "platform/html/bindings/event_object.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"
#include "platform/html/style/inline_style.h"

namespace platform::html {

namespace {

// Which part of a node an undo entry saved: its child list, its attributes or its character data;
// Record, Apply and RewriteStates switch on it.
enum RecordKind { kRecordChildren, kRecordAttributes, kRecordText };

// Key codes compared with KeyDown's keyCode; the Ctrl shortcuts there are compared with uppercase
// letters instead.
constexpr int kKeyDelete = 46;
constexpr int kKeyLeft = 37;
constexpr int kKeyUp = 38;
constexpr int kKeyRight = 39;
constexpr int kKeyDown = 40;

// EditClipboard on the Qt application clipboard; with no QGuiApplication instance, writes are
// dropped and reads give nothing.
class QtClipboardPort final : public EditClipboard {
 public:
  void Write(const std::u16string& html, const std::u16string& text) override {
    if (!QGuiApplication::instance()) return;
    auto* data = new QMimeData();
    // HTML and plain text go on one mime object, so a target that takes only text still gets the
    // elements' text content.
    data->setHtml(QString::fromStdU16String(html));
    data->setText(QString::fromStdU16String(text));
    QGuiApplication::clipboard()->setMimeData(data);  // the clipboard owns it
  }
  std::optional<std::u16string> ReadHtml() override {
    if (!QGuiApplication::instance()) return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Only HTML is read: a clipboard holding plain text alone gives nothing, and Paste then fails.
    if (!data || !data->hasHtml()) return std::nullopt;
    return data->html().toStdU16String();
  }
};

// Formats an integer as a CSS pixel length, e.g. -12 gives "-12px".
std::u16string Pixels(int value) { return FromUtf8(std::to_string(value)) + u"px"; }

}  // namespace

// One shared port for every EditServices that has no clipboard of its own (see clipboard()).
EditClipboard& QtEditClipboard() {
  static QtClipboardPort port;
  return port;
}

// ---------------------------------------------------------------- records

struct EditServices::Unit {
  // One saved state; kind says which of children, attributes or text is filled, and node keeps the
  // node alive as long as the history holds the entry.
  struct Entry {
    int kind;
    ComPtr<Node> node;
    std::vector<ComPtr<Node>> children;
    std::vector<Attribute> attributes;
    std::u16string text;
  };
  // What UndoTitle and RedoTitle report for this step.
  std::u16string title;
  std::vector<Entry> entries;
};

// A press that holds a selected element; started turns true only once the pointer moves away from
// the press point, so a plain click opens no undo unit.
struct EditServices::Drag {
  ComPtr<Element> element;
  ELEMENT_CORNER corner = ELEMENT_CORNER_NONE;
  // Every move is computed from the press point and the element's offset rectangle at the press,
  // not from the previous move.
  Point start;
  RECT startRect{};
  bool started = false;
  // A move takes every other selected element with it, by the distance
  // the held one goes (after snapping): where each one started.
  std::vector<std::pair<ComPtr<Element>, RECT>> others;
};

// Forwards the document's change notifications and the page's edit hooks to the services; an
// unloading page detaches them, which clears the history that refers to its nodes.
class EditServices::Recorder final : public ChangeRecorder, public PageEditHooks {
 public:
  explicit Recorder(EditServices& services) : services_(services) {}
  void ChildrenWillChange(Node& parent) override { services_.Record(kRecordChildren, parent); }
  void AttributesWillChange(Element& element) override { services_.Record(kRecordAttributes, element); }
  void TextWillChange(CharacterData& node) override { services_.Record(kRecordText, node); }
  void BeginUndoUnit(std::u16string_view title) override { services_.BeginUndoUnit(title); }
  void EndUndoUnit() override { services_.EndUndoUnit(); }
  void PageUnloading() override { services_.Attach(nullptr); }

 private:
  EditServices& services_;
};

// The recorder lives as long as the services, so the pointer Attach hands to the page stays valid
// until Attach(nullptr) takes it back.
EditServices::EditServices() : recorder_(std::make_unique<Recorder>(*this)) {}

EditServices::~EditServices() { Attach(nullptr); }

// ---------------------------------------------------------------- the page

void EditServices::Attach(Page* page) {
  // The old page is unhooked first, so its later changes no longer reach Record.
  if (page_) {
    page_->document().SetRecorder(nullptr);
    page_->core().SetEditHooks(nullptr);
  }
  page_ = page;
  // Every piece of this state refers to the old page's nodes, so it is reset on every call, even
  // when the same page is attached again.
  selection_.clear();
  selectionPainted_ = Rect{};
  selectionStale_ = false;
  drag_.reset();
  pressed_ = nullptr;
  undo_.clear();
  redo_.clear();
  open_.reset();
  depth_ = 0;
  looseOpen_ = false;
  acted_ = false;
  dirty_ = false;
  if (!page_) return;
  // Design mode is a setting of the services, not of a page, and is carried over to each page
  // attached.
  if (designMode_) page_->core().SetDesignMode(true);
  // acted_ was just cleared, so what the attach handler changes is no undo step: Record discards
  // it, only marking the page dirty once it is complete.
  page_->document().SetRecorder(recorder_.get());
  page_->core().SetEditHooks(recorder_.get());
  if (attachHandler_) {
    // A copy: the handler may replace itself.
    std::function<void(Document&)> handler = attachHandler_;
    handler(page_->document());
  }
}

Document* EditServices::document() const { return page_ ? &page_->document() : nullptr; }

void EditServices::SetDesignMode(bool on) {
  designMode_ = on;
  if (page_) page_->core().SetDesignMode(on);
  if (!on) drag_.reset();
}

// ---------------------------------------------------------------- host and designers

void EditServices::SetEditHost(IHTMLEditHost* host) { host_ = host; }

// Null gives E_POINTER; a designer already registered gives S_FALSE and is not added twice, so it
// never runs twice for one event.
HRESULT EditServices::AddDesigner(IHTMLEditDesigner* designer) {
  if (!designer) return E_POINTER;
  for (const auto& d : designers_) {
    if (d.Get() == designer) return S_FALSE;
  }
  designers_.emplace_back(designer);
  return S_OK;
}

// S_FALSE when the designer was not registered.
HRESULT EditServices::RemoveDesigner(IHTMLEditDesigner* designer) {
  auto it = std::find_if(designers_.begin(), designers_.end(),
                         [&](const ComPtr<IHTMLEditDesigner>& d) { return d.Get() == designer; });
  if (it == designers_.end()) return S_FALSE;
  designers_.erase(it);
  return S_OK;
}

// Designers are asked in registration order; the first to return S_OK takes the event and those
// after it are not asked; translate picks TranslateAccelerator over PreHandleEvent.
bool EditServices::RunDesigners(DISPID id, IHTMLEventObj* event, bool translate) {
  // A designer may add or remove designers while it runs.
  auto chain = designers_;
  for (const auto& d : chain) {
    HRESULT hr = translate ? d->TranslateAccelerator(id, event) : d->PreHandleEvent(id, event);
    if (hr == S_OK) return true;
  }
  return false;
}

// Every designer gets the post call, whether or not one of them took the event.
void EditServices::PostDesigners(DISPID id, IHTMLEventObj* event) {
  auto chain = designers_;
  for (const auto& d : chain) d->PostHandleEvent(id, event);
}

// Builds the event object the designers receive; button, key and modifiers are copied as given.
ComPtr<IHTMLEventObj> EditServices::MakeEvent(std::u16string_view type, Element* source, Point point,
                                              LONG button, LONG keyCode, bool shift, bool ctrl) {
  auto event = MakeComObject<EventObject>();
  event->type = std::u16string(type);
  event->source = source;
  event->clientX = point.x;
  event->clientY = point.y;
  event->button = button;
  event->keyCode = keyCode;
  event->shiftKey = shift;
  event->ctrlKey = ctrl;
  return ComPtr<IHTMLEventObj>(event.Get());
}

// ---------------------------------------------------------------- selection

bool EditServices::InDocument(const Element& element) const {
  // Passes only an element of the attached document that is still in its tree; a removed element
  // fails.
  Document* doc = document();
  return doc && &element.document() == doc && doc->Contains(&element);
}

// Maps a pressed element to what a press selects: itself, or with atomic selection its nearest
// ancestor-or-self carrying ATOMICSELECTION (a span inside such a div gives the div); body and the
// root element give null, which the caller treats as a press on nothing.
Element* EditServices::SelectionTarget(Element* element) const {
  if (!element || !InDocument(*element)) return nullptr;
  Element* target = element;
  if (atomicSelection_) {
    for (Element* e = element; e; e = e->parentElement()) {
      if (e->HasAttribute(u"ATOMICSELECTION")) {
        target = e;
        break;
      }
    }
  }
  Document* doc = document();
  // doc is not null here, because InDocument passed.
  if (target == doc->body() || target == doc->documentElement()) return nullptr;
  return target;
}

// Replaces the whole selection; when it returns false the selection is left as it was.
bool EditServices::Select(Element& element) {
  Document* doc = document();
  if (!InDocument(element) || &element == doc->body() || &element == doc->documentElement()) return false;
  selection_.clear();
  selection_.emplace_back(&element);
  UpdateSelectionPaint();
  return true;
}

// Adds without duplicating; the paint is brought up to date either way.
bool EditServices::AddToSelection(Element& element) {
  Document* doc = document();
  if (!InDocument(element) || &element == doc->body() || &element == doc->documentElement()) return false;
  if (!IsSelected(element)) selection_.emplace_back(&element);
  UpdateSelectionPaint();
  return true;
}

void EditServices::ClearSelection() {
  selection_.clear();
  UpdateSelectionPaint();
}

// The union of the selected border boxes, each grown by half a handle plus one on every side so
// the handles and the dark outer frame fall inside; with a handle size of 8, reach is 5 and a
// 100x50 box at (10,10) adds (5,5,110,60).
Rect EditServices::SelectionArea() const {
  Rect area;
  if (!page_) return area;
  const int reach = kHandleSize / 2 + 1;
  for (Element* e : SelectedElements()) {
    const std::optional<Rect> box = page_->core().Layout().BorderBox(*e);
    if (!box) continue;
    area = area.Union(Rect{box->x - reach, box->y - reach, box->width + 2 * reach, box->height + 2 * reach});
  }
  return area;
}

// Repaints the union of the old and new areas, so handles vanish where they were and appear where
// they are now; an unchanged area repaints nothing.
void EditServices::UpdateSelectionPaint() {
  if (!page_) {
    selectionPainted_ = Rect{};
    return;
  }
  if (page_->core().layoutDirty()) {
    // Where the boxes are is known once the page is laid out again, which
    // happens once for every change made meanwhile: the whole view is
    // painted then (selecting every element of a large page costs no
    // layout of its own).
    if (!selectionStale_) page_->core().RepaintArea(page_->core().viewport());
    selectionStale_ = true;
    return;
  }
  const Rect now = SelectionArea();
  if (now == selectionPainted_) return;
  page_->core().RepaintArea(now.Union(selectionPainted_));
  selectionPainted_ = now;
}

// Draws frames and handles only in design mode, after the page itself; the area is the part of the
// view being painted.
void EditServices::PaintSelection(Painter& painter, const Rect& area) {
  if (!page_ || !designMode_) return;
  // Elements that moved since the selection was last painted: what their
  // handles covered before is painted again as well. After a change made
  // while the page waited for its layout the whole view is being painted.
  if (selectionStale_) {
    selectionStale_ = false;
    selectionPainted_ = SelectionArea();
  } else {
    UpdateSelectionPaint();
  }
  const Color dark = Color::Rgb(0, 0, 0);
  const Color light = Color::Rgb(255, 255, 255);
  const int half = kHandleSize / 2;
  for (Element* e : SelectedElements()) {
    const std::optional<Rect> found = page_->core().Layout().BorderBox(*e);
    // A box just outside the area still counts when its handles, reaching half a handle beyond its
    // edge, fall into the area.
    if (!found || !found->Intersects(Rect{area.x - half - 1, area.y - half - 1, area.width + kHandleSize + 2,
                                          area.height + kHandleSize + 2})) {
      continue;
    }
    const Rect b = *found;
    // The frame: a dark line just outside the border box, a light one just
    // inside it.
    auto frame = [&](const Rect& r, Color c) {
      if (r.width <= 0 || r.height <= 0) return;
      painter.FillRect(Rect{r.x, r.y, r.width, 1}, c);
      painter.FillRect(Rect{r.x, r.bottom() - 1, r.width, 1}, c);
      painter.FillRect(Rect{r.x, r.y, 1, r.height}, c);
      painter.FillRect(Rect{r.right() - 1, r.y, 1, r.height}, c);
    };
    frame(Rect{b.x - 1, b.y - 1, b.width + 2, b.height + 2}, dark);
    frame(b, light);
    // The handles: light squares with a dark edge at the corners and the
    // middles of the edges.
    const int xs[3] = {b.x, b.x + b.width / 2, b.right() - 1};
    const int ys[3] = {b.y, b.y + b.height / 2, b.bottom() - 1};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (i == 1 && j == 1) continue;
        const Rect handle{xs[i] - half, ys[j] - half, kHandleSize, kHandleSize};
        painter.FillRect(handle, dark);
        // The light square is one pixel inside the dark one, which leaves a one-pixel dark edge.
        painter.FillRect(Rect{handle.x + 1, handle.y + 1, handle.width - 2, handle.height - 2}, light);
      }
    }
  }
}

// The selection is cleared even when there is no body; without atomic selection it becomes every
// element child of the body.
void EditServices::SelectAll() {
  selection_.clear();
  Document* doc = document();
  Element* body = doc ? doc->body() : nullptr;
  if (!body) return;
  if (!atomicSelection_) {
    for (const auto& child : body->children()) {
      if (Element* e = child->AsElement()) selection_.emplace_back(e);
    }
    UpdateSelectionPaint();
    return;
  }
  // The outermost elements that carry the attribute; nothing inside one of
  // them is picked again.
  std::vector<Node*> stack;
  // Children are pushed in reverse so that popping yields them in tree order; an element with the
  // attribute is taken and not entered, any other is entered.
  for (auto it = body->children().rbegin(); it != body->children().rend(); ++it) stack.push_back(it->Get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    Element* e = n->AsElement();
    if (!e) continue;
    if (e->HasAttribute(u"ATOMICSELECTION")) {
      selection_.emplace_back(e);
      continue;
    }
    for (auto it = e->children().rbegin(); it != e->children().rend(); ++it) stack.push_back(it->Get());
  }
  UpdateSelectionPaint();
}

// Drops elements that have left the document and sorts the rest into the order doc->AllElements()
// lists them; with two or more, each call builds a map over every element of the page.
std::vector<Element*> EditServices::SelectedElements() const {
  std::vector<Element*> out;
  Document* doc = document();
  if (!doc || selection_.empty()) return out;
  for (const auto& e : selection_) {
    if (InDocument(*e)) out.push_back(e.Get());
  }
  if (out.size() > 1) {
    std::unordered_map<const Element*, size_t> order;
    size_t i = 0;
    for (Element* e : doc->AllElements()) order[e] = i++;
    std::sort(out.begin(), out.end(), [&](Element* a, Element* b) { return order[a] < order[b]; });
  }
  return out;
}

// Compares the stored pointers only; a selected element that has left the document still counts.
bool EditServices::IsSelected(const Element& element) const {
  return std::any_of(selection_.begin(), selection_.end(),
                     [&](const ComPtr<Element>& e) { return e.Get() == &element; });
}

// ---------------------------------------------------------------- moving

std::optional<RECT> EditServices::OffsetRect(Element& element) const {
  if (!page_ || !InDocument(element)) return std::nullopt;
  std::optional<OffsetValues> o = page_->core().Layout().Offsets(element);
  if (!o) return std::nullopt;
  return RECT{o->left, o->top, o->left + o->width, o->top + o->height};
}

// Makes the element absolutely positioned (writing position only when it is not already absolute)
// and writes left and top; width and height are written only when size is true.
void EditServices::SetStyleRect(Element& element, const RECT& rect, bool size) {
  if (GetInlineStyleProperty(element, u"position") != std::optional<std::u16string>(u"absolute"))
    SetInlineStyleProperty(element, u"position", u"absolute");
  SetInlineStyleProperty(element, u"left", Pixels(rect.left));
  SetInlineStyleProperty(element, u"top", Pixels(rect.top));
  if (!size) return;
  // The rectangle is the border box; width and height are the content's.
  int extraWidth = 0;
  int extraHeight = 0;
  PageLayout& layout = page_->core().Layout();
  std::optional<Rect> border = layout.BorderBox(element);
  std::optional<Rect> content = layout.ContentBox(element);
  if (border && content) {
    extraWidth = border->width - content->width;
    extraHeight = border->height - content->height;
  }
  SetInlineStyleProperty(element, u"width", Pixels(std::max(0, int(rect.right - rect.left) - extraWidth)));
  SetInlineStyleProperty(element, u"height", Pixels(std::max(0, int(rect.bottom - rect.top) - extraHeight)));
}

// The host may snap the rectangle in place before it is applied; the snapped one is returned, and
// only a resize (a corner other than NONE) writes the size.
RECT EditServices::ProposeRect(Element& element, RECT rect, ELEMENT_CORNER corner) {
  if (!page_ || !InDocument(element)) return rect;
  if (host_) {
    ComPtr<IHTMLElement> wrapped;
    WrapElement(&element, wrapped.AddressOf());
    // A reference of its own keeps the host alive through SnapRect.
    ComPtr<IHTMLEditHost> host = host_;
    host->SnapRect(wrapped.Get(), &rect, corner);
  }
  SetStyleRect(element, rect, corner != ELEMENT_CORNER_NONE);
  return rect;
}

// Moves every selected element that has offsets by (dx, dy) within one unit titled Move; false
// when there is no page, no selection, no distance, or nothing had offsets.
bool EditServices::MoveSelectionBy(int dx, int dy) {
  std::vector<Element*> elements = SelectedElements();
  if (!page_ || elements.empty() || (dx == 0 && dy == 0)) return false;
  bool moved = false;
  ScopedUndoUnit unit(*this, u"Move");
  for (Element* e : elements) {
    std::optional<RECT> r = OffsetRect(*e);
    if (!r) continue;
    RECT to{r->left + dx, r->top + dy, r->right + dx, r->bottom + dy};
    SetStyleRect(*e, to, false);
    moved = true;
  }
  return moved;
}

bool EditServices::dragging() const { return drag_ && drag_->started; }

// ---------------------------------------------------------------- input

Element* EditServices::Hit(Point point) const {
  if (!page_) return nullptr;
  return page_->core().HitTest(point);
}

// Selected elements are tried from last to first in tree order, so the topmost-drawn one wins; the
// grip is a band kResizeGrip wide on each side of the border box, and an edge is taken when the
// point lies within that band of it.
std::optional<EditServices::Hold> EditServices::HoldAt(Point point) const {
  if (!page_) return std::nullopt;
  // The topmost selected element whose box or grip holds the point.
  std::vector<Element*> elements = SelectedElements();
  PageLayout& layout = page_->core().Layout();
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    std::optional<Rect> box = layout.BorderBox(**it);
    if (!box || !OffsetRect(**it)) continue;
    const int g = kResizeGrip;
    Rect grip{box->x - g, box->y - g, box->width + 2 * g, box->height + 2 * g};
    if (!grip.Contains(point)) continue;
    bool left = point.x < box->x + g;
    bool right = point.x >= box->right() - g;
    bool top = point.y < box->y + g;
    bool bottom = point.y >= box->bottom() - g;
    // A small element is moved from inside rather than resized; outside
    // its border there is nothing to move, so its handles resize it there.
    if (box->width <= 4 * g && point.x >= box->x && point.x < box->right()) left = right = false;
    if (box->height <= 4 * g && point.y >= box->y && point.y < box->bottom()) top = bottom = false;
    ELEMENT_CORNER corner = ELEMENT_CORNER_NONE;
    if (top && left)
      corner = ELEMENT_CORNER_TOPLEFT;
    else if (top && right)
      corner = ELEMENT_CORNER_TOPRIGHT;
    else if (bottom && left)
      corner = ELEMENT_CORNER_BOTTOMLEFT;
    else if (bottom && right)
      corner = ELEMENT_CORNER_BOTTOMRIGHT;
    else if (top)
      corner = ELEMENT_CORNER_TOP;
    else if (bottom)
      corner = ELEMENT_CORNER_BOTTOM;
    else if (left)
      corner = ELEMENT_CORNER_LEFT;
    else if (right)
      corner = ELEMENT_CORNER_RIGHT;
    else if (!box->Contains(point))
      continue;
    return Hold{*it, corner};
  }
  return std::nullopt;
}

// Drops any earlier hold, marks that an action began, then lets the designers see the press before
// the default selection and the new hold are taken.
bool EditServices::MouseDown(Point point, MouseButton button, bool shift, bool ctrl) {
  if (!page_) return false;
  drag_.reset();
  acted_ = true;
  looseOpen_ = false;  // a press begins another action
  // The handles are drawn over the page: a press on a selected element's
  // grip lands on that element, not on the neighbour or the body that lies
  // under the handle's outer half, so that neither the designers nor the
  // default handling take the selection away from it.
  ComPtr<Element> hit;
  if (button == MouseButton::kLeft) {
    if (std::optional<Hold> hold = HoldAt(point); hold && hold->corner != ELEMENT_CORNER_NONE)
      hit = hold->element;
  }
  if (!hit) hit = Hit(point);
  pressed_ = hit;
  ComPtr<IHTMLEventObj> event =
      MakeEvent(u"mousedown", hit.Get(), point, static_cast<LONG>(button), 0, shift, ctrl);
  bool swallowed = RunDesigners(DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN, event.Get(), false);
  // A designer's handler may have left no page attached; nothing more is done then.
  if (!page_) return swallowed;
  if (!swallowed && button == MouseButton::kLeft) {
    if (Element* target = SelectionTarget(hit.Get())) {
      // Without Ctrl or Shift, a press on an already selected element keeps the whole selection,
      // so the group can be dragged together.
      if (ctrl || shift) {
        AddToSelection(*target);
      } else if (!IsSelected(*target)) {
        Select(*target);
      }
    } else {
      ClearSelection();
    }
  }
  // A press on a selected element (or within the grip around its border)
  // takes hold of it for a drag: the topmost selected one under the press.
  if (button == MouseButton::kLeft) {
    // The hold is looked up after the selection changed, so an element selected by this very press
    // is held too.
    std::optional<Hold> hold = HoldAt(point);
    std::optional<RECT> offsets = hold ? OffsetRect(*hold->element) : std::nullopt;
    if (offsets) {
      drag_ = std::make_unique<Drag>();
      drag_->element = hold->element;
      drag_->corner = hold->corner;
      drag_->start = point;
      drag_->startRect = *offsets;
      // Only a move carries the others along; a resize changes the held element alone.
      if (hold->corner == ELEMENT_CORNER_NONE) {
        for (Element* other : SelectedElements()) {
          if (other == hold->element) continue;
          if (std::optional<RECT> rect = OffsetRect(*other)) drag_->others.emplace_back(other, *rect);
        }
      }
    }
  }
  PostDesigners(DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN, event.Get());
  return swallowed;
}

bool EditServices::MouseMove(Point point) {
  if (!page_) return false;
  // Button 1 is reported while a hold exists, 0 otherwise.
  ComPtr<IHTMLEventObj> event = MakeEvent(u"mousemove", Hit(point), point, drag_ ? 1 : 0, 0, false, false);
  bool swallowed = RunDesigners(DISPID_HTMLELEMENTEVENTS2_ONMOUSEMOVE, event.Get(), false);
  if (!swallowed && drag_ && page_ && InDocument(*drag_->element)) {
    const int dx = point.x - drag_->start.x;
    const int dy = point.y - drag_->start.y;
    // The host's PreDrag and the undo unit come only with the first movement; MouseUp ends the
    // unit only when the drag started.
    if (!drag_->started && (dx != 0 || dy != 0)) {
      drag_->started = true;
      if (host_) {
        ComPtr<IHTMLEditHost> host = host_;
        host->PreDrag();
      }
      BeginUndoUnit(drag_->corner == ELEMENT_CORNER_NONE ? u"Move" : u"Resize");
    }
    // The host's PreDrag may have ended the hold, so drag_ is checked again.
    if (drag_ && drag_->started) {
      RECT r = drag_->startRect;
      const ELEMENT_CORNER c = drag_->corner;
      if (c == ELEMENT_CORNER_NONE) {
        r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
      } else {
        // The dragged edges follow the pointer but never cross the opposite edge: left 100, right
        // 150 and dx +80 give left min(180, 150) = 150, a width of 0.
        if (c == ELEMENT_CORNER_LEFT || c == ELEMENT_CORNER_TOPLEFT || c == ELEMENT_CORNER_BOTTOMLEFT)
          r.left = std::min<LONG>(r.left + dx, r.right);
        if (c == ELEMENT_CORNER_RIGHT || c == ELEMENT_CORNER_TOPRIGHT || c == ELEMENT_CORNER_BOTTOMRIGHT)
          r.right = std::max<LONG>(r.right + dx, r.left);
        if (c == ELEMENT_CORNER_TOP || c == ELEMENT_CORNER_TOPLEFT || c == ELEMENT_CORNER_TOPRIGHT)
          r.top = std::min<LONG>(r.top + dy, r.bottom);
        if (c == ELEMENT_CORNER_BOTTOM || c == ELEMENT_CORNER_BOTTOMLEFT || c == ELEMENT_CORNER_BOTTOMRIGHT)
          r.bottom = std::max<LONG>(r.bottom + dy, r.top);
      }
      // The host's snapping may end the hold, so the element is kept by a reference of its own and
      // drag_ is checked again after it.
      ComPtr<Element> element = drag_->element;
      const RECT applied = ProposeRect(*element, r, c);
      if (drag_ && c == ELEMENT_CORNER_NONE) {
        // The others follow the held element's applied (snapped) displacement, not the raw pointer
        // distance.
        const LONG movedX = applied.left - drag_->startRect.left;
        const LONG movedY = applied.top - drag_->startRect.top;
        for (const auto& [other, from] : drag_->others) {
          if (!InDocument(*other)) continue;
          SetStyleRect(*other,
                       RECT{from.left + movedX, from.top + movedY, from.right + movedX, from.bottom + movedY},
                       false);
        }
      }
    }
  }
  PostDesigners(DISPID_HTMLELEMENTEVENTS2_ONMOUSEMOVE, event.Get());
  return swallowed;
}

// The hold ends on release whether or not a designer took the event; pressed_ is emptied on every
// release.
bool EditServices::MouseUp(Point point, MouseButton button) {
  if (!page_) return false;
  ComPtr<Element> hit(Hit(point));
  ComPtr<IHTMLEventObj> event =
      MakeEvent(u"mouseup", hit.Get(), point, static_cast<LONG>(button), 0, false, false);
  bool swallowed = RunDesigners(DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP, event.Get(), false);
  if (drag_) {
    bool started = drag_->started;
    drag_.reset();
    if (started) EndUndoUnit();
  }
  PostDesigners(DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP, event.Get());
  // A release on the pressed element (or inside it) clicks it.
  ComPtr<Element> pressed = std::move(pressed_);
  // A click is made only for the left button and when the release lands in the pressed element or
  // inside it.
  if (page_ && pressed && hit && pressed->Contains(hit.Get()) && button == MouseButton::kLeft) {
    ComPtr<IHTMLEventObj> click = MakeEvent(u"click", pressed.Get(), point, 0, 0, false, false);
    if (RunDesigners(DISPID_HTMLELEMENTEVENTS2_ONCLICK, click.Get(), false)) swallowed = true;
    PostDesigners(DISPID_HTMLELEMENTEVENTS2_ONCLICK, click.Get());
  }
  return swallowed;
}

bool EditServices::KeyDown(int keyCode, bool shift, bool ctrl) {
  if (!page_) return false;
  acted_ = true;
  looseOpen_ = false;  // a key begins another action
  Document* doc = document();
  std::vector<Element*> selected = SelectedElements();
  // The event's source is the first selected element in tree order, or the body when nothing is
  // selected.
  Element* source = selected.empty() ? doc->body() : selected.front();
  ComPtr<IHTMLEventObj> event = MakeEvent(u"keydown", source, Point{}, 0, keyCode, shift, ctrl);
  // PreHandleEvent is tried first; TranslateAccelerator is asked only when no designer took the
  // key there.
  bool handled = RunDesigners(DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN, event.Get(), false) ||
                 RunDesigners(DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN, event.Get(), true);
  if (!handled && page_) {
    if (ctrl) {
      switch (keyCode) {
        case 'C':
          handled = Copy();
          break;
        case 'X':
          handled = Cut();
          break;
        case 'V':
          handled = Paste();
          break;
        case 'Z':
          handled = Undo();
          break;
        case 'Y':
          handled = Redo();
          break;
        case 'A':
          SelectAll();
          handled = true;
          break;
        default:
          break;
      }
    } else {
      // Shift makes an arrow's step ten pixels.
      const int step = shift ? 10 : 1;
      switch (keyCode) {
        case kKeyDelete:
          handled = DeleteSelection();
          break;
        case kKeyLeft:
          handled = MoveSelectionBy(-step, 0);
          break;
        case kKeyRight:
          handled = MoveSelectionBy(step, 0);
          break;
        case kKeyUp:
          handled = MoveSelectionBy(0, -step);
          break;
        case kKeyDown:
          handled = MoveSelectionBy(0, step);
          break;
        default:
          break;
      }
    }
  }
  PostDesigners(DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN, event.Get());
  return handled;
}

// ---------------------------------------------------------------- undo

void EditServices::Record(int kind, Node& node) {
  if (replaying_ || !page_) return;
  const bool complete = page_->core().readyState() == u"complete";
  if (complete) dirty_ = true;
  Unit* unit = open_.get();
  if (!unit) {
    // The page building itself, and what its host does to it before the
    // first action, are no edits. A later change outside any unit joins the
    // last unit while no other action has begun since, else a unit of its
    // own: undoing an earlier unit never restores a tree from before it.
    if (!complete || !acted_) return;
    if (!looseOpen_) {
      undo_.push_back(std::make_unique<Unit>());
      undo_.back()->title = u"Change";
      redo_.clear();
      looseOpen_ = true;
    }
    unit = undo_.back().get();
  }
  // The state is copied before the change: the child list copy holds references, so nodes about to
  // be removed stay alive for an undo.
  Unit::Entry entry;
  entry.kind = kind;
  entry.node = &node;
  switch (kind) {
    case kRecordChildren:
      entry.children = node.children();
      break;
    case kRecordAttributes:
      entry.attributes = static_cast<Element&>(node).attributes();
      break;
    case kRecordText:
      entry.text = static_cast<CharacterData&>(node).data();
      break;
  }
  unit->entries.push_back(std::move(entry));
}

// Undo runs the entries last to first, redo first to last: text "a" changed to "ab" then "abc"
// gives entries "a" and "ab"; undoing swaps "ab" with "abc" then "a" with "ab", leaving "a" live
// and "ab", "abc" stored for the redo.
void EditServices::Apply(Unit& unit, bool forward) {
  replaying_ = true;
  auto swap = [](Unit::Entry& e) {
    switch (e.kind) {
      case kRecordChildren:
        e.node->SwapChildrenForUndo(e.children);
        break;
      case kRecordAttributes:
        static_cast<Element&>(*e.node).SwapAttributesForUndo(e.attributes);
        break;
      case kRecordText:
        static_cast<CharacterData&>(*e.node).SwapDataForUndo(e.text);
        break;
    }
  };
  // Each entry holds the state its node had before the change; exchanging
  // it with the present one, last change first, puts the old tree back and
  // leaves in the entries what the redo needs (and the other way round).
  if (forward) {
    for (auto& e : unit.entries) swap(e);
  } else {
    for (auto it = unit.entries.rbegin(); it != unit.entries.rend(); ++it) swap(*it);
  }
  replaying_ = false;
  // Any undo or redo leaves the page dirty, even one that returns it to the state it was saved in.
  dirty_ = true;
}

// Units nest: only the outermost call opens one, inner calls only count depth; opening one closes
// any loose unit.
void EditServices::BeginUndoUnit(std::u16string_view title) {
  if (depth_++ > 0) return;
  acted_ = true;
  looseOpen_ = false;
  open_ = std::make_unique<Unit>();
  open_->title = std::u16string(title);
}

void EditServices::EndUndoUnit() {
  // An end without a begin is ignored; a unit that recorded nothing is dropped, so it leaves no
  // step and keeps the redo list.
  if (depth_ == 0 || --depth_ > 0) return;
  std::unique_ptr<Unit> unit = std::move(open_);
  if (!unit || unit->entries.empty()) return;
  undo_.push_back(std::move(unit));
  redo_.clear();
  // What the change sets off before the next action (the selection of a new
  // element, the pane's rewrite of it) belongs to the same step.
  looseOpen_ = true;
}

// While the last unit is still loose (nothing has begun since it ended) changes join it and it
// keeps its own title; otherwise a new unit named title is begun.
void EditServices::ContinueUndoUnit(std::u16string_view title) {
  if (depth_ > 0 || !looseOpen_ || undo_.empty()) {
    BeginUndoUnit(title);
    return;
  }
  ++depth_;
  looseOpen_ = false;
  open_ = std::move(undo_.back());
  undo_.pop_back();
}

// Neither is possible while a unit is open, so undo never runs in the middle of a change.
bool EditServices::CanUndo() const { return !undo_.empty() && !open_; }
bool EditServices::CanRedo() const { return !redo_.empty() && !open_; }

// Empty when there is nothing to undo or redo.
std::u16string EditServices::UndoTitle() const {
  return undo_.empty() ? std::u16string() : undo_.back()->title;
}
std::u16string EditServices::RedoTitle() const {
  return redo_.empty() ? std::u16string() : redo_.back()->title;
}

bool EditServices::Undo() {
  if (!CanUndo() || !page_) return false;
  // The hold is dropped, since the held element's start rectangle may no longer hold; a later
  // loose change starts a unit of its own.
  drag_.reset();
  looseOpen_ = false;
  std::unique_ptr<Unit> unit = std::move(undo_.back());
  undo_.pop_back();
  Apply(*unit, false);
  redo_.push_back(std::move(unit));
  return true;
}

bool EditServices::Redo() {
  if (!CanRedo() || !page_) return false;
  drag_.reset();
  looseOpen_ = false;
  std::unique_ptr<Unit> unit = std::move(redo_.back());
  redo_.pop_back();
  Apply(*unit, true);
  undo_.push_back(std::move(unit));
  return true;
}

// Runs the rewrite over the live tree and over every saved state in the history, so that undo and
// redo bring back rewritten states; none of it is recorded, and the dirty flag is left as it was.
void EditServices::RewriteStates(const StateRewrite& rewrite) {
  if (!page_) return;
  // The nodes whose present state is rewritten: the tree's, then those the
  // steps hold and what lies below them, each once; beside each, the
  // element a text is in when it has no parent now.
  std::vector<ComPtr<Node>> nodes;
  std::unordered_set<const Node*> seen;
  std::unordered_map<const Node*, Element*> putBackInto;
  auto gather = [&](Node& root) {
    // seen makes each node visited once, even when several entries or the tree reach it.
    if (seen.count(&root)) return;
    root.Walk([&](Node& node) {
      if (seen.insert(&node).second) nodes.emplace_back(&node);
      return true;
    });
  };
  gather(page_->document());
  std::vector<Unit*> units;
  for (auto& unit : undo_) units.push_back(unit.get());
  for (auto& unit : redo_) units.push_back(unit.get());
  if (open_) units.push_back(open_.get());
  for (Unit* unit : units) {
    for (Unit::Entry& entry : unit->entries) {
      gather(*entry.node);
      for (ComPtr<Node>& child : entry.children) {
        gather(*child);
        // A saved child may be out of the tree now; the text callback still gets the element it
        // would be put back into (the first entry to name it wins).
        putBackInto.emplace(child.Get(), entry.node->AsElement());
      }
    }
  }
  auto parentOf = [&](const Node& node) -> const Element* {
    if (Node* parent = node.parent()) return parent->AsElement();
    auto found = putBackInto.find(&node);
    return found == putBackInto.end() ? nullptr : found->second;
  };
  const bool dirty = dirty_;
  replaying_ = true;
  for (ComPtr<Node>& node : nodes) {
    if (Element* element = node->AsElement()) {
      if (!rewrite.attributes) continue;
      std::vector<Attribute> attributes = element->attributes();
      rewrite.attributes(*element, attributes);
      const bool same = std::equal(
          attributes.begin(), attributes.end(), element->attributes().begin(), element->attributes().end(),
          [](const Attribute& a, const Attribute& b) { return a.name == b.name && a.value == b.value; });
      // Attributes are swapped only when the rewrite changed a name or a value.
      if (!same) element->SwapAttributesForUndo(attributes);
    } else if (node->IsText() && rewrite.text) {
      auto& text = static_cast<CharacterData&>(*node);
      std::u16string data = text.data();
      rewrite.text(parentOf(text), data);
      if (data != text.data()) text.SwapDataForUndo(data);
    }
  }
  // Saved child lists hold nodes, which were rewritten above; only saved attributes and texts need
  // rewriting here.
  for (Unit* unit : units) {
    for (Unit::Entry& entry : unit->entries) {
      if (entry.kind == kRecordAttributes && rewrite.attributes) {
        rewrite.attributes(static_cast<const Element&>(*entry.node), entry.attributes);
      } else if (entry.kind == kRecordText && entry.node->IsText() && rewrite.text) {
        rewrite.text(parentOf(*entry.node), entry.text);
      }
    }
  }
  replaying_ = false;
  dirty_ = dirty;
}

// ---------------------------------------------------------------- clipboard

EditClipboard& EditServices::clipboard() const { return clipboard_ ? *clipboard_ : QtEditClipboard(); }

// Serializes the selection in tree order into one HTML string and joins the text contents with no
// separator; false when nothing is selected.
bool EditServices::Copy() {
  std::vector<Element*> elements = SelectedElements();
  if (elements.empty()) return false;
  std::u16string html;
  std::u16string text;
  for (Element* e : elements) {
    html += SerializeNode(*e);
    text += e->TextContent();
  }
  clipboard().Write(html, text);
  return true;
}

// Deletes only when the copy succeeded.
bool EditServices::Cut() { return Copy() && DeleteSelection(); }

bool EditServices::DeleteSelection() {
  std::vector<Element*> elements = SelectedElements();
  if (elements.empty()) return false;
  // References held here keep the elements alive through their removal; an element with no parent
  // is skipped.
  std::vector<ComPtr<Element>> keep(elements.begin(), elements.end());
  {
    ScopedUndoUnit unit(*this, u"Delete");
    for (const auto& e : keep) {
      if (Node* parent = e->parent()) parent->RemoveChild(e.Get());
    }
  }
  // The selection is cleared after the unit has closed.
  selection_.clear();
  drag_.reset();
  return true;
}

// Appends the clipboard's HTML at the end of the body, parsed with the body as its context; a
// paste filter returning nullopt keeps the fragment as read.
bool EditServices::Paste() {
  Document* doc = document();
  Element* body = doc ? doc->body() : nullptr;
  if (!body) return false;
  std::optional<std::u16string> html = clipboard().ReadHtml();
  if (!html || html->empty()) return false;
  std::u16string fragment = std::move(*html);
  if (pasteFilter_) {
    if (std::optional<std::u16string> changed = pasteFilter_(fragment, *doc)) fragment = std::move(*changed);
  }
  std::vector<ComPtr<Node>> nodes = ParseFragment(*doc, fragment, body);
  if (nodes.empty()) return false;
  {
    ScopedUndoUnit unit(*this, u"Paste");
    body->InsertChildrenBefore(nodes, nullptr);
  }
  selection_.clear();
  // The pasted elements become the selection; pasted text nodes are left out.
  for (const auto& n : nodes) {
    if (Element* e = n->AsElement()) selection_.emplace_back(e);
  }
  return true;
}

// ---------------------------------------------------------------- page text and commands

std::u16string EditServices::PageText() const {
  // The whole document serialized, or empty without a page.
  Document* doc = document();
  return doc ? SerializeDocument(*doc) : std::u16string();
}

// S_OK when the action did something, S_FALSE when it had nothing to act on, E_INVALIDARG for an
// unknown command and E_UNEXPECTED with no page.
HRESULT EditServices::Exec(LONG command, bool argument) {
  if (!page_) return E_UNEXPECTED;
  auto ran = [](bool ok) { return ok ? S_OK : S_FALSE; };
  switch (command) {
    case IDM_COPY:
      return ran(Copy());
    case IDM_CUT:
      return ran(Cut());
    case IDM_PASTE:
      return ran(Paste());
    case IDM_DELETE:
      return ran(DeleteSelection());
    case IDM_UNDO:
      return ran(Undo());
    case IDM_REDO:
      return ran(Redo());
    case IDM_SELECTALL:
      SelectAll();
      return S_OK;
    case IDM_CLEARSELECTION:
      ClearSelection();
      return S_OK;
    case IDM_SETDIRTY:
      SetDirty(argument);
      return S_OK;
    case IDM_ATOMICSELECTION:
      SetAtomicSelection(argument);
      return S_OK;
    case IDM_ABSOLUTE_POSITION:
    // Accepted and answered S_OK, but they change nothing here.
    case IDM_2D_POSITION:
    case IDM_LIVERESIZE:
    case IDM_RESPECTVISIBILITY_INDESIGN:
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

}  // namespace platform::html
