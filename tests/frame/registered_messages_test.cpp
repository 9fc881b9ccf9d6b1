/*
 * Checks the application's table of registered message names: their order, that each variable
 * holds its name's number in any letter case, that each name sits on its own home number, and that
 * the shared names reach the local bus. Some tests run this same test program again as a second
 * process: `RunChildPartIfAsked` runs at static initialization, so when `kChildVariable` names a
 * part, that part runs and exits before any test starts. The restart test swaps `XDG_RUNTIME_DIR`
 * through `ScopedRuntimeFolder` so its bus stays apart from any other.
 */
#include "frame/registered_messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/kernel/local_bus.h"
#include "platform/kernel/registered_messages.h"
#include "platform/kernel/spawn_self.h"
#include "platform/kernel/thread.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

// Set in the second process's environment to name the part it plays, "numbers" or "restart".
constexpr const char* kChildVariable = "LV_FRAME_MESSAGES_CHILD";

// Order matters: the bus test compares `ApplicationBusMessageNames` with this array as it stands,
// and the "numbers" part walks it from the last index down.
const char16_t* const kSharedNames[] = {u"Lumivane_Restart_App", u"Lumivane_Shutdown_Nicely",
                                        u"Lumivane_KillApp"};

// ---- The second process ----
//
// "numbers": registers the shared names itself, last first (as another
// program with its own order would), and prints their numbers.
// "restart": posts "Lumivane_Restart_App" on the local bus; exits with the
// number of listeners reached.
int RunChildPartIfAsked() {
  const char* part = std::getenv(kChildVariable);
  // Unset in the ordinary run, so the tests go on as usual.
  if (!part) return 0;
  // 100 is left as the exit code for a part name that matches neither branch.
  int code = 100;
  if (std::strcmp(part, "numbers") == 0) {
    // Prints the KillApp, Shutdown_Nicely and Restart_App numbers in that order, each followed by
    // a space, the exact text `SharedNumbersAgreeWithAnotherProcess` builds as `mine`.
    for (int i = 2; i >= 0; --i) std::printf("%u ", platform::RegisterWindowMessage(kSharedNames[i]));
    code = 0;
  } else if (std::strcmp(part, "restart") == 0) {
    // The number of listeners reached becomes the exit code; a negative result is turned into 200,
    // so a failure cannot read as a count.
    code = platform::BroadcastMessage(u"Lumivane_Restart_App", 0, 0);
    if (code < 0) code = 200;
  }
  // `_exit` does not flush stdio buffers, so the printed numbers would be lost without this flush.
  std::fflush(stdout);
  ::_exit(code);
}

// A namespace-scope initializer runs before gtest runs any test, which lets the second process do
// its part and exit early.
[[maybe_unused]] const int kChildPart = RunChildPartIfAsked();

TEST(ApplicationRegisteredMessagesTest, TheTableHoldsEveryNameInOrder) {
  const std::vector<std::u16string> expected = {
      u"WM_GETMULTIPROPVALUE", u"WM_SETMULTIPROPVALUE",
      // deploy requests
      u"WM_InternalConnect", u"WM_InternalQuery", u"WM_InternalRegCreateKey", u"WM_InternalRegDeleteValue",
      u"WM_InternalRegSetValue", u"WM_InternalRegClose", u"WM_InternalDeleteFile",
      u"WM_InternalReadRemoteDate", u"WM_InternalCopy", u"WM_InternalInvoke", u"WM_InternalFreeMem",
      u"WM_InternalStartExe", u"WM_InternalGetFileVersion", u"WM_InternalSetDate",
      // deploy notifications
      u"WM_DEPLOY_CONNECTED", u"WM_DEPLOY_DEVICE_QUERY_COMPLETED", u"WM_DEPLOY_FILE_COPY_COMPLETED",
      u"WM_DEPLOY_FILE_COPY_PROGRESS", u"WM_DEPLOY_FILE_DATE", u"WM_DEPLOY_INVOKE_COMPLETE",
      u"WM_DEPLOY_REG_CREATE", u"WM_DEPLOY_REG_DEL_VAL", u"WM_DEPLOY_REG_SET_VAL", u"WM_DEPLOY_FILE_DELETED",
      u"WM_DEPLOY_REG_CLOSE", u"WM_DEPLOY_EXE_STARTED", u"WM_DEPLOY_SETDATE_COMPLETE",
      // deploy dialog
      u"CHECKBOX_CHANGED",
      // page editor
      u"LUMIVANE_ELEMENTSELECTED", u"LUMIVANE_ELEMENTADDED", u"LUMIVANE_ELEMENTMOVED",
      u"LUMIVANE_MOVETONEXTELEMENT", u"LUMIVANE_MOVELEMENT", u"LUMIVANE_RELOADPAGE",
      // user activity, keypad and message box
      u"Lumivane_Mouse_Moved", u"WM_KeypadClose", u"WM_MessengerClose", u"WM_KeypadShow", u"WM_MessengerShow",
      u"WM_UserActivity",
      // property list
      u"Lumivane_EDIT_COMPLETE", u"Lumivane_GetItemID", u"Lumivane_SpinSpun",
      // shared with other programs
      u"Lumivane_Restart_App", u"Lumivane_Shutdown_Nicely", u"Lumivane_KillApp"};
  std::vector<std::u16string> names;
  for (const RegisteredMessageEntry& entry : ApplicationRegisteredMessages()) names.push_back(entry.name);
  EXPECT_EQ(names, expected);
}

TEST(ApplicationRegisteredMessagesTest, EveryVariableHoldsItsNamesNumberInAnyCase) {
  std::set<UINT> seen;
  for (const RegisteredMessageEntry& entry : ApplicationRegisteredMessages()) {
    const std::u16string name = entry.name;
    std::u16string upper = name;
    for (char16_t& c : upper) c = platform::ToUpperChar(c);
    // Every number must lie at or above the first registered-message number, register again to the
    // same number in upper case as well, and differ from every other entry's number.
    EXPECT_GE(*entry.number, platform::kFirstRegisteredMessage) << platform::ToUtf8(name);
    EXPECT_EQ(platform::RegisterWindowMessage(name), *entry.number) << platform::ToUtf8(name);
    EXPECT_EQ(platform::RegisterWindowMessage(upper), *entry.number) << platform::ToUtf8(name);
    EXPECT_TRUE(seen.insert(*entry.number).second) << platform::ToUtf8(name);
  }
  // The clipboard's HTML format is found by its name in any case, keeps its own spelling, and
  // shares no number with the table.
  EXPECT_EQ(CF_HTML, platform::RegisterClipboardFormat(u"html format"));
  EXPECT_EQ(platform::GetClipboardFormatName(CF_HTML), u"HTML Format");
  EXPECT_EQ(seen.count(CF_HTML), 0u);
}

// Numbers agree between programs for every name that lands on its home
// number, whatever else each program registers and in whatever order. The
// panel application registers this table plus "AreYouAlive" and "ImAlive".
TEST(ApplicationRegisteredMessagesTest, NoNameOfTheSystemCollides) {
  std::vector<std::u16string> names;
  for (const RegisteredMessageEntry& entry : ApplicationRegisteredMessages()) names.push_back(entry.name);
  // The extra names are the clipboard's own and the two the panel application adds, so a home
  // collision with any of them fails here.
  names.insert(names.end(), {u"HTML Format", u"AreYouAlive", u"ImAlive"});
  std::set<UINT> homes;
  for (const std::u16string& name : names) {
    EXPECT_TRUE(homes.insert(platform::RegisteredNumberHome(name)).second) << platform::ToUtf8(name);
  }
  for (const RegisteredMessageEntry& entry : ApplicationRegisteredMessages()) {
    // Each variable must hold its name's home number, not a number moved elsewhere by a collision.
    EXPECT_EQ(*entry.number, platform::RegisteredNumberHome(entry.name)) << platform::ToUtf8(entry.name);
  }
}

TEST(ApplicationRegisteredMessagesTest, SharedNumbersAgreeWithAnotherProcess) {
  std::string output;
  // The child must exit with 0; its standard output is compared below.
  ASSERT_EQ(test_support::RunSelf({std::string(kChildVariable) + "=numbers"}, &output), 0);
  const std::string mine = std::to_string(Lumivane_KillApp) + " " + std::to_string(Lumivane_Shutdown_Nicely) +
                           " " + std::to_string(Lumivane_Restart_App) + " ";
  EXPECT_EQ(output, mine);
}

TEST(ApplicationRegisteredMessagesTest, TheBusTakesTheSharedNamesOnly) {
  const std::vector<std::u16string> expected(std::begin(kSharedNames), std::end(kSharedNames));
  EXPECT_EQ(ApplicationBusMessageNames(), expected);
}

// A runtime folder of its own for the test's bus, given back at the end.
class ScopedRuntimeFolder {
 public:
  ScopedRuntimeFolder() {
    root_ = folder_.path();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    hadOld_ = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  ~ScopedRuntimeFolder() {
    if (hadOld_) {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // False when the temporary folder could not be made and its path came back empty.
  bool Made() const { return !root_.empty(); }

 private:
  test_support::TempFolder folder_{"lv-frame-bus"};
  std::string root_;
  std::string old_;
  bool hadOld_ = false;
};

// The road of a restart request from another program: the bus delivers it
// to the listening thread as this program's "Lumivane_Restart_App".
TEST(ApplicationRegisteredMessagesTest, ARestartPostedByAnotherProgramArrivesAsTheRestartMessage) {
  // Gives the bus a runtime folder of its own, so this test's listener meets no other program's
  // bus.
  ScopedRuntimeFolder runtime;
  ASSERT_TRUE(runtime.Made());
  platform::LocalBusListener listener;
  std::string error;
  ASSERT_TRUE(listener.Start(platform::GetCurrentThreadId(), ApplicationBusMessageNames(), &error)) << error;
  // An exit code of 1 means the child's broadcast reached exactly one listener, the one started
  // above.
  EXPECT_EQ(test_support::RunSelf({std::string(kChildVariable) + "=restart"}), 1);
  platform::MSG m{};
  // The message is taken off this thread's queue by filtering on the restart number alone;
  // `WaitUntil` polls, since it arrives through the listener.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return platform::PeekMessage(&m, nullptr, Lumivane_Restart_App, Lumivane_Restart_App,
                                 platform::PM_REMOVE) != FALSE;
  }));
  // The child posted 0 and 0, so both parameters must arrive unchanged.
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_EQ(m.lParam, 0);
}

}  // namespace
