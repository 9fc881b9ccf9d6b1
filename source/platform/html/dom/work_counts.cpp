/*
 * Gives each thread its own WorkCounts, created on first use.
 */
#include "platform/html/dom/work_counts.h"

namespace platform::html {

WorkCounts& ThreadWorkCounts() {
  thread_local WorkCounts counts;
  return counts;
}

}  // namespace platform::html
