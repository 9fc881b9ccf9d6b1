// The station's address that "$IP" gives: the interface the setting names,
// or the first that is up with a link and not the loopback, and why a named
// one gives none.
#include "factorytest/station_address.h"

#include <gtest/gtest.h>

#include "factorytest/arm_handler.h"
#include "factorytest/boot_monitor_simulator.h"
#include "factorytest/test_text.h"
#include "platform/base/strings.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace fabrio {
namespace {

TEST(FactoryStationAddressTest, TheNamedInterfaceOrTheFirstThatReachesOut) {
  // The computer's own name resolves to the loopback, as it often does;
  // the modules' network is on eth1.
  const std::vector<InterfaceAddress> interfaces = {
      {"lo", true, true, "127.0.0.1"},
      {"eth0", false, false, "192.168.1.5"},
      {"wlan0", true, false, ""},
      {"eth1", true, false, "10.0.0.1"},
      {"eth1", true, false, "10.0.0.2"},
      {"eth2", false, false, "10.9.0.1"},
      {"lo", true, true, ""},
  };
  const struct {
    const char16_t* named;
    const char* address;
    const char* error;
  } cases[] = {
      {u"", "10.0.0.1", ""},  // eth0 is down, wlan0 has no IPv4 address
      {u"eth1", "10.0.0.1", ""},
      {u"lo", "127.0.0.1", ""},  // named, even the loopback is taken
      {u"eth9", "", "There is no network interface eth9"},
      {u"eth2", "", "The network interface eth2 is down"},
      {u"wlan0", "", "The network interface wlan0 has no IPv4 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.named));
    std::u16string error;
    EXPECT_EQ(Utf8(ChooseStationAddress(interfaces, c.named, &error)), c.address);
    EXPECT_EQ(Utf8(error), c.error);
  }
  // Without a setting, an interface that is up but has no link (its cable
  // unplugged) is passed over for one that has: a module could not reach
  // the station at its address. Without any link, the first that is up.
  const std::vector<InterfaceAddress> unplugged = {
      {"lo", true, true, "127.0.0.1"},
      {"eth0", true, false, "192.168.1.5", /*running=*/false},
      {"eth1", true, false, "10.0.0.1"},
  };
  EXPECT_EQ(Utf8(ChooseStationAddress(unplugged, u"", nullptr)), "10.0.0.1");
  EXPECT_EQ(Utf8(ChooseStationAddress(unplugged, u"eth0", nullptr)), "192.168.1.5");  // named, it is taken
  EXPECT_EQ(Utf8(ChooseStationAddress({unplugged[0], unplugged[1]}, u"", nullptr)), "192.168.1.5");

  // Nothing that reaches out: no address, and nothing wrong with a setting.
  std::u16string error;
  EXPECT_EQ(ChooseStationAddress({{"lo", true, true, "127.0.0.1"}}, u"", &error), u"");
  EXPECT_EQ(error, u"");
}

// The engine's "$IP" on this computer: never the loopback unless the
// setting names it, and an interface that is not there stops the engine.
TEST(FactoryStationAddressTest, TheEnginesIpVariable) {
  test_support::TempFolder folder("fabrio-ip");
  test_support::ScopedVariable registry("LUMIVANE_REGISTRY_DIR", folder.File("registry"));
  factorytest_support::BootMonitorSimulator monitor;
  ASSERT_TRUE(monitor.ok());
  const std::u16string script = platform::FromUtf8(LV_FACTORYTEST_SCRIPTS "/ARMmonScript.xml");
  const auto start = [&](const char16_t* named) {
    EngineOptions options;
    options.stationInterface = named;
    options.openLine = [&](const std::u16string&) { return monitor.Line(); };
    return std::make_unique<CARMmonHandler>(u"COM1", script, nullptr, nullptr, u"", options);
  };
  EXPECT_EQ(start(u"lo")->GetVariableText(u"$IP"), u"127.0.0.1");
  const std::string chosen = Utf8(start(u"")->GetVariableText(u"$IP"));
  EXPECT_EQ(chosen.rfind("127.", 0), std::string::npos) << chosen;
  try {
    start(u"fabrio-none");
    ADD_FAILURE() << "an engine ran with an interface that is not there";
  } catch (const wruntime_error& error) {
    EXPECT_STREQ(error.what(), "There is no network interface fabrio-none (setting \"NetworkInterface\")");
  }
}

}  // namespace
}  // namespace fabrio
