// String.prototype.indexOf, lastIndexOf, includes, and split and replace
// with a string as the pattern, in place of the runtime's own.
//
// The runtime's search compares the whole pattern at each place in the
// text, which costs the text's length times the pattern's, in C, without
// an instruction or an allocation to look at the time at: one indexOf of a
// 2 Mi pattern in a 4 Mi text held the program for good. This one is a
// Knuth-Morris-Pratt search on the strings' bytes (the runtime's CESU-8,
// where a match of whole characters is a match of their code units), both
// ways, so that it costs the text plus the pattern, and it looks at the
// time as it goes: a run out of time (or held) stops inside the call. Its
// table is the runtime's memory, held to the heap limit.
//
// The results are the runtime's: positions in characters, the position
// argument turned into an integer and clamped to the text (lastIndexOf
// takes NaN as the end), an empty pattern found at the (clamped) position,
// and includes refuses a regular expression as its pattern. split and
// replace give a regular expression to the runtime's own (its matcher
// looks at the time itself); with any other pattern they give the
// runtime's results: split's limit, empty separators and texts, replace's
// first match only, its "$$", "$&", "$`" and "$'" (a "$" followed by
// anything else stands for itself), and a replacement function called
// once, with the match, its position and the text.
//
// Threads: the heap's.
#pragma once

#include "platform/script/duktape_extras.h"

namespace platform::script {

// Puts the searches on the String.prototype of the global environment whose
// global object is at `global`.
void InstallStringSearch(duk_context* ctx, duk_idx_t global);

}  // namespace platform::script
