// Presentational attributes of HTML elements (<body leftmargin bgcolor>,
// <img width border align>, <font color face size>, align, bgcolor, width
// and height on block and table elements) turned into declarations. They
// count as author style of the lowest rank: any style rule of the page
// overrides them.
#pragma once

#include "platform/html/css/declarations.h"
#include "platform/html/dom/dom.h"

namespace platform::html {

// The declarations that `element`'s own attributes stand for; an empty
// block for elements without any. An attribute whose value does not read
// (bgcolor="nonsense", width="wide") stands for nothing.
css::DeclarationBlock PresentationalHints(const Element& element);

}  // namespace platform::html
