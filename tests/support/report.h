// How the support kit reports a fault it finds itself (a folder that cannot
// be made or removed, bytes a far end expected that never came). In a test
// program (lv_test links lv_test_support, which defines
// LV_TEST_SUPPORT_GTEST) it is a failure of the running test at the place
// given; elsewhere (the benchmarks) the message goes to the standard error
// stream and the program ends, so no fault passes in silence.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The two ways of reporting have names of their own, so that a program
// never mixes them.
#ifdef LV_TEST_SUPPORT_GTEST
#include <gtest/gtest.h>
#define LV_TEST_SUPPORT_SINK reported_to_gtest
#else
#define LV_TEST_SUPPORT_SINK reported_by_abort
#endif

namespace test_support {

inline namespace LV_TEST_SUPPORT_SINK {

inline void ReportFailure(const std::string& message, const char* file = __builtin_FILE(),
                          int line = __builtin_LINE()) {
#ifdef LV_TEST_SUPPORT_GTEST
  ADD_FAILURE_AT(file, line) << message;
#else
  std::fprintf(stderr, "%s:%d: %s\n", file, line, message.c_str());
  std::abort();
#endif
}

}  // namespace LV_TEST_SUPPORT_SINK

}  // namespace test_support
