// Array.prototype.sort, in place of the runtime's own.
//
// The runtime's sort is a quicksort that reads and writes each element as a
// property at every step and never looks at the time: a loop around the
// sort of 200,000 strings ran seven seconds past a three-second limit. This
// one reads the elements once, sorts them as a merge sort (stable, and
// bounded whatever the compare function answers: an inconsistent one only
// gives an order of its own), compares strings by their text as the
// runtime does (code unit order), and looks at the time as it goes, so that
// a run out of time (or held) stops inside the call. Its working memory is
// the runtime's, held to the heap limit.
//
// What it does as the language says: undefined values sort after the
// others, missing elements (holes) after those; the compare function, when
// given, decides the order (a result below 0: the first goes first; NaN
// counts as 0); without one, elements are compared as strings, each turned
// into a string once. Lengths past 0x7FFFFFFF are refused as the runtime
// refuses them ("invalid length").
//
// Threads: the heap's.
#pragma once

#include "platform/script/duktape_extras.h"

namespace platform::script {

// Puts the sort on the Array.prototype of the global environment whose
// global object is at `global`.
void InstallArraySort(duk_context* ctx, duk_idx_t global);

}  // namespace platform::script
