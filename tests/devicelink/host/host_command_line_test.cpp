// zirovod-host's command line, and the folders it refuses to serve.
#include "devicelink/host/host_command_line.h"

#include <gtest/gtest.h>

#include "devicelink/host/host_fixture.h"

namespace devicelink::host {
namespace {

TEST(HostCommandLineTest, OptionsAndTheirErrors) {
  HostCommandLine line;
  std::string error;
  ASSERT_TRUE(
      ParseHostCommandLine({"--root", "/r", "--data", "/d", "--sync-port", "0", "--discovery-port", "65535",
                            "--serial", "4294967295", "--name", "Hall", "--panel-unit", "watchdog.service"},
                           "/opt/x", &line, &error))
      << error;
  EXPECT_EQ(line.action, HostCommandLine::Action::kServe);
  EXPECT_EQ(line.options.rootFolder, "/r");
  EXPECT_EQ(line.options.syncPort, 0);
  EXPECT_EQ(line.options.discoveryPort, 65535);
  EXPECT_EQ(line.options.serial, 0xFFFFFFFFu);
  EXPECT_EQ(line.options.name, u"Hall");
  EXPECT_EQ(line.options.programFolder, "/opt/x");  // the program's own folder
  EXPECT_EQ(line.options.helperLibrary, "/opt/x/libreapex.so");
  EXPECT_EQ(line.options.panelUnit, "watchdog.service");

  HostCommandLine plain;
  ASSERT_TRUE(ParseHostCommandLine({}, "/opt/x", &plain, &error)) << error;
  EXPECT_EQ(plain.options.panelUnit, "");  // the host starts the programs itself

  // A panel's host: its helper library lies beside it, never in the
  // program folder, which the host itself writes (an upgrade unpacks the
  // panel's programs there).
  HostCommandLine panel;
  ASSERT_TRUE(ParseHostCommandLine({"--programs", "/opt/lumivane"}, "/usr/lib/lumivane", &panel, &error))
      << error;
  EXPECT_EQ(panel.options.programFolder, "/opt/lumivane");
  EXPECT_EQ(panel.options.helperLibrary, "/usr/lib/lumivane/libreapex.so");

  const std::vector<std::vector<std::string>> refused = {
      {"--sync-port", "65536"},  // beyond a port
      {"--serial", "-1"},
      {"--panel-unit", "watchdog"},                // no service unit
      {"--panel-unit", "watchdog.service --all"},  // not one name
      {"--root"},                                  // a value missing
      {"--listen", "x"},                           // unknown
      {"stray"},
  };
  for (const auto& arguments : refused) {
    HostCommandLine bad;
    EXPECT_FALSE(ParseHostCommandLine(arguments, "/opt/x", &bad, &error)) << arguments[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(HostCommandLineTest, DataFolderInsideTheRootIsRefused) {
  // The pairing secret would be readable by any client.
  host_test::PanelFolders folders;
  HostOptions options;
  options.rootFolder = folders.temp.path();
  options.dataFolder = folders.data;
  options.syncPort = 0;
  options.discoveryPort = 0;
  CEthHost host(options);
  std::string error;
  EXPECT_FALSE(host.Start(&error));
  EXPECT_NE(error.find("beneath the root"), std::string::npos) << error;
}

}  // namespace
}  // namespace devicelink::host
