// Copies pasted in the page editor, through the program's own entry on a
// copy of the example project, offscreen: a copy of a toggle button, of a
// preset gang and of a slider gang, pasted over its original and saved,
// works on the running page as an element of its own and leaves its
// original alone.
#include <gmock/gmock.h>

#include <fstream>
#include <string>

#include "common/dispatch_helpers.h"
#include "editor/editor_elements.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/base/strings.h"

namespace frame_test {
namespace {

using EditorPasteTest = EditorProgramTest;

LONG IntProperty(IHTMLElement* element, const char16_t* name) {
  LONG value = -1;
  GetIntPropertyByName(element, name, &value);
  return value;
}

// The top of a slider gang's handle (its level shown), as its style has it.
std::string HandleTop(IHTMLDocument2* page, const char16_t* id) {
  return InlineStyle(ElementIn(page, id).Get(), u"top");
}

// The pasted copies lie over their originals (a paste appends to the page),
// so a press where both are lands on the copy. Each answered the press
// with its original's parts: toggling the copy of a button switched the
// original's look, "Relax" on the copy of a preset gang lit the original's
// button, and the copy of a slider gang moved the original's handles.
TEST_F(EditorPasteTest, PastedCopiesWorkAsElementsOfTheirOwnOnTheRunningPage) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
      return gang && CEditElementSet::Instance().Contains(gang.Get());
    }));
    for (const char16_t* id : {u"night", u"scenes", u"channels"}) {
      SCOPED_TRACE(U8(id));
      ComPtr<IHTMLElement> original = ElementIn(editor->GetDocument().Get(), id);
      ASSERT_TRUE(original);
      ASSERT_TRUE(editor->SelectElement(original.Get(), true));
      Command(frame, ID_EDIT_COPY);
      Command(frame, ID_EDIT_PASTE);
      const std::u16string copy = std::u16string(id) + u"_0001";
      ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), copy.c_str()));
    }
    Command(frame, ID_FILE_SAVE);
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_FALSE(editor->IsEditModeOn()) << ::testing::PrintToString(boxes_);
    ComPtr<IHTMLDocument2> page;
    ASSERT_TRUE(Pump([&] {
      page = nullptr;
      frame.GetCurrentDocument(page.AddressOf());
      return page && ElementIn(page.Get(), u"night_0001_img_1") &&
             ElementIn(page.Get(), u"preset_button_scenes_0001_2") &&
             ElementIn(page.Get(), u"slider_handle_channels_0001_1");
    }));
    QWidget* view = frame.RuntimeView()->widget();

    // The toggle button: the copy turns on, the original stays off.
    Click(view, PageBox(ElementIn(page.Get(), u"night_0001").Get()).center());
    EXPECT_EQ(InlineStyle(ElementIn(page.Get(), u"night_0001_img_1").Get(), u"visibility"), "inherit");
    EXPECT_EQ(InlineStyle(ElementIn(page.Get(), u"night_img_1").Get(), u"visibility"), "hidden");

    // The preset gang: "Relax" (its second button) is the copy's preset
    // now, not the original's (until the network reports the area's preset
    // to both).
    Click(view, PageBox(ElementIn(page.Get(), u"preset_button_scenes_0001_2").Get()).center());
    EXPECT_EQ(IntProperty(ElementIn(page.Get(), u"scenes_0001").Get(), u"currentpreset"), 2);
    EXPECT_EQ(IntProperty(ElementIn(page.Get(), u"scenes").Get(), u"currentpreset"), 0);

    // The slider gang: a press low on the copy's first slider moves the
    // copy's handle, not the original's.
    const std::string originalTop = HandleTop(page.Get(), u"slider_handle_channels_1");
    const std::string copyTop = HandleTop(page.Get(), u"slider_handle_channels_0001_1");
    const QRect track = PageBox(ElementIn(page.Get(), u"slider_channel_channels_0001_1").Get());
    ASSERT_FALSE(track.isEmpty());
    const QPoint low(track.center().x(), track.bottom() - track.height() / 4);
    Mouse(view, QEvent::MouseButtonPress, low, true);
    Mouse(view, QEvent::MouseButtonRelease, low, false);
    EXPECT_NE(HandleTop(page.Get(), u"slider_handle_channels_0001_1"), copyTop);
    EXPECT_EQ(HandleTop(page.Get(), u"slider_handle_channels_1"), originalTop);
  });
  EXPECT_EQ(exitCode, 1);
}

// A copy of a button runs its original's script: "Global.AllOn();" names
// the project's function, which keeps its name whatever the copy's id (it
// became "Global.AllOn_0001();", a Script Error on the running page).
TEST_F(EditorPasteTest, APastedButtonRunsItsOriginalsScript) {
  // The button named as the function its script calls.
  std::string start = ReadFile(project_ + "/Start.html");
  const size_t at = start.find("id=\"allOn\"");
  ASSERT_NE(at, std::string::npos);
  start.replace(at, 11, "id=\"AllOn\"");
  std::ofstream(project_ + "/Start.html", std::ios::binary | std::ios::trunc) << start;
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    ComPtr<IHTMLElement> original;
    ASSERT_TRUE(Pump([&] {
      original = ElementIn(editor->GetDocument().Get(), u"AllOn");
      return original && CEditElementSet::Instance().Contains(original.Get());
    }));
    ASSERT_TRUE(editor->SelectElement(original.Get(), true));
    Command(frame, ID_EDIT_COPY);
    Command(frame, ID_EDIT_PASTE);
    ASSERT_TRUE(ElementIn(editor->GetDocument().Get(), u"AllOn_0001"));
    Command(frame, ID_FILE_SAVE);
    const std::string saved = ReadFile(project_ + "/Start.html");
    EXPECT_EQ(saved.find("Global.AllOn_0001"), std::string::npos) << saved;
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_FALSE(editor->IsEditModeOn());
    ComPtr<IHTMLDocument2> page;
    ASSERT_TRUE(Pump([&] {
      page = nullptr;
      frame.GetCurrentDocument(page.AddressOf());
      return page && ElementIn(page.Get(), u"AllOn_0001_img");
    }));
    Click(frame.RuntimeView()->widget(), PageBox(ElementIn(page.Get(), u"AllOn_0001").Get()).center());
    ComBSTR status;
    ElementIn(page.Get(), u"status")->get_innerText(&status);
    EXPECT_EQ(U8(status.Str()), "All lights on");
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace frame_test
