// How busy the machine is for this process right now, for the tests whose
// bounds cannot be waits for the event itself: periods a program under test
// must keep (a heartbeat's, say) are scaled by it, so that a machine that
// gives the test a tenth of a core keeps them as a quiet one does.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace test_support {

// How many times longer a piece of work takes in wall-clock time than the
// CPU time it needs, here and now: 1 on a quiet machine, about 4 where
// every core is shared with three busy programs. The largest of a few
// samples of 20 ms of work each (one may fall into a quiet moment), never
// below 1 and at most 8.
inline double LoadFactor() {
  auto seconds = [](clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  };
  double factor = 1;
  for (int sample = 0; sample < 3; ++sample) {
    const double wallStart = seconds(CLOCK_MONOTONIC);
    const double cpuStart = seconds(CLOCK_THREAD_CPUTIME_ID);
    double cpu = 0;
    volatile unsigned sink = 0;
    while ((cpu = seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) < 0.02) {
      for (unsigned i = 0; i < 10000; ++i) sink = sink + i;
    }
    factor = std::max(factor, (seconds(CLOCK_MONOTONIC) - wallStart) / cpu);
  }
  return std::min(factor, 8.0);
}

// A list of milliseconds ("800,600,700") with each value times `factor`,
// rounded up.
inline std::string ScaledMilliseconds(const std::string& list, double factor) {
  std::string scaled;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const long value = std::stol(list.substr(at, comma - at));
    if (!scaled.empty()) scaled += ',';
    scaled += std::to_string(static_cast<long>(std::ceil(value * factor)));
    at = comma + 1;
  }
  return scaled;
}

}  // namespace test_support
