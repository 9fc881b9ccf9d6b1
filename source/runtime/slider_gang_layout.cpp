// The slider gang's markup: one box per slider with its track and handle
// images and, when levels are shown, a level text beside it; the geometry
// the gang publishes in its own inline style; and binding to markup that a
// saved page already holds.
//
// Markup is built as text of any length: ids and image addresses come from
// the page and are not cut.
#include "platform/base/strings.h"
#include "runtime/gang_common.h"
#include "runtime/slider_gang.h"

using gang::Px;
using gang::SplitList;

namespace {

// The inline style property; false when the style refuses it.
bool SetStyle(IHTMLElement* element, std::u16string_view name, std::u16string_view value) {
  ComPtr<IHTMLStyle> style;
  if (!element || FAILED(element->get_style(style.AddressOf())) || !style) return false;
  return SUCCEEDED(style->setAttribute(ComBSTR(name), ComVariant(value), 0));
}

bool InsertAtEnd(IHTMLElement* parent, IHTMLElement* child) {
  auto parent2 = ComPtr<IHTMLElement2>::QueryFrom(parent);
  ComPtr<IHTMLElement> inserted;
  return parent2 &&
         SUCCEEDED(parent2->insertAdjacentElement(ComBSTR(u"beforeEnd"), child, inserted.AddressOf()));
}

}  // namespace

std::u16string CSliderGangBehaviour::ChannelId(const char16_t* prefix, LONG channel) const {
  return std::u16string(prefix) + id_ + u"_" + gang::Decimal(channel);
}

HRESULT CSliderGangBehaviour::LayOutGang() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return S_OK;
  trackStart_ = 0;
  for (long long channel = firstChannel_; channel <= lastChannel_; ++channel)
    BuildChannel(element.Get(), document.Get(), static_cast<size_t>(channel - firstChannel_));
  if (dontLayOut_) {
    // A saved page: the geometry is what the gang published when it built
    // the markup.
    pitch_ = gap_;
    trackStart_ = gang::LeadingInteger(gang::ReadStyleText(element.Get(), u"minpos", u"0"));
    trackLength_ = gang::LeadingInteger(gang::ReadStyleText(element.Get(), u"maxpos", u"100"));
    handleSize_ = gang::LeadingInteger(gang::ReadStyleText(element.Get(), u"handlesize", u"30"));
  } else {
    PublishGeometry(element.Get());
    if (gang::IsDesignMode(document.Get())) gang::EndUndoUnit(document.Get());
  }
  return S_OK;
}

HRESULT CSliderGangBehaviour::BuildChannel(IHTMLElement* gangElement, IHTMLDocument2* document,
                                           size_t index) {
  if (index >= channels_.size()) return E_INVALIDARG;
  // The handle starts at the top (left) of its box: the level that stands for.
  const BYTE initialLevel = vertical_ ? 254 : 0;
  auto finish = [&] {
    SliderChannel& entry = channels_[index];
    entry.level = initialLevel;
    entry.pending = false;
    entry.nextSend = 0;
  };
  if (dontLayOut_) {
    SliderChannel& entry = channels_[index];
    entry.channel = SliderChannel::kUnbound;
    entry.handle = nullptr;
    entry.levelText = nullptr;
    finish();
    return S_OK;
  }
  const LONG channel = channels_[index].channel;
  if (channel < 1) return S_OK;
  const std::u16string trackId = ChannelId(u"slider_channel_", channel);
  const std::u16string textId = ChannelId(u"slider_text_", channel);

  gang::SetInlineStyle(gangElement, u"backgroundImage", u"none");
  gang::SetInlineStyle(gangElement, u"dont_layout", u"true");
  ComPtr<IHTMLElement> box;
  if (FAILED(document->createElement(ComBSTR(u"DIV"), box.AddressOf())) || !box) {
    finish();
    return S_OK;
  }
  InsertAtEnd(gangElement, box.Get());
  if (!sliderClass_.empty()) {
    gang::SetInlineStyle(box.Get(), u"backgroundImage", u"none");
    box->put_className(ComBSTR(sliderClass_));
  }
  if (!SetStyle(box.Get(), u"position", u"absolute")) return E_FAIL;

  // The slider class's width and height size every slider of the gang.
  const std::u16string width = gang::ReadStyleText(box.Get(), u"width", u"");
  const std::u16string height = gang::ReadStyleText(box.Get(), u"height", u"");
  const std::u16string handleSize = gang::ReadStyleText(box.Get(), u"sl-handleSize", u"30");
  if (!sliderClass_.empty() && !classSizesTaken_) {
    if (!platform::EqualsNoCase(width, u"auto")) sliderWidth_ = gang::LeadingInteger(width);
    if (!platform::EqualsNoCase(height, u"auto")) sliderHeight_ = gang::LeadingInteger(height);
    if (!handleSize.empty()) handleSize_ = gang::LeadingInteger(handleSize);
    classSizesTaken_ = true;
  }

  const ChannelRect rect = ComputeChannelRect(index);
  SetStyle(box.Get(), u"left", Px(rect.boxLeft));
  SetStyle(box.Get(), u"top", Px(rect.boxTop));
  SetStyle(box.Get(), u"width", Px(sliderWidth_));
  SetStyle(box.Get(), u"height", Px(sliderHeight_));
  SetStyle(box.Get(), u"float", gang::ReadStyleText(box.Get(), u"float", u"left"));
  const std::u16string track = u"<img id=\"" + trackId + u"\" src=\"" + trackImage_ + u"\" width=" +
                               gang::Decimal(sliderWidth_) + u" height=" + gang::Decimal(sliderHeight_) +
                               u" style=\"position:absolute;left:0;top:0;\" />";
  box->put_innerHTML(ComBSTR(track));
  CreateHandle(box.Get(), document, index);

  if (showLevels_) {
    ComPtr<IHTMLElement> text;
    if (SUCCEEDED(document->createElement(ComBSTR(u"DIV"), text.AddressOf())) && text) {
      text->put_id(ComBSTR(textId));
      if (!levelClass_.empty()) text->put_className(ComBSTR(levelClass_));
      if (!SetStyle(text.Get(), u"position", u"absolute")) return E_FAIL;
      SetStyle(text.Get(), u"top", Px(rect.textTop));
      SetStyle(text.Get(), u"left", Px(rect.textLeft));
      if (vertical_) {
        SetStyle(text.Get(), u"width", Px(sliderWidth_));
        SetStyle(text.Get(), u"textAlign", u"center");
      }
      InsertAtEnd(gangElement, text.Get());
      text->put_innerText(ComBSTR(LevelText(initialLevel)));
      channels_[index].levelText = text;
    }
  }
  finish();
  return S_OK;
}

CSliderGangBehaviour::ChannelRect CSliderGangBehaviour::ComputeChannelRect(size_t index) {
  const LONG d = static_cast<LONG>(index) * pitch_;
  ChannelRect rect{};
  if (vertical_) {
    rect.boxLeft = d;
    rect.boxTop = levelsAfter_ ? 0 : elementHeight_ - sliderHeight_;
    rect.textLeft = d;
    rect.textTop = levelsAfter_ ? sliderHeight_ : 0;
  } else {
    rect.boxTop = d;
    rect.boxLeft = levelsAfter_ ? 0 : elementWidth_ - sliderWidth_;
    rect.textTop = d;
    rect.textLeft = levelsAfter_ ? sliderWidth_ + 5 : 0;
  }
  // The first slider fixes where the track starts.
  if (pitch_ == 0) trackStart_ = vertical_ ? rect.boxTop : rect.boxLeft;
  return rect;
}

HRESULT CSliderGangBehaviour::CreateHandle(IHTMLElement* box, IHTMLDocument2* document, size_t index) {
  ComPtr<IHTMLElement> image;
  if (FAILED(document->createElement(ComBSTR(u"IMG"), image.AddressOf())) || !image) return E_FAIL;
  if (!SetStyle(image.Get(), u"position", u"absolute")) return E_FAIL;
  SetStyle(image.Get(), u"left", u"0px");
  SetStyle(image.Get(), u"top", u"0px");
  auto img = ComPtr<IHTMLImgElement>::QueryFrom(image.Get());
  if (img) img->put_src(ComBSTR(handleImage_));
  if (pitch_ == 0) pitch_ = gap_;
  // The image is read when its source is set, so its size is known now (an
  // element not yet in the page answers it without laying the page out).
  LONG size = 0;
  if (img && SUCCEEDED(vertical_ ? img->get_height(&size) : img->get_width(&size))) handleSize_ = size;
  image->put_id(ComBSTR(ChannelId(u"slider_handle_", channels_[index].channel)));
  InsertAtEnd(box, image.Get());
  channels_[index].handle = image;
  // An image that arrives late (a large file, a slow disk) has no size yet:
  // its load lays the handles out again. Every handle shows the same image,
  // so hearing the last one is enough.
  if (handleLoadSink_) {
    if (auto image2 = ComPtr<IHTMLElement2>::QueryFrom(image.Get()))
      handleLoadSink_->Attach(u"onload", image2.Get());
  }
  return S_OK;
}

bool CSliderGangBehaviour::OnHandleLoad(IHTMLEventObj* event) {
  if (stopped_ || dontLayOut_) return true;
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return true;
  ComPtr<IHTMLElement> loaded;
  if (event) event->get_srcElement(loaded.AddressOf());
  auto img = ComPtr<IHTMLImgElement>::QueryFrom(loaded.Get());
  LONG size = 0;
  if (!img || FAILED(vertical_ ? img->get_height(&size) : img->get_width(&size)) || size == handleSize_)
    return true;
  // The track starts one handle below (right of) the slider box's edge.
  trackStart_ -= handleSize_;
  handleSize_ = size;
  PublishGeometry(element.Get());
  if (gang::IsDesignMode(document.Get())) gang::EndUndoUnit(document.Get());
  for (const SliderChannel& entry : channels_) {
    ComPtr<IHTMLStyle> style;
    if (!entry.handle || FAILED(entry.handle->get_style(style.AddressOf())) || !style) continue;
    const float position = static_cast<float>(vertical_ ? LevelToPosition(highestLevel_ - entry.level)
                                                        : LevelToPosition(entry.level));
    if (vertical_) {
      style->put_posTop(position);
    } else {
      style->put_posLeft(position);
    }
  }
  return true;
}

void CSliderGangBehaviour::PublishGeometry(IHTMLElement* gangElement) {
  trackLength_ = (vertical_ ? sliderHeight_ : sliderWidth_) - handleSize_;
  trackStart_ += handleSize_;
  gang::SetInlineStyle(gangElement, u"minpos", gang::Decimal(trackStart_));
  gang::SetInlineStyle(gangElement, u"maxpos", gang::Decimal(trackLength_));
  gang::SetInlineStyle(gangElement, u"handlesize", gang::Decimal(handleSize_));
}

void CSliderGangBehaviour::SetChannels(std::u16string_view list, bool reset) {
  const long long span = static_cast<long long>(lastChannel_) - firstChannel_ + 1;
  if (reset) channels_.assign(static_cast<size_t>(span > 1 ? span : 1), SliderChannel{});
  // A gang whose last channel lies before its first keeps one entry
  // without a channel: it shows no slider.
  for (size_t i = 0; i < channels_.size() && static_cast<long long>(i) < span; ++i)
    channels_[i].channel = static_cast<LONG>(firstChannel_ + static_cast<long long>(i));
  if (list.empty() || span < 1) return;
  const std::vector<std::u16string_view> items = SplitList(list);
  for (size_t k = 0; k < items.size() && static_cast<long long>(k) < span && k < channels_.size(); ++k)
    channels_[k].channel = gang::LeadingInteger(items[k]);
}

void CSliderGangBehaviour::BindSavedChannels() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  std::u16string list = gang::ReadStyleText(element.Get(), u"sl-channels", u"");
  gang::ReadAttribute(element.Get(), u"channels", &list);
  SetChannels(list, false);
  for (size_t i = 0; i < channels_.size(); ++i) BindChannel(i, channels_[i].channel);
}

void CSliderGangBehaviour::BindChannel(size_t index, LONG channel) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document) || index >= channels_.size()) return;
  ComPtr<IHTMLElement> text = gang::ElementById(document.Get(), ChannelId(u"slider_text_", channel));
  ComPtr<IHTMLElement> handle = gang::ElementById(document.Get(), ChannelId(u"slider_handle_", channel));
  SliderChannel& entry = channels_[index];
  if (text) entry.levelText = text;
  if (handle) {
    entry.handle = handle;
  } else {
    entry.channel = 0;  // a slider whose handle was deleted no longer reacts
  }
}

void CSliderGangBehaviour::BindIfUnbound(size_t index) {
  if (index < channels_.size() && channels_[index].channel == SliderChannel::kUnbound) BindSavedChannels();
}
