// The small types the property model shares: the kinds of values and
// parameters, the two forms of a value, path modes, and what a handler needs
// from the application around it (settings, the page shown, the editor's
// selection, the style classes, the description resources).
//
// Threads: the UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/interfaces.h"

class IInplaceEditor;
struct InplaceEditorSpec;

// What kind of value a description holds (its "propertytype").
enum class PropertyKind {
  kBool,
  kString,
  kNumber,
  kFile,
  kDir,
  kClass,
  kElementType,
  kCategory,
  kUrl,
  kOption,
  kInnerText,
  kPixels,
  kColour,
  kUnknown,  // shown as it is, no editor, no conversion
};

// Which parameter object a description owns (its "paramtype").
enum class ParamKind { kNone, kValue, kOption, kClass, kFile, kSpin, kMultiProp };

// The stored form is what goes to the target; the display form is what the
// list shows (only option parameters tell them apart).
enum class ValueForm { kStored = 0, kDisplay = 1 };

// How a file parameter keeps its path.
enum class RelativeMode { kNone, kPage, kProject };

PropertyKind PropertyKindFromKeyword(std::u16string_view keyword);
ParamKind ParamKindFromKeyword(std::u16string_view keyword);

// The style classes a class parameter may offer: the editor's style
// registry answers with the class names (each with its leading ".") of the
// element kind and bucket that a type such as "button-theme" names, those
// of text included where buttons and bodies share them.
class ClassNameSource {
 public:
  virtual ~ClassNameSource() = default;
  // False when the type names no bucket.
  virtual bool ClassNames(std::u16string_view type, std::vector<std::u16string>* names) = 0;
};

// The application around the property model. The frame fills it once and
// keeps it for as long as any handler lives; tests fill it with their own
// folders and recorders. Every function member may be empty.
struct PropertyEnvironment {
  // Absolute folder of the open project: base of project-relative paths.
  std::u16string projectFolder;
  // The editor option "Show Advanced Properties".
  bool showAdvanced = false;
  // File path of the page shown in the editor ("" without one).
  std::function<std::u16string()> pagePath;
  // The text of a property-description resource by its number ("" when
  // there is none).
  std::function<std::u16string(int resourceId)> resourceText;
  // The project's task names, in task order; false when the project has no
  // task runner.
  std::function<bool(std::vector<std::u16string>* names)> taskNames;
  // The editor drops its selection before an element is rebuilt.
  std::function<void()> clearSelection;
  // The editor detaches its edit behaviour from an element that is about to
  // be replaced.
  std::function<void(IHTMLElement* element)> forgetElement;
  // The editor selects the element of this id once the current operation
  // has returned (it posts the request to itself).
  std::function<void(const std::u16string& id)> postSelected;
  // A change made in a property host (a value typed, picked or spun) is one
  // step of the editor's undo: the host opens it before the value reaches
  // the target and closes it after, whatever the change set off. Null: the
  // target has no undo.
  std::function<void()> beginChange;
  std::function<void()> endChange;
  // Tells the user why a value was refused (an OK box with this caption).
  std::function<void(const std::u16string& text, const std::u16string& caption)> tellUser;
  // An element's used value for a style name, for a pixel property whose
  // style gives no length in pixels ("auto", a keyword, another unit): what
  // its box has ("120px" for "width", "height", "left", "top" and
  // "font-size"); nothing for another name or an element without a box.
  std::function<std::optional<std::u16string>(IHTMLElement* element, std::u16string_view styleName)>
      usedValue;
  // The style classes; null for handlers without classes.
  ClassNameSource* classNames = nullptr;
  // The window side's in-place editors (text, spin, browse field, list);
  // null when there is no window to open one in.
  std::function<std::unique_ptr<IInplaceEditor>(const InplaceEditorSpec& spec)> makeEditor;
  // Dialogs, false on Cancel: the colour chooser (0xRRGGBB in and out) and
  // the class selection (the words chosen now in, the choice out).
  std::function<bool(unsigned long* rgb)> chooseColour;
  std::function<bool(const std::vector<std::u16string>& classes, std::vector<std::u16string>* chosen)>
      chooseClasses;
};
