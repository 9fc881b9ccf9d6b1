// The schedule and holiday files: what a file makes (classes only from the
// allow-list, items of any container type made as the file's class, scalar
// items skipped), what survives a save and a read back, and that a failed
// save leaves the old file whole.
#include "objects/scheduler/schedule_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/object_xml_test_util.h"
#include "objects/base/collections.h"
#include "objects/objects_test_support.h"
#include "objects/scheduler/public_holiday.h"
#include "objects/scheduler/schedule.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"

namespace {

using objects_test::FailRename;
using objects_test::Text;
using objxml_test::TempFolder;

// Reads a member by name the way script would: GetIDsOfNames, then a property get with no
// arguments. An unknown name gives back an empty ComVariant. The Invoke result is not looked at,
// so callers judge only by the variant's type and value.
ComVariant Member(IDispatch* object, const char16_t* name) {
  ComBSTR text(name);
  LPOLESTR names[] = {text.Get()};
  DISPID id = DISPID_UNKNOWN;
  ComVariant value;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return value;
  DISPPARAMS none{};
  object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  return value;
}

// Snapshot of the ISchedule properties these tests compare. In SavedSchedulesReadBackTheSame it is
// also the input table, and there dayOfWeek only picks which text is written.
struct ScheduleView {
  std::u16string name, dayOfWeek, relativeTo;
  LONG eventNumber = 0, hours = 0, minutes = 0;
  bool enabled = false;
};

// Reads each property through the ISchedule getters. An object that is not a schedule yields the
// default view (empty texts, zeros, not enabled), so a wrong kind of item shows up as failed
// comparisons.
ScheduleView View(IDispatch* object) {
  ComPtr<ISchedule> schedule = ComPtr<ISchedule>::QueryFrom(object);
  ScheduleView view;
  if (!schedule) return view;
  ComBSTR text;
  schedule->get_Name(&text);
  view.name = Text(text);
  schedule->get_DayOfWeek(&text);
  view.dayOfWeek = Text(text);
  schedule->get_RelativeTo(&text);
  view.relativeTo = Text(text);
  schedule->get_EventNumber(&view.eventNumber);
  schedule->get_Hours(&view.hours);
  schedule->get_Minutes(&view.minutes);
  VARIANT_BOOL enabled = VARIANT_FALSE;
  schedule->get_Enable(&enabled);
  view.enabled = enabled == VARIANT_TRUE;
  return view;
}

// Both classes are registered before every test because the readers make each item as the file's
// class. TempFolder gives each test its own folder, written and read by file name.
class ScheduleFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterScheduleClass(), S_OK);
    ASSERT_EQ(RegisterPublicHolidayClass(), S_OK);
  }
  TempFolder folder_;
};

// Builds one item element with type and members pasted in as given, so a caller can hand in a
// cut-off fragment, as the first test does for item 3.
std::string ItemXml(int index, const std::string& type, const std::string& members) {
  return "<item Index=\"" + std::to_string(index) + "\" Type=\"" + type + "\">" + members + "</item>";
}

TEST_F(ScheduleFilesTest, ItemsAreMadeAsTheFilesClassWhateverTheirType) {
  // Four items: a schedule by class name, one typed Object, a bare Integer, and one whose text
  // stops inside its Name with no closing tags for the item or the root.
  folder_.Write(
      "Schedules.xml",
      "<root_object Type=\"Array\"><length Type=\"Integer\">4</length>" +
          ItemXml(0, "lumivane.schedule",
                  "<Name>Morning</Name><EventNumber Type=\"Integer\">7</EventNumber>"
                  "<DayOfWeek>mon wed</DayOfWeek><RelativeTo>sunrise</RelativeTo>"
                  "<Hours Type=\"Integer\">-1</Hours><Minutes Type=\"Integer\">15</Minutes>"
                  "<Enable Type=\"Bool\">true</Enable>") +
          ItemXml(1, "Object", "<Name>Evening</Name><EventNumber Type=\"Integer\">9</EventNumber>") +
          "<item Index=\"2\" Type=\"Integer\">5</item>" +
          ItemXml(3, "lumivane.schedule", "<Name>Broken") /* cut off: malformed */);
  const std::vector<ComPtr<IDispatch>> read = ReadScheduleFile(folder_.Folder(), nullptr);
  // The scalar is no schedule; the item the file breaks off in was begun,
  // and what was read before the fault is kept.
  ASSERT_EQ(read.size(), 3u);
  const ScheduleView morning = View(read[0].Get());
  EXPECT_EQ(morning.name, u"Morning");
  EXPECT_EQ(morning.eventNumber, 7);
  // DayOfWeek is kept as a mask, so "mon wed" in the file reads back as the spelled-out "monday
  // wednesday".
  EXPECT_EQ(morning.dayOfWeek, u"monday wednesday");
  EXPECT_EQ(morning.relativeTo, u"sunrise");
  EXPECT_EQ(morning.hours, -1);
  EXPECT_EQ(morning.minutes, 15);
  EXPECT_TRUE(morning.enabled);
  // The file typed this item Object, yet View finds an ISchedule, because the item was made as a
  // schedule.
  EXPECT_EQ(View(read[1].Get()).name, u"Evening");
  EXPECT_EQ(View(read[1].Get()).eventNumber, 9);

  // A folder with no schedule file reads as no schedules rather than as an error.
  EXPECT_TRUE(ReadScheduleFile(folder_.Folder() + u"/missing", nullptr).empty());
}

// A file names no class it wants made: nested values of a class type off
// the allow-list stay unmade, and an item is never anything but a schedule.
TEST_F(ScheduleFilesTest, OnlyAllowedClassesAreMade) {
  // Both the item and its nested Payload name a class that is off the allow-list.
  folder_.Write("Schedules.xml", "<root_object Type=\"Array\">" +
                                     ItemXml(0, "Lumivane.Global",
                                             "<Name>A</Name><Payload Type=\"Lumivane.Global\">"
                                             "<x Type=\"Integer\">1</x></Payload>") +
                                     "</root_object>");
  const std::vector<ComPtr<IDispatch>> read = ReadScheduleFile(folder_.Folder(), nullptr);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(ComPtr<ISchedule>::QueryFrom(read[0].Get()));
  const ComVariant payload = Member(read[0].Get(), u"Payload");
  // Passes when Payload is missing, is not a dispatch, or is a null dispatch; on failure the
  // streamed vt shows which kind came back.
  EXPECT_FALSE(payload.vt == VT_DISPATCH && payload.pdispVal) << payload.vt;
}

TEST_F(ScheduleFilesTest, HolidaysAreReadUnderARootOfAnyContainerType) {
  // The root says Object, not Array, and has no length element; the item is still read.
  folder_.Write("PublicHolidays.xml",
                "<root_object Type=\"Object\">" +
                    ItemXml(0, "lumivane.publicholiday",
                            "<Name>Christmas</Name><Year Type=\"Integer\">0</Year>"
                            "<Month Type=\"Integer\">12</Month><Day Type=\"Integer\">25</Day>") +
                    "</root_object>");
  const std::vector<ComPtr<IDispatch>> read = ReadPublicHolidayFile(folder_.Folder(), nullptr);
  ASSERT_EQ(read.size(), 1u);
  ComPtr<IPublicHoliday> holiday = ComPtr<IPublicHoliday>::QueryFrom(read[0].Get());
  ASSERT_TRUE(holiday);
  LONG month = 0, day = 0;
  holiday->get_Month(&month);
  holiday->get_Day(&day);
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 25);
}

// Two schedules, one with a member of script's own, written and read back:
// same order, names, masks as canonical text, offsets, flags and member.
TEST_F(ScheduleFilesTest, SavedSchedulesReadBackTheSame) {
  ComPtr<STLObjectCollection<ISchedule>> schedules =
      platform::MakeComObject<STLObjectCollection<ISchedule>>();
  const std::vector<ScheduleView> written = {
      {u"Lights on", u"weekdays", u"sunset", 3, -1, 30, true},
      {u"Lights off", u"sunday saturday", u"midnight", 4, 23, 0, false},
  };
  // The table's dayOfWeek is a selector. Every schedule first gets "sat,sun", and only the
  // "weekdays" row overwrites it with the five single days, so the second row is saved as
  // weekends.
  for (const ScheduleView& view : written) {
    ComPtr<CSchedule> schedule = platform::MakeComObject<CSchedule>();
    schedule->put_Name(ComBSTR(view.name));
    schedule->put_DayOfWeek(ComBSTR(u"sat,sun"));
    if (view.dayOfWeek == u"weekdays") schedule->put_DayOfWeek(ComBSTR(u"mon tue wed thu fri"));
    schedule->put_RelativeTo(ComBSTR(view.relativeTo));
    schedule->put_EventNumber(view.eventNumber);
    schedule->put_Hours(view.hours);
    schedule->put_Minutes(view.minutes);
    schedule->put_Enable(view.enabled ? VARIANT_TRUE : VARIANT_FALSE);
    // Goes through ISchedule* so the conversion to IDispatch* follows a single base path.
    ASSERT_EQ(schedules->Add(ComVariant(static_cast<IDispatch*>(static_cast<ISchedule*>(schedule.Get())))),
              S_OK);
  }
  // Script's own member on the first schedule.
  {
    ComVariant first;
    ASSERT_EQ(schedules->get_Item(ComVariant(LONG{0}), &first), S_OK);
    // IDispatchEx with fdexNameEnsure creates the Room member if it is absent. The put then needs
    // DISPID_PROPERTYPUT as its one named argument, as COM requires for property puts.
    ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(first.pdispVal);
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(ex->GetDispID(ComBSTR(u"Room").Get(), fdexNameEnsure, &id), S_OK);
    ComVariant room(u"Hall");
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{&room, &putId, 1, 1};
    ASSERT_EQ(ex->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
  }

  ASSERT_EQ(WriteCollectionFile(folder_.Folder(), kSchedulesFile,
                                static_cast<IGenericCollection*>(schedules.Get())),
            S_OK);
  const std::string file = folder_.Read("Schedules.xml");
  EXPECT_NE(file.find("lumivane.schedule"), std::string::npos) << file;
  // Declared properties come first, with Enable the last of them, and script's own members come
  // after.
  EXPECT_LT(file.find("<Enable"), file.find("<Room>Hall</Room>")) << file;
  EXPECT_EQ(folder_.Names().size(), 1u);  // no temporary file left behind

  const std::vector<ComPtr<IDispatch>> read = ReadScheduleFile(folder_.Folder(), nullptr);
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(i);
    const ScheduleView view = View(read[i].Get());
    EXPECT_EQ(view.name, written[i].name);
    // Both rows were written as lists of single days that make up a group, so they read back as
    // the group names.
    EXPECT_EQ(view.dayOfWeek, i == 0 ? u"weekdays" : u"weekends");
    EXPECT_EQ(view.relativeTo, written[i].relativeTo);
    EXPECT_EQ(view.eventNumber, written[i].eventNumber);
    EXPECT_EQ(view.hours, written[i].hours);
    EXPECT_EQ(view.minutes, written[i].minutes);
    EXPECT_EQ(view.enabled, written[i].enabled);
  }
  // The dynamic member survives the round trip as a string on the first schedule.
  const ComVariant room = Member(read[0].Get(), u"Room");
  ASSERT_EQ(room.vt, VT_BSTR);
  EXPECT_EQ(Text(room.bstrVal), u"Hall");
  schedules->Close();
}

TEST_F(ScheduleFilesTest, AFailedSaveLeavesTheOldFile) {
  // An empty array file whose bytes must be exactly the same after the failed save.
  const std::string original = "<root_object Type=\"Array\"></root_object>";
  folder_.Write("PublicHolidays.xml", original);
  ComPtr<STLObjectCollection<IPublicHoliday>> holidays =
      platform::MakeComObject<STLObjectCollection<IPublicHoliday>>();
  ComPtr<CPublicHoliday> holiday = platform::MakeComObject<CPublicHoliday>();
  ASSERT_EQ(holidays->Add(ComVariant(static_cast<IDispatch*>(static_cast<IPublicHoliday*>(holiday.Get())))),
            S_OK);

  // FailRename is the atomic-write hook only around this one write. It is cleared before any check
  // runs, so later writes use the normal path.
  platform::SetAtomicWriteHookForTesting(&FailRename);
  const HRESULT hr = WriteCollectionFile(folder_.Folder(), kPublicHolidaysFile,
                                         static_cast<IGenericCollection*>(holidays.Get()));
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_TRUE(FAILED(hr));
  // The old contents are intact and the folder holds only one name, so nothing written along the
  // way is left behind.
  EXPECT_EQ(folder_.Read("PublicHolidays.xml"), original);
  EXPECT_EQ(folder_.Names().size(), 1u);
  holidays->Close();
}

}  // namespace
