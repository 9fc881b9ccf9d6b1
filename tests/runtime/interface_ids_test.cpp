// The page runtime's interface and class ids, and those of the browser's
// interfaces that it answers or asks for: each compared with its published
// text, "{XXXXXXXX-...}", as it is written there.
#include <gtest/gtest.h>

#include "platform/html/edit/edit_services.h"
#include "platform/html/interfaces.h"
#include "runtime/behaviour_factory.h"
#include "runtime/button.h"
#include "runtime/edit_host.h"
#include "runtime/keypad.h"
#include "runtime/messenger.h"
#include "runtime/preset_gang.h"
#include "runtime/slider_gang.h"
#include "support/guid_text.h"

namespace {

// Each entry pairs a name, used only in failure messages, with a reference to the id the code
// links against and the text that id must match.
struct PublishedId {
  const char* name;
  const GUID& id;
  const char* published;
};

TEST(RuntimeIdsTest, AreThePublishedOnes) {
  // The class ids are read from the behaviour class table rather than from named constants, so the
  // test also checks that GetBehaviourClassInfo maps each BehaviourClass to its own entry. The
  // lambda returns a reference, so the table's GUID itself is bound into PublishedId.id.
  auto clsid = [](BehaviourClass id) -> const GUID& { return GetBehaviourClassInfo(id).clsid; };
  // Runtime interfaces and classes come first; the entries after the marked line are the browser's
  // ids, which the runtime answers or asks for.
  const PublishedId ids[] = {
      {"ILvButtonBehaviour", IID_ILvButtonBehaviour, "{AF211075-88C4-48D4-A49B-45B8CEF22462}"},
      {"IPresetGangBehaviour", IID_IPresetGangBehaviour, "{792F3C64-8707-405B-AA10-F961DE5EA36C}"},
      {"ISliderGangBehaviour", IID_ISliderGangBehaviour, "{0CCD8F99-13B2-4907-9230-AC17EA657EA7}"},
      {"IKeypadController", IID_IKeypadController, "{11F4EF11-BF47-4D8F-9FCE-E09CAD096FA3}"},
      {"IMessenger", IID_IMessenger, "{FB87CE1E-C4BE-4DCA-9BBB-ABA8DABFEA88}"},
      {"IGridSnapper", IID_IGridSnapper, "{1D3368FE-11F8-43CA-AD1A-799DE756E2C0}"},
      {"SliderGang", clsid(BehaviourClass::kSliderGang), "{24CE199E-746F-48B3-BD1D-32EC845FB4F5}"},
      {"PresetGang", clsid(BehaviourClass::kPresetGang), "{0C169B0E-5FE6-4A96-9C7E-905363A4E249}"},
      {"LvButton", clsid(BehaviourClass::kLvButton), "{5665533E-C2C4-441E-B5C8-6B9029692E46}"},
      {"InbuiltBehaviour", clsid(BehaviourClass::kInbuiltBehavior), "{D4ED18C4-1C11-4AAD-A19D-C393B74C8F39}"},
      // The browser's.
      {"IElementBehavior", IID_IElementBehavior, "{3050F425-98B5-11CF-BB82-00AA00BDCE0B}"},
      {"IElementBehaviorFactory", IID_IElementBehaviorFactory, "{3050F429-98B5-11CF-BB82-00AA00BDCE0B}"},
      {"IElementNamespaceTable", IID_IElementNamespaceTable, "{3050F670-98B5-11CF-BB82-00AA00BDCE0B}"},
      {"IHostBehaviorInit", IID_IHostBehaviorInit, "{3050F842-98B5-11CF-BB82-00AA00BDCE0B}"},
      {"IHTMLEditHost", IID_IHTMLEditHost, "{3050F6A0-98B5-11CF-BB82-00AA00BDCE0B}"},
      {"WebBrowser", CLSID_WebBrowser, "{8856F961-340A-11D0-A96B-00C04FD705A2}"},
  };
  for (const PublishedId& id : ids) {
    // The text is parsed first, and ASSERT ends the test on a malformed entry. A typo in the table
    // is then reported as such, not as an id that differs.
    ASSERT_TRUE(support::GuidFromText(id.published)) << id.name << ": " << id.published;
    // EXPECT lets the loop go on, so one run reports every id that differs from its text.
    EXPECT_TRUE(support::IsPublishedId(id.id, id.published)) << id.name;
  }
}

}  // namespace
