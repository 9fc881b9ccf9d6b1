// Events of the page: dispatch along the tree, the handlers of each target,
// the mouse, capture, and the events of the page's life.
#include <algorithm>

#include "platform/html/bindings/document_object.h"
#include "platform/html/bindings/event_object.h"
#include "platform/html/bindings/page_core.h"

namespace platform::html {

namespace {

LONG ButtonValue(MouseButton button) { return static_cast<LONG>(button); }

}  // namespace

bool PageCore::Dispatch(EventObject& event, Node* target, bool bubbles) {
  if (!Live()) return true;
  ComPtr<EventObject> keep(&event);
  // The path is fixed before any handler runs: a handler that moves or
  // removes an element changes nothing of this dispatch.
  std::vector<ComPtr<Node>> path;
  for (Node* n = target; n; n = n->parent()) {
    path.emplace_back(n);
    if (!bubbles) break;
  }
  ComPtr<EventObject> previous = currentEvent_;
  currentEvent_ = &event;
  for (const auto& node : path) {
    if (!Live() || event.cancelBubble) break;
    RunHandlers(event, node.Get());
  }
  // Bubbling ends at the window; events of the window itself go only there.
  if ((bubbles || !target) && !event.cancelBubble && Live()) RunHandlers(event, nullptr);
  currentEvent_ = previous;
  return !event.Cancelled();
}

IDispatch* PageCore::HandlerThis(Node* target) {
  if (!target) return static_cast<IHTMLWindow2*>(window_.Get());
  if (target->IsDocumentNode()) return static_cast<IHTMLDocument2*>(documentObject_.Get());
  return nullptr;  // elements: their wrapper, made by the caller
}

ComPtr<IDispatch> PageCore::AttributeHandler(Node* target, const std::u16string& key) {
  Element* element = nullptr;
  if (!target) {
    // The body's onload and onunload are the window's.
    if (key == u"onload" || key == u"onunload") element = document_->body();
  } else {
    element = target->AsElement();
  }
  if (!element) return nullptr;
  const Attribute* attribute = element->FindAttribute(key);
  if (!attribute) return nullptr;
  EventHandlers::Compiled& compiled = EnsureBinding(*element).events.EnsureCompiled(key);
  if (compiled.function && compiled.text == attribute->value) return compiled.function;
  std::u16string text = attribute->value;
  ComPtr<IDispatch> function = CompileHandler(text, key);
  // The binding may have gone while the engine ran (the page unloading).
  if (NodeBinding* binding = FindBinding(*element)) {
    EventHandlers::Compiled& again = binding->events.EnsureCompiled(key);
    again.text = text;
    again.function = function;
  }
  return function;
}

void PageCore::RunHandlers(EventObject& event, Node* target) {
  // A page in design mode is edited, not run.
  if (designMode_) return;
  const std::u16string key = u"on" + event.type;
  ComPtr<IDispatch> self;
  if (target && target->IsElement()) {
    self = WrapNode(target);
  } else {
    self = HandlerThis(target);
  }
  // The handler property, or else the handler attribute.
  ComVariant property;
  if (target) {
    if (NodeBinding* binding = FindBinding(*target)) property = binding->events.Property(key);
  } else if (global_) {
    // The window's handler properties are page script's globals (onload = f).
    ComBSTR name(key);
    DISPID id;
    ComPtr<IDispatchEx> global = global_;
    if (SUCCEEDED(global->GetDispID(name, fdexNameCaseSensitive, &id))) {
      DISPPARAMS none{};
      global->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &property, nullptr, nullptr);
    }
  }
  ComPtr<IDispatch> first;
  if (property.vt == VT_DISPATCH && property.pdispVal) {
    first = property.pdispVal;
  } else {
    first = AttributeHandler(target, key);
  }
  if (first && Live()) CallHandler(first.Get(), self.Get(), event, true);
  // The attached handlers, each only while it is still attached.
  auto handlers = [&]() -> EventHandlers* {
    if (!target) return &windowHandlers_;
    NodeBinding* binding = FindBinding(*target);
    return binding ? &binding->events : nullptr;
  };
  EventHandlers* list = handlers();
  if (!list) return;
  for (const auto& handler : list->Listeners(key)) {
    if (!Live()) return;
    EventHandlers* now = handlers();
    if (!now || !now->IsAttached(key, handler.Get())) continue;
    CallHandler(handler.Get(), nullptr, event, false);
  }
}

void PageCore::CallHandler(IDispatch* handler, IDispatch* self, EventObject& event, bool passThis) {
  ComPtr<IDispatch> keep(handler);
  ComVariant args[2];
  DISPID thisId = DISPID_THIS;
  DISPPARAMS params{};
  // Script functions get `this`; other objects take their one argument
  // plainly (their DISPID_VALUE may refuse named arguments).
  bool withThis = passThis && self && ComPtr<IDispatchEx>::QueryFrom(handler);
  ComVariant eventArg(static_cast<IDispatch*>(static_cast<IHTMLEventObj*>(&event)));
  if (withThis) {
    args[0] = ComVariant(self);
    args[1] = eventArg;
    params = DISPPARAMS{args, &thisId, 2, 1};
  } else {
    args[0] = eventArg;
    params = DISPPARAMS{args, nullptr, 1, 0};
  }
  ComVariant result;
  EXCEPINFO ei{};
  HRESULT hr = handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                               &ei, nullptr);
  // onclick="return false" cancels the default action as returnValue = false does.
  if (SUCCEEDED(hr) && passThis && result.vt == VT_BOOL && !result.boolVal) {
    event.returnValue.Clear();
    event.returnValue.vt = VT_BOOL;
    event.returnValue.boolVal = VARIANT_FALSE;
  }
  ReportFailure(hr, ei, u"on" + event.type);
}

// ---------------------------------------------------------------- mouse

Element* PageCore::Hit(Point point) {
  if (!layout_) return nullptr;
  return Layout().HitTest(point);
}

Node* PageCore::DispatchStart(Element* hit) {
  if (capture_ && !document_->Contains(capture_.Get())) capture_ = nullptr;
  if (capture_) {
    if (hit && !containerCapture_ && capture_->Contains(hit)) return hit;
    return capture_.Get();
  }
  if (hit) return hit;
  if (Element* root = document_->documentElement()) return root;
  return document_.Get();
}

ComPtr<EventObject> PageCore::MouseEvent(std::u16string_view type, Element* source, Point point,
                                         LONG button) {
  auto event = MakeComObject<EventObject>();
  event->type = std::u16string(type);
  event->source = source;
  event->button = button;
  event->clientX = point.x;
  event->clientY = point.y;
  return event;
}

namespace {
// srcElement: the element under the pointer; the capturing element (or the
// root) when the pointer is over nothing.
Element* SourceOf(Element* hit, Element* capture, Document& document) {
  if (hit) return hit;
  if (capture) return capture;
  return document.documentElement();
}
}  // namespace

void PageCore::MouseDown(Point point, MouseButton button) {
  if (!Live() || !started_) return;
  buttonsDown_ |= ButtonValue(button);
  ComPtr<Element> hit(Hit(point));
  ComPtr<Element> source(SourceOf(hit.Get(), capture_.Get(), *document_));
  ComPtr<EventObject> down = MouseEvent(u"mousedown", source.Get(), point, ButtonValue(button));
  Dispatch(*down, DispatchStart(hit.Get()), true);
  if (!Live()) return;
  MoveFocus(hit.Get());
  pressed_ = hit;
  // The start of a selection; a handler that answers false cancels it
  // (the page selects nothing in either case).
  ComPtr<EventObject> select = MouseEvent(u"selectstart", source.Get(), point, ButtonValue(button));
  Dispatch(*select, DispatchStart(hit.Get()), true);
}

void PageCore::MouseUp(Point point, MouseButton button) {
  if (!Live() || !started_) return;
  buttonsDown_ &= ~ButtonValue(button);
  ComPtr<Element> hit(Hit(point));
  ComPtr<Element> source(SourceOf(hit.Get(), capture_.Get(), *document_));
  ComPtr<EventObject> up = MouseEvent(u"mouseup", source.Get(), point, ButtonValue(button));
  Dispatch(*up, DispatchStart(hit.Get()), true);
  if (!Live()) return;
  // A click: released on the element that got the press, or inside it.
  ComPtr<Element> pressed = std::move(pressed_);
  if (!pressed || !hit || !pressed->Contains(hit.Get()) || !document_->Contains(pressed.Get())) return;
  ComPtr<EventObject> click = MouseEvent(u"click", pressed.Get(), point, ButtonValue(button));
  bool allowed = Dispatch(*click, DispatchStart(pressed.Get()), true);
  if (!allowed || !Live()) return;
  // The default action of a click: a link's address.
  for (Element* e = pressed.Get(); e; e = e->parentElement()) {
    if (e->Is(u"a") && e->HasAttribute(u"href")) {
      Navigate(e->GetAttribute(u"href"));
      return;
    }
  }
}

void PageCore::MouseMove(Point point) {
  if (!Live() || !started_) return;
  ComPtr<Element> hit(Hit(point));
  ComPtr<Element> source(SourceOf(hit.Get(), capture_.Get(), *document_));
  ComPtr<EventObject> move = MouseEvent(u"mousemove", source.Get(), point, buttonsDown_);
  Dispatch(*move, DispatchStart(hit.Get()), true);
}

// ---------------------------------------------------------------- keys

namespace {
// What a press can give the focus to.
bool TakesFocus(const Element& element) {
  if (element.Is(u"a")) return element.HasAttribute(u"href") || element.HasAttribute(u"tabindex");
  const bool control =
      element.Is(u"input") || element.Is(u"button") || element.Is(u"textarea") || element.Is(u"select");
  if (control) {
    if (element.HasAttribute(u"disabled")) return false;
    return !element.Is(u"input") || !EqualsAsciiNoCase(element.GetAttribute(u"type"), u"hidden");
  }
  return element.HasAttribute(u"tabindex");
}
}  // namespace

void PageCore::MoveFocus(Element* hit) {
  Element* focusable = hit;
  while (focusable && !TakesFocus(*focusable)) focusable = focusable->parentElement();
  focus_ = focusable;
}

Element* PageCore::FocusTarget() {
  if (focus_ && !document_->Contains(focus_.Get())) focus_ = nullptr;
  if (focus_) return focus_.Get();
  return document_->body() ? document_->body() : document_->documentElement();
}

bool PageCore::KeyInput(std::u16string_view type, LONG keyCode, bool shift, bool ctrl) {
  if (!Live() || !started_) return true;
  ComPtr<Element> target(FocusTarget());
  auto event = MakeComObject<EventObject>();
  event->type = std::u16string(type);
  event->source = target;
  event->keyCode = keyCode;
  event->shiftKey = shift;
  event->ctrlKey = ctrl;
  return Dispatch(*event, target ? static_cast<Node*>(target.Get()) : document_.Get(), true);
}

void PageCore::SetCapture(Element& element, bool containerCapture) {
  if (!Live()) return;
  capture_ = &element;
  containerCapture_ = containerCapture;
}

void PageCore::ReleaseCapture(Element& element) {
  if (capture_.Get() == &element) capture_ = nullptr;
}

// ---------------------------------------------------------------- other events

void PageCore::FireCustomEvent(Element& element, std::u16string_view event, EventObject& object) {
  if (!Live()) return;
  ComPtr<Element> keep(&element);
  ComPtr<EventObject> keepEvent(&object);
  std::u16string key = EventKey(event);
  object.type = key.substr(2);
  object.source = &element;
  ComPtr<EventObject> previous = currentEvent_;
  currentEvent_ = &object;
  RunHandlers(object, &element);
  currentEvent_ = previous;
}

void PageCore::FireWindowEvent(std::u16string_view type) {
  auto event = MakeComObject<EventObject>();
  event->type = std::u16string(type);
  Dispatch(*event, nullptr, false);
}

void PageCore::FireDocumentEvent(std::u16string_view type) {
  auto event = MakeComObject<EventObject>();
  event->type = std::u16string(type);
  Dispatch(*event, document_.Get(), false);
}

void PageCore::FireImageLoad(ComPtr<Element> img) {
  // After the script that set the address returns, so that a handler it
  // attaches next still hears the load.
  Post([this, img] {
    if (!Live()) return;
    auto waiting = std::find(waitingImages_.begin(), waitingImages_.end(), img);
    if (!ImageFor(*img)) {
      // Not there (yet): it loads when the image arrives.
      if (waiting == waitingImages_.end()) waitingImages_.push_back(img);
      return;
    }
    if (waiting != waitingImages_.end()) waitingImages_.erase(waiting);
    auto event = MakeComObject<EventObject>();
    event->type = u"load";
    event->source = img;
    Dispatch(*event, img.Get(), false);
  });
}

void PageCore::ImagesArrived() {
  if (!Live() || !started_) return;
  // The sources found missing are looked up again: an image or a
  // background that is there now changes the layout, load event or not.
  const bool found = LookAgainForMissingImages();
  std::vector<ComPtr<Element>> arrived;
  for (auto it = waitingImages_.begin(); it != waitingImages_.end();) {
    if (ImageFor(**it)) {
      arrived.push_back(*it);
      it = waitingImages_.erase(it);
    } else {
      ++it;
    }
  }
  if (!found && arrived.empty()) return;
  // The images' sizes are in the boxes before any handler asks for them.
  Changed(Restyle::kElements);
  for (const ComPtr<Element>& img : arrived) {
    if (!Live()) return;
    auto event = MakeComObject<EventObject>();
    event->type = u"load";
    event->source = img;
    Dispatch(*event, img.Get(), false);
  }
}

}  // namespace platform::html
