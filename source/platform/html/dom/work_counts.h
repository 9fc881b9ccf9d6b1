// Counts of the page engine's basic steps on this thread, for tests that
// show a piece of work grows in proportion to what it works on: counts do
// not depend on how busy the machine is, as processor times do.
//
// Threads: each thread has its own.
#pragma once

#include <cstdint>

namespace platform::html {

struct WorkCounts {
  uint64_t nodesVisited = 0;  // nodes a walk of a tree (or a look for a node among its siblings) looked at
  uint64_t listenersExamined = 0;   // event listeners looked at to attach, find or detach one
  uint64_t valuesExamined = 0;      // cascaded values looked at to find one by its name
  uint64_t styleTextsParsed = 0;    // declaration texts read into blocks (style attributes, values checked)
  uint64_t currentStylesMade = 0;   // cascaded style objects (currentStyle) made for a caller
  uint64_t classNamesCompared = 0;  // an element's class names looked at to find one
  uint64_t compoundsMatched = 0;    // compound selectors ("div.a#b") compared with an element
};

WorkCounts& ThreadWorkCounts();

}  // namespace platform::html
