// The library's interface and class ids are a contract with every program
// and script host that asks for them: each must be the one published for
// it. Every id is compared with its published text, "{XXXXXXXX-...}", as
// it is written there, never with a second copy of the bytes.
#include <gtest/gtest.h>

#include "common/atrivo.h"
#include "common/xml_write_helper.h"
#include "objects/base/class_registration.h"
#include "objects/base/collections.h"
#include "objects/base/config.h"
#include "objects/base/data_context.h"
#include "objects/global/global.h"
#include "objects/link/filter_objects.h"
#include "objects/link/filters.h"
#include "objects/link/network_handler.h"
#include "objects/link/packet_object.h"
#include "objects/link/packet_with_response.h"
#include "objects/link/serial_port.h"
#include "objects/link/standard_frames.h"
#include "objects/panel/backlight.h"
#include "objects/panel/relay_audio.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/scheduler/schedule.h"
#include "objects/security/security.h"
#include "objects/tasks/task_runner.h"
#include "objects/timers/timers.h"
#include "platform/com/apartment.h"
#include "platform/xml/xml.h"
#include "support/guid_text.h"

namespace {

// One row of the id table: a label used only in failure messages, a reference bound to the
// library's own GUID object, and that id's published text kept exactly as published.
struct PublishedId {
  const char* name;
  // A reference rather than a copy, so the row checks the very object the library exports or the
  // entry in its class table, whichever expression the row names.
  const GUID& id;
  const char* published;
};

// Checks each row in two steps. First it parses the published text, so a mistyped string in the
// table fails with its name and text printed rather than as a mismatch. Then it compares the
// library's id with that text. Rows are checked in array order.
void ExpectPublished(const PublishedId* ids, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // ASSERT_TRUE returns from ExpectPublished, not from the test, so rows after a malformed text
    // are left unchecked until the text is corrected.
    ASSERT_TRUE(support::GuidFromText(ids[i].published)) << ids[i].name << ": " << ids[i].published;
    // EXPECT_TRUE goes on after a mismatch, so one run names every wrong id, not just the first.
    EXPECT_TRUE(support::IsPublishedId(ids[i].id, ids[i].published)) << ids[i].name;
  }
}

TEST(InterfaceIdsTest, AreThePublishedOnes) {
  // Order does not matter, since every row is checked against its own text. Several published ids
  // differ only in their first group, so each constant must be matched against its own row's full
  // text, not against a neighbour's.
  const PublishedId ids[] = {
      {"IAtrivo", IID_IAtrivo, "{2CCD6F83-6EAE-4C47-BF67-C70D13F7ACE0}"},
      {"IRazurOduziSerialisable", IID_IRazurOduziSerialisable, "{F6426749-69A5-409F-A84A-79B92DB70625}"},
      {"_IInternalPacket", IID__IInternalPacket, "{48429FCC-EEAA-434C-9F87-4F7C4D1F155D}"},
      {"IPacket", IID_IPacket, "{7C9AF651-7078-4CF9-AA1D-F0407ECBF6D8}"},
      {"IEnumBYTE", IID_IEnumBYTE, "{E25D3072-3CF9-4DCD-B647-C68AC594AE7C}"},
      {"_ICPort", IID__ICPort, "{1772D668-F578-48AB-9648-0536A144675F}"},
      {"IPort", IID_IPort, "{404B277F-741D-4333-A687-36888BD2B298}"},
      {"_ICNetworkHandler", IID__ICNetworkHandler, "{2143F7DB-326D-4630-852A-9F868B81F12F}"},
      {"INetworkHandler", IID_INetworkHandler, "{A63DADC2-A044-4D03-AA62-A84908815896}"},
      {"IPacketFilter", IID_IPacketFilter, "{30F30304-5C61-4D22-BAE3-07D4EE3063B0}"},
      {"IPacketFilters", IID_IPacketFilters, "{A187A8A3-E3B2-4460-A632-3FEC40775F95}"},
      {"_IMatchPacket", IID__IMatchPacket, "{E25D3071-3CF9-4DCD-B647-C68AC594AE7C}"},
      {"ILvTimer", IID_ILvTimer, "{6F773356-46CF-4195-84C8-D7F3676421CD}"},
      {"IPacketWithResponse", IID_IPacketWithResponse, "{49C7CBFE-2E46-4D18-BF78-46404909D023}"},
      {"IConfig", IID_IConfig, "{10720772-7D17-4570-83CE-7167F4903346}"},
      {"IGenericCollection", IID_IGenericCollection, "{6F773357-46CF-4195-84C8-D7F3676421CD}"},
      {"IGlobal", IID_IGlobal, "{E25D3070-3CF9-4DCD-B647-C68AC594AE7C}"},
      {"IDestroy", IID_IDestroy, "{7899133F-71E0-4D5E-9299-418E5DA3F7F3}"},
      {"IDataContext", IID_IDataContext, "{9FED594F-C163-49FC-8DD8-2E871AEDB3E7}"},
      {"IReadOnlyTest", IID_IReadOnlyTest, "{9FED594E-C163-49FC-8DD8-2E871AEDB3E7}"},
      {"IPlaceHolder", IID_IPlaceHolder, "{9FED594C-C163-49FC-8DD8-2E871AEDB3E7}"},
      {"IBacklightController", IID_IBacklightController, "{1100CFE2-772B-4DC2-9A61-49EA5BD8D509}"},
      {"IRelay", IID_IRelay, "{BBF0C4FD-2841-4CD6-B0A2-773B9E36AF95}"},
      {"IAudioSwitching", IID_IAudioSwitching, "{79A0C226-3D65-49F5-A0BE-120E9328396E}"},
      {"ISchedule", IID_ISchedule, "{6A6CC006-873E-4E51-AA97-7735BB4BBF87}"},
      {"_IInternalSchedule", IID__IInternalSchedule, "{9BA408D2-683E-4D31-834C-626040ACF40E}"},
      {"IPublicHoliday", IID_IPublicHoliday, "{73D48243-1049-4A9A-908E-60A5B20CE78B}"},
      {"_IInternalPublicHoliday", IID__IInternalPublicHoliday, "{626D7D35-9255-41ED-AA06-6B89585122A5}"},
      {"ITPSecurity", IID_ITPSecurity, "{0E2D60A1-6E84-421A-9803-E7775FAB43E0}"},
      {"ITPSecurity2", IID_ITPSecurity2, "{697143FA-C639-4957-AED3-6B77311112BB}"},
      {"ITaskRunner", IID_ITaskRunner, "{152AD054-B51E-4483-9F1E-F9B3B5E8CE80}"},
      {"IDefaultPackets", IID_IDefaultPackets, "{0930B7CF-E3BD-4441-9182-A542EDA4A9D4}"},
  };
  // std::size gives the row count from the array itself, so adding a row needs no other change.
  ExpectPublished(ids, std::size(ids));
}

// Packet is checked twice, once through the exported constant and once through the class table,
// against the same text, so those two sources of its class id cannot drift apart.
TEST(InterfaceIdsTest, ClassIdsAreThePublishedOnes) {
  // Reads the clsid from the library's class table by enumerator, the same lookup the module test
  // uses to ask for a class object.
  auto clsid = [](LibraryClass id) -> const GUID& { return GetLibraryClassInfo(id).clsid; };
  // Some texts keep lower-case hex groups as published, so parsing and comparison must accept
  // either case.
  const PublishedId ids[] = {
      {"Packet", CLSID_Packet, "{3BF92681-12B4-4BD2-89F2-CE1F66B517BF}"},
      {"Packet (table)", clsid(LibraryClass::kPacket), "{3BF92681-12B4-4BD2-89F2-CE1F66B517BF}"},
      {"PacketFilter", clsid(LibraryClass::kPacketFilter), "{3CC55A5D-6C41-43E6-8910-30457CE09651}"},
      {"PacketWithResponse", clsid(LibraryClass::kPacketWithResponse),
       "{7B598515-A136-4fd4-A7EA-955F1364CD5B}"},
      {"Global", clsid(LibraryClass::kGlobal), "{1BB21CE2-ADA3-4643-BFDD-F9EA70FD1C43}"},
      {"Schedule", clsid(LibraryClass::kSchedule), "{4EEDB487-4E9D-45ED-9106-943C658B9ED4}"},
      {"PublicHoliday", clsid(LibraryClass::kPublicHoliday), "{8473B32C-CBC6-4298-B69C-1D9255558BB8}"},
      {"Timer", clsid(LibraryClass::kTimer), "{06070956-BD9F-4F1C-B924-608DFD2FDDC6}"},
      {"TaskRunner", clsid(LibraryClass::kTaskRunner), "{CA1F5339-C31C-4699-8D3B-56E533505A9A}"},
      {"AudioSwitching", clsid(LibraryClass::kAudioSwitching), "{648094D2-C6C1-4eda-A7E0-A4F74D3F00B9}"},
      {"Relay", clsid(LibraryClass::kRelay), "{032D4A69-217B-4298-BCCC-09D4D4503348}"},
      // The platform's classes that the library and its files ask for.
      {"StdGlobalInterfaceTable", CLSID_StdGlobalInterfaceTable, "{00000323-0000-0000-C000-000000000046}"},
      {"SAXXMLReader30", CLSID_SAXXMLReader30, "{079AA557-4A18-424A-8EEE-E39F0A8D41B9}"},
      {"DOMDocument30", CLSID_DOMDocument30, "{F5078F32-C551-11D3-89B9-0000F81FE221}"},
      {"MXXMLWriter30", CLSID_MXXMLWriter30, "{FC220AD8-A72A-4EE8-926E-0B7AD152A020}"},
      {"SAXAttributes30", CLSID_SAXAttributes30, "{4DD441AD-526D-4A77-9F1B-9841ED802FB0}"},
  };
  ExpectPublished(ids, std::size(ids));
}

}  // namespace
