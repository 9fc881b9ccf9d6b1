// The program's own version, read from the version note the build wrote
// into it (this test program's: 3.1.4.15, its product version 9.9, which
// is not the one answered).
#include "platform/kernel/program_version.h"

#include <gtest/gtest.h>

TEST(ProgramVersion, IsTheFileVersionOfTheProgramsOwnNote) {
  EXPECT_EQ(platform::OwnProgramVersion(), std::optional<std::string>("3.1.4.15"));
  EXPECT_EQ(platform::VersionLine("atrivo"), "atrivo 3.1.4.15");
}
