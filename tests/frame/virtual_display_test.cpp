// The tests' virtual display: a server that cannot start (another X server
// took its display as it started) is started again.
#include "frame/virtual_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace frame_test {
namespace {

// An Xvfb in front of the machine's that ends at once, as a server whose
// display was taken does, on its first `failures` starts.
TEST(VirtualDisplayTest, AServerThatEndsBeforeItsDisplayIsUpIsStartedAgain) {
  test_support::TempFolder folder("lv-virtual-display");
  const std::string starts = folder.File("starts");
  const std::string wrapper = folder.File("Xvfb");
  const char* path = std::getenv("PATH");
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "echo start >>'" << starts << "'\n"
                         << "[ $(wc -l <'" << starts << "') -gt 2 ] || exit 1\n"
                         << "PATH='" << (path ? path : "/usr/bin:/bin") << "' exec Xvfb \"$@\"\n";
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  test_support::ScopedVariable searched("PATH", folder.path() + ":" + (path ? path : "/usr/bin:/bin"));
  VirtualDisplay display;
  std::string why;
  ASSERT_TRUE(display.Start(&why)) << why;
  EXPECT_EQ(display.Name().rfind(":", 0), 0u) << display.Name();
  EXPECT_EQ(folder.Read("starts"), "start\nstart\nstart\n");
}

}  // namespace
}  // namespace frame_test
