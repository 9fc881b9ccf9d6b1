// Element insertion: the six kinds of element the Insert commands add to the
// edited page (button, preset gang, slider gang, slider, text, image), each
// with a unique id, a class from the page's themes or the editor options, an
// absolute position that cascades from one insert to the next, and
// ATOMICSELECTION="true"; appended to the body. Also the element templates
// of the theme editor and the check of a new class name.
//
//   CStyleRegistry registry;                    // fresh, from the edited page
//   registry.LoadFromDocument(documentObject);
//   const auto cls = ChooseInsertClass(registry, InsertKind::kButton, options);
//   ScopedUndoUnit unit(edit, InsertUndoTitle(InsertKind::kButton));
//   Element* added = InsertElement(document, InsertKind::kButton, cls, cascade);
//   ... select added->id() ...
//
// Threads: the UI thread that owns the document.
#pragma once

#include <string>
#include <string_view>

#include "editor/text/style_registry.h"
#include "platform/html/dom/dom.h"

enum class InsertKind { kButton, kPresetGang, kSliderGang, kSlider, kText, kImage };

// The insert commands' ids: 32782 button, 32788 preset gang, 32787 slider
// gang, 32835 slider, 32783 text, 32789 image.
bool InsertKindOfCommand(int command, InsertKind* kind);

// The title of the undo unit that groups an insert, so that one undo takes
// the whole element away: "Insert Button", "Insert Preset Gang", "Insert
// Slider Gang", "Insert Slider", "Insert Text", "Insert Image".
std::u16string InsertUndoTitle(InsertKind kind);

// The editor options that name the class of new elements (Buttonclass,
// PresetGangClass, SliderGangClass, SliderClass, TextClass).
struct InsertClassOptions {
  std::u16string buttonClass;
  std::u16string presetGangClass;
  std::u16string sliderGangClass;
  std::u16string sliderClass;
  std::u16string textClass;
};

// The class of a new element: the page's default class of the kind, else
// the editor option, else the built-in class ("korvena_button",
// "presetgang", "verticalgang", "verticalslider", "text_line"); without a
// leading dot. Empty for an image.
std::u16string ChooseInsertClass(const CStyleRegistry& registry, InsertKind kind,
                                 const InsertClassOptions& options);

// "<prefix>_0001", "<prefix>_0002", ...: the first such id no element of the
// document has (gaps are filled again).
std::u16string MakeUniqueId(const platform::html::Document& document, std::u16string_view prefix);

// The cascade of insert positions: each insert lands 20 pixels right of and
// below the last one, going back to the corner past x 640 or y 480. It lives
// as long as the editor, whatever page is shown.
class InsertCascade {
 public:
  // Advances and answers "left:Xpx; top:Ypx".
  std::u16string Next();
  int x() const { return x_; }
  int y() const { return y_; }

 private:
  int x_ = 0;
  int y_ = 0;
};

// The markup an insert appends (the id already chosen). `imageSource` is
// the image's address relative to the page's folder (images only).
std::u16string InsertMarkup(InsertKind kind, std::u16string_view id, std::u16string_view className,
                            std::u16string_view position, std::u16string_view imageSource = {});

// Appends a new element of `kind` to the body: a unique id, the class, the
// next cascade position. Answers the new element; null when the document has
// no body (nothing is inserted and the cascade does not move).
platform::html::Element* InsertElement(platform::html::Document& document, InsertKind kind,
                                       std::u16string_view className, InsertCascade& cascade,
                                       std::u16string_view imageSource = {});

// The element templates of the theme editor by string id (101 button, 102
// slider, 104 slider gang, 105 preset gang, 106 text, 107 body); empty for
// any other id.
std::u16string ElementTemplate(int stringId);
