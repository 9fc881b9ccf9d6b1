// The slider gang's life, its settings and address, and its script
// interface. The markup is in slider_gang_layout.cpp, dragging and the
// levels in slider_gang_levels.cpp.
#include "runtime/slider_gang.h"

#include <memory>

#include "common/atrivo.h"
#include "common/dispatch_helpers.h"
#include "platform/base/strings.h"
#include "runtime/behaviour_factory.h"
#include "runtime/element_settings.h"
#include "runtime/gang_common.h"
#include "runtime/page_text.h"

namespace {

// The orientation: vertical unless the text is "horizontal" (letter case
// ignored). Always converts.
bool TakeVerticalOrientation(std::u16string_view text, bool* vertical) {
  *vertical = !platform::EqualsNoCase(text, u"horizontal");
  // Any text converts, so the orientation never fails to parse: "horizontal" in any letter case
  // gives false, and everything else, the empty text included, gives true.
  return true;
}

// "url(x)" names the image x; the quotes CSS allows around it are not part
// of the address.
std::u16string ImageOfUrl(std::u16string text) {
  // Text shorter than four characters, or not starting with "url(" in any letter case, comes back
  // unchanged, so a plain file name passes through. For example, "url('slider_v.gif')" loses
  // "url(", then the last ")", then the matching quotes, and gives "slider_v.gif".
  if (text.size() < 4 || !platform::EqualsNoCase(std::u16string_view(text).substr(0, 4), u"url("))
    return text;
  text.erase(0, 4);
  // The last ")" is taken, so a parenthesis inside the name survives. Without a closing
  // parenthesis, the rest of the text is kept as it is.
  const size_t close = text.rfind(u')');
  if (close != std::u16string::npos) text.erase(close);
  // Quotes are removed only as a matching pair of the same kind, so "'a\"" keeps both of its
  // marks.
  if (text.size() >= 2 && (text.front() == u'\'' || text.front() == u'"') && text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

CSliderGangBehaviour::CSliderGangBehaviour() = default;

// FinalRelease may already have run from Detach or the window's unload. Each sink is nulled when
// it is first unbound, so this later run finds no sink left to unbind.
CSliderGangBehaviour::~CSliderGangBehaviour() { FinalRelease(); }

// The first sink that cannot be made ends construction, and the sinks after it stay null. Init and
// FinalRelease test every sink for null for this reason.
HRESULT CSliderGangBehaviour::FinalConstruct() {
  RETURN_IF_FAILED(CTPCallbackEventSink<CSliderGangBehaviour>::CreateInstance(levelSink_.AddressOf()));
  RETURN_IF_FAILED(CTPCallbackEventSink<CSliderGangBehaviour>::CreateInstance(presetSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(mouseDownSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(mouseUpSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(mouseMoveSink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLElementCallbackEventSink<CSliderGangBehaviour>::CreateInstance(handleLoadSink_.AddressOf()));
  RETURN_IF_FAILED(CHTMLTimeoutEventSink<CSliderGangBehaviour>::CreateInstance(requestTimer_.AddressOf()));
  RETURN_IF_FAILED(CHTMLCallbackEventSink<CSliderGangBehaviour>::CreateInstance(readySink_.AddressOf()));
  RETURN_IF_FAILED(
      CHTMLWindowCallbackEventSink<CSliderGangBehaviour>::CreateInstance(unloadSink_.AddressOf()));
  vertical_ = true;
  stopped_ = false;
  dragging_ = false;
  return S_OK;
}

// The table maps script names to the header's DISPIDs. "Level" has only a getter, so page script
// can read levels but not set them.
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
  // The default images are set before any setting is read, so a gang that is never set up still
  // names the vertical pictures. The sinks are bound even when HoldSite failed, and its result is
  // what Init returns.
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
    if (handleLoadSink_) handleLoadSink_->Bind(&CSliderGangBehaviour::OnHandleLoad, this);
    if (requestTimer_) requestTimer_->Bind(&CSliderGangBehaviour::OnRequestTimer, this);
    if (readySink_) readySink_->Bind(&CSliderGangBehaviour::OnReadyStateChange, this);
    if (unloadSink_) unloadSink_->Bind(&CSliderGangBehaviour::OnWindowUnload, this);
    return hr;
  });
}

STDMETHODIMP CSliderGangBehaviour::Notify(LONG event, VARIANT*) {
  return platform::CallGuarded([&] {
    // Only document-ready matters here. When the gang cannot be set up yet, because the document
    // is neither complete nor in design mode, it listens to the document's onreadystatechange so
    // that OnReadyStateChange runs again later.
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

// Unloading the window releases everything, as Detach does, so the sinks and the site do not
// outlive the page.
bool CSliderGangBehaviour::OnWindowUnload(IHTMLEventObj*) {
  FinalRelease();
  return true;
}

// The pointer is moved out of the member before Unbind runs. A FinalRelease reached from inside
// Unbind therefore finds the member already null and does not unbind the same sink twice.
template <typename Sink>
void CSliderGangBehaviour::UnbindSink(ComPtr<Sink>& sink) {
  if (!sink) return;
  ComPtr<Sink> gone = std::move(sink);
  gone->Unbind();
}

void CSliderGangBehaviour::FinalRelease() {
  // The flags are set before anything is released, and the timer is disconnected before it is
  // unbound. The global script reference is dropped last, after the site.
  stopped_ = true;
  dragging_ = false;
  if (requestTimer_) requestTimer_->Disconnect();
  UnbindSink(requestTimer_);
  UnbindSink(levelSink_);
  UnbindSink(presetSink_);
  UnbindSink(mouseDownSink_);
  UnbindSink(mouseUpSink_);
  UnbindSink(mouseMoveSink_);
  UnbindSink(handleLoadSink_);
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
  // The behaviour registers the name "sliders" with the site's object model.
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
  // Every value the settings may leave unchanged starts from its default.
  classSizesTaken_ = false;
  // The defaults are reset on every call, so setting the gang up a second time starts from the
  // same values rather than from the last settings.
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

  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return E_FAIL;
  // An element without an id gets a unique one, which is also written back to the element, because
  // the saved-markup ids are built from it.
  id_ = gang::ElementId(element.Get());
  if (id_.empty()) {
    id_ = MakeUniqueElementId(document.Get());
    element->put_id(ComBSTR(id_));
  }
  // dont_layout is read only from the element's style, with "false" as the default. Only "true",
  // in any letter case, turns generation off.
  dontLayOut_ = platform::EqualsNoCase(gang::ReadStyleText(element.Get(), u"dont_layout", u"false"), u"true");

  // The "sl-" style properties count only for an element with a class.
  // Without one, the defaults give gap 0 and join 255; a class that lacks
  // them leaves the gap at 40 and gives no join (so that an area of the
  // class without a join gets every join bit).
  ComBSTR className;
  element->get_className(&className);
  const bool hasClass = !className.IsEmpty();
  const auto style = hasClass ? gang::StyleProperties::kRead : gang::StyleProperties::kIgnored;
  using C = CSliderGangBehaviour;
  // A null default leaves the member as reset above. With a class, the gap therefore stays at 40.
  // retrydelay has neither a style property nor a default, so it stays at 1000 unless the
  // attribute gives a value.
  const gang::Setting<C> settings[] = {
      // {attribute, style property, default, parser, member}
      {u"orientation", u"sl-orientation", u"vertical", TakeVerticalOrientation, &C::vertical_},
      {u"channelmin", u"sl-channelmin", u"1", gang::TextToLong, &C::firstChannel_},
      {u"channelmax", u"sl-channelmax", u"1", gang::TextToLong, &C::lastChannel_},
      {u"gap", u"sl-gap", hasClass ? nullptr : u"0", gang::TextToLong, &C::gap_},
      {u"area", u"sl-area", u"", gang::TakeText, &C::areaText_},
      {u"join", u"sl-join", hasClass ? u"" : u"255", gang::TakeText, &C::joinText_},
      {u"devicecode", u"sl-devicecode", u"", gang::TakeText, &C::deviceCodeText_},
      {u"boxnumber", u"sl-boxnumber", u"", gang::TakeText, &C::boxNumberText_},
      {u"perc", u"sl-perc", u"true", gang::TakeTrueText, &C::percent_},
      {u"allowwipe", u"sl-allowwipe", u"true", gang::TextToBool, &C::wipe_},
      {u"requestonload", u"sl-requestonload", u"true", gang::TextToBool, &C::requestOnLoad_},
      {u"retrydelay", nullptr, nullptr, gang::TextToLong, &C::retryDelay_},
  };
  gang::ReadSettings(element.Get(), settings, this, style);

  // The channels: saved markup is bound later by its ids; otherwise the
  // channel list, the classes and the level texts shape the markup.
  if (dontLayOut_) {
    // The span is computed in long long so that the subtraction cannot overflow a LONG. Channels 3
    // to 6 give a span of 4 and sliders 3, 4, 5 and 6. With channelmin 5 and channelmax 2, the
    // span is -2, so one entry is made, the loop never runs, and its channel stays 0 (no slider).
    const long long span = static_cast<long long>(lastChannel_) - firstChannel_ + 1;
    channels_.assign(static_cast<size_t>(span > 1 ? span : 1), SliderChannel{});
    for (size_t i = 0; i < channels_.size() && static_cast<long long>(i) < span; ++i)
      channels_[i].channel = static_cast<LONG>(firstChannel_ + static_cast<long long>(i));
  } else {
    // sl-handleSize comes only from the style and goes through TakeLeadingInteger; for example,
    // "30px" gives 30.
    static const gang::Setting<C> kLayoutSettings[] = {
        {u"sliderclass", u"sl-sliderclass", u"", gang::TakeText, &C::sliderClass_},
        {u"levelclass", u"sl-levelclass", u"", gang::TakeText, &C::levelClass_},
        {u"channels", u"sl-channels", u"", gang::TakeText, &C::channelList_},
        {u"showlevels", u"sl-showlevels", u"none", gang::TakeText, &C::levelTextPlace_},
        {nullptr, u"sl-handleSize", u"30", gang::TakeLeadingInteger, &C::handleSize_},
    };
    gang::ReadSettings(element.Get(), kLayoutSettings, this, style);
    SetChannels(channelList_, true);
  }
  // Measuring must follow the settings, because the widening uses the channel range, the gap and
  // the orientation read above.
  MeasureElement(element.Get());

  // The slider class's images and the level texts.
  if (!dontLayOut_) {
    ComPtr<IHTMLStyleSheetRule> rule;
    ComPtr<IHTMLStyleSheet> sheet;
    // Without a slider class there is no rule, and both images take their defaults.
    if (!sliderClass_.empty()) rule = FindClassRule(document.Get(), sliderClass_, std::addressof(sheet));
    // The class's pictures are named from its style sheet's folder; the
    // defaults from the page's.
    std::u16string sheetHref;
    // The sheet's address is kept only when a rule was found and the sheet gives a non-null href.
    // Otherwise sheetHref stays empty.
    if (ComBSTR href; rule && sheet && SUCCEEDED(sheet->get_href(&href)) && href) sheetHref = href.Str();
    // A value the rule gives (not its default) and the text of it, the
    // default when the rule gives none.
    auto ruleValue = [&](std::u16string_view name, const char16_t* fallback, bool* given) {
      ComVariant value = GetRuleStyleAttribute(rule.Get(), name, nullptr);
      *given = !(value.vt == VT_BSTR && !value.bstrVal);
      return *given ? value : GetRuleStyleAttribute(nullptr, name, fallback);
    };
    std::u16string text;
    bool given = false;
    ComVariant handle = ruleValue(u"sl-handleImg", vertical_ ? u"handle_v.gif" : u"handle_h.gif", &given);
    if (gang::VariantText(handle, &text)) handleImage_ = given ? PictureOfSheet(sheetHref, text) : text;
    ComVariant track =
        ruleValue(u"backgroundImage", vertical_ ? u"url('slider_v.gif')" : u"url('slider_h.gif')", &given);
    // The track image is stripped of url( ) before it is resolved. The default
    // "url('slider_h.gif')" of a horizontal gang becomes "slider_h.gif".
    if (gang::VariantText(track, &text))
      trackImage_ = given ? PictureOfSheet(sheetHref, ImageOfUrl(text)) : ImageOfUrl(text);
    const std::u16string& where = levelTextPlace_;
    // "left" and "top" put the level texts before the sliders, and "right" and "bottom" put them
    // after. Anything else, the default "none" included, hides them. With dont_layout, showLevels_
    // keeps the false set at the start.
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

  // The address is applied last, once all four texts have been read.
  ApplyAddress(areaText_, joinText_, deviceCodeText_, boxNumberText_);
  return S_OK;
}

void CSliderGangBehaviour::ApplyAddress(std::u16string_view area, std::u16string_view join,
                                        std::u16string_view deviceCode, std::u16string_view boxNumber) {
  // All four numbers start at -1 (none), and only the texts given are parsed; the lowest level is
  // always 0. For example, area "0" with device code "12" is physical with 255 levels. An empty
  // area with device code "12" is physical with area -1 and join -1. No area and no device code
  // gives logical area 1 and join 255.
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

// Address getters call this while the mode is still unread. Only the area and devicecode
// attributes are read; the join is fixed at "255" and the box number at "1". With no element, both
// texts are empty and the address becomes logical area 1, join 255.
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

// After a put, a missing join becomes 255 in logical mode, and a missing device code or box number
// becomes 1 in physical mode. The level range is left as it was.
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

// Each size comes from the element's style. If that is "auto", the parent's style is used, and if
// that is still "auto", "100px" is used, taking the leading integer. The gang is then widened
// across its sliders: channels 1 to 8 with gap 40 need 320, so a vertical gang 200 wide becomes
// 320. A need beyond the LONG range leaves the sizes as measured.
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

// An element without an offset parent takes its x and y properties directly. Otherwise the offsets
// are summed up the offset-parent chain; for example, 10 inside 25 gives pageX_ 35.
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

// Sliders are 30 across. Shown levels take 30 from a vertical track and 60 from a horizontal one,
// so a vertical gang 200 high with levels has a track 170 long. A failure to read the settings
// stops the setup before any layout.
HRESULT CSliderGangBehaviour::SetUpGang() {
  RETURN_IF_FAILED(ReadAttributes());
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return E_FAIL;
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
    // Reading before setup resolves the address from the attributes first, so the answer matches
    // the markup.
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
    // Saved markup is bound for every slider before the request starts, so the request covers each
    // slider's own channel.
    for (size_t i = 0; i < channels_.size(); ++i) BindIfUnbound(i);
    StartLevelRequest();
    return S_OK;
  });
}

STDMETHODIMP CSliderGangBehaviour::ProgramPreset(BSTR Preset) {
  return platform::CallGuarded([&] {
    // The global script is fetched on first use and kept until FinalRelease. An unread mode is not
    // physical, so it still programs presets.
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
      // The level goes as VT_UI1 and the join as its low byte, so a join of -1 is sent as 255. A
      // failed call is not checked, and the next channel is still programmed.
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
  // The global script is reached from the document through the external object's GetApplication,
  // then IAtrivo::GetScript("Global").
  ComPtr<IDispatch> external = gang::ExternalOf(document.Get());
  ComVariant application;
  if (!external || !CallMethodByName0(external.Get(), u"GetApplication", &application)) return false;
  // Both VT_UNKNOWN and VT_DISPATCH are read through punkVal, which holds the pointer in either
  // case.
  if (application.vt != VT_UNKNOWN && application.vt != VT_DISPATCH) return false;
  auto atrivo = ComPtr<IAtrivo>::QueryFrom(application.punkVal);
  ComPtr<IDispatch> script;
  if (!atrivo || FAILED(atrivo->GetScript(ComBSTR(u"Global"), script.AddressOf())) || !script) return false;
  globalScript_ = script;
  return true;
}

// ---- Creation ----

HRESULT CreateSliderGangBehaviour(IElementBehavior** behavior) {
  // The element-behaviour form, used where an IElementBehavior is asked for.
  return CreateBehaviourOf<CSliderGangBehaviour>(behavior);
}

// The aggregatable class-registry form, which answers the interface `riid`.
HRESULT CreateSliderGangObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateBehaviourObject<CSliderGangBehaviour>(outer, riid, ppv);
}
