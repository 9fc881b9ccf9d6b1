/*
 * Turns an Insert command into a new element on the page. The command id picks a row of
 * kInsertRows, which supplies the tag, id prefix, fallback class and undo title. The class comes
 * from the page's registry default, else the editor option, else the row's fallback. InsertElement
 * takes the first free prefixed id and the next cascade position, builds the markup through an
 * AttributeMap, parses it as body content and appends it. ElementTemplate answers fixed markup by
 * string id.
 */
#include "editor/element_insert.h"

#include <cstdio>

#include "platform/base/strings.h"
#include "platform/html/parser/parser.h"
#include "runtime/html_text.h"

using platform::html::Document;
using platform::html::Element;

namespace {

// One row per InsertKind; each lookup below scans the table for its kind or command.
struct InsertRow {
  InsertKind kind;
  int command;
  const char16_t* registryKind;  // the style registry's kind word
  const char16_t* fallbackClass;
  const char16_t* idPrefix;
  const char16_t* tag;
  const char16_t* undoTitle;
};

// The image row's empty registry kind and fallback class are never read: ChooseInsertClass returns
// before reaching them.
const InsertRow kInsertRows[] = {
    {InsertKind::kButton, 32782, u"button", u"korvena_button", u"Button", u"lumivane:button",
     u"Insert Button"},
    {InsertKind::kPresetGang, 32788, u"presetgang", u"presetgang", u"PresetGang", u"lumivane:presetgang",
     u"Insert Preset Gang"},
    {InsertKind::kSliderGang, 32787, u"slidergang", u"verticalgang", u"SliderGang", u"lumivane:slidergang",
     u"Insert Slider Gang"},
    {InsertKind::kSlider, 32835, u"slider", u"verticalslider", u"Slider", u"div", u"Insert Slider"},
    {InsertKind::kText, 32783, u"text", u"text_line", u"Text", u"div", u"Insert Text"},
    {InsertKind::kImage, 32789, u"", u"", u"Image", u"img", u"Insert Image"},
};

// A kind with no row falls back to the button row.
const InsertRow& InsertRowOf(InsertKind kind) {
  for (const InsertRow& row : kInsertRows) {
    if (row.kind == kind) return row;
  }
  return kInsertRows[0];
}

// Returns a reference into `options` (or to a static empty string for images), so the caller
// copies it while `options` is alive.
const std::u16string& InsertOptionOf(const InsertClassOptions& options, InsertKind kind) {
  static const std::u16string kNone;
  switch (kind) {
    case InsertKind::kButton:
      return options.buttonClass;
    case InsertKind::kPresetGang:
      return options.presetGangClass;
    case InsertKind::kSliderGang:
      return options.sliderGangClass;
    case InsertKind::kSlider:
      return options.sliderClass;
    case InsertKind::kText:
      return options.textClass;
    case InsertKind::kImage:
      break;
  }
  return kNone;
}

}  // namespace

// `*kind` is written only on a match; an unknown command leaves it untouched.
bool InsertKindOfCommand(int command, InsertKind* kind) {
  for (const InsertRow& row : kInsertRows) {
    if (row.command == command) {
      *kind = row.kind;
      return true;
    }
  }
  return false;
}

std::u16string InsertUndoTitle(InsertKind kind) { return InsertRowOf(kind).undoTitle; }

std::u16string ChooseInsertClass(const CStyleRegistry& registry, InsertKind kind,
                                 const InsertClassOptions& options) {
  if (kind == InsertKind::kImage) return {};
  const InsertRow& row = InsertRowOf(kind);
  // Each step replaces only an empty result: with no registry default and an option of ".big", the
  // result is "big".
  std::u16string chosen = registry.GetDefault(row.registryKind);
  if (chosen.empty()) chosen = InsertOptionOf(options, kind);
  if (chosen.empty()) chosen = row.fallbackClass;
  // Only one leading dot is removed: "..x" becomes ".x".
  if (!chosen.empty() && chosen.front() == u'.') chosen.erase(0, 1);
  return chosen;
}

std::u16string MakeUniqueId(const Document& document, std::u16string_view prefix) {
  // Counting restarts at 1 on every call, so the first free number wins: with Button_0001 taken
  // and Button_0002 free, the answer is Button_0002. Past 9999 the number simply grows ("_10000"
  // still fits the buffer). The loop ends only when the document lacks the id.
  for (int n = 1;; ++n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "_%04d", n);
    std::u16string id = std::u16string(prefix) + platform::FromUtf8(digits);
    if (!document.GetElementById(id)) return id;
  }
}

// x and y start equal and step together, so the y limit trips first: after (480,480) the next call
// resets to (0,0) and answers "left:0px; top:0px".
std::u16string InsertCascade::Next() {
  x_ += 20;
  y_ += 20;
  if (x_ > 640) x_ = y_ = 0;
  if (y_ > 480) x_ = y_ = 0;
  return u"left:" + platform::FromUtf8(std::to_string(x_)) + u"px; top:" +
         platform::FromUtf8(std::to_string(y_)) + u"px";
}

std::u16string InsertMarkup(InsertKind kind, std::u16string_view id, std::u16string_view className,
                            std::u16string_view position, std::u16string_view imageSource) {
  const InsertRow& row = InsertRowOf(kind);
  // The map's order is the attributes' order: ATOMICSELECTION, class, id,
  // src, style, text.
  AttributeMap attributes;
  attributes[u"id"] = std::u16string(id);
  // The cascade position follows the fixed absolute positioning, e.g.
  // "position:absolute;left:20px; top:20px".
  attributes[u"style"] = u"position:absolute;" + std::u16string(position);
  attributes[u"ATOMICSELECTION"] = u"true";
  switch (kind) {
    case InsertKind::kButton:
    case InsertKind::kText:
      attributes[u"text"] = std::u16string(id);
      attributes[u"class"] = std::u16string(className);
      break;
    case InsertKind::kSlider:
      // A slider gets "logicalslider" appended to its chosen class.
      attributes[u"class"] = std::u16string(className) + u" logicalslider";
      break;
    case InsertKind::kPresetGang:
    case InsertKind::kSliderGang:
      attributes[u"class"] = std::u16string(className);
      break;
    case InsertKind::kImage:
      attributes[u"src"] = std::u16string(imageSource);
      break;
  }
  return BuildElementHtml(row.tag, attributes);
}

Element* InsertElement(Document& document, InsertKind kind, std::u16string_view className,
                       InsertCascade& cascade, std::u16string_view imageSource) {
  Element* body = document.body();
  if (!body) return nullptr;
  // The cascade advances only after a body is found.
  const std::u16string id = MakeUniqueId(document, InsertRowOf(kind).idPrefix);
  const std::u16string markup = InsertMarkup(kind, id, className, cascade.Next(), imageSource);
  // As insertAdjacentHTML("beforeEnd") does: parsed as the body's content
  // and appended to it.
  Element* added = nullptr;
  // Every parsed node is appended in order; the first element node among them is the one answered.
  for (const ComPtr<platform::html::Node>& node : platform::html::ParseFragment(document, markup, body)) {
    body->AppendChild(node.Get());
    if (!added && node->IsElement()) added = node->AsElement();
  }
  return added;
}

std::u16string ElementTemplate(int stringId) {
  // Ids with no case here, 103 among them, answer an empty string.
  switch (stringId) {
    case 101:
      return u"<lumivane:button id=myelement class=mystyle style=\"position:absolute; top: 20px;left:20px;\">"
             u"Label</lumivane:button>";
    case 102:
      return u"<div id=myelement class=\"qhslider mystyle\" style=\"position:absolute; top: 20px;left:20px; "
             u"\" "
             u"></div>";
    case 104:
      return u"<lumivane:slidergang id=myelement style=\"position:absolute; top: 20px;left:20px; \" "
             u"class=\"mystyle\" ></lumivane:slidergang>";
    case 105:
      return u"<lumivane:presetgang id=myelement style=\"position:absolute; top:20px;left:20px;\" "
             u"class=\"mystyle\" ></lumivane:presetgang>";
    case 106:
      return u"<div class=\"mystyle\">Text</div>";
    case 107:
      return u"Body Text";
    default:
      return {};
  }
}
