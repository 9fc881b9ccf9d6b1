// The slider gang at work: the pointer sets levels and sends them (at most
// once per slider every 100 ms while it moves, at once on the press and the
// release); levels from the network move the handles; presets of the area
// and page script ask the network for the levels again, one second later.
#include "common/dispatch_helpers.h"
#include "objects/base/expando.h"
#include "platform/base/strings.h"
#include "platform/kernel/clock.h"
#include "runtime/gang_common.h"
#include "runtime/slider_gang.h"

namespace {

void SetFilterMember(IDispatchEx* filter, const OLECHAR* name, LONG value) {
  DISPID id = DISPID_UNKNOWN;
  if (EnsureDispatchExName(filter, name, &id)) PutVariantProperty(filter, id, ComVariant(value));
}

}  // namespace

// ---- Positions and levels ----

LONG CSliderGangBehaviour::PositionToChannel(LONG across) const {
  // Without a pitch every slider stands in the same place: the pointer is
  // over the first.
  if (pitch_ == 0) return across < 0 ? -1 : 0;
  const LONG pitch = pitch_;
  const LONG shifted = across + pitch / 4;
  if (shifted < 0) return -1;
  return shifted / pitch;
}

LONG CSliderGangBehaviour::PositionToLevel(LONG* position) const {
  // A slider no longer than its handle has no travel: no level to take.
  if (trackLength_ <= 0) return -1;
  LONG p = *position + handleSize_ / 2;
  if (p < 0) p = 0;
  if (p > trackLength_) p = trackLength_;
  *position = p;
  LONG level = static_cast<LONG>(static_cast<float>(p) * 256.0f / static_cast<float>(trackLength_));
  if (level > highestLevel_) level = highestLevel_;
  return level;
}

LONG CSliderGangBehaviour::LevelToPosition(LONG level) const {
  if (level < lowestLevel_) level = lowestLevel_;
  if (level > highestLevel_) level = highestLevel_;
  if (trackLength_ <= 0) return 0;
  return (trackLength_ * level) >> 8;
}

LONG CSliderGangBehaviour::LevelToPercent(LONG level) {
  if (level > 254) return 100;
  if (level < 0) return 0;
  const LONG percent = (2 * level + 4) / 5;  // ceil(2 L / 5)
  return percent > 100 ? 100 : percent;
}

std::u16string CSliderGangBehaviour::LevelText(LONG level) const {
  std::u16string text = gang::Decimal(percent_ ? LevelToPercent(level) : level);
  if (!vertical_ && text.size() < 3) text.insert(0, 3 - text.size(), u' ');
  return text;
}

// ---- Subscriptions ----

void CSliderGangBehaviour::AttachMouseEvents() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  if (!gang::IsDesignMode(document.Get())) {
    if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) {
      if (mouseMoveSink_) mouseMoveSink_->Attach(u"onmousemove", element2.Get());
      if (mouseDownSink_) mouseDownSink_->Attach(u"onmousedown", element2.Get());
      if (mouseUpSink_) mouseUpSink_->Attach(u"onmouseup", element2.Get());
    }
  }
  RegisterForLevels();
}

void CSliderGangBehaviour::RegisterForLevels() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document) || gang::IsDesignMode(document.Get())) return;
  ComPtr<IDispatch> external = gang::ExternalOf(document.Get());
  if (!external) return;
  // The library's own open object: its count may be taken on the event
  // thread while the registration is made.
  ComPtr<IDispatchEx> filter;
  if (FAILED(CreateDispExObject(filter.AddressOf())) || !filter) return;
  if (mode_ == AddressMode::kPhysical) {
    SetFilterMember(filter.Get(), u"devicecode", deviceCode_);
    SetFilterMember(filter.Get(), u"boxnumber", boxNumber_);
    if (levelSink_) levelSink_->Register(u"PhysicalLevel", external.Get(), filter.Get());
  } else {
    if (levelSink_) levelSink_->Register(u"LogicalLevel", external.Get(), filter.Get());
    if (presetSink_) presetSink_->Register(u"Preset", external.Get(), filter.Get());
  }
}

// ---- The pointer ----

bool CSliderGangBehaviour::OnMouseDown(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetPointerTarget(event, element, document)) return true;
  StartDrag(event);
  return true;
}

bool CSliderGangBehaviour::OnMouseMove(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetPointerTarget(event, element, document)) return true;
  // Moving onto the gang with a button held starts a drag.
  if (dragging_) {
    TrackPointer(event, false);
  } else {
    StartDrag(event);
  }
  return true;
}

bool CSliderGangBehaviour::OnMouseUp(IHTMLEventObj* event) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetPointerTarget(event, element, document)) return true;
  if (wipe_) dragSlider_ = -1;
  TrackPointer(event, true);
  dragSlider_ = -1;
  dragging_ = false;
  if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) element2->releaseCapture();
  return true;
}

void CSliderGangBehaviour::StartDrag(IHTMLEventObj* event) {
  LONG button = 0;
  if (!event || FAILED(event->get_button(&button)) || button == 0) return;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  // Where the gang stands on the page is read when a drag starts, not when
  // the gang is set up: reading it asks for the page's layout, which a page
  // of many gangs would otherwise make once per gang while it loads, and
  // the gang may have moved since (an edit, a script, a scroll).
  GetPagePosition(element.Get());
  dragging_ = true;
  if (auto element2 = ComPtr<IHTMLElement2>::QueryFrom(element.Get())) element2->setCapture(VARIANT_TRUE);
  if (wipe_) dragSlider_ = -1;
  TrackPointer(event, true);
}

void CSliderGangBehaviour::TrackPointer(IHTMLEventObj* event, bool force) {
  if (!dragging_) return;
  if (event) {
    // The pointer in the gang: along the track and across the sliders.
    LONG clientX = 0;
    LONG clientY = 0;
    event->get_clientX(&clientX);
    event->get_clientY(&clientY);
    const LONG x = clientX - pageX_;
    const LONG y = clientY - pageY_;
    LONG position = (vertical_ ? y : x) - trackStart_;
    const LONG across = vertical_ ? x : y;
    // The slider: a wiping drag follows the pointer, another keeps the
    // slider it started on.
    if (dragSlider_ == -1 || wipe_) dragSlider_ = PositionToChannel(across);
    // A slider of the gang with a channel.
    const LONG slider = dragSlider_;
    if (slider < 0 || static_cast<size_t>(slider) >= channels_.size()) return;
    BindIfUnbound(static_cast<size_t>(slider));
    if (static_cast<size_t>(slider) >= channels_.size() || channels_[slider].channel < 1) return;
    // Its level: the top of a vertical track is the highest.
    LONG level = PositionToLevel(&position);
    if (level < 0) return;
    if (vertical_) level = highestLevel_ - level;
    // The handle moves now; the level goes out with the next flush.
    ShowChannelLevel(static_cast<size_t>(slider), position, level, true);
  }
  // Sends what is due (everything pending when forced).
  FlushLevels(force);
}

void CSliderGangBehaviour::ShowChannelLevel(size_t index, LONG position, LONG level, bool pending) {
  if (index >= channels_.size()) return;
  SliderChannel& entry = channels_[index];
  entry.pending = pending;
  if (level == entry.level) return;
  const std::u16string text = LevelText(level);
  entry.level = static_cast<BYTE>(level);
  ComPtr<IHTMLElement> handle = entry.handle;
  ComPtr<IHTMLElement> levelText = entry.levelText;
  ComPtr<IHTMLStyle> style;
  if (handle && SUCCEEDED(handle->get_style(style.AddressOf())) && style) {
    if (vertical_) {
      style->put_posTop(static_cast<float>(position));
    } else {
      style->put_posLeft(static_cast<float>(position));
    }
  }
  if (auto node = ComPtr<IHTMLDOMNode>::QueryFrom(levelText.Get())) {
    ComPtr<IHTMLDOMNode> child;
    if (SUCCEEDED(node->get_firstChild(child.AddressOf())) && child) child->put_nodeValue(ComVariant(text));
  }
}

void CSliderGangBehaviour::FlushLevels(bool force) {
  const DWORD now = platform::GetTickCount();
  for (size_t i = 0; i < channels_.size(); ++i) {
    BindIfUnbound(i);
    SliderChannel& entry = channels_[i];
    const bool due = entry.nextSend == 0 || static_cast<LONG>(entry.nextSend - now) < 0;
    if (entry.channel <= 0 || !entry.pending || !(due || force)) continue;
    entry.nextSend = now + kSliderSendIntervalMs;
    entry.pending = false;
    SendChannelLevel(i, entry.level);
  }
}

IDefaultPackets* CSliderGangBehaviour::PacketBuilder() {
  if (!packetBuilder_) packetBuilder_ = ComPtr<IDefaultPackets>::QueryFrom(GetEventSource().Get());
  return packetBuilder_.Get();
}

ComPtr<IDispatch> CSliderGangBehaviour::GetEventSource() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return nullptr;
  return gang::EventSourceOf(gang::ExternalOf(document.Get()).Get());
}

void CSliderGangBehaviour::SendChannelLevel(size_t index, BYTE level) {
  if (index >= channels_.size()) return;
  BindIfUnbound(index);
  if (index >= channels_.size()) return;
  const LONG channel = channels_[index].channel;
  if (channel <= 0) return;
  IDefaultPackets* packets = PacketBuilder();
  if (!packets) return;
  ComVariant fade;  // the library's configured default fade
  ComVariant value;
  value.vt = VT_UI1;
  value.bVal = level;
  if (mode_ == AddressMode::kPhysical) {
    packets->SetPhysicalLevel(ComVariant(deviceCode_), ComVariant(boxNumber_), fade, ComVariant(channel),
                              value);
  } else {
    packets->SetLogicalLevel(ComVariant(area_), ComVariant(JoinByte()), fade, ComVariant(channel), value);
  }
}

// ---- Levels and presets from the network ----

bool CSliderGangBehaviour::OnLevelEvent(IPacket* packet) {
  // The pointer has the last word while it drags.
  if (dragging_ || !packet) return true;
  LONG logical = 0;
  packet->get_Logical(&logical);
  if (mode_ == AddressMode::kPhysical) {
    if (logical != 0) return true;
    BYTE deviceCode = 255;
    LONG boxNumber = 1;
    if (SUCCEEDED(packet->get_DeviceCode(&deviceCode)) && FAILED(packet->get_BoxNumber(&boxNumber)))
      boxNumber = 1;
    if (deviceCode != deviceCode_ || boxNumber != boxNumber_) return true;
  } else {
    if (logical == 0) return true;
    LONG area = 0;
    if (SUCCEEDED(packet->get_Area(&area))) {
      BYTE join = 255;
      if (FAILED(packet->get_Join(&join))) join = 255;
      if ((join & join_) == 0 || (area != area_ && area != 0)) return true;
    }
  }
  LONG channel = -1;
  if (FAILED(packet->get_Channel(&channel))) channel = -1;
  ComVariant read;
  ComVariant number;
  if (!GetPropertyByName(packet, u"Level", &read) || FAILED(VariantChangeType(&number, &read, 0, VT_I4)))
    return true;
  LONG level = number.lVal;
  if (level > highestLevel_) level = highestLevel_;
  if (dragging_) return true;
  if (level < lowestLevel_) level = lowestLevel_;
  const LONG position = vertical_ ? LevelToPosition(highestLevel_ - level) : LevelToPosition(level);
  // Saved markup is bound on the first level that may concern it.
  for (size_t i = 0; i < channels_.size(); ++i) BindIfUnbound(i);
  if (channel == -1) {
    const long long count = static_cast<long long>(lastChannel_) - firstChannel_ + 1;
    for (long long i = 0; i < count && static_cast<size_t>(i) < channels_.size(); ++i)
      ShowChannelLevel(static_cast<size_t>(i), position, level, false);
  } else {
    for (size_t i = 0; i < channels_.size(); ++i) {
      if (channels_[i].channel == channel) ShowChannelLevel(i, position, level, false);
    }
  }
  return true;
}

bool CSliderGangBehaviour::OnPresetEvent(IPacket* packet) {
  if (mode_ != AddressMode::kLogical || !packet) return true;
  LONG area = 0;
  BYTE join = 0;
  if (FAILED(packet->get_Area(&area)) || FAILED(packet->get_Join(&join))) return true;
  if ((area == 0 || area == area_ || area_ == 0) && (join & join_) != 0) RequestLevels();
  return true;
}

// ---- Level requests ----

void CSliderGangBehaviour::StartLevelRequest() {
  if (requestTimer_) requestTimer_->Disconnect();
  if (stopped_ || !requestTimer_) return;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  if (auto window3 = ComPtr<IHTMLWindow3>::QueryFrom(gang::WindowOf(document.Get()).Get()))
    requestTimer_->Start(window3.Get(), kSliderRequestDelayMs);
}

bool CSliderGangBehaviour::OnRequestTimer() {
  if (stopped_) return true;
  std::vector<LONG> wanted;
  for (const SliderChannel& entry : channels_) {
    if (entry.channel > 0) wanted.push_back(entry.channel);
  }
  for (LONG channel : wanted) RequestChannelLevel(channel);
  return true;
}

void CSliderGangBehaviour::RequestChannelLevel(LONG channel) {
  IDefaultPackets* packets = PacketBuilder();
  if (!packets) return;
  if (mode_ == AddressMode::kPhysical) {
    packets->RequestPhysicalLevel(ComVariant(deviceCode_), ComVariant(boxNumber_), ComVariant(channel));
  } else {
    packets->RequestLogicalLevel(ComVariant(area_), ComVariant(JoinByte()), ComVariant(channel),
                                 ComVariant(retryDelay_));
  }
}
