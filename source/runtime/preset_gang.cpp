// The preset gang's life, settings, presses, long clicks and traffic with
// the objects library. The grid and its markup are in
// preset_gang_layout.cpp.
#include "runtime/preset_gang.h"

#include "common/dispatch_helpers.h"
#include "objects/global/global.h"
#include "objects/global/module.h"
#include "platform/base/strings.h"
#include "runtime/behaviour_factory.h"
#include "runtime/build_kind.h"
#include "runtime/element_settings.h"
#include "runtime/gang_common.h"
#include "runtime/page_text.h"

namespace {

// Retry delay passed to the library's RequestCurrentPreset; ReadProperties puts it back into
// retryDelay_ before the settings are read, and the "retrydelay" setting has no style property and
// no default of its own.
constexpr LONG kDefaultRetryDelayMs = 1000;

// Used once a press or release on one of this gang's buttons has been handled, so that handlers on
// outer elements do not see it; a null event is ignored.
void CancelBubble(IHTMLEventObj* event) {
  if (event) event->put_cancelBubble(VARIANT_TRUE);
}

// The element the event started on, or null when there is no event; FindGangButton answers false
// for a null element.
ComPtr<IHTMLElement> SourceElement(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> source;
  if (event) event->get_srcElement(source.AddressOf());
  return source;
}

// The order in which the presets fill the grid: down the columns first
// unless the text is "RightDown" (letter case ignored). Always converts.
bool TakeDownRightOrder(std::u16string_view text, bool* downRight) {
  *downRight = !platform::EqualsNoCase(text, u"RightDown");
  return true;
}

}  // namespace

// The members take their in-class values here; the sinks and the timer are made in FinalConstruct.
CPresetGangBehaviour::CPresetGangBehaviour() = default;

// Runs the same cleanup as Detach for a gang that was never detached: every callback is unbound
// and the timer is stopped and given no callback, so nothing calls into the freed object.
CPresetGangBehaviour::~CPresetGangBehaviour() {
  ReleaseSinks();
  if (longClickTimer_) {
    longClickTimer_->Cancel();
    longClickTimer_->put_Callback(nullptr);
  }
}

// Any failure to make a sink or the long-click callback fails construction; later sinks are then
// left null, which is why every use of them checks for null.
HRESULT CPresetGangBehaviour::FinalConstruct() {
  initialised_ = false;
  downRight_ = true;
  pressedPreset_ = 0;
  RETURN_IF_FAILED(CTPCallbackEventSink<CPresetGangBehaviour>::CreateInstance(presetEventSink_.AddressOf()));
  RETURN_IF_FAILED(CHTMLCallbackEventSink<CPresetGangBehaviour>::CreateInstance(mouseDownSink_.AddressOf()));
  RETURN_IF_FAILED(CHTMLCallbackEventSink<CPresetGangBehaviour>::CreateInstance(mouseUpSink_.AddressOf()));
  RETURN_IF_FAILED(CHTMLCallbackEventSink<CPresetGangBehaviour>::CreateInstance(readyStateSink_.AddressOf()));
  RETURN_IF_FAILED(CFunctionCallback<CPresetGangBehaviour>::CreateInstance(longClickCallback_.AddressOf()));
  // Without the library's Timer class the gang still works; it only times
  // no long clicks.
  ComPtr<ILvTimer> timer;
  if (SUCCEEDED(CoCreateInstance(GetLibraryClassInfo(LibraryClass::kTimer).clsid, nullptr, CLSCTX_ALL,
                                 IID_ILvTimer, reinterpret_cast<void**>(timer.AddressOf())))) {
    longClickTimer_ = timer;
  }
  return S_OK;
}

// The two tables use the same names under different ids. For example, "area" is 0x60020000 on the
// desktop but 0x60020004 in the panel. The panel table can only set area and join, not read them.
platform::DispTable<CPresetGangBehaviour> CPresetGangBehaviour::DispatchMembers() {
  using C = CPresetGangBehaviour;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"area", DISPID_PRESETGANG_AREA, &C::get_area, &C::put_area),
      platform::DispProp(u"join", DISPID_PRESETGANG_JOIN, &C::get_join, &C::put_join),
      platform::DispProp(u"currentpreset", DISPID_PRESETGANG_CURRENTPRESET, &C::get_currentpreset),
      platform::DispMethod(u"RequestCurrentPreset", DISPID_PRESETGANG_REQUESTCURRENTPRESET,
                           &C::RequestCurrentPreset),
      platform::DispMethod(u"RecallPreset", DISPID_PRESETGANG_RECALLPRESET, &C::RecallPreset),
  };
  static const platform::DispMember<C> kPanelMembers[] = {
      platform::DispPropPut(u"orientation", DISPID_PANELGANG_ORIENTATION, &C::put_orientation),
      platform::DispPropPut(u"presetmin", DISPID_PANELGANG_PRESETMIN, &C::put_presetmin),
      platform::DispPropPut(u"rows", DISPID_PANELGANG_ROWS, &C::put_rows),
      platform::DispPropPut(u"cols", DISPID_PANELGANG_COLS, &C::put_cols),
      platform::DispPropPut(u"area", DISPID_PANELGANG_AREA, &C::put_area),
      platform::DispPropPut(u"join", DISPID_PANELGANG_JOIN, &C::put_join),
      platform::DispProp(u"currentpreset", DISPID_PANELGANG_CURRENTPRESET, &C::get_currentpreset),
      platform::DispMethod(u"RequestCurrentPreset", DISPID_PANELGANG_REQUESTCURRENTPRESET,
                           &C::RequestCurrentPreset),
      platform::DispMethod(u"RecallPreset", DISPID_PANELGANG_RECALLPRESET, &C::RecallPreset),
  };
  if (IsPanelBuild()) return kPanelMembers;
  return kMembers;
}

// Both interfaces share one id, so in the panel program the request is answered here with the
// panel's form. Everything else, including a null ppv, goes to the base.
STDMETHODIMP CPresetGangBehaviour::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IPresetGangBehaviour && IsPanelBuild()) {
    auto* panel = static_cast<IPresetGangBehaviourPanel*>(this);
    panel->AddRef();
    *ppv = panel;
    return S_OK;
  }
  return PresetGangObject::QueryInterface(riid, ppv);
}

// ---- Site and life ----

STDMETHODIMP CPresetGangBehaviour::Init(IElementBehaviorSite* site) {
  // A null site is rejected before anything is held.
  if (!site) return E_INVALIDARG;
  return platform::CallGuarded([&] {
    HoldSite(site);
    // Reset first, so that without a site object model the cookie stays 0.
    longClickCookie_ = 0;
    if (siteOM_) siteOM_->RegisterEvent(ComBSTR(u"onlongclick"), 0, &longClickCookie_);
    // Default button images. ReadProperties does not touch them.
    downImage_ = u"preset_down.gif";
    upImage_ = u"preset_up.gif";
    // False until StartWhenReady has run; RequestCurrentPreset does nothing before then.
    initialised_ = false;
    // The sinks hold the gang only while it is attached: Detach breaks the
    // cycle.
    if (presetEventSink_) presetEventSink_->Bind(&CPresetGangBehaviour::OnPresetEvent, this);
    if (mouseDownSink_) mouseDownSink_->Bind(&CPresetGangBehaviour::OnMouseDown, this);
    if (mouseUpSink_) mouseUpSink_->Bind(&CPresetGangBehaviour::OnMouseUp, this);
    if (readyStateSink_) readyStateSink_->Bind(&CPresetGangBehaviour::StartWhenReady, this);
    if (longClickCallback_) longClickCallback_->Bind(&CPresetGangBehaviour::OnLongClickTimer, this);
    return S_OK;
  });
}

// If the document is still loading, the ready-state sink is attached, so a later
// onreadystatechange calls StartWhenReady again.
STDMETHODIMP CPresetGangBehaviour::Notify(LONG event, VARIANT*) {
  return platform::CallGuarded([&] {
    if (event == BEHAVIOREVENT_CONTENTREADY) {
      initialised_ = false;
    } else if (event == BEHAVIOREVENT_DOCUMENTREADY) {
      if (!StartWhenReady(nullptr) && readyStateSink_) {
        ComPtr<IHTMLDocument2> document;
        GetDocument(document.AddressOf());
        if (auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get()))
          readyStateSink_->Attach(u"onreadystatechange", document3.Get());
      }
    }
    return S_OK;
  });
}

// The site is released last. A timer call already on its way then finds Attached() false in
// OnLongClickTimer.
STDMETHODIMP CPresetGangBehaviour::Detach() {
  // A long click that is still timed must not reach a gang without a
  // site: the timer is stopped and forgets the callback.
  CancelLongClickTimer();
  if (longClickTimer_) longClickTimer_->put_Callback(nullptr);
  ReleaseSinks();
  buttonNames_.clear();
  buttonPresets_.clear();
  initialised_ = false;
  pressedPreset_ = 0;
  ReleaseSite();
  return S_OK;
}

// Called from both Detach and the destructor. Each sink is checked because a partly failed
// FinalConstruct leaves some of them null.
void CPresetGangBehaviour::ReleaseSinks() {
  if (readyStateSink_) readyStateSink_->Unbind();
  if (presetEventSink_) presetEventSink_->Unbind();
  if (mouseDownSink_) mouseDownSink_->Unbind();
  if (mouseUpSink_) mouseUpSink_->Unbind();
  if (longClickCallback_) longClickCallback_->Unbind();
}

// The order matters. Settings and positions must be read before the layout uses them. initialised_
// must be true before RequestCurrentPreset, which returns early otherwise. The result is false
// when the element or document is missing, or the page is neither edited nor complete.
bool CPresetGangBehaviour::StartWhenReady(IHTMLEventObj*) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return false;
  if (!gang::IsDesignMode(document.Get()) && !gang::IsComplete(document.Get())) return false;
  ReadProperties();
  LayOutButtons();
  ConnectEvents(document.Get());
  initialised_ = true;
  if (requestOnLoad_) RequestCurrentPreset();
  return true;
}

// The mouse sinks listen on the whole document. OnMouseDown and OnMouseUp pick out this gang's
// buttons by their inline "gang" style.
void CPresetGangBehaviour::ConnectEvents(IHTMLDocument2* document) {
  // An edited page shows the buttons but follows no network.
  if (!gang::IsDesignMode(document) && presetEventSink_) {
    ComPtr<IDispatch> external = gang::ExternalOf(document);
    if (external) presetEventSink_->Register(u"Preset", external.Get(), nullptr);
  }
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  if (!document3) return;
  if (mouseDownSink_) mouseDownSink_->Attach(u"onmousedown", document3.Get());
  if (mouseUpSink_) mouseUpSink_->Attach(u"onmouseup", document3.Get());
}

// ---- Settings ----

void CPresetGangBehaviour::ReadProperties() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  // Every setting is reset before reading, so a restart never keeps a value from an earlier start
  // when the element no longer sets it.
  noLayout_ = false;
  requestOnLoad_ = true;
  alpha_ = false;
  currentPreset_ = 0;
  retryDelay_ = kDefaultRetryDelayMs;
  buttonNames_.clear();

  // The buttons carry this id in their inline "gang" style. An element without one gets a new
  // unique id, written back onto it.
  gangId_ = gang::ElementId(element.Get());
  if (gangId_.empty()) {
    gangId_ = MakeUniqueElementId(document.Get());
    element->put_id(ComBSTR(gangId_));
  }

  using C = CPresetGangBehaviour;
  // The last two entries have no attribute and are read only from the class's style. "retrydelay"
  // is read only from the attribute.
  static const gang::Setting<C> kSettings[] = {
      // {attribute, style property, default, parser, member}
      {u"orientation", u"pr-orientation", u"downright", TakeDownRightOrder, &C::downRight_},
      {u"presetmin", u"pr-presetmin", u"1", gang::TakeLeadingInteger, &C::presetMin_},
      {u"rows", u"pr-rows", u"1", gang::TakeLeadingInteger, &C::rows_},
      {u"cols", u"pr-cols", u"1", gang::TakeLeadingInteger, &C::cols_},
      {u"area", u"pr-area", u"1", gang::TakeLeadingInteger, &C::area_},
      {u"join", u"pr-join", u"255", gang::TakeLeadingInteger, &C::join_},
      {u"names", u"pr-names", u"", gang::TakeText, &C::nameList_},
      {u"buttonclass", u"pr-buttonclass", u"button", gang::TakeText, &C::buttonClass_},
      {u"requestonload", u"pr-requestonload", u"true", gang::TextToBool, &C::requestOnLoad_},
      {u"alpha", u"pr-alpha", u"false", gang::TextToBool, &C::alpha_},
      {u"presets", u"pr-presets", u"", gang::TakeText, &C::presetList_},
      {u"retrydelay", nullptr, nullptr, gang::TextToLong, &C::retryDelay_},
      {nullptr, u"text-offsetx", u"0", gang::TakeLeadingInteger, &C::textOffsetX_},
      {nullptr, u"dont_layout", u"false", gang::TakeTrueText, &C::noLayout_},
  };
  gang::ReadSettings(element.Get(), kSettings, this);

  // Area 0 is no area: the gang takes area 1. The join is a mask of 8 bits.
  if (area_ == 0) area_ = 1;
  join_ &= 0xFF;
  // Computed in 64 bits and clamped to the LONG range. For example, presetMin 1 with 4 rows and 5
  // cols gives 21, one past the last preset 20. Rows() and Cols() count values below 1 as 1.
  const long long end = static_cast<long long>(presetMin_) + static_cast<long long>(Rows()) * Cols();
  presetEnd_ = end > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(end);

  if (!noLayout_) {
    // The button class of the page's style sheets has the last word on
    // whether the images carry alpha; without a word the flag stays.
    ComVariant alpha =
        GetClassStyleValue(document.Get(), buttonClass_, u"alpha", alpha_ ? u"true" : u"false");
    std::u16string alphaText;
    if (gang::VariantText(alpha, &alphaText)) gang::TextToBool(alphaText, &alpha_);
    BuildPositions(presetList_, nameList_);
  }
  // Long clicks are timed only for a page that handles them.
  std::u16string handler;
  // A present but empty onlongclick attribute leaves long clicks off. The flag is read again on
  // every start.
  longClickEnabled_ = gang::ReadAttribute(element.Get(), u"onlongclick", &handler) && !handler.empty();
}

// ---- Presses ----

bool CPresetGangBehaviour::FindGangButton(IHTMLElement* element, LONG* preset) const {
  std::u16string gangOfElement;
  // An empty gang id never matches, and the id is compared without regard to letter case.
  if (!element || !gang::ReadInlineStyle(element, u"gang", &gangOfElement)) return false;
  if (gangId_.empty() || !platform::EqualsNoCase(gangOfElement, gangId_)) return false;
  std::u16string number;
  LONG n = 0;
  // A PresetNumber that does not parse as a number means the element is not a button. A button
  // numbered 0 is found, but a stored 0 counts as no press in OnMouseUp.
  if (!gang::ReadInlineStyle(element, u"PresetNumber", &number) || !gang::TextToLong(number, &n))
    return false;
  *preset = n;
  return true;
}

bool CPresetGangBehaviour::OnMouseDown(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetPointerTarget(event, element, document)) return true;
  // Every press clears the earlier pressed preset, even one that lands outside the gang.
  pressedPreset_ = 0;
  LONG preset = 0;
  ComPtr<IHTMLElement> source = SourceElement(event);
  if (FindGangButton(source.Get(), &preset)) {
    StartLongClickTimer();
    // Captures the pointer on the gang's element, so the release is delivered even when the
    // pointer has left the button.
    if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) element2->setCapture(VARIANT_TRUE);
    pressedPreset_ = preset;
    // The button is shown pressed at once; the recall waits for the release.
    ShowButtonState(preset, Look::kPressed);
    CancelBubble(event);
  }
  return true;
}

bool CPresetGangBehaviour::OnMouseUp(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetPointerTarget(event, element, document)) return true;
  // Stopped first, so no long click can fire after the release.
  CancelLongClickTimer();
  const LONG pressed = pressedPreset_;
  LONG preset = 0;
  ComPtr<IHTMLElement> source = SourceElement(event);
  // Example: with 3 current, pressing 5 and releasing on 7 shows 5 released and keeps 3 pressed.
  // Releasing on 5 instead makes 5 current and recalls it.
  if (pressed != 0 && FindGangButton(source.Get(), &preset) && preset == pressed) {
    // A press whose long click fired has done its work.
    if (!longClickFired_) {
      SetCurrentPreset(preset);
      SendPresetRecall(preset);
      CancelBubble(event);
    }
  } else if (pressed != 0 && pressed != currentPreset_) {
    ShowButtonState(pressed, Look::kReleased);
  }
  // Capture was taken only when a button press was recorded.
  if (pressed != 0) {
    if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) element2->releaseCapture();
  }
  pressedPreset_ = 0;
  return true;
}

// A repeated preset changes nothing. Preset 0 clears the highlight. Used both by releases and by
// the network's reports.
void CPresetGangBehaviour::SetCurrentPreset(LONG preset) {
  if (preset == currentPreset_) return;
  if (currentPreset_ != 0) ShowButtonState(currentPreset_, Look::kReleased);
  if (preset != 0) ShowButtonState(preset, Look::kPressed);
  currentPreset_ = preset;
}

// ---- Long clicks ----

void CPresetGangBehaviour::StartLongClickTimer() {
  CancelLongClickTimer();
  // Cleared on every press, even when no long click is timed, so the release of an untimed press
  // recalls.
  longClickFired_ = false;
  if (!longClickEnabled_ || !longClickTimer_ || !longClickCallback_) return;
  longClickTimer_->put_Period(kLongClickMs);
  // Set again on every start because Detach clears the timer's callback.
  longClickTimer_->put_Callback(longClickCallback_.Get());
  longClickTimer_->Start();
}

void CPresetGangBehaviour::CancelLongClickTimer() {
  if (longClickTimer_) longClickTimer_->Cancel();
}

bool CPresetGangBehaviour::OnLongClickTimer() {
  // The timer's call may already be on its way when the press ends or the
  // gang is detached: it then finds nothing to do.
  if (!Attached() || pressedPreset_ == 0) return true;
  // Long clicks were turned off while the press was being timed, so the press stays a plain click.
  if (!longClickEnabled_) {
    longClickFired_ = false;
    return true;
  }
  longClickFired_ = true;
  // The release of this press will recall nothing, so the button goes back to its released look
  // unless it is the current preset.
  if (pressedPreset_ != currentPreset_) ShowButtonState(pressedPreset_, Look::kReleased);
  FireLongClick();
  // The timer runs with a period; stopping it here gives one long click per press.
  CancelLongClickTimer();
  return true;
}

void CPresetGangBehaviour::FireLongClick() {
  if (!longClickEnabled_ || !longClickFired_ || !siteOM_) return;
  // A local hold on the site object model, so it stays alive through FireEvent even if a handler
  // detaches the gang.
  ComPtr<IElementBehaviorSiteOM2> siteOM = siteOM_;
  ComPtr<IHTMLEventObj> event;
  if (FAILED(siteOM->CreateEventObject(event.AddressOf())) || !event) return;
  if (auto members = ComPtr<IDispatchEx>::QueryFrom(event.Get())) {
    DISPID id = DISPID_UNKNOWN;
    // "Preset" is added to the event object as a member. If it cannot be added, the event fires
    // without it.
    if (EnsureDispatchExName(members.Get(), u"Preset", &id))
      PutVariantProperty(members.Get(), id, ComVariant(static_cast<LONG>(pressedPreset_)));
  }
  siteOM->FireEvent(longClickCookie_, event.Get());
}

// ---- The objects library ----

IDefaultPackets* CPresetGangBehaviour::GetDefaultPackets() {
  // Only a found interface is kept; a failed lookup is tried again on the next call.
  if (defaultPackets_) return defaultPackets_.Get();
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return nullptr;
  ComPtr<IDispatch> external = gang::ExternalOf(document.Get());
  // The external object must also be a data context; only then is the library's global object
  // taken from its event source.
  if (!external || !ComPtr<IDataContext>::QueryFrom(external.Get())) return nullptr;
  auto global = ComPtr<IGlobal>::QueryFrom(gang::EventSourceOf(external.Get()).Get());
  if (global) defaultPackets_ = ComPtr<IDefaultPackets>::QueryFrom(global.Get());
  return defaultPackets_.Get();
}

void CPresetGangBehaviour::SendPresetRecall(LONG preset) {
  IDefaultPackets* packets = GetDefaultPackets();
  if (!packets) return;
  ComVariant noFade;  // the library's configured default fade
  // area_ and join_ are sent as they stand, and preset as given.
  packets->SendPreset(ComVariant(area_), ComVariant(join_), ComVariant(preset), noFade);
}

bool CPresetGangBehaviour::OnPresetEvent(IPacket* packet) {
  // Held for the whole handling of the frame.
  CLockGuard guard(&eventLock_);
  LONG area = 0;
  BYTE join = 0;
  if (!packet || FAILED(packet->get_Area(&area)) || FAILED(packet->get_Join(&join))) return true;
  // Area 0 reaches every gang. Otherwise the area must equal the gang's. The join must share a bit
  // with the mask. For example, mask 0x0F ignores join 0x10 but accepts 0x03.
  if ((area != area_ && area != 0) || (join & join_) == 0) return true;
  ComVariant preset;
  ComVariant number;
  // Any preset value that converts to a 32-bit integer is taken, text such as "5" included. A
  // preset of 0 clears the highlight.
  if (GetPropertyByName(packet, u"Preset", &preset) &&
      SUCCEEDED(VariantChangeType(&number, &preset, 0, VT_I4)))
    SetCurrentPreset(number.lVal);
  return true;
}

// ---- IPresetGangBehaviour ----

STDMETHODIMP CPresetGangBehaviour::put_area(BSTR area) {
  return platform::CallGuarded([&] {
    area_ = gang::LeadingInteger(platform::BstrText(area));
    // Setting the area before the gang has started sends nothing, since RequestCurrentPreset
    // checks initialised_.
    if (area_ != -1 && requestOnLoad_) RequestCurrentPreset();
    return S_OK;
  });
}

STDMETHODIMP CPresetGangBehaviour::get_area(BSTR* area) {
  if (!area) return E_POINTER;
  return platform::CallGuarded([&] {
    *area = gang::AllocBstr(gang::Decimal(area_));
    return S_OK;
  });
}

STDMETHODIMP CPresetGangBehaviour::put_join(BSTR join) {
  // Only the low 8 bits are kept: "300" gives 44. Unlike put_area, this asks the network for
  // nothing.
  join_ = gang::LeadingInteger(platform::BstrText(join)) & 0xFF;
  return S_OK;
}

STDMETHODIMP CPresetGangBehaviour::get_join(BSTR* join) {
  if (!join) return E_POINTER;
  return platform::CallGuarded([&] {
    LONG value = join_;
    // -1 is the value before the first ReadProperties. An attribute "511" then reads as 255, and a
    // missing or unparsable one as 255.
    if (value == -1) {
      // Not read yet: the element's own attribute tells.
      value = 255;
      ComPtr<IHTMLElement> element;
      ComPtr<IHTMLDocument2> document;
      std::u16string text;
      LONG number = 0;
      if (GetElementAndDocument(element, document) && gang::ReadAttribute(element.Get(), u"join", &text) &&
          gang::TextToLong(text, &number))
        value = number & 0xFF;
    }
    *join = gang::AllocBstr(gang::Decimal(value));
    return S_OK;
  });
}

// The panel's setters store the value and nothing more: the buttons stay
// where they are until the gang starts again and reads its element.
STDMETHODIMP CPresetGangBehaviour::put_orientation(BSTR orientation) {
  downRight_ = true;
  TakeDownRightOrder(platform::BstrText(orientation), &downRight_);
  return S_OK;
}

STDMETHODIMP CPresetGangBehaviour::put_presetmin(BSTR presetMin) {
  presetMin_ = gang::LeadingInteger(platform::BstrText(presetMin));
  return S_OK;
}

STDMETHODIMP CPresetGangBehaviour::put_rows(BSTR rows) {
  // Stored as given. Rows() and Cols() treat 0 or less as 1.
  rows_ = gang::LeadingInteger(platform::BstrText(rows));
  return S_OK;
}

STDMETHODIMP CPresetGangBehaviour::put_cols(BSTR cols) {
  cols_ = gang::LeadingInteger(platform::BstrText(cols));
  return S_OK;
}

STDMETHODIMP CPresetGangBehaviour::get_currentpreset(LONG* preset) {
  if (!preset) return E_POINTER;
  *preset = currentPreset_;
  return S_OK;
}

STDMETHODIMP CPresetGangBehaviour::RequestCurrentPreset() {
  return platform::CallGuarded([&] {
    // Before the start, or without the objects library, the highlight is kept and nothing is
    // asked.
    if (!initialised_) return S_OK;
    IDefaultPackets* packets = GetDefaultPackets();
    if (!packets) return S_OK;
    if (currentPreset_ != 0) {
      // The highlight is cleared so that the network's answer, arriving through OnPresetEvent,
      // sets it afresh.
      ShowButtonState(currentPreset_, Look::kReleased);
      currentPreset_ = 0;
    }
    packets->RequestCurrentPreset(ComVariant(area_), ComVariant(join_), ComVariant(retryDelay_));
    return S_OK;
  });
}

STDMETHODIMP CPresetGangBehaviour::RecallPreset(INT preset) {
  return platform::CallGuarded([&] {
    // Only the recall is sent; the highlight changes when the network reports the preset.
    SendPresetRecall(preset);
    return S_OK;
  });
}

// ---- Creation ----

HRESULT CreatePresetGangBehaviour(IElementBehavior** behavior) {
  // Makes the behaviour for the page windows.
  return CreateBehaviourOf<CPresetGangBehaviour>(behavior);
}

// Makes the object for the class registry, with an optional outer object.
HRESULT CreatePresetGangObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateBehaviourObject<CPresetGangBehaviour>(outer, riid, ppv);
}
