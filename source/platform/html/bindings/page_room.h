// How much page script may add to its document: as much as the document
// admits (Document::kMaxLoad), as a page past the bounds of a load is
// refused when it is read. Each binding that makes content asks first,
// from the size of what it was given (markup is looked at, not parsed), so
// that nothing is made, parsed or laid out past the bound; a refusal fails
// the call with E_OUTOFMEMORY ("Out of memory", the script's error), and the
// page stays as it was.
//
// Threads: the page's UI thread.
#pragma once

#include <string_view>
#include <vector>

#include "platform/com/com.h"
#include "platform/html/dom/dom.h"

namespace platform::html {

HRESULT RoomFor(const Document& document, const DocumentLoad& more, const DocumentLoad& freed = {});
// Room for what `html` makes (see MarkupLoad), formatting elements that
// the parser makes again included.
HRESULT RoomForMarkup(const Document& document, std::u16string_view html, const DocumentLoad& freed = {});

// What a text node holding `text` holds.
DocumentLoad TextLoad(std::u16string_view text);
// What the children of `node` (and everything below them) hold.
DocumentLoad ChildrenLoad(const Node& node);
// Room for the attribute `name` of `element` set to `value` (its old value
// goes).
HRESULT RoomForAttribute(const Element& element, std::u16string_view name, std::u16string_view value);

// Room for `child` (and everything below it) among the children of
// `parent`: refused past the tree's depth bound (kMaxTreeDepth), which every
// walk over the tree relies on. A child that holds `parent` passes here (the
// insertion itself refuses it).
HRESULT RoomForNesting(const Node& parent, const Node& child);
// The same for each of `children`, the tree above `parent` climbed once
// for all of them.
HRESULT RoomForNesting(const Node& parent, const std::vector<ComPtr<Node>>& children);

}  // namespace platform::html
