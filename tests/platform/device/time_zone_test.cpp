// The time-zone service on a root folder of the test's own: the zone link
// replaced whole, names that are no zone ids (or zones the database lacks)
// refused with the old link untouched, and the command form given the zone
// as its last word.
#include "platform/device/time_zone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/service_doubles.h"
#include "support/temp_folder.h"

namespace {

using platform::device::LinuxTimeZoneService;

// A root with a small zone database and /etc/localtime pointing at UTC.
class TimeZoneRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* zone : {"UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT+5"}) {
      std::filesystem::create_directories(
          std::filesystem::path(root_.File(std::string("usr/share/zoneinfo/") + zone)).parent_path());
      ASSERT_TRUE(root_.Write(std::string("usr/share/zoneinfo/") + zone, "TZif"));
    }
    std::filesystem::create_directories(root_.File("etc"));
    ASSERT_EQ(::symlink("../usr/share/zoneinfo/UTC", Link().c_str()), 0);
  }

  std::string Link() const { return root_.File("etc/localtime"); }
  std::string LinkTarget() const { return std::filesystem::read_symlink(Link()).string(); }
  std::vector<std::string> EtcNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_.File("etc")))
      names.push_back(entry.path().filename().string());
    return names;
  }
  LinuxTimeZoneService::Options Options() const {
    LinuxTimeZoneService::Options options;
    options.root = root_.path();
    return options;
  }

  // The real service's own code, on a root and commands of the test's.
  test_support::ServiceDoublesOff real_;
  test_support::TempFolder root_{"tz-root"};
};

TEST_F(TimeZoneRoot, ReplacesTheLinkWithOneIntoTheDatabase) {
  LinuxTimeZoneService service(Options());
  for (const char* zone : {"Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT+5"}) {
    SCOPED_TRACE(zone);
    std::string error;
    ASSERT_TRUE(service.SetZone(zone, &error)) << error;
    EXPECT_EQ(LinkTarget(), std::string("../usr/share/zoneinfo/") + zone);
    // The link resolves inside the root, to the zone's file.
    EXPECT_EQ(std::filesystem::canonical(Link()),
              std::filesystem::canonical(root_.File(std::string("usr/share/zoneinfo/") + zone)));
    EXPECT_EQ(EtcNames(), std::vector<std::string>{"localtime"});  // no temporary link left
  }
}

TEST_F(TimeZoneRoot, RefusesWhatIsNoZoneOfTheDatabaseAndKeepsTheLink) {
  LinuxTimeZoneService service(Options());
  for (const char* zone :
       {"", "../../../etc/passwd", "Europe/../UTC", "/usr/share/zoneinfo/UTC", "Europe//Berlin",
        "Europe/Berlin/", "a b", "-rf", "Europe/Nowhere", "Europe", "x;reboot"}) {
    SCOPED_TRACE(zone);
    std::string error;
    EXPECT_FALSE(service.SetZone(zone, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(LinkTarget(), "../usr/share/zoneinfo/UTC");
  }
  EXPECT_EQ(EtcNames(), std::vector<std::string>{"localtime"});
}

TEST_F(TimeZoneRoot, AFolderThatCannotTakeTheLinkFails) {
  std::filesystem::remove_all(root_.File("etc"));
  LinuxTimeZoneService service(Options());
  std::string error;
  EXPECT_FALSE(service.SetZone("Europe/Berlin", &error));
  EXPECT_NE(error.find("etc"), std::string::npos) << error;
}

TEST_F(TimeZoneRoot, CommandGetsTheZoneAsItsLastWord) {
  LinuxTimeZoneService::Options options = Options();
  // sh -c gives the first word after the script as $0.
  options.command = "sh -c \"printf %s \\\"\\$0\\\" > '" + root_.File("zone-given") + "'\"";
  LinuxTimeZoneService service(options);
  std::string error;
  ASSERT_TRUE(service.SetZone("Europe/Berlin", &error)) << error;
  EXPECT_EQ(root_.Read("zone-given"), "Europe/Berlin");
  EXPECT_EQ(LinkTarget(), "../usr/share/zoneinfo/UTC");  // the command's business, not ours

  options.command = "false";
  LinuxTimeZoneService failing(options);
  EXPECT_FALSE(failing.SetZone("Europe/Berlin", &error));
  EXPECT_NE(error.find("failed"), std::string::npos) << error;
}

// The system's own root with the doubles on: the link is made in their
// scratch root, a command is only recorded, and /etc/localtime stays.
TEST(TimeZoneDoublesTest, TheSystemsLinkAndCommandsGoToTheDoubles) {
  test_support::TempFolder temp("tz-doubles");
  test_support::ServiceDoublesIn doubles(temp.path());
  std::error_code ignored;
  const std::string systemLink = std::filesystem::read_symlink("/etc/localtime", ignored).string();
  std::string error;
  LinuxTimeZoneService zones;
  ASSERT_TRUE(zones.SetZone("UTC", &error)) << error;
  EXPECT_EQ(std::filesystem::read_symlink(temp.path() + "/etc/localtime").string(),
            "../usr/share/zoneinfo/UTC");
  LinuxTimeZoneService::Options command;
  command.command = "timedatectl set-timezone";
  ASSERT_TRUE(LinuxTimeZoneService(command).SetZone("UTC", &error)) << error;
  EXPECT_EQ(
      doubles.Record(platform::device::kTimeZoneRecord),
      (std::vector<std::string>{"UTC " + temp.path() + "/etc/localtime", "timedatectl set-timezone UTC"}));
  EXPECT_EQ(std::filesystem::read_symlink("/etc/localtime", ignored).string(), systemLink);
}

}  // namespace
