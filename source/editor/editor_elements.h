// Which elements of an edited page the editor treats as whole, editable
// objects, the record of the edit behaviours attached to them, and the
// property handler a selected element gets.
//
// Editable are the page runtime's own elements (lumivane:button,
// lumivane:presetgang, lumivane:slidergang), images, sliders and text
// blocks that are not part of another editable element. Each gets the
// "editbehavior" behaviour (its id label and frame) and the ATOMICSELECTION
// attribute, so that it is selected as one object.
//
//   AttachEditBehaviors(document, factory);        // at every completed load
//   auto handler = CreatePropertyHandler(env, element);
//
// Threads: the UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/interfaces.h"
#include "properties/element_handler.h"

class CEditBehavior;

// The attribute that marks an element selected as a whole.
inline constexpr char16_t kAtomicSelection[] = u"ATOMICSELECTION";
// The name under which the editor's behaviour factory gives the edit
// behaviour.
inline constexpr char16_t kEditBehaviorName[] = u"editbehavior";

// The cookies of the edit behaviours attached to the edited page's
// elements, by element id (plain character order). Elements without an id
// are never recorded. One process-wide instance.
class CEditElementSet {
 public:
  static CEditElementSet& Instance();

  // Records `cookie` under the element's id; nothing for an element
  // without one.
  void Set(IHTMLElement* element, LONG cookie);
  // True when the id was recorded.
  bool Remove(IHTMLElement* element);
  bool Contains(IHTMLElement* element) const;
  // 0 when the element is not recorded.
  LONG GetCookie(IHTMLElement* element) const;
  void Clear() { cookies_.clear(); }
  size_t Size() const { return cookies_.size(); }

 private:
  std::map<std::u16string, LONG> cookies_;
};

// The element's id as text ("" for none).
std::u16string ElementId(IHTMLElement* element);
// The element's tag name as the engine gives it ("" for none).
std::u16string ElementTag(IHTMLElement* element);

// A div class that makes a slider: "slider" found at another place than
// "sliderleveltext" (so "sliderleveltext" alone is no slider).
bool IsSliderClass(IHTMLElement* element);
// The element's text equals its markup (letter case ignored), or it has
// neither.
bool IsPlainTextElement(IHTMLElement* element);
// A kind the editor knows: button, body, preset gang, slider gang, image,
// a slider div or a text div; with `deep`, also a div one of whose child
// elements is a known kind (looked for deeply).
bool IsKnownElementKind(IHTMLElement* element, bool deep);
// A laid-out div that holds known elements without being one itself: not
// editable, but edited as a group when it becomes the selection.
bool IsGroupDiv(IHTMLElement* element);
// Selected and edited as a whole: a runtime element, or a known div, p or
// img that is no part of a runtime element and is itself the nearest
// element carrying ATOMICSELECTION (or none carries it).
bool IsEditableElement(IHTMLElement* element);

// The property handler for the element, loaded; null for an element the
// property pane does not edit. The caller owns it.
std::unique_ptr<CPropertyHandler> CreatePropertyHandler(const PropertyEnvironment& environment,
                                                        IHTMLElement* element);

// Every element of the document in document order (the order of its all
// collection), gathered in one walk of the tree: the all collection's
// items by index would each look through the whole document again.
std::vector<ComPtr<IHTMLElement>> ElementsInOrder(IHTMLDocument2* document);

// Gives every editable element of the document that has no edit behaviour
// the edit behaviour (from `factory`, an IElementBehaviorFactory) and, where
// it has none, ATOMICSELECTION "true"; records the cookies (an element that
// has its behaviour keeps it, under its cookie). Answers how many elements
// got the behaviour now.
int AttachEditBehaviors(IHTMLDocument2* document, IUnknown* factory);
// The cookie of the element's edit behaviour; 0 when it has none.
LONG EditBehaviorCookie(IHTMLElement* element);
// The element's edit behaviour (held by the element); null when it has none.
CEditBehavior* EditBehaviorOf(IHTMLElement* element);
