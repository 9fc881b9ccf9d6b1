#include "runtime/button.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "common/dispatch_helpers.h"
#include "platform/base/strings.h"
#include "runtime/behaviour_factory.h"
#include "runtime/build_kind.h"
#include "runtime/element_settings.h"
#include "runtime/gang_common.h"
#include "runtime/page_text.h"

using platform::BstrText;
using platform::EqualsNoCase;

// ---- Process-wide settings ----

namespace {
std::atomic<bool> g_optimiseCE{true};
}  // namespace

void SetOptimiseCE(bool on) { g_optimiseCE.store(on, std::memory_order_relaxed); }
bool OptimiseCE() { return g_optimiseCE.load(std::memory_order_relaxed); }

bool UseAlphaMarkup(bool alpha) { return alpha && CurrentBuild() == BuildKind::kDesktop && !OptimiseCE(); }

namespace {

// ---- Small readers and writers of page values ----

// The element's own attribute, when it is there with a value that is
// neither empty nor null.
bool ReadElementAttribute(IHTMLElement* element, std::u16string_view name, std::u16string* value) {
  std::u16string text;
  if (!gang::ReadAttribute(element, name, &text) || text.empty()) return false;
  *value = std::move(text);
  return true;
}

// Plain text replaces the text of the cell's first text node, so that the
// cell keeps any markup around it; text with markup characters becomes
// the cell's HTML.
void SetElementText(IHTMLElement* element, const std::u16string& text) {
  if (!element) return;
  if (HtmlEscapeForAttribute(text) != text) {
    element->put_innerHTML(ComBSTR(text));
    return;
  }
  auto node = ComPtr<IHTMLDOMNode>::QueryFrom(element);
  ComPtr<IHTMLDOMNode> first;
  LONG type = 0;
  // Only a text node has a value to replace: an element first (the <b> of
  // an earlier bold text) would ignore it and keep showing the old text.
  constexpr LONG kTextNode = 3;
  if (node && SUCCEEDED(node->get_firstChild(first.AddressOf())) && first &&
      SUCCEEDED(first->get_nodeType(&type)) && type == kTextNode) {
    first->put_nodeValue(ComVariant(text));
    return;
  }
  element->put_innerText(ComBSTR(text));
}

}  // namespace

// ---- Life ----

CLvButtonBehaviour::CLvButtonBehaviour() = default;

CLvButtonBehaviour::~CLvButtonBehaviour() {
  CancelLongClickTimer(true);
  ReleaseSinks();
}

HRESULT CLvButtonBehaviour::FinalConstruct() {
  if (!longClickCallback_)
    RETURN_IF_FAILED(CFunctionCallback<CLvButtonBehaviour>::CreateInstance(&longClickCallback_));
  for (auto* sink : {&clickSink_, &mouseDownSink_, &mouseUpSink_, &readyStateSink_}) {
    if (!*sink) RETURN_IF_FAILED(CHTMLCallbackEventSink<CLvButtonBehaviour>::CreateInstance(&*sink));
  }
  return S_OK;
}

void CLvButtonBehaviour::ReleaseSinks() {
  // Unbind first: each sink leaves its source and lets the button go.
  for (auto* sink : {&readyStateSink_, &mouseUpSink_, &clickSink_, &mouseDownSink_}) {
    if (*sink) (*sink)->Unbind();
    *sink = nullptr;
  }
  if (longClickCallback_) longClickCallback_->Unbind();
  longClickCallback_ = nullptr;
}

platform::DispTable<CLvButtonBehaviour> CLvButtonBehaviour::DispatchMembers() {
  using B = CLvButtonBehaviour;
  static const platform::DispMember<B> kMembers[] = {
      platform::DispProp(u"state", DISPID_LVBUTTON_STATE, &B::get_state, &B::put_state),
      platform::DispMethod(u"Toggle", DISPID_LVBUTTON_TOGGLE, &B::Toggle),
      platform::DispProp(u"ontext", DISPID_LVBUTTON_ONTEXT, &B::get_ontext, &B::put_ontext),
      platform::DispProp(u"offtext", DISPID_LVBUTTON_OFFTEXT, &B::get_offtext, &B::put_offtext),
      platform::DispProp(u"buttontext", DISPID_LVBUTTON_BUTTONTEXT, &B::get_buttontext, &B::put_buttontext),
  };
  return kMembers;
}

// ---- IElementBehavior ----

STDMETHODIMP CLvButtonBehaviour::Init(IElementBehaviorSite* site) {
  if (!site) return E_POINTER;
  site_ = site;
  siteOM_ = nullptr;
  HRESULT hr =
      site->QueryInterface(IID_IElementBehaviorSiteOM2, reinterpret_cast<void**>(siteOM_.AddressOf()));
  if (FAILED(hr)) return hr;
  // A button that was detached once and is attached again needs new sinks.
  RETURN_IF_FAILED(FinalConstruct());
  // The sinks hold the button from here until Detach.
  longClickCallback_->Bind(&CLvButtonBehaviour::OnLongClickTimer, this);
  clickSink_->Bind(&CLvButtonBehaviour::OnClick, this);
  mouseDownSink_->Bind(&CLvButtonBehaviour::OnMouseDown, this);
  mouseUpSink_->Bind(&CLvButtonBehaviour::OnMouseUp, this);
  readyStateSink_->Bind(&CLvButtonBehaviour::OnReadyStateChange, this);
  siteOM_->RegisterEvent(ComBSTR(u"onchange"), 0, &changeCookie_);
  siteOM_->RegisterEvent(ComBSTR(u"onlongclick"), 0, &longClickCookie_);
  return hr;
}

STDMETHODIMP CLvButtonBehaviour::Notify(LONG event, VARIANT*) {
  if (!Attached()) return S_OK;
  if (event == BEHAVIOREVENT_CONTENTREADY) {
    built_ = false;
  } else if (event == BEHAVIOREVENT_DOCUMENTREADY) {
    ComPtr<IHTMLElement> element;
    ComPtr<IHTMLDocument2> document;
    if (!BuildWhenReady() && GetElementAndDocument(element, document) && document && readyStateSink_) {
      if (auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get()))
        readyStateSink_->Attach(u"onreadystatechange", document3.Get());
    }
  }
  return S_OK;
}

STDMETHODIMP CLvButtonBehaviour::Detach() {
  // A long click still pending would otherwise fire into a page that has
  // let the button go.
  CancelLongClickTimer(true);
  ReleaseSinks();
  site_ = nullptr;
  siteOM_ = nullptr;
  pressed_ = false;
  built_ = false;
  return S_OK;
}

// ---- IElementBehaviorFactory ----

STDMETHODIMP CLvButtonBehaviour::FindBehavior(BSTR name, BSTR, IElementBehaviorSite*,
                                              IElementBehavior** behavior) {
  if (!behavior) return E_POINTER;
  *behavior = nullptr;
  if (!name || !EqualsNoCase(BstrText(name), u"button")) return E_FAIL;
  return CreateBehaviourOf<CLvButtonBehaviour>(behavior);
}

// ---- Page access ----

bool CLvButtonBehaviour::GetElementAndDocument(ComPtr<IHTMLElement>& element,
                                               ComPtr<IHTMLDocument2>& document) {
  element = nullptr;
  document = nullptr;
  if (!site_ || FAILED(site_->GetElement(element.AddressOf())) || !element) return false;
  ComPtr<IDispatch> owner;
  if (SUCCEEDED(element->get_document(owner.AddressOf())) && owner)
    document = ComPtr<IHTMLDocument2>::QueryFrom(owner.Get());
  return true;
}

HRESULT CLvButtonBehaviour::GetDocument(IHTMLDocument2** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> found;
  if (!GetElementAndDocument(element, found) || !found) return E_FAIL;
  *document = found.Detach();
  return S_OK;
}

bool CLvButtonBehaviour::IsOwnElement(IHTMLElement* element) const {
  ComBSTR id;
  if (!element || FAILED(element->get_id(&id)) || !id.Get()) return false;
  const std::u16string_view other = id.View();
  const std::u16string_view own = id_;
  if (other.size() == own.size()) return EqualsNoCase(other, own);
  if (other.size() < own.size() || other[own.size()] != u'_' ||
      !EqualsNoCase(other.substr(0, own.size()), own))
    return false;
  // A name made from the button's is one of its cells only inside it, or
  // when it is one of the cells' own names: "allOn_0001", a copy pasted
  // beside "allOn", and its cells are another button's.
  ComPtr<IHTMLElement> button;
  if (site_ && SUCCEEDED(site_->GetElement(button.AddressOf())) && button) {
    const ComPtr<IUnknown> buttonIdentity = ComPtr<IUnknown>::QueryFrom(button.Get());
    ComPtr<IHTMLElement> node(element);
    while (node) {
      if (ComPtr<IUnknown>::QueryFrom(node.Get()).Get() == buttonIdentity.Get()) return true;
      ComPtr<IHTMLElement> parent;
      if (FAILED(node->get_parentElement(parent.AddressOf()))) break;
      node = parent;
    }
  }
  const std::u16string_view suffix = other.substr(own.size());
  for (const char16_t* cell : {u"_img", u"_img_1", u"_txt", u"_sound"}) {
    if (EqualsNoCase(suffix, cell)) return true;
  }
  return false;
}

// ---- Building ----

bool CLvButtonBehaviour::BuildWhenReady() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document) || !document) return false;
  ComBSTR readyState;
  document->get_readyState(&readyState);
  if (!gang::IsDesignMode(document.Get()) && !EqualsNoCase(readyState.View(), u"complete")) return false;
  if (SUCCEEDED(ReadAttributes())) {
    Layout();
    built_ = true;
    ApplyState();
  }
  AttachDocumentEvents(document.Get());
  if (toggle_) ApplyState();
  return true;
}

bool CLvButtonBehaviour::OnReadyStateChange(IHTMLEventObj*) {
  if (Attached()) BuildWhenReady();
  // Whether or not the button could build yet, the page's own handling of
  // the event goes on.
  return true;
}

void CLvButtonBehaviour::AttachDocumentEvents(IHTMLDocument2* document) {
  if (gang::IsDesignMode(document)) return;
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  if (!document3) return;
  if (clickSink_) clickSink_->Attach(u"onclick", document3.Get());
  if (mouseDownSink_) mouseDownSink_->Attach(u"onmousedown", document3.Get());
  if (mouseUpSink_) mouseUpSink_->Attach(u"onmouseup", document3.Get());
}

HRESULT CLvButtonBehaviour::ReadAttributes() {
  // Start again from the defaults, also for a button that has lost its
  // element.
  textChanged_ = false;
  textOffsetX_ = 0;
  textOffsetY_ = 0;
  alpha_ = false;
  sameOnOffText_ = false;
  pressed_ = false;
  state_ = 0;
  dontLayout_ = false;
  pressWeight_.clear();
  pressColour_.clear();

  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return S_OK;

  // The look and the texts, from the element's class and its attributes;
  // an attribute with empty text counts as absent.
  using B = CLvButtonBehaviour;
  static const gang::Setting<B> kSettings[] = {
      // {attribute, style property, default, parser, member}
      {nullptr, u"downImage", u"", gang::TakeText, &B::downImage_},
      {nullptr, u"upImage", u"", gang::TakeText, &B::upImage_},
      {u"alpha", u"button-alpha", u"false", gang::TextToBool, &B::alpha_},
      {u"dont_layout", u"dont_layout", u"false", gang::TextToBool, &B::dontLayout_},
      {u"toggle", u"togglebutton", u"false", gang::TextToBool, &B::toggle_},
      {u"text", u"text", u"", gang::TakeText, &B::buttonText_},
      {u"sound", u"sound", u"", gang::TakeText, &B::sound_},
      // The on and off texts default to the class's "tgl-ontext" and
      // "tgl-offtext".
      {nullptr, u"tgl-ontext", u"", gang::TakeText, &B::onText_},
      {u"ontext", u"ontext", nullptr, gang::TakeText, &B::onText_},
      {nullptr, u"tgl-offtext", u"", gang::TakeText, &B::offText_},
      {u"offtext", u"offtext", nullptr, gang::TakeText, &B::offText_},
      {nullptr, u"press-color", u"", gang::TakeText, &B::pressColour_},
      {nullptr, u"press-weight", u"", gang::TakeText, &B::pressWeight_},
      {nullptr, u"text-offsetx", u"0", gang::TakeLeadingInteger, &B::textOffsetX_},
      {nullptr, u"text-offsety", u"0", gang::TakeLeadingInteger, &B::textOffsetY_},
  };
  gang::ReadSettings(element.Get(), kSettings, this, gang::StyleProperties::kRead,
                     gang::EmptyAttributes::kAreAbsent);
  // The theme's pictures are named from its style sheet's folder.
  upImage_ = gang::CascadedPicture(element.Get(), u"upImage", std::move(upImage_));
  downImage_ = gang::CascadedPicture(element.Get(), u"downImage", std::move(downImage_));
  // The size the cells take (see Layout), read while the style the page
  // gave is still the one worked out for the reads above: the button's own
  // style writes that follow (its text, its marks as laid out) set no size.
  if (!dontLayout_) ReadSize(element.Get());

  // A long click is timed only for a page that handles it.
  std::u16string handler;
  hasLongClick_ = ReadElementAttribute(element.Get(), u"onlongclick", &handler);
  // A toggle button starts on when its "state" attribute says true.
  std::u16string stateText;
  bool on = false;
  state_ = ReadElementAttribute(element.Get(), u"state", &stateText) && gang::TextToBool(stateText, &on) && on
               ? 1
               : 0;

  // A button whose text is its content keeps that text in its style, so
  // that the text survives its content being replaced by the cells.
  if (buttonText_.empty()) {
    std::u16string html;
    if (GetTextElementHtml(element.Get(), document.Get(), &html)) {
      // A button that builds its cells writes the text with its marks.
      if (dontLayout_)
        gang::SetInlineStyle(element.Get(), u"text", html);
      else
        pendingStyleText_ = html;
      buttonText_ = std::move(html);
    }
  }

  // A toggle button shows its text in a state without a text of its own,
  // and its on text when it has no text.
  if (toggle_) {
    if (onText_.empty()) onText_ = buttonText_;
    if (offText_.empty()) offText_ = buttonText_;
    if (buttonText_.empty()) buttonText_ = onText_;
  }
  sameOnOffText_ = EqualsNoCase(onText_, offText_) && !onText_.empty();
  return S_OK;
}

bool CLvButtonBehaviour::GetTextElementHtml(IHTMLElement* element, IHTMLDocument2* document,
                                            std::u16string* html) {
  ComPtr<IHTMLElement> holder(element);
  const std::u16string textId = gang::ReadStyleText(element, u"textid", u"");
  if (!textId.empty()) {
    holder = nullptr;
    auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
    if (document3) document3->getElementById(ComBSTR(textId), holder.AddressOf());
  }
  if (!holder) return false;
  ComBSTR inner;
  if (FAILED(holder->get_innerHTML(&inner))) return false;
  *html = std::u16string(inner.View());
  return true;
}

void CLvButtonBehaviour::Layout() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document) || !document) {
    if (element && pendingStyleText_) gang::SetInlineStyle(element.Get(), u"text", *pendingStyleText_);
    pendingStyleText_.reset();
    return;
  }

  // A button without an id gets a new one: its cells' ids are made from it.
  ComBSTR id;
  element->get_id(&id);
  const bool newId = id.IsEmpty();
  if (newId) {
    id = ComBSTR(MakeUniqueElementId(document.Get()));
    element->put_id(id);
  }
  id_ = id.Str();

  // The page supplies the cells itself.
  if (dontLayout_) return;

  // The cells take the button's size, as read with the settings; rules for
  // the id the button got just now may give it another. (The style writes
  // that follow set no size.)
  if (newId) ReadSize(element.Get());

  recordTextCell_ = true;
  BuildInnerHtml(element.Get(), document.Get());
}

void CLvButtonBehaviour::ReadSize(IHTMLElement* element) {
  const gang::CurrentStyle cascaded(element);
  width_ = gang::LeadingInteger(cascaded.Text(u"width", u""));
  height_ = gang::LeadingInteger(cascaded.Text(u"height", u""));
}

std::u16string CLvButtonBehaviour::GeneratedMarkup(std::u16string_view text) const {
  const std::u16string w = gang::Decimal(width_) + u"px";
  const std::u16string h = gang::Decimal(height_) + u"px";
  const std::u16string imageId = id_ + u"_img";
  const std::u16string offset = gang::Decimal(textOffsetX_);
  std::u16string markup;
  // The cells hold URLs and texts of any length, so the markup is built as
  // one growing text.
  if (!UseAlphaMarkup(alpha_)) {
    markup += u"<img id=\"" + imageId + u"\" src=\"" + upImage_ + u"\" width=\"" + w + u"\" height=\"" + h +
              u"\" style=\"left:0px;visibility:inherit;position:absolute;top:0px;\" />\r\n";
    markup += u"<img id=\"" + imageId + u"_1\" src=\"" + downImage_ + u"\" width=\"" + w + u"\" height=\"" +
              h + u"\" style=\"left:0px;visibility:hidden;position:absolute;top:0px;\" />\r\n";
    markup += u"<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div id=\"" +
              id_ + u"_txt\" style=\"left:" + offset + u"px; width:" + w +
              u";z-index:999;position:relative;top:-50%\">" + std::u16string(text) + u"</div></div>\r\n";
  } else {
    const std::u16string_view visibility = upImage_.empty() ? u"visibility:hidden" : u"visibility:inherit";
    markup += u"<div id=\"" + imageId + u"\" style=\"" + std::u16string(visibility) + u";width: " + w +
              u"; height: " + h + u"; filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='" +
              upImage_ + u"');\"></div>";
    markup += u"<div id=\"" + imageId + u"_1\" style=\"visibility:hidden; position:relative;  bottom: " + h +
              u"; width:" + w + u"; height: " + h +
              u"; filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='" + downImage_ +
              u"');\"></div>";
    markup += u"<div style=\"position:absolute; top:50%; left:0px; overflow:visible; \"> <div id=\"" + id_ +
              u"_txt\" style=\"position:relative;z-Index:999; top:-50%; left:" + offset + u"px; width:" + w +
              u"; \">" + std::u16string(text) + u"</div></div>";
  }
  if (!sound_.empty()) {
    markup += u"<embed src=\"" + sound_ +
              u"\" autostart=false enablejavascript=true width=0 height=0 visible=false id=\"" + id_ +
              u"_sound\">";
  }
  return markup;
}

void CLvButtonBehaviour::BuildInnerHtml(IHTMLElement* element, IHTMLDocument2* document) {
  // The button's own style, in one write of the attribute, its properties
  // in this order: the text read from its content, the marks that it is
  // laid out (a saved page that is loaded again keeps these cells instead
  // of getting a second set), the text cell (where the text is read from
  // on a later start), and the cells kept inside it.
  const std::u16string textCell = id_ + u"_txt";
  std::vector<platform::html::StyleSetting> writes;
  if (pendingStyleText_) writes.push_back({u"text", *pendingStyleText_});
  if (recordTextCell_) {
    writes.push_back({u"backgroundImage", u"none"});
    writes.push_back({u"dont_layout", u"true"});
    writes.push_back({u"textid", textCell});
    recordTextCell_ = false;
  }
  writes.push_back({u"overflow", u"hidden"});
  gang::SetInlineStyles(element, writes);
  pendingStyleText_.reset();
  // The former content becomes the text cell's; without any, the on text.
  ComBSTR former;
  element->get_innerHTML(&former);
  element->put_innerHTML(ComBSTR(u""));
  const std::u16string text = former.IsEmpty() ? onText_ : former.Str();
  element->insertAdjacentHTML(ComBSTR(u"beforeEnd"), ComBSTR(GeneratedMarkup(text)));
  // In the editor, the edit that built the cells is closed off.
  if (gang::IsDesignMode(document)) gang::EndUndoUnit(document);
}

// ---- The look ----

void CLvButtonBehaviour::ApplyState() {
  if (!built_) return;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document) || !document) return;
  // A toggle button looks down while on, a push button while pressed.
  const bool down = toggle_ ? state_ == 1 : pressed_;
  ComPtr<IHTMLElement> image = gang::FirstElementWithId(document.Get(), id_ + u"_img");
  ComPtr<IHTMLElement> pressedImage = gang::FirstElementWithId(document.Get(), id_ + u"_img_1");
  ComPtr<IHTMLElement> textCell = gang::FirstElementWithId(document.Get(), id_ + u"_txt");
  // A hidden button stays as it is until it is shown again.
  const std::u16string visibility = gang::ReadStyleText(element.Get(), u"visibility", u"visible");
  if (!EqualsNoCase(visibility, u"visible") && !EqualsNoCase(visibility, u"inherit")) return;
  // The image of the look shows; the other hides.
  if (down) {
    if (!downImage_.empty()) gang::SetInlineStyle(pressedImage.Get(), u"visibility", u"inherit");
    gang::SetInlineStyle(image.Get(), u"visibility", u"hidden");
  } else {
    if (!upImage_.empty()) gang::SetInlineStyle(image.Get(), u"visibility", u"inherit");
    gang::SetInlineStyle(pressedImage.Get(), u"visibility", u"hidden");
  }
  if (!textCell) return;
  // The text of the state, or a text that script changed.
  if (toggle_) {
    if (!sameOnOffText_ || textChanged_) {
      SetElementText(textCell.Get(), state_ == 1 ? onText_ : offText_);
      textChanged_ = false;
    }
  } else if (textChanged_) {
    SetElementText(textCell.Get(), buttonText_);
    textChanged_ = false;
  }
  // The press colour and weight while down, the class's own otherwise.
  gang::SetInlineStyle(textCell.Get(), u"color", down ? pressColour_ : u"");
  gang::SetInlineStyle(textCell.Get(), u"fontWeight", down ? pressWeight_ : u"");
}

// ---- The mouse ----

bool CLvButtonBehaviour::GetPointerTarget(IHTMLEventObj* event, ComPtr<IHTMLElement>& element,
                                          ComPtr<IHTMLDocument2>& document, ComPtr<IHTMLElement>& source) {
  if (!Attached() || !event) return false;
  GetElementAndDocument(element, document);
  if (gang::IsDesignMode(document.Get())) {
    pressed_ = false;
    ApplyState();
    event->put_cancelBubble(VARIANT_TRUE);
    return false;
  }
  event->get_srcElement(source.AddressOf());
  return true;
}

bool CLvButtonBehaviour::OnMouseDown(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  ComPtr<IHTMLElement> source;
  if (!GetPointerTarget(event, element, document, source)) return true;
  if (source && IsOwnElement(source.Get())) {
    if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) element2->setCapture(VARIANT_TRUE);
    pressed_ = true;
    ApplyState();
    StartLongClickTimer();
    event->put_cancelBubble(VARIANT_TRUE);
  }
  return true;
}

bool CLvButtonBehaviour::OnMouseUp(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  ComPtr<IHTMLElement> source;
  if (!GetPointerTarget(event, element, document, source)) return true;
  if (source && pressed_) {
    // A long click that fired stays fired: the click that follows this
    // release is the long click's and does nothing more.
    CancelLongClickTimer(false);
    if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) element2->releaseCapture();
    pressed_ = false;
    ApplyState();
    event->put_cancelBubble(VARIANT_TRUE);
  }
  return true;
}

bool CLvButtonBehaviour::OnClick(IHTMLEventObj* event) {
  if (!Attached() || !event) return true;
  // The click that ends a long click has done its work already.
  const bool consumed = hasLongClick_ && longClickFired_;
  // A click elsewhere on the page only ends this button's press.
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  GetElementAndDocument(element, document);
  ComPtr<IHTMLElement> source;
  event->get_srcElement(source.AddressOf());
  if (!source || !IsOwnElement(source.Get())) {
    pressed_ = false;
    ApplyState();
    return true;
  }
  // An edited page and a swallowed click go no further.
  if (gang::IsDesignMode(document.Get()) || consumed) {
    pressed_ = false;
    ApplyState();
    event->put_cancelBubble(VARIANT_TRUE);
    return true;
  }
  // A sound that cannot play is no reason to refuse the click.
  if (!sound_.empty() && document) {
    if (ComPtr<IHTMLElement> player = gang::FirstElementWithId(document.Get(), id_ + u"_sound"))
      CallMethodByName0(player.Get(), u"Play", nullptr);
  }
  // A toggle button flips and fires "onchange"; the page's handlers may
  // detach the button.
  if (toggle_) {
    Toggle();
  } else {
    ApplyState();
  }
  // The press ends.
  pressed_ = false;
  ApplyState();
  return true;
}

// ---- The long click ----

void CLvButtonBehaviour::StartLongClickTimer() {
  CancelLongClickTimer(true);
  if (!hasLongClick_ || !longClickCallback_) return;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document) || !document) return;
  ComPtr<IHTMLWindow2> window;
  if (FAILED(document->get_parentWindow(window.AddressOf())) || !window) return;
  auto window3 = ComPtr<IHTMLWindow3>::QueryFrom(window.Get());
  if (!window3) return;
  ComVariant callback(static_cast<IDispatch*>(longClickCallback_.Get()));
  ComVariant language(u"JScript");
  LONG id = 0;
  if (FAILED(window3->setTimeout(&callback, kLongClickMs, &language, &id)) || id == 0) return;
  longClickTimerId_ = id;
  timerWindow_ = window;
}

void CLvButtonBehaviour::CancelLongClickTimer(bool clearFired) {
  if (longClickTimerId_ != 0) {
    const LONG id = longClickTimerId_;
    longClickTimerId_ = 0;
    ComPtr<IHTMLWindow2> window = std::move(timerWindow_);
    if (window) window->clearTimeout(id);
  }
  timerWindow_ = nullptr;
  if (clearFired) longClickFired_ = false;
}

bool CLvButtonBehaviour::OnLongClickTimer() {
  // The timer was stopped at Detach; this is only a second line of defence.
  if (!Attached()) return true;
  if (hasLongClick_) {
    longClickFired_ = true;
    FireLongClick();
    CancelLongClickTimer(false);
  } else {
    longClickFired_ = false;
  }
  return true;
}

void CLvButtonBehaviour::FireLongClick() {
  if (hasLongClick_ && longClickFired_) FireEvent(longClickCookie_);
}

void CLvButtonBehaviour::FireEvent(LONG cookie) {
  // Held for the call: the page's handler may detach the button.
  ComPtr<IElementBehaviorSiteOM2> om = siteOM_;
  if (!om) return;
  ComPtr<IHTMLEventObj> event;
  if (FAILED(om->CreateEventObject(event.AddressOf())) || !event) return;
  om->FireEvent(cookie, event.Get());
}

// ---- ILvButtonBehaviour ----

STDMETHODIMP CLvButtonBehaviour::get_state(VARIANT* pState) {
  if (!pState) return E_POINTER;
  VariantInit(pState);
  if (state_ == -1) {
    // Before the page has finished loading, the element's attribute says.
    ComPtr<IHTMLElement> element;
    ComPtr<IHTMLDocument2> document;
    std::u16string text;
    bool on = false;
    state_ = GetElementAndDocument(element, document) &&
                     ReadElementAttribute(element.Get(), u"state", &text) && gang::TextToBool(text, &on) && on
                 ? 1
                 : 0;
  }
  pState->vt = VT_BOOL;
  pState->boolVal = state_ != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CLvButtonBehaviour::put_state(VARIANT state) {
  if (!toggle_) return S_OK;
  ComVariant value;
  if (FAILED(VariantCopyInd(&value, &state))) return S_OK;
  LONG newState = 0;
  if (value.vt == VT_BSTR && EqualsNoCase(BstrText(value.bstrVal), u"true")) {
    newState = 1;
  } else if (value.vt == VT_BSTR && EqualsNoCase(BstrText(value.bstrVal), u"false")) {
    newState = 0;
  } else {
    ComVariant flag;
    newState =
        SUCCEEDED(VariantChangeType(&flag, &value, 0, VT_BOOL)) && flag.boolVal != VARIANT_FALSE ? 1 : 0;
  }
  state_ = newState;
  ApplyState();
  return S_OK;
}

STDMETHODIMP CLvButtonBehaviour::Toggle() {
  if (!toggle_) return S_OK;
  state_ = state_ == 0 ? 1 : 0;
  ApplyState();
  FireEvent(changeCookie_);
  return S_OK;
}

HRESULT CLvButtonBehaviour::GetText(const std::u16string& held, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  out->bstrVal = SysAllocStringLen(held.data(), static_cast<UINT>(held.size()));
  if (!out->bstrVal) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  return S_OK;
}

HRESULT CLvButtonBehaviour::PutText(const VARIANT& value, std::u16string& held) {
  ComVariant copy;
  if (FAILED(VariantCopyInd(&copy, &value))) return E_INVALIDARG;
  if (copy.vt != VT_BSTR && FAILED(VariantChangeType(&copy, &copy, 0, VT_BSTR))) return E_INVALIDARG;
  const std::u16string_view text = BstrText(copy.bstrVal);
  if (!EqualsNoCase(text, held)) {
    held = std::u16string(text);
    textChanged_ = true;
  }
  ApplyState();
  return S_OK;
}

STDMETHODIMP CLvButtonBehaviour::get_ontext(VARIANT* pText) { return GetText(onText_, pText); }
STDMETHODIMP CLvButtonBehaviour::put_ontext(VARIANT text) { return PutText(text, onText_); }
STDMETHODIMP CLvButtonBehaviour::get_offtext(VARIANT* pText) { return GetText(offText_, pText); }
STDMETHODIMP CLvButtonBehaviour::put_offtext(VARIANT text) { return PutText(text, offText_); }
STDMETHODIMP CLvButtonBehaviour::get_buttontext(VARIANT* pText) { return GetText(buttonText_, pText); }
STDMETHODIMP CLvButtonBehaviour::put_buttontext(VARIANT text) { return PutText(text, buttonText_); }

// ---- Class registry ----

HRESULT AddButtonClassForBuild() {
  if (CurrentBuild() != BuildKind::kPanel) return S_FALSE;
  return AddBehaviourClass(BehaviourClass::kLvButton, &CreateBehaviourObject<CLvButtonBehaviour>);
}
