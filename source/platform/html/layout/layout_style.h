// What the box layout is told of an element's style: the computed values
// that decide boxes and their geometry, written as declarations that the
// layout engine reads. Colours, backgrounds, visibility and stacking stay
// out: painting and hit testing take them from the computed style itself,
// so a colour change costs no relayout.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/html/style/computed_style.h"

namespace platform::html {

enum class LayoutRole {
  kElement,
  // The root and the body stand for the viewport: an auto height becomes
  // the whole viewport, so that percentages of the initial containing block
  // resolve against the panel's screen.
  kRoot,
  kBody,
  // The engine lays out images and line breaks only as inline blocks: an
  // inline one is told so.
  kImage,
  kLineBreak,
};

// One declaration block ("display:block;position:absolute;left:10px;...")
// in UTF-8. The same style always gives the same text, so comparing texts
// tells whether an element must be laid out anew.
//
// Two things are left for after the engine's layout (see
// RelativeShiftPercent and lite_tree.cpp), since the engine gets them
// wrong: a relative box's vertical offset in percent (it resolves it before
// the containing block's height is known) and a fixed box's place (it
// places it like an absolute one, in its positioned ancestor); a fixed box
// is told it is absolute.
std::string LayoutStyleText(const ComputedStyle& style, LayoutRole role);

// LayoutStyleText in two parts: every declaration but the offsets (left,
// top, bottom, right), in the same order, and the offsets alone, as
// LayoutStyleText writes them side by side. Elements told one shape at
// different places (a page of buttons) share all of it but the offsets.
// A style that is not shown has no offsets.
std::string LayoutShapeText(const ComputedStyle& style, LayoutRole role);
std::string LayoutOffsetsText(const ComputedStyle& style);

// Whether two styles give the same LayoutShapeText (in one role), compared
// without making the texts; and a hash that agrees with it.
bool SameLayoutShape(const ComputedStyle& a, const ComputedStyle& b);
size_t LayoutShapeHash(const ComputedStyle& style);

// Whether two styles tell the layout engine the same (LayoutStyleText
// would give the same text), compared without making the texts.
bool SameLayoutStyle(const ComputedStyle& a, const ComputedStyle& b);

// The style with the percentages of its offsets and sizes (left, top,
// right, bottom, width, height and their limits) turned into pixels of a
// containing block of `width` x `height`. The engine resolves them against
// the containing block's margin box; CSS (and the pages) mean its padding
// box, so where the two differ the layout resolves them itself.
ComputedStyle ResolvePercentages(const ComputedStyle& style, int width, int height);
bool HasBoxPercentages(const ComputedStyle& style);

// The vertical offset of a relative box in percent of its containing
// block's height (top, or bottom negated); nothing when it has none.
std::optional<float> RelativeShiftPercent(const ComputedStyle& style);

}  // namespace platform::html
