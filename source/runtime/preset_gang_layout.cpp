// The preset gang's grid: the preset number and text of each position, the
// geometry of the cells, the markup of one button, and its pressed and
// released look.
//
// Markup is built as text of any length: ids, URLs and button texts come
// from the page and are not cut.
#include <new>

#include "platform/base/strings.h"
#include "runtime/gang_common.h"
#include "runtime/preset_gang.h"

using gang::Decimal;
using gang::Px;
using gang::SplitList;

// Gives each grid position k (0 to rows×cols−1) a preset and a text. The defaults are presetMin_+k
// and "Preset <n>". Leading entries of the two lists then replace them. For example, presetMin_ 1
// on a 2×3 grid gives presets 1 to 6, and a presets list "5,9" turns positions 0 and 1 into 5 and
// 9.
void CPresetGangBehaviour::BuildPositions(std::u16string_view presets, std::u16string_view names) {
  const size_t count = static_cast<size_t>(Rows()) * static_cast<size_t>(Cols());
  buttonPresets_.assign(count, 0);
  for (size_t k = 0; k < count; ++k)
    buttonPresets_[k] = static_cast<LONG>(presetMin_ + static_cast<long long>(k));
  if (!presets.empty()) {
    std::vector<std::u16string_view> items = SplitList(presets);
    // List entries past the grid's count are dropped. A shorter list leaves the remaining
    // positions at their defaults.
    for (size_t k = 0; k < items.size() && k < count; ++k) buttonPresets_[k] = gang::LeadingInteger(items[k]);
  }
  buttonNames_.assign(count, std::u16string());
  // Default texts are built after the presets list is applied, so they follow the replaced numbers
  // ("Preset 5", not "Preset 1"). Swapping these steps would break that.
  for (size_t k = 0; k < count; ++k) buttonNames_[k] = u"Preset " + Decimal(buttonPresets_[k]);
  if (!names.empty()) {
    std::vector<std::u16string_view> items = SplitList(names);
    for (size_t k = 0; k < items.size() && k < count; ++k) buttonNames_[k] = std::u16string(items[k]);
  }
}

// Builds one child element per grid position inside the gang element. When noLayout_ is set, it
// only refreshes the up and down images.
void CPresetGangBehaviour::LayOutButtons() {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  if (noLayout_) {
    // Laid out before (or saved by the editor): the buttons are there; only
    // the images may have been themed since.
    upImage_ = gang::CascadedPicture(element.Get(), u"upImage",
                                     gang::ReadStyleNonEmpty(element.Get(), u"upImage", upImage_));
    downImage_ = gang::CascadedPicture(element.Get(), u"downImage",
                                       gang::ReadStyleNonEmpty(element.Get(), u"downImage", downImage_));
    return;
  }
  gang::SetInlineStyle(element.Get(), u"backgroundImage", u"none");
  // The gang's inline style is marked dont_layout, and its own background image is switched off.
  gang::SetInlineStyle(element.Get(), u"dont_layout", u"true");
  gangWidth_ = gang::LeadingInteger(gang::ReadStyleText(element.Get(), u"width", u""));
  gangHeight_ = gang::LeadingInteger(gang::ReadStyleText(element.Get(), u"height", u""));
  const LONG rows = Rows();
  const LONG cols = Cols();
  // Integer division drops the remainder: a width of 301 over 3 columns gives cells of 100.
  const LONG cellWidth = gangWidth_ / cols;
  const LONG cellHeight = gangHeight_ / rows;
  // The pitch is set here, before any button exists, and the first button's class may set it
  // again.
  UpdateCellGeometry(cellWidth, cellHeight);
  // Makes the first BuildButton call below read the class style of its button.
  restyleFirstButton_ = true;

  size_t position = 0;
  // Column-major order: on a 2×3 grid, positions 0 and 1 fill column 0. Offsets are pitch
  // multiples, so the last column ends at the gang's right edge.
  if (downRight_) {
    // Columns fill from the left edge to the right edge; the pitch is read
    // for every button, as the first button's class may change it.
    for (LONG c = 0; c < cols; ++c) {
      for (LONG r = 0; r < rows; ++r)
        BuildButton(element.Get(), document.Get(), c * pitchX_, r * pitchY_, position++);
    }
  } else {
    // Row-major order: position r×cols+c. It steps by the cell size computed above, not by any
    // size the first button's class sets; on a 2×3 grid, position 4 lands at (cellWidth,
    // cellHeight).
    LONG y = 0;
    for (LONG r = 0; r < rows; ++r) {
      LONG x = 0;
      for (LONG c = 0; c < cols; ++c) {
        BuildButton(element.Get(), document.Get(), x, y, position++);
        x += cellWidth;
      }
      y += cellHeight;
    }
  }
  // The undo unit is closed only in design mode, after every button is inserted.
  if (gang::IsDesignMode(document.Get())) gang::EndUndoUnit(document.Get());
}

// The pitch spreads the cells so the first starts at 0 and the last ends at the gang's far edge.
// For example, width 300, cell 80 and 3 columns give a pitch of 110, so cells sit at 0, 110 and
// 220. With a single column or row, the pitch keeps its earlier value.
void CPresetGangBehaviour::UpdateCellGeometry(LONG width, LONG height) {
  cellWidth_ = width;
  cellHeight_ = height;
  if (Cols() > 1) pitchX_ = (gangWidth_ - width) / (Cols() - 1);
  if (Rows() > 1) pitchY_ = (gangHeight_ - height) / (Rows() - 1);
}

// Appends the div as the gang's last child, then finds it by id. It returns null if the insert
// fails, and otherwise the first element in the document bearing that id.
ComPtr<IHTMLElement> CPresetGangBehaviour::CreateButtonElement(IHTMLElement* gangElement,
                                                               IHTMLDocument2* document,
                                                               std::u16string_view id, LONG x, LONG y,
                                                               std::u16string_view style) {
  std::u16string html = u"<div id=\"";
  html += id;
  html += u"\" class=\"" + buttonClass_ + u"\" style=\"position:absolute; left: " + Px(x) + u"; top: " +
          Px(y) + u"; ";
  html += style;
  html += u"\"></div>";
  if (FAILED(gangElement->insertAdjacentHTML(ComBSTR(u"beforeEnd"), ComBSTR(html)))) return nullptr;
  return gang::FirstElementWithId(document, id);
}

// Position is still used up by the caller when no button is made, so that cell stays empty.
void CPresetGangBehaviour::BuildButton(IHTMLElement* gangElement, IHTMLDocument2* document, LONG x, LONG y,
                                       size_t position) {
  if (position >= buttonPresets_.size() || position >= buttonNames_.size()) return;
  const LONG preset = buttonPresets_[position];
  const std::u16string text = buttonNames_[position];
  // A preset below 1 (for example, 0 in the presets list) leaves the cell without a button.
  if (preset < 1) return;
  std::u16string widthText = Px(cellWidth_);
  std::u16string heightText = Px(cellHeight_);
  ComPtr<IHTMLElement> button =
      CreateButtonElement(gangElement, document, u"preset_button_" + gangId_ + u"_" + Decimal(preset), x, y,
                          u"PresetNumber:" + Decimal(preset) + u";");
  if (!button) return;
  gang::SetInlineStyle(button.Get(), u"backgroundImage", u"none");
  // Only the first button actually created reads its class. Every later button reuses the images,
  // text offset, alpha and cell size stored here.
  if (restyleFirstButton_) {
    // The first button's class may restyle the whole gang: its images, its
    // text offset and the cell size.
    downImage_ = gang::CascadedPicture(button.Get(), u"downImage",
                                       gang::ReadStyleNonEmpty(button.Get(), u"downImage", downImage_));
    upImage_ = gang::CascadedPicture(button.Get(), u"upImage",
                                     gang::ReadStyleNonEmpty(button.Get(), u"upImage", upImage_));
    textOffsetX_ =
        gang::LeadingInteger(gang::ReadStyleText(button.Get(), u"text-offsetx", Decimal(textOffsetX_)));
    std::u16string width = gang::ReadStyleText(button.Get(), u"width", widthText);
    std::u16string height = gang::ReadStyleText(button.Get(), u"height", heightText);
    // Alpha is only ever switched on here, never off.
    if (gang::ReadStyleText(button.Get(), u"button-alpha", u"false") == u"true") alpha_ = true;
    // A class that sizes nothing ("auto") keeps the cells the grid gave.
    if (platform::EqualsNoCase(width, u"auto")) width = widthText;
    if (platform::EqualsNoCase(height, u"auto")) height = heightText;
    // Any width or height text differing from the grid's recomputes the geometry. For example, a
    // width of 120 on a 300-wide gang with 3 columns gives a pitch of (300−120)/2 = 90, which the
    // column-major loop then uses.
    if (!platform::EqualsNoCase(width, widthText) || !platform::EqualsNoCase(height, heightText)) {
      UpdateCellGeometry(gang::LeadingInteger(width), gang::LeadingInteger(height));
      widthText = Px(cellWidth_);
      heightText = Px(cellHeight_);
    }
    restyleFirstButton_ = false;
  }
  // The images and text go inside the new button; the result of the insert is not checked.
  button->insertAdjacentHTML(ComBSTR(u"beforeEnd"),
                             ComBSTR(ButtonMarkup(preset, text, widthText, heightText)));
}

// Builds two stacked image layers and a text layer. The released layer is visible and has id
// image; the pressed layer is hidden and has id image_1. ShowButtonState later swaps their
// visibility by these ids.
std::u16string CPresetGangBehaviour::ButtonMarkup(LONG preset, std::u16string_view text,
                                                  std::u16string_view width,
                                                  std::u16string_view height) const {
  const std::u16string n = Decimal(preset);
  const std::u16string image = u"preset_button_" + gangId_ + u"_img_" + n;
  // The inline properties by which a press finds its button.
  const std::u16string marks = u"PresetNumber:" + n + u"; Area:" + Decimal(area_) + u"; gang:" + gangId_;
  std::u16string html;
  // With alpha, divs at 100% size draw the image through the filter. Without it, img elements take
  // the explicit cell width and height.
  if (UseAlphaMarkup(alpha_)) {
    html += u"<div id=\"" + image +
            u"\" style=\"position:absolute; left:0px; top:0px; width:100%; height:100%; "
            u"filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='" +
            upImage_ + u"'); " + marks + u"\"></div>";
    html += u"<div id=\"" + image +
            u"_1\" style=\"visibility:hidden; position:absolute; left:0px; top:0px; width:100%; height:100%; "
            u"filter:progid:DXImageTransform.Microsoft.AlphaImageLoader(src='" +
            downImage_ + u"'); " + marks + u"\"></div>";
  } else {
    const std::u16string imageMarks =
        u"PresetNumber:" + n + u";Area:" + Decimal(area_) + u"; gang:" + gangId_;
    html += u"<img id=\"" + image + u"\" src=\"" + upImage_ + u"\" width=\"";
    html += width;
    html += u"\" height=\"";
    html += height;
    html += u"\" style=\"" + imageMarks + u";left:0px;visibility:inherit;position:absolute;top:0px;\" />";
    html += u"<img id=\"" + image + u"_1\" src=\"" + downImage_ + u"\" width=\"";
    html += width;
    html += u"\" height=\"";
    html += height;
    html += u"\" style=\"" + imageMarks + u";left:0px;visibility:hidden;position:absolute;top:0px;\" />";
  }
  // The outer div sits at 50% of the button's height and the inner text at −50% of its own. The
  // z-indexes 998 and 999 keep the text above both image layers.
  html +=
      u"<div style=\"z-index:998;left:0px;overflow:visible;position:absolute;top:50%\"><div "
      u"id=\"preset_button_text_" +
      gangId_ + u"_" + n + u"\" style=\"left:" + Px(textOffsetX_) + u"; width:";
  html += width;
  html += u"; " + marks + u";z-index:999;position:relative;top:-50%\">";
  html += text;
  html += u"</div></div>";
  return html;
}

// Swaps which image layer shows. Each of the three elements is skipped on its own if it is not
// found.
void CPresetGangBehaviour::ShowButtonState(LONG preset, Look look) {
  ComPtr<IHTMLElement> element;
  ComPtr<IHTMLDocument2> document;
  if (!GetElementAndDocument(element, document)) return;
  const std::u16string n = Decimal(preset);
  const std::u16string image = u"preset_button_" + gangId_ + u"_img_" + n;
  ComPtr<IHTMLElement> released = gang::FirstElementWithId(document.Get(), image);
  ComPtr<IHTMLElement> pressed = gang::FirstElementWithId(document.Get(), image + u"_1");
  ComPtr<IHTMLElement> text =
      gang::FirstElementWithId(document.Get(), u"preset_button_text_" + gangId_ + u"_" + n);
  const bool down = look == Look::kPressed;
  if (pressed) gang::SetInlineStyle(pressed.Get(), u"visibility", down ? u"visible" : u"hidden");
  if (released) gang::SetInlineStyle(released.Get(), u"visibility", down ? u"hidden" : u"visible");
  if (text) {
    if (down) {
      // Press colour and weight come from the button's class, read once per preset.
      const auto& style = GetPressStyle(document.Get(), preset);
      gang::SetInlineStyle(text.Get(), u"color", style.first);
      gang::SetInlineStyle(text.Get(), u"fontWeight", style.second);
    } else {
      // Empty values hand the text back to the style sheet.
      gang::SetInlineStyle(text.Get(), u"color", u"");
      gang::SetInlineStyle(text.Get(), u"fontWeight", u"");
    }
  }
}

// Results are cached per preset. When the button is not found, a shared empty pair is returned
// uncached, so a later call reads again. Empty values return the text to the style sheet.
const std::pair<std::u16string, std::u16string>& CPresetGangBehaviour::GetPressStyle(IHTMLDocument2* document,
                                                                                     LONG preset) {
  auto cached = pressStyles_.find(preset);
  if (cached != pressStyles_.end()) return cached->second;
  static const std::pair<std::u16string, std::u16string> kNone;
  ComPtr<IHTMLElement> button =
      gang::ElementById(document, u"preset_button_" + gangId_ + u"_" + Decimal(preset));
  if (!button) return kNone;
  // The entry is stored even when both texts are empty, so a preset's class is read only once.
  auto& stored = pressStyles_[preset];
  stored.first = gang::ReadStyleText(button.Get(), u"press-color", u"");
  stored.second = gang::ReadStyleText(button.Get(), u"press-weight", u"");
  return stored;
}
