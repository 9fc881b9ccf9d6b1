// For the tests that run a whole Global on a project folder: the folder,
// the locale and holiday files they share, and level frames another station
// sends.
#pragma once

#include <filesystem>
#include <string>

#include "objects/network_test_support.h"
#include "platform/base/strings.h"
#include "support/temp_folder.h"

namespace objects_test {

// A project folder of the test's own, removed with its files.
class ProjectFolder {
 public:
  void Write(const std::string& name, const std::string& text) { folder_.Write(name, text); }
  void Remove(const std::string& name) { std::filesystem::remove(folder_.File(name)); }
  std::u16string Path() const { return platform::FromUtf8(folder_.path()); }

 private:
  test_support::TempFolder folder_{"project"};
};

// Hobart's locale file (without daylight saving).
constexpr char kLocaleXml[] =
    "<root_object Type=\"Object\"><city>Hobart</city><country>Australia</country><lat>-42.88</lat>"
    "<long>147.33</long><timezone>Tasmania Standard Time</timezone></root_object>";

// The holiday file: Christmas, every year.
constexpr char kHolidaysXml[] =
    "<root_object Type=\"Array\"><item Index=\"0\" Type=\"lumivane.publicholiday\"><Name>Christmas</Name>"
    "<Year Type=\"Integer\">0</Year><Month Type=\"Integer\">12</Month><Day Type=\"Integer\">25</Day></item>"
    "</root_object>";

// Area 1 channel 3 at full (0xFF on the wire), and the same for area 5.
inline const network_test::Bytes kAreaOneLevel =
    network_test::Frame({0x1C, 0x01, 0x02, 0x60, 0xFF, 0x00, 0x01});
inline const network_test::Bytes kAreaFiveLevel =
    network_test::Frame({0x1C, 0x05, 0x02, 0x60, 0xFF, 0x00, 0x01});

}  // namespace objects_test
