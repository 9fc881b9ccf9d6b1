// Build A's ports: the port numbers from the local machine's "Port0" and
// "Port1" with their defaults, and which port's frames reach the reset
// window and the network handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml_write_helper_file.h"
#include "objects/base/settings_keys.h"
#include "objects/device/build_a/build_a.h"
#include "objects/device/build_a/port_setup.h"
#include "objects/global/global.h"
#include "objects/global/module.h"
#include "objects/network_test_support.h"
#include "objects/objects_test_support.h"
#include "platform/registry/reg_key.h"

namespace build_a_ports_test {

using network_test::Bytes;
using network_test::Frame;
using objects_test::NewPacket;

TEST(BuildAPortNumbersTest, LocalMachineValuesAndTheirDefaults) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, DWORD>> dwords;
    const char16_t* stringPort0;  // Port0 written as text instead, when set
    DWORD network;
    DWORD auxiliary;
  } cases[] = {
      {"no values", {}, nullptr, 4, 3},
      {"no Port1", {{u"Port0", 6}}, nullptr, 6, 3},
      {"no Port0", {{u"Port1", 7}}, nullptr, 4, 7},
      {"both", {{u"Port0", 9}, {u"Port1", 2}}, nullptr, 9, 2},
      {"Port0 that is no DWORD", {{u"Port1", 8}}, u"5", 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    network_test::RegistryFolder registry;
    // The desktop's values (current user) are not build A's.
    ASSERT_TRUE(registry.SetDword(kRazurOduziKey, u"Port0", 11));
    for (const auto& [name, value] : c.dwords) {
      ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kRazurOduziKey, name, value));
    }
    if (c.stringPort0) {
      ASSERT_TRUE(platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kRazurOduziKey, u"Port0", c.stringPort0));
    }
    const BuildAPortNumbers numbers = ReadBuildAPortNumbers();
    EXPECT_EQ(numbers.network, c.network);
    EXPECT_EQ(numbers.auxiliary, c.auxiliary);
  }
}

// Records the frames that reach the network handler's incoming list.
class RecordingFilter final : public FilterBase {
 public:
  std::vector<Bytes> seen;
  LONG FilterPacket(const ref<PacketBase>& packet) override {
    seen.push_back(packet->Bytes());
    return 0;
  }
};

class BuildAPortsTest : public testing::Test {
 protected:
  void SetUp() override {
    handler_ = platform::MakeComObject<CNetworkHandler>();
    handler_->InFilterList()->AddFilter(ref<FilterBase>(recorder_.Get()));
    BuildAResetServices services;
    services.reboot = &reboot_;
    services.flushRegistry = [] {};
    services.broadcast = [](std::u16string_view) {};
    services.makeTimer = [](std::function<void()>) { return std::unique_ptr<OneShotTimer>(); };
    services.isOwnAddress = [](BYTE high, BYTE low) { return high == 0 && low == 1; };
    ports_ = std::make_unique<BuildAPorts>(handler_.Get(), BuildAPortNumbers{9, 7}, std::move(services));
  }
  void TearDown() override {
    ports_->Close();
    handler_->Destroy();
  }

  struct CountingReboot final : platform::device::RebootService {
    int reboots = 0;
    bool Reboot(std::string*) override {
      ++reboots;
      return true;
    }
  };

  network_test::RegistryFolder registry_;
  ComPtr<CNetworkHandler> handler_;
  ref<RecordingFilter> recorder_{new RecordingFilter()};
  CountingReboot reboot_;
  std::unique_ptr<BuildAPorts> ports_;
};

TEST_F(BuildAPortsTest, PortsGetTheirNumbersBitsAndQueues) {
  ULONG number = 0;
  ASSERT_EQ(handler_->Port()->get_PortNumber(&number), S_OK);
  EXPECT_EQ(number, 9u);
  ASSERT_EQ(ports_->AuxiliaryPort()->get_PortNumber(&number), S_OK);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(handler_->Port()->PortBit(), 1u);
  EXPECT_EQ(ports_->AuxiliaryPort()->PortBit(), 2u);
}

// The arming command acts only when it comes in on the network port; the
// network reset acts from either port, and the auxiliary port's frames
// reach the handler as the network port's do.
TEST_F(BuildAPortsTest, ArmingActsOnlyFromTheNetworkPort) {
  const Bytes arm = Frame({0x5C, 0x20, 1, 1, 0x3E, 1, 0});
  const Bytes reset = Frame({0x5C, 0x20, 0, 2, 0, 0, 0});
  const Bytes level = Frame({0x1C, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF});
  CPort* network = handler_->Port();
  CPort* auxiliary = ports_->AuxiliaryPort();

  EXPECT_EQ(auxiliary->OnPacketReceived(NewPacket(arm)), 1);
  EXPECT_FALSE(ports_->ResetWindow()->Armed());
  auxiliary->OnPacketReceived(NewPacket(level));
  auxiliary->OnPacketReceived(NewPacket(reset));
  EXPECT_EQ(reboot_.reboots, 0);
  EXPECT_EQ(recorder_->seen, (std::vector<Bytes>{level, reset}));

  EXPECT_EQ(network->OnPacketReceived(NewPacket(arm)), 1);
  EXPECT_TRUE(ports_->ResetWindow()->Armed());
  auxiliary->OnPacketReceived(NewPacket(reset));
  EXPECT_EQ(reboot_.reboots, 1);
  EXPECT_EQ(recorder_->seen, (std::vector<Bytes>{level, reset, reset}));
}

// The start-up puts build A's Global in place (a Global made then has its
// network port on the local machine's "Port0") and the panel's file form;
// the stop gives the library's Global and the desktop's form back.
TEST(BuildAStartTest, GlobalsMadeAfterTheStartHaveBuildAsPorts) {
  network_test::RegistryFolder registry;
  ASSERT_TRUE(platform::WriteRegistryDword(HKEY_LOCAL_MACHINE, kRazurOduziKey, u"Port0", 9));
  ASSERT_EQ(CMyComModule::Instance().Attach(), S_OK);
  const LibraryClassCreator library = LibraryClassCreatorOf(LibraryClass::kGlobal);
  ASSERT_EQ(ObrixBuildAStart(), S_OK);
  EXPECT_EQ(ObrixBuildAStart(), S_OK);  // a second start changes nothing
  const LibraryClassCreator buildA = LibraryClassCreatorOf(LibraryClass::kGlobal);
  EXPECT_NE(buildA, library);
  EXPECT_EQ(DefaultXmlSaveForm(), XmlSaveForm::kPanel);

  ComPtr<IGlobal> global;
  ASSERT_EQ(buildA(nullptr, IID_IGlobal, reinterpret_cast<void**>(global.AddressOf())), S_OK);
  ComPtr<INetworkHandler> handler;
  ASSERT_EQ(global->get_NetworkHandler(handler.AddressOf()), S_OK);
  auto* network = dynamic_cast<CNetworkHandler*>(handler.Get());
  ASSERT_NE(network, nullptr);
  ULONG number = 0;
  EXPECT_EQ(network->Port()->get_PortNumber(&number), S_OK);
  EXPECT_EQ(number, 9u);

  handler.Reset();
  EXPECT_EQ(ComPtr<IDestroy>::QueryFrom(global)->Destroy(), S_OK);
  global.Reset();
  ObrixBuildAStop();
  EXPECT_EQ(LibraryClassCreatorOf(LibraryClass::kGlobal), library);
  EXPECT_EQ(DefaultXmlSaveForm(), XmlSaveForm::kDesktop);
}

}  // namespace build_a_ports_test
