// Presentational attributes of HTML elements (<body leftmargin bgcolor>,
// <img width border align>, <font color face size>, align, bgcolor, width
// and height on block and table elements) turned into declarations. They
// count as author style of the lowest rank: any style rule of the page
// overrides them.
#pragma once

#include <string>

#include "platform/html/css/declarations.h"
#include "platform/html/dom/dom.h"

namespace platform::html {

// The declarations that `element`'s own attributes stand for; an empty
// block for elements without any. An attribute whose value does not read
// (bgcolor="nonsense", width="wide") stands for nothing.
css::DeclarationBlock PresentationalHints(const Element& element);

// What `element`'s hints are made from, written over `source`: which kind
// of element it is to them and the values of the attributes that count
// for that kind. Elements with the same source have the same hints, so a
// caller can keep the hints by it and skip making them again. False (and
// `source` left empty) when the element has none of those attributes, so
// no hints.
bool PresentationalSource(const Element& element, std::u16string* source);

}  // namespace platform::html
