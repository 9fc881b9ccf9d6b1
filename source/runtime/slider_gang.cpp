// The slider gang's life, its settings and address, and its script
// interface. The markup is in slider_gang_layout.cpp, dragging and the
// levels in slider_gang_levels.cpp.
#include "runtime/slider_gang.h"

#include <optional>

#include "common/atrivo.h"
#include "common/dispatch_helpers.h"
#include "platform/base/strings.h"
#include "runtime/behaviour_factory.h"
#include "runtime/gang_common.h"
#include "runtime/page_text.h"

namespace {

using Text = std::optional<std::u16string>;

// The cascaded value of the element's style property; `fallback` (which may
// be none) when nothing defines it.
Text ReadStyleProperty(IHTMLElement* element, std::u16string_view name, const Text& fallback) {
  ComVariant value = gang::CurrentStyleValue(element, name);
  std::u16string text;
  if (value.vt == VT_NULL || value.vt == VT_EMPTY || !gang::VariantText(value, &text)) return fallback;
  return text;
}

// The element's attribute replaces the setting when it has a value.
void ReadNamedAttribute(IHTMLElement* element, std::u16string_view name, Text* setting) {
  std::u16string value;
  if (gang::ReadAttribute(element, name, &value)) *setting = std::move(value);
}

// "url(x)" names the image x; the quotes CSS allows around it are not part
// of the address.
std::u16string ImageOfUrl(std::u16string text) {
  if (text.size() < 4 || !platform::EqualsNoCase(std::u16string_view(text).substr(0, 4), u"url("))
    return text;
  text.erase(0, 4);
  const size_t close = text.rfind(u')');
  if (close != std::u16string::npos) text.erase(close);
  if (text.size() >= 2 && (text.front() == u'\'' || text.front() == u'"') && text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

CSliderGangBehaviour::CSliderGangBehaviour() = default;

CSliderGangBehaviour::~CSliderGangBehaviour() { FinalRelease(); }

HRESULT CSliderGangBehaviour::FinalConstruct() {
  RETURN_IF_FAILED(CTPCallbackEventSink<CSliderGangBehaviour>::CreateInstance(levelSink_.AddressOf()));
  RETURN_IF_FAILED(CTPCallbackEventSink<CSliderGangBehaviour>::CreateInstance(presetSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(mouseDownSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(mouseUpSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(mouseMoveSink_.AddressOf()));
  RETURN_IF_FAILED(CHTMLTimeoutEventSink<CSliderGangBehaviour>::CreateInstance(requestTimer_.AddressOf()));
  RETURN_IF_FAILED(CHTMLCallbackEventSink<CSliderGangBehaviour>::CreateInstance(readySink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLWindowCallbackEventSink<CSliderGangBehaviour>::CreateInstance(unloadSink_.AddressOf()));
  vertical_ = true;
  stopped_ = false;
  dragging_ = false;
  return S_OK;
}

platform::DispTable<CSliderGangBehaviour> CSliderGangBehaviour::DispatchMembers() {
  using C = CSliderGangBehaviour;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"area", DISPID_SLIDERGANG_AREA, &C::get_area, &C::put_area),
      platform::DispProp(u"join", DISPID_SLIDERGANG_JOIN, &C::get_join, &C::put_join),
      platform::DispProp(u"devicecode", DISPID_SLIDERGANG_DEVICECODE, &C::get_devicecode, &C::put_devicecode),
      platform::DispProp(u"boxnumber", DISPID_SLIDERGANG_BOXNUMBER, &C::get_boxnumber, &C::put_boxnumber),
      platform::DispProp(u"Level", DISPID_SLIDERGANG_LEVEL, &C::get_Level),
      platform::DispMethod(u"RequestLevels", DISPID_SLIDERGANG_REQUESTLEVELS, &C::RequestLevels),
      platform::DispMethod(u"ProgramPreset", DISPID_SLIDERGANG_PROGRAMPRESET, &C::ProgramPreset),
  };
  return kMembers;
}

// ---- Site and life ----

STDMETHODIMP CSliderGangBehaviour::Init(IElementBehaviorSite* site) {
  if (!site) return E_INVALIDARG;
  return platform::CallGuarded([&] {
    HRESULT hr = HoldSite(site);
    handleImage_ = u"handle_v.gif";
    trackImage_ = u"url('slider_v.gif')";
    // The sinks hold the gang until FinalRelease breaks the cycle.
    if (levelSink_) levelSink_->Bind(&CSliderGangBehaviour::OnLevelEvent, this);
    if (presetSink_) presetSink_->Bind(&CSliderGangBehaviour::OnPresetEvent, this);
    if (mouseDownSink_) mouseDownSink_->Bind(&CSliderGangBehaviour::OnMouseDown, this);
    if (mouseUpSink_) mouseUpSink_->Bind(&CSliderGangBehaviour::OnMouseUp, this);
    if (mouseMoveSink_) mouseMoveSink_->Bind(&CSliderGangBehaviour::OnMouseMove, this);
    if (requestTimer_) requestTimer_->Bind(&CSliderGangBehaviour::OnRequestTimer, this);
    if (readySink_) readySink_->Bind(&CSliderGangBehaviour::OnReadyStateChange, this);
    if (unloadSink_) unloadSink_->Bind(&CSliderGangBehaviour::OnWindowUnload, this);
    return hr;
  });
}

STDMETHODIMP CSliderGangBehaviour::Notify(LONG event, VARIANT*) {
  return platform::CallGuarded([&] {
    if (event != BEHAVIOREVENT_DOCUMENTREADY) return S_OK;
    if (!OnReadyStateChange(nullptr) && readySink_) {
      ComPtr<IHTMLDocument2> document;
      GetDocument(document.AddressOf());
      if (auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get()))
        readySink_->Attach(u"onreadystatechange", document3.Get());
    }
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::Detach() {
  FinalRelease();
  return S_OK;
}

bool CSliderGangBehaviour::OnWindowUnload(IHTMLEventObj*) {
  FinalRelease();
  return true;
}

template <typename Sink>
void CSliderGangBehaviour::UnbindSink(ComPtr<Sink>& sink) {
  if (!sink) return;
  ComPtr<Sink> gone = std::move(sink);
  gone->Unbind();
}

void CSliderGangBehaviour::FinalRelease() {
  stopped_ = true;
  dragging_ = false;
  if (requestTimer_) requestTimer_->Disconnect();
  UnbindSink(requestTimer_);
  UnbindSink(levelSink_);
  UnbindSink(presetSink_);
  UnbindSink(mouseDownSink_);
  UnbindSink(mouseUpSink_);
  UnbindSink(mouseMoveSink_);
  UnbindSink(readySink_);
  UnbindSink(unloadSink_);
  channels_.clear();
  packetBuilder_ = nullptr;
  ReleaseSite();
  globalScript_ = nullptr;
}

bool CSliderGangBehaviour::OnReadyStateChange(IHTMLEventObj*) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return false;
  if (!gang::IsDesignMode(document.Get()) && !gang::IsComplete(document.Get())) return false;
  SetUpGang();
  AttachMouseEvents();
  if (auto layout = ComPtr<IElementBehaviorSiteLayout>::QueryFrom(site_.Get())) layout->InvalidateSize();
  if (siteOM_) siteOM_->RegisterName(ComBSTR(u"sliders"));
  if (requestOnLoad_) RequestLevels();
  if (unloadSink_) {
    if (auto window3 = ComPtr<IHTMLWindow3>::QueryFrom(gang::WindowOf(document.Get()).Get()))
      unloadSink_->Attach(u"onunload", window3.Get());
  }
  return true;
}

// ---- Settings ----

HRESULT CSliderGangBehaviour::ReadAttributes() {
  // 1. Every value the settings may leave unchanged.
  classSizesTaken_ = false;
  firstChannel_ = 1;
  lastChannel_ = 1;
  elementHeight_ = 200;
  elementWidth_ = 200;
  gap_ = 40;
  pitch_ = 0;
  area_ = 1;
  join_ = 255;
  mode_ = AddressMode::kLogical;
  vertical_ = true;
  showLevels_ = false;
  levelsAfter_ = true;
  percent_ = true;
  wipe_ = true;
  dragSlider_ = -1;
  retryDelay_ = 1000;

  // 2. The element, its document and its id.
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return E_FAIL;
  id_ = gang::ElementId(element.Get());
  if (id_.empty()) {
    id_ = MakeUniqueElementId(document.Get());
    element->put_id(ComBSTR(id_));
  }

  // 3. Built-in defaults.
  Text orientation = u"vertical", first = u"1", last = u"1", gap = u"0", area = u"", join = u"255",
       deviceCode = u"", boxNumber = u"", percent = u"true", wipe = u"true", requestOnLoad = u"true",
       showLevels = u"none", sliderClass = u"", levelClass = u"", channels = u"", handleSize = u"30",
       retryDelay;
  dontLayOut_ = platform::EqualsNoCase(
      ReadStyleProperty(element.Get(), u"dont_layout", u"false").value_or(u""), u"true");

  // 4. The class's properties.
  ComBSTR className;
  element->get_className(&className);
  if (!className.IsEmpty()) {
    IHTMLElement* e = element.Get();
    orientation = ReadStyleProperty(e, u"sl-orientation", u"vertical");
    first = ReadStyleProperty(e, u"sl-channelmin", u"1");
    last = ReadStyleProperty(e, u"sl-channelmax", u"1");
    gap = ReadStyleProperty(e, u"sl-gap", std::nullopt);
    area = ReadStyleProperty(e, u"sl-area", u"");
    join = ReadStyleProperty(e, u"sl-join", u"");
    deviceCode = ReadStyleProperty(e, u"sl-devicecode", u"");
    boxNumber = ReadStyleProperty(e, u"sl-boxnumber", u"");
    percent = ReadStyleProperty(e, u"sl-perc", u"true");
    wipe = ReadStyleProperty(e, u"sl-allowwipe", u"true");
    requestOnLoad = ReadStyleProperty(e, u"sl-requestonload", u"true");
    showLevels = ReadStyleProperty(e, u"sl-showlevels", u"none");
    if (!dontLayOut_) {
      sliderClass = ReadStyleProperty(e, u"sl-sliderclass", u"");
      levelClass = ReadStyleProperty(e, u"sl-levelclass", u"");
      channels = ReadStyleProperty(e, u"sl-channels", u"");
      handleSize = ReadStyleProperty(e, u"sl-handleSize", u"30");
    }
  }

  // 5. The element's own attributes.
  {
    IHTMLElement* e = element.Get();
    ReadNamedAttribute(e, u"orientation", &orientation);
    ReadNamedAttribute(e, u"channelmin", &first);
    ReadNamedAttribute(e, u"channelmax", &last);
    ReadNamedAttribute(e, u"gap", &gap);
    ReadNamedAttribute(e, u"area", &area);
    ReadNamedAttribute(e, u"join", &join);
    ReadNamedAttribute(e, u"devicecode", &deviceCode);
    ReadNamedAttribute(e, u"boxnumber", &boxNumber);
    ReadNamedAttribute(e, u"perc", &percent);
    ReadNamedAttribute(e, u"allowwipe", &wipe);
    ReadNamedAttribute(e, u"requestonload", &requestOnLoad);
    ReadNamedAttribute(e, u"showlevels", &showLevels);
    ReadNamedAttribute(e, u"retrydelay", &retryDelay);
    if (!dontLayOut_) {
      ReadNamedAttribute(e, u"sliderclass", &sliderClass);
      ReadNamedAttribute(e, u"levelclass", &levelClass);
      ReadNamedAttribute(e, u"channels", &channels);
    }
  }

  // 6. Channels, orientation, flags, gap, size.
  if (first) gang::TextToLong(*first, &firstChannel_);
  if (last) gang::TextToLong(*last, &lastChannel_);
  const long long span = static_cast<long long>(lastChannel_) - firstChannel_ + 1;
  if (dontLayOut_) {
    channels_.assign(static_cast<size_t>(span > 1 ? span : 1), SliderChannel{});
    for (size_t i = 0; i < channels_.size() && static_cast<long long>(i) < span; ++i)
      channels_[i].channel = static_cast<LONG>(firstChannel_ + static_cast<long long>(i));
  } else {
    SetChannels(channels.value_or(u""), true);
    sliderClass_ = sliderClass.value_or(u"");
    levelClass_ = levelClass.value_or(u"");
  }
  vertical_ = !platform::EqualsNoCase(orientation.value_or(u""), u"horizontal");
  percent_ = platform::EqualsNoCase(percent.value_or(u""), u"true");
  if (requestOnLoad) gang::TextToBool(*requestOnLoad, &requestOnLoad_);
  if (!gap || !gang::TextToLong(*gap, &gap_)) gap_ = 40;
  MeasureElement(element.Get());

  // 7. The slider class's images, the handle size and the level texts.
  if (!dontLayOut_ && sliderClass) {
    ComPtr<IHTMLStyleSheetRule> rule;
    if (!sliderClass_.empty()) rule = FindClassRule(document.Get(), sliderClass_);
    std::u16string text;
    ComVariant handle =
        GetRuleStyleAttribute(rule.Get(), u"sl-handleImg", vertical_ ? u"handle_v.gif" : u"handle_h.gif");
    if (gang::VariantText(handle, &text)) handleImage_ = text;
    ComVariant track = GetRuleStyleAttribute(rule.Get(), u"backgroundImage",
                                             vertical_ ? u"url('slider_v.gif')" : u"url('slider_h.gif')");
    if (gang::VariantText(track, &text)) trackImage_ = ImageOfUrl(text);
    handleSize_ = gang::LeadingInteger(handleSize.value_or(u""));
    const std::u16string where = showLevels.value_or(u"");
    if (platform::EqualsNoCase(where, u"left") || platform::EqualsNoCase(where, u"top")) {
      showLevels_ = true;
      levelsAfter_ = false;
    } else if (platform::EqualsNoCase(where, u"right") || platform::EqualsNoCase(where, u"bottom")) {
      showLevels_ = true;
      levelsAfter_ = true;
    } else {
      showLevels_ = false;
    }
  }

  // 8. Wipe and the retry delay.
  if (wipe) gang::TextToBool(*wipe, &wipe_);
  if (!retryDelay || !gang::TextToLong(*retryDelay, &retryDelay_)) retryDelay_ = 1000;

  // 9. The address.
  ApplyAddress(area.value_or(u""), join.value_or(u""), deviceCode.value_or(u""), boxNumber.value_or(u""));
  return S_OK;
}

void CSliderGangBehaviour::ApplyAddress(std::u16string_view area, std::u16string_view join,
                                        std::u16string_view deviceCode, std::u16string_view boxNumber) {
  area_ = join_ = boxNumber_ = deviceCode_ = -1;
  lowestLevel_ = 0;
  if (!area.empty()) {
    gang::TextToLong(area, &area_);
    gang::TextToLong(join, &join_);
    gang::TextToLong(boxNumber, &boxNumber_);
    gang::TextToLong(deviceCode, &deviceCode_);
    if (area_ > 0) {
      mode_ = AddressMode::kLogical;
      highestLevel_ = 254;
    } else {
      mode_ = AddressMode::kPhysical;
      highestLevel_ = 255;
    }
  } else if (!deviceCode.empty()) {
    gang::TextToLong(boxNumber, &boxNumber_);
    gang::TextToLong(deviceCode, &deviceCode_);
    highestLevel_ = 255;
    mode_ = AddressMode::kPhysical;
  } else {
    mode_ = AddressMode::kLogical;
    highestLevel_ = 254;
    area_ = 1;
    join_ = 255;
  }
}

void CSliderGangBehaviour::ReadAddressAttributes() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  std::u16string area;
  std::u16string deviceCode;
  if (GetElementAndDocument(element, document)) {
    gang::ReadAttribute(element.Get(), u"area", &area);
    gang::ReadAttribute(element.Get(), u"devicecode", &deviceCode);
  }
  ApplyAddress(area, u"255", deviceCode, u"1");
}

void CSliderGangBehaviour::UpdateAddressMode() {
  if (area_ > 0) {
    mode_ = AddressMode::kLogical;
    if (join_ < 0) join_ = 255;
  } else {
    mode_ = AddressMode::kPhysical;
    if (deviceCode_ < 0) deviceCode_ = 1;
    if (boxNumber_ < 0) boxNumber_ = 1;
  }
}

void CSliderGangBehaviour::MeasureElement(IHTMLElement* element) {
  ComPtr<IHTMLElement> parent;
  element->get_parentElement(parent.AddressOf());
  auto size = [&](const char16_t* name) {
    std::u16string text = gang::ReadStyleText(element, name, u"auto");
    if (platform::EqualsNoCase(text, u"auto") && parent)
      text = gang::ReadStyleText(parent.Get(), name, u"auto");
    if (platform::EqualsNoCase(text, u"auto")) text = u"100px";
    return gang::LeadingInteger(text);
  };
  elementWidth_ = size(u"width");
  elementHeight_ = size(u"height");
  // The sliders' pitch needs at least this much room across the gang.
  const long long needed = (static_cast<long long>(lastChannel_) - firstChannel_ + 1) * gap_;
  if (needed > 0x7FFFFFFF) return;
  if (vertical_ && elementWidth_ < needed) elementWidth_ = static_cast<LONG>(needed);
  if (!vertical_ && elementHeight_ < needed) elementHeight_ = static_cast<LONG>(needed);
}

void CSliderGangBehaviour::GetPagePosition(IHTMLElement* element) {
  ComPtr<IHTMLElement> parent;
  element->get_offsetParent(parent.AddressOf());
  if (!parent) {
    GetIntPropertyByName(element, u"x", &pageX_);
    GetIntPropertyByName(element, u"y", &pageY_);
    return;
  }
  pageX_ = 0;
  pageY_ = 0;
  for (ComPtr<IHTMLElement> e(element); e;) {
    LONG left = 0;
    LONG top = 0;
    e->get_offsetLeft(&left);
    e->get_offsetTop(&top);
    pageX_ += left;
    pageY_ += top;
    ComPtr<IHTMLElement> next;
    e->get_offsetParent(next.AddressOf());
    e = std::move(next);
  }
}

HRESULT CSliderGangBehaviour::SetUpGang() {
  RETURN_IF_FAILED(ReadAttributes());
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return E_FAIL;
  GetPagePosition(element.Get());
  if (vertical_) {
    sliderWidth_ = 30;
    sliderHeight_ = elementHeight_ - (showLevels_ ? 30 : 0);
    trackLength_ = sliderHeight_;
  } else {
    sliderHeight_ = 30;
    sliderWidth_ = elementWidth_ - (showLevels_ ? 60 : 0);
    trackLength_ = sliderWidth_;
  }
  return LayOutGang();
}

// ---- ISliderGangBehaviour ----

HRESULT CSliderGangBehaviour::PutAddressMember(BSTR text, LONG* member, bool lowByte) {
  return platform::CallGuarded([&] {
    std::u16string_view value = platform::BstrText(text);
    LONG number = value.empty() ? -1 : gang::LeadingInteger(value);
    if (lowByte && !value.empty()) number &= 0xFF;
    *member = number;
    UpdateAddressMode();
    RegisterForLevels();
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::put_area(BSTR area) { return PutAddressMember(area, &area_, false); }
STDMETHODIMP CSliderGangBehaviour::put_join(BSTR join) { return PutAddressMember(join, &join_, false); }
STDMETHODIMP CSliderGangBehaviour::put_devicecode(BSTR deviceCode) {
  return PutAddressMember(deviceCode, &deviceCode_, true);
}
STDMETHODIMP CSliderGangBehaviour::put_boxnumber(BSTR boxNumber) {
  return PutAddressMember(boxNumber, &boxNumber_, false);
}

STDMETHODIMP CSliderGangBehaviour::get_area(BSTR* bstrArea) {
  if (!bstrArea) return E_POINTER;
  return platform::CallGuarded([&] {
    if (mode_ == AddressMode::kUnread) ReadAddressAttributes();
    *bstrArea = gang::AllocBstr(mode_ == AddressMode::kLogical ? gang::Decimal(area_) : u"");
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::get_devicecode(BSTR* bstrDeviceCode) {
  if (!bstrDeviceCode) return E_POINTER;
  return platform::CallGuarded([&] {
    if (mode_ == AddressMode::kUnread) ReadAddressAttributes();
    *bstrDeviceCode = gang::AllocBstr(mode_ == AddressMode::kPhysical ? gang::Decimal(deviceCode_) : u"");
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::get_join(BSTR* bstrJoin) {
  if (!bstrJoin) return E_POINTER;
  return platform::CallGuarded([&] {
    *bstrJoin = gang::AllocBstr(mode_ == AddressMode::kPhysical ? u"" : gang::Decimal(join_));
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::get_boxnumber(BSTR* bstrBoxNumber) {
  if (!bstrBoxNumber) return E_POINTER;
  return platform::CallGuarded([&] {
    *bstrBoxNumber = gang::AllocBstr(mode_ == AddressMode::kPhysical ? gang::Decimal(boxNumber_) : u"");
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::get_Level(LONG ChannelNumber, BYTE* pLevel) {
  if (!pLevel) return E_POINTER;
  // A channel the gang does not have reads 0, never an unset value.
  *pLevel = 0;
  for (const SliderChannel& entry : channels_) {
    if (entry.channel == ChannelNumber) *pLevel = entry.level;
  }
  return S_OK;
}

STDMETHODIMP CSliderGangBehaviour::RequestLevels() {
  return platform::CallGuarded([&] {
    for (size_t i = 0; i < channels_.size(); ++i) BindIfUnbound(i);
    StartLevelRequest();
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::ProgramPreset(BSTR Preset) {
  return platform::CallGuarded([&] {
    if (!globalScript_ && !GetGlobalScript()) return S_FALSE;
    if (mode_ == AddressMode::kPhysical) return S_FALSE;
    const LONG preset = gang::LeadingInteger(platform::BstrText(Preset));
    // Saved markup is bound first, so that every slider programs its own
    // channel; entries without a channel have nothing to program.
    for (size_t i = 0; i < channels_.size(); ++i) BindIfUnbound(i);
    ComPtr<IDispatch> script = globalScript_;
    const std::vector<SliderChannel> entries = channels_;  // the script may change the gang
    for (const SliderChannel& entry : entries) {
      if (entry.channel < 1) continue;
      ComVariant level;
      level.vt = VT_UI1;
      level.bVal = entry.level;
      CallMethodByNameN(script.Get(), u"ProgramPresetLevel", ComVariant(area_), ComVariant(JoinByte()),
                        ComVariant(preset), ComVariant(entry.channel), level);
    }
    return S_OK;
  });
}

bool CSliderGangBehaviour::GetGlobalScript() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return false;
  ComPtr<IDispatch> external = gang::ExternalOf(document.Get());
  ComVariant application;
  if (!external || !CallMethodByName0(external.Get(), u"GetApplication", &application)) return false;
  if (application.vt != VT_UNKNOWN && application.vt != VT_DISPATCH) return false;
  auto atrivo = ComPtr<IAtrivo>::QueryFrom(application.punkVal);
  ComPtr<IDispatch> script;
  if (!atrivo || FAILED(atrivo->GetScript(ComBSTR(u"Global"), script.AddressOf())) || !script) return false;
  globalScript_ = script;
  return true;
}

// ---- Creation ----

HRESULT CreateSliderGangBehaviour(IElementBehavior** behavior) {
  return CreateBehaviourOf<CSliderGangBehaviour>(behavior);
}

HRESULT CreateSliderGangObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateBehaviourObject<CSliderGangBehaviour>(outer, riid, ppv);
}
