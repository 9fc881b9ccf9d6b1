/*
 * Tests the library's module object: its class table, creation by ProgID through the platform's
 * COM registry, the lock count behind DllCanUnloadNow, class objects, registering and
 * unregistering, which classes object XML files may create, and window messages registered at
 * load. Every test shares the single CMyComModule::Instance(). The fixture saves the real Timer
 * creator and empties its slot. Tests that need a Timer plug in TestTimer, which holds a module
 * lock. TearDown restores the real creator, re-registers the server and clears the Global, so each
 * test starts with every class creatable.
 */
#include "objects/global/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "objects/link/packet_object.h"
#include "platform/base/strings.h"
#include "platform/com/apartment_test_support.h"
#include "platform/kernel/registered_messages.h"
#include "platform/script/script_test_util.h"

// The interface of a stand-in for the library's Timer class.
struct ITestTimer : IDispatch {};
LV_INTERFACE_ID(ITestTimer, 0x1D3C2B4A, 0x5E6F, 0x4A7B, 0x8C, 0x9D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D);

namespace {

// Counted by the module like the library's own objects.
class TestTimer : public platform::DispatchObject<TestTimer, ITestTimer> {
 public:
  // The dispatch table script calls go through: one property, Period, with dispid 1, read through
  // get_Period. The function-local static array is built once and shared by every TestTimer.
  static platform::DispTable<TestTimer> DispatchMembers() {
    static const platform::DispMember<TestTimer> kMembers[] = {
        platform::DispProp(u"Period", 1, &TestTimer::get_Period),
    };
    return kMembers;
  }
  HRESULT get_Period(LONG* period) {
    *period = 1000;
    return S_OK;
  }

 private:
  // Held for the object's whole life, so each TestTimer counts in GetLockCount like the library's
  // own objects. LockCountFollowsObjectsAndServerLocks relies on this to see a count of 2.
  CModuleObjectLock moduleLock_;
};

// Has the shape AddLibraryClass expects for a creator; it passes outer, riid and ppv straight to
// the platform's generic creator.
HRESULT CreateTestTimer(IUnknown* outer, REFIID riid, void** ppv) {
  return platform::CreateInstanceOf<TestTimer>(outer, riid, ppv);
}

// UTF-16 ProgIDs converted to UTF-8 only for gtest failure messages.
std::string Name(const char16_t* text) { return platform::ToUtf8(text); }

// Resolves the ProgID through the registry, then creates an in-process instance asking for
// IUnknown. hr ends with the first failing step's result, so an unknown ProgID reports
// CO_E_CLASSSTRING from the lookup, and the returned pointer stays empty on any failure.
ComPtr<IUnknown> CreateByProgId(const char16_t* progId, HRESULT* hr) {
  ComPtr<IUnknown> object;
  CLSID clsid{};
  *hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(*hr)) {
    *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           reinterpret_cast<void**>(object.AddressOf()));
  }
  return object;
}

class ModuleTest : public testing::Test {
 protected:
  // The Timer slot is lent to the stand-in class and given back after.
  void SetUp() override {
    // The lock count must be zero on entry; an object leaked by an earlier test would otherwise
    // break every DllCanUnloadNow expectation here.
    ASSERT_EQ(module_.Attach(), S_OK);
    ASSERT_EQ(module_.GetLockCount(), 0) << "an object of an earlier test is still alive";
    // The real creator is saved before the slot is emptied, so TearDown and
    // TheTenClassesAreRegisteredAtLoad can put it back.
    timerCreator_ = module_.Creator(LibraryClass::kTimer);
    // A null creator withdraws Timer, so a test that does not plug in CreateTestTimer finds Timer
    // uncreatable.
    ASSERT_EQ(AddLibraryClass(LibraryClass::kTimer, nullptr), S_OK);
  }
  void TearDown() override {
    // Neither result is checked here. Re-registering undoes UnregisterAndRegisterServer's
    // unregister, and clearing the Global drops any Global a test set.
    AddLibraryClass(LibraryClass::kTimer, timerCreator_);
    module_.DllRegisterServer();
    module_.SetGlobal(nullptr);
  }

  // A reference to the process-wide module, so state left by one test is seen by the next.
  CMyComModule& module_ = CMyComModule::Instance();
  LibraryClassCreator timerCreator_ = nullptr;
};

// ---- Classes ----

TEST_F(ModuleTest, ClassesAreCreatableByEitherProgId) {
  ASSERT_EQ(AddLibraryClass(LibraryClass::kTimer, &CreateTestTimer), S_OK);
  struct Case {
    const char16_t* progId;
    HRESULT expected;
  };
  // Covers the version-independent form, the ".1" versioned form and a lower-case spelling.
  // Scheduler and NetworkHandler have no ProgID at all, so the lookup itself fails.
  const Case cases[] = {
      {u"Lumivane.Packet", S_OK},
      {u"Lumivane.Packet.1", S_OK},
      {u"lumivane.packet", S_OK},  // ProgIDs match without regard to case
      {u"Lumivane.Timer", S_OK},
      {u"Lumivane.Timer.1", S_OK},

      // Objects that live only inside Global.
      {u"Lumivane.Scheduler", CO_E_CLASSSTRING},
      {u"Lumivane.NetworkHandler", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    // Seeded with a failure code, so a path that never writes hr cannot pass as S_OK.
    HRESULT hr = E_UNEXPECTED;
    ComPtr<IUnknown> object = CreateByProgId(c.progId, &hr);
    EXPECT_EQ(hr, c.expected) << Name(c.progId);
    EXPECT_EQ(static_cast<bool>(object), SUCCEEDED(c.expected));
  }
  CLSID clsid{};
  // Registered at load with the packet; its objects keep themselves alive
  // until they are destroyed, so none is made here.
  for (const auto* progId : {u"Lumivane.PacketFilter", u"Lumivane.PacketFilter.1"}) {
    // Both forms of the PacketFilter ProgID resolve to the class-table clsid without any object
    // being made.
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << Name(progId);
    EXPECT_EQ(clsid, GetLibraryClassInfo(LibraryClass::kPacketFilter).clsid);
  }
  ASSERT_EQ(CLSIDFromProgID(u"Lumivane.Packet.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Packet);
  EXPECT_EQ(clsid, GetLibraryClassInfo(LibraryClass::kPacket).clsid);
  LPOLESTR progId = nullptr;
  // The reverse lookup gives the versioned form, for example Timer's clsid gives the name ending
  // ".1", not the version-independent one.
  ASSERT_EQ(ProgIDFromCLSID(GetLibraryClassInfo(LibraryClass::kTimer).clsid, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Lumivane.Timer.1");
  // ProgIDFromCLSID allocates the string with the task allocator, so it is freed with
  // CoTaskMemFree.
  CoTaskMemFree(progId);

  // A withdrawn class is no longer creatable.
  ASSERT_EQ(AddLibraryClass(LibraryClass::kTimer, nullptr), S_OK);
  HRESULT hr = S_OK;
  // hr is not checked: failing at either the lookup or the creation step passes.
  EXPECT_FALSE(CreateByProgId(u"Lumivane.Timer", &hr));
}

// What the class table says of each class: name, identity, threading.
TEST_F(ModuleTest, ClassTableNamesTheTenClasses) {
  struct Row {
    LibraryClass id;
    const char16_t* progId;
    const char16_t* clsid;
    platform::ThreadingModel threading;
  };
  using platform::ThreadingModel;
  // The loop pairs row i with LibraryClasses()[i], so these rows must stay in the table's order.
  // Only the last two classes are apartment-threaded.
  const Row rows[] = {
      {LibraryClass::kPacket, u"Lumivane.Packet", u"{3BF92681-12B4-4BD2-89F2-CE1F66B517BF}",
       ThreadingModel::Both},
      {LibraryClass::kPacketFilter, u"Lumivane.PacketFilter", u"{3CC55A5D-6C41-43E6-8910-30457CE09651}",
       ThreadingModel::Both},
      {LibraryClass::kPacketWithResponse, u"Lumivane.PacketWithResponse",
       u"{7B598515-A136-4FD4-A7EA-955F1364CD5B}", ThreadingModel::Both},
      {LibraryClass::kGlobal, u"Lumivane.Global", u"{1BB21CE2-ADA3-4643-BFDD-F9EA70FD1C43}",
       ThreadingModel::Both},
      {LibraryClass::kSchedule, u"Lumivane.Schedule", u"{4EEDB487-4E9D-45ED-9106-943C658B9ED4}",
       ThreadingModel::Both},
      {LibraryClass::kPublicHoliday, u"Lumivane.PublicHoliday", u"{8473B32C-CBC6-4298-B69C-1D9255558BB8}",
       ThreadingModel::Both},
      {LibraryClass::kTimer, u"Lumivane.Timer", u"{06070956-BD9F-4F1C-B924-608DFD2FDDC6}",
       ThreadingModel::Both},
      {LibraryClass::kTaskRunner, u"Lumivane.TaskRunner", u"{CA1F5339-C31C-4699-8D3B-56E533505A9A}",
       ThreadingModel::Both},
      {LibraryClass::kAudioSwitching, u"Lumivane.AudioSwitching", u"{648094D2-C6C1-4EDA-A7E0-A4F74D3F00B9}",
       ThreadingModel::Apartment},
      {LibraryClass::kRelay, u"Lumivane.Relay", u"{032D4A69-217B-4298-BCCC-09D4D4503348}",
       ThreadingModel::Apartment},
  };
  // Fails as soon as a class is added to the library without a row here.
  ASSERT_EQ(std::size(rows), kLibraryClassCount);
  for (size_t i = 0; i < kLibraryClassCount; ++i) {
    const Row& row = rows[i];
    const LibraryClassInfo& info = LibraryClasses()[i];
    EXPECT_EQ(info.id, row.id);
    EXPECT_EQ(LibraryProgId(row.id, ProgIdForm::kVersionIndependent), row.progId);
    // The versioned ProgID is the version-independent one plus ".1".
    EXPECT_EQ(LibraryProgId(row.id, ProgIdForm::kVersioned), std::u16string(row.progId) + u".1");
    // GuidToString yields braced upper-case text and this is an exact string compare, so
    // PacketWithResponse is written "4FD4" here though its published text has lower-case groups.
    EXPECT_EQ(platform::GuidToString(info.clsid), row.clsid);
    EXPECT_EQ(info.threading, row.threading);
  }
}

TEST_F(ModuleTest, LockCountFollowsObjectsAndServerLocks) {
  ASSERT_EQ(AddLibraryClass(LibraryClass::kTimer, &CreateTestTimer), S_OK);
  EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);
  HRESULT hr = E_FAIL;
  ComPtr<IUnknown> timer = CreateByProgId(u"Lumivane.Timer", &hr);
  ComPtr<IUnknown> packet = CreateByProgId(u"Lumivane.Packet", &hr);
  // One TestTimer through its moduleLock_ plus one Packet gives 2.
  EXPECT_EQ(module_.GetLockCount(), 2);
  EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);
  timer = nullptr;
  EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);
  packet = nullptr;
  // Unloading is allowed only once both objects are released.
  EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);

  // The class object: one per class, kept; its server lock counts.
  ComPtr<IClassFactory> factory, again;
  ASSERT_EQ(module_.DllGetClassObject(CLSID_Packet, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.AddressOf())),
            S_OK);
  ASSERT_EQ(
      module_.DllGetClassObject(CLSID_Packet, IID_IClassFactory, reinterpret_cast<void**>(again.AddressOf())),
      S_OK);
  // The class object is created once per class and kept, so a second request returns the same
  // pointer.
  EXPECT_EQ(factory.Get(), again.Get());
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // A server lock alone keeps the module loaded with no objects alive.
  EXPECT_EQ(module_.DllCanUnloadNow(), S_FALSE);
  ComPtr<IPacket> created;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPacket, reinterpret_cast<void**>(created.AddressOf())),
            S_OK);
  EXPECT_TRUE(created);
  created = nullptr;
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(module_.DllCanUnloadNow(), S_OK);

  // Classes the module does not have now.
  void* none = reinterpret_cast<void*>(1);
  // Dereferences the parse result directly, so the literal must always be well-formed GUID text.
  const CLSID scheduler = *platform::GuidFromString(u"{24F962FF-FCE8-4fd2-970A-D007462FE52B}");
  EXPECT_EQ(module_.DllGetClassObject(scheduler, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  // Global is one of the library's classes.
  ComPtr<IClassFactory> globalFactory;
  EXPECT_EQ(module_.DllGetClassObject(GetLibraryClassInfo(LibraryClass::kGlobal).clsid, IID_IClassFactory,
                                      reinterpret_cast<void**>(globalFactory.AddressOf())),
            S_OK);
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(module_.DllGetClassObject(CLSID_Packet, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleTest, UnregisterAndRegisterServer) {
  ASSERT_EQ(AddLibraryClass(LibraryClass::kTimer, &CreateTestTimer), S_OK);
  // After unregistering, both the library's own Packet and the plugged-in Timer stop resolving.
  EXPECT_EQ(module_.DllUnregisterServer(), S_OK);
  HRESULT hr = S_OK;
  EXPECT_FALSE(CreateByProgId(u"Lumivane.Packet", &hr));
  EXPECT_FALSE(CreateByProgId(u"Lumivane.Timer", &hr));
  // Classes that were never registered do not make it fail.
  EXPECT_EQ(module_.DllUnregisterServer(), S_OK);

  EXPECT_EQ(module_.DllRegisterServer(), S_OK);
  EXPECT_TRUE(CreateByProgId(u"Lumivane.Packet", &hr));
  EXPECT_TRUE(CreateByProgId(u"Lumivane.Timer.1", &hr));
}

TEST_F(ModuleTest, ObjectXmlFilesMayCreateOnlyTheSavedClasses) {
  // Accepted names cover both ProgID forms and any letter case.
  for (const auto* progId : {u"Lumivane.Schedule", u"Lumivane.Schedule.1", u"lumivane.publicholiday",
                             u"Lumivane.PublicHoliday.1"}) {
    EXPECT_TRUE(IsObjectXmlClassAllowed(progId)) << Name(progId);
  }
  for (const auto* progId :
       {u"Lumivane.Global", u"Lumivane.Packet", u"Lumivane.TaskRunner", u"Lumivane.Relay"}) {
    EXPECT_FALSE(IsObjectXmlClassAllowed(progId)) << Name(progId);
  }
}

// ---- Load-time data ----

TEST_F(ModuleTest, WindowMessagesAreRegisteredAtLoad) {
  // The ids are registered once at load. Registering the same name again returns the same id, so a
  // fresh registration checks the name each one was made from.
  const LibraryMessages& messages = module_.Messages();
  EXPECT_EQ(messages.restartApp, platform::RegisterWindowMessage(u"Lumivane_Restart_App"));
  EXPECT_EQ(messages.shutdownNicely, platform::RegisterWindowMessage(u"lumivane_shutdown_nicely"));
  EXPECT_EQ(messages.killApp, platform::RegisterWindowMessage(u"Lumivane_KillApp"));
  EXPECT_EQ(messages.restartApp, RestartAppMessage());
  for (UINT id : {messages.restartApp, messages.shutdownNicely, messages.killApp}) {
    // Each id lies in the registered range, not among fixed message numbers.
    EXPECT_GE(id, platform::kFirstRegisteredMessage);
  }
  EXPECT_NE(messages.restartApp, messages.shutdownNicely);
  EXPECT_NE(messages.shutdownNicely, messages.killApp);
  EXPECT_NE(messages.restartApp, messages.killApp);
}

}  // namespace

namespace {

// Every class of the library, once it is loaded, is creatable from script
// by either ProgID (the objects that live until they are destroyed —
// filters, exchanges, Global — are only looked up, not made).
TEST_F(ModuleTest, TheTenClassesAreRegisteredAtLoad) {
  // Restores the real Timer without checking the result; the fixture's empty slot would otherwise
  // leave Timer uncreatable.
  AddLibraryClass(LibraryClass::kTimer, timerCreator_);  // the real Timer for this test
  for (size_t i = 0; i < kLibraryClassCount; ++i) {
    // Relies on the LibraryClass enumerators running 0 to kLibraryClassCount - 1 in table order.
    const auto id = static_cast<LibraryClass>(i);
    for (ProgIdForm form : {ProgIdForm::kVersioned, ProgIdForm::kVersionIndependent}) {
      const std::u16string progId = LibraryProgId(id, form);
      CLSID clsid{};
      EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK) << Name(progId.c_str());
      EXPECT_EQ(clsid, GetLibraryClassInfo(id).clsid) << Name(progId.c_str());
    }
  }

  script_test::TestEngine engine;
  // Seven of the ten classes are made from script, and the result lists one entry per name, in
  // that order.
  EXPECT_EQ(engine.EvalText(u"(function () { var made = [];"
                            u"  var names = ['Packet', 'Timer', 'Schedule', 'PublicHoliday', 'TaskRunner',"
                            u"               'Relay', 'AudioSwitching'];"
                            u"  for (var i = 0; i < names.length; ++i)"
                            u"    made.push(typeof new ActiveXObject('Lumivane.' + names[i]));"
                            u"  return made.join(); })()"),
            "function,function,function,function,function,function,function");
  // Checked as well, since a creation failure the engine reports to its site might not change the
  // returned string.
  EXPECT_TRUE(engine.site->errors.empty());
}

}  // namespace
