// What the page editor shows, through the program's own entry on a copy of
// the example project: in edit mode the page looks as it runs (the
// buttons' images, the gangs' buttons and sliders), with the edit labels
// and frames over it.
#include <gmock/gmock.h>

#include <QImage>
#include <QTextBrowser>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/editor_elements.h"
#include "editor/theme_editor.h"
#include "frame/desktop/editor_hosting.h"
#include "frame/editor_program_fixture.h"
#include "frame/frame_layout.h"
#include "frame/frame_test_support.h"
#include "frame/resources.h"
#include "platform/html/bindings/page.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/host/browser_view.h"
#include "platform/ui/dialog.h"
#include "properties/view/property_pane.h"

namespace frame_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using EditorLookTest = EditorProgramTest;

// The example's start page in the editor is drawn as the runtime draws it:
// inside each runtime element (clear of its edit frame) every pixel is the
// runtime's.
TEST_F(EditorLookTest, EditModeDrawsThePageAsItRuns) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 1; }));
    CFrameEditor* editor = frame.Editor();
    ASSERT_NE(editor, nullptr);
    // Room for the whole page beside the property pane.
    frame.Layout()->PropertyPane().widget()->window()->resize(1400, 800);
    frame.Layout()->UpdateLayout();
    ComPtr<IHTMLDocument2> running;
    frame.GetCurrentDocument(running.AddressOf());
    // The gangs have built their buttons and sliders.
    ASSERT_TRUE(Pump([&] { return ElementIn(running.Get(), u"allOn_img") != nullptr; }));
    platform::ui::PumpUntil([] { return false; }, 300);
    const QImage runs = Picture(frame.RuntimeView());
    std::vector<std::pair<std::u16string, QRect>> boxes;
    for (const char16_t* id : {u"allOn", u"night", u"scenes", u"channels"}) {
      ComPtr<IHTMLElement> element = ElementIn(running.Get(), id);
      ASSERT_TRUE(element) << U8(id);
      boxes.emplace_back(id, PageBox(element.Get()));
    }

    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
      return gang && CEditElementSet::Instance().Contains(gang.Get());
    }));
    platform::ui::PumpUntil([] { return false; }, 300);
    const QImage edits = Picture(editor->View());
    for (const auto& [id, box] : boxes) {
      ASSERT_GT(box.width(), 10) << U8(id);
      EXPECT_EQ(DifferingPixels(runs, edits, box, 3), 0) << U8(id) << " at " << box.x() << "," << box.y();
    }
  });
  EXPECT_EQ(exitCode, 1);
}

// A button and a preset gang resized by their handles with the mouse are
// drawn at their new size at once: inside each (clear of its edit frame)
// the editor's pixels are those of the saved page running. The button's
// picture stayed 120 by 48 in its grown frame, and the gang kept its
// former layout, until the page was saved.
TEST_F(EditorLookTest, ElementsResizedByTheirHandlesAreDrawnAtTheirNewSizeAtOnce) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    CFrameEditor* editor = EditStartPage(frame);
    ASSERT_NE(editor, nullptr);
    frame.Layout()->PropertyPane().widget()->window()->resize(1400, 800);
    frame.Layout()->UpdateLayout();
    editor->SetGrid(1, true);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
      return gang && CEditElementSet::Instance().Contains(gang.Get());
    }));
    QWidget* view = editor->View()->widget();
    struct Resize {
      const char16_t* id;
      QPoint by;
    } resizes[] = {{u"allOn", QPoint(10, 14)}, {u"scenes", QPoint(50, 30)}};  // clear of their neighbours
    std::vector<std::pair<std::u16string, QRect>> boxes;
    for (const Resize& r : resizes) {
      SCOPED_TRACE(U8(r.id));
      ComPtr<IHTMLElement> before = ElementIn(editor->GetDocument().Get(), r.id);
      const QRect box = PageBox(before.Get());
      Click(view, box.center());
      ASSERT_EQ(ElementId(editor->GetCurrentElement().Get()), r.id);
      // The bottom right corner, dragged.
      const QPoint corner = box.bottomRight();
      Mouse(view, QEvent::MouseButtonPress, corner, true);
      Mouse(view, QEvent::MouseMove, corner + r.by / 2, true);
      Mouse(view, QEvent::MouseMove, corner + r.by, true);
      Mouse(view, QEvent::MouseButtonRelease, corner + r.by, false);
      const QSize grown = box.size() + QSize(r.by.x(), r.by.y());
      // Built again at the new size, with its edit frame.
      ASSERT_TRUE(Pump([&] {
        ComPtr<IHTMLElement> element = ElementIn(editor->GetDocument().Get(), r.id);
        return element && element.Get() != before.Get() && PageBox(element.Get()).size() == grown &&
               InlineStyle(element.Get(), u"dont_layout") == "true" &&
               CEditElementSet::Instance().Contains(element.Get());
      }));
      boxes.emplace_back(r.id, QRect(box.topLeft(), grown));
    }
    // The button's picture has its new size.
    ComPtr<IHTMLElement> picture;
    ASSERT_TRUE(
        Pump([&] { return (picture = ElementIn(editor->GetDocument().Get(), u"allOn_img")) != nullptr; }));
    EXPECT_EQ(PageBox(picture.Get()).size(), boxes[0].second.size());

    // Nothing selected: no handles over the gang.
    Click(view, QPoint(700, 450));
    platform::ui::PumpUntil([] { return false; }, 300);
    const QImage edits = Picture(editor->View());

    Command(frame, ID_FILE_SAVE);
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_FALSE(editor->IsEditModeOn());
    ComPtr<IHTMLDocument2> running;
    ASSERT_TRUE(Pump([&] {
      running = nullptr;
      frame.GetCurrentDocument(running.AddressOf());
      return running && ElementIn(running.Get(), u"allOn_img") &&
             ElementIn(running.Get(), u"preset_button_scenes_4");
    }));
    platform::ui::PumpUntil([] { return false; }, 300);
    const QImage runs = Picture(frame.RuntimeView());
    for (const auto& [id, box] : boxes) {
      EXPECT_EQ(PageBox(ElementIn(running.Get(), id.c_str()).Get()), box) << U8(id);
      EXPECT_EQ(DifferingPixels(runs, edits, box, 3), 0) << U8(id);
    }
  });
  EXPECT_EQ(exitCode, 1);
}

// Entering edit mode on a page of many elements lays the page out a few
// times, not once for each element's edit label.
TEST_F(EditorLookTest, EnteringEditModeLaysOutAPageOfManyElementsOnce) {
  constexpr int kElements = 300;
  std::string page =
      "<html xmlns:lumivane><head><link rel=stylesheet type=text/css href=style.css></head><body>";
  for (int i = 0; i < kElements; ++i) {
    const std::string id = "e" + std::to_string(i);
    const std::string place =
        "left:" + std::to_string(i % 6 * 130) + "px; top:" + std::to_string(i / 6 % 9 * 52) + "px;";
    page += i % 3 == 0 ? "<lumivane:button id=" + id + " class=glowbuttonlong style=\"" + place + "\">B" +
                             std::to_string(i) + "</lumivane:button>"
            : i % 3 == 1
                ? "<div id=" + id + " class=text_line style=\"" + place + "\">T</div>"
                : "<img id=" + id + " src=images/button_up.png style=\"position:absolute; " + place + "\">";
  }
  std::ofstream(project_ + "/Many.html") << page << "</body></html>";
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 1; }));
    CFrameEditor* editor = frame.Editor();
    ASSERT_NE(editor, nullptr);
    frame.Navigate(platform::FromUtf8(project_ + "/Many.html"));
    ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 2; }));
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> last = ElementIn(editor->GetDocument().Get(), u"e299");
      return last && CEditElementSet::Instance().Contains(last.Get());
    }));
    platform::ui::PumpUntil([] { return false; }, 200);
    platform::html::EditServices* edit = editor->Edit();
    ASSERT_TRUE(edit && edit->page());
    EXPECT_LE(edit->page()->LayoutPasses(), 4);
  });
  EXPECT_EQ(exitCode, 1);
}

// What the editor shows the user, on the example's dark page: the selected
// element with handles, the edit frames in dashes that show on the page,
// a property pane wide enough for its names and values, with the real
// values of the element and the description of the row selected now.
TEST_F(EditorLookTest, TheSelectionFramesAndPaneShowOnADarkPage) {
  const int exitCode = RunProgram([&](CMainFrame& frame) {
    ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 1; }));
    CFrameEditor* editor = frame.Editor();
    ASSERT_NE(editor, nullptr);
    frame.Layout()->PropertyPane().widget()->window()->resize(1400, 800);
    frame.Layout()->UpdateLayout();
    Command(frame, ID_EDIT_EDITMODE);
    ASSERT_TRUE(Pump([&] {
      ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
      return gang && CEditElementSet::Instance().Contains(gang.Get());
    }));
    QWidget* view = editor->View()->widget();
    properties::view::CPropertyPane& pane = editor->PropertyPane();

    // The page's own properties: its font size as the page has it.
    auto rowValue = [&](const char16_t* name) {
      for (int row = 0; row < pane.list().RowCount(); ++row) {
        if (pane.list().RowName(row) == name) return U8(pane.list().RowValue(row));
      }
      return std::string("<no row>");
    };
    EXPECT_EQ(rowValue(u"Font Size"), "16");

    // The pane is wide enough for its names and values.
    EXPECT_GE(pane.widget()->width(), kPropertyPaneWidth - 20);

    // A click selects the button: handles at its corners (light squares
    // with a dark edge), over the button's own picture.
    ComPtr<IHTMLElement> button = ElementIn(editor->GetDocument().Get(), u"allOn");
    ASSERT_TRUE(button);
    const QRect box = PageBox(button.Get());
    const QImage before = Picture(editor->View());
    Click(view, box.center());
    ASSERT_EQ(ElementId(editor->GetCurrentElement().Get()), u"allOn");
    platform::ui::PumpUntil([] { return false; }, 300);
    const QImage selected = Picture(editor->View());
    for (const QPoint& corner :
         {box.topLeft(), QPoint(box.right(), box.top()), QPoint(box.left(), box.bottom()), box.bottomRight(),
          QPoint(box.center().x(), box.top())}) {
      EXPECT_EQ(selected.pixelColor(corner), QColor(Qt::white)) << corner.x() << "," << corner.y();
      EXPECT_EQ(selected.pixelColor(corner + QPoint(3, 3)), QColor(Qt::black))
          << corner.x() << "," << corner.y();
    }
    // The status line's edit frame shows on the dark page: light dashes
    // along its top edge.
    ComPtr<IHTMLElement> status = ElementIn(editor->GetDocument().Get(), u"status");
    ASSERT_TRUE(status);
    const QRect line = PageBox(status.Get());
    int light = 0;
    for (int x = line.left(); x <= line.right(); ++x) {
      if (before.pixelColor(x, line.top()).lightness() > 200) ++light;
    }
    EXPECT_GT(light, line.width() / 3);

    // The button's Text row selected: its description, in the normal
    // colours; another element selected: no stale description.
    int text = -1;
    for (int row = 0; row < pane.list().RowCount(); ++row) {
      if (pane.list().RowName(row) == u"Text") text = row;
    }
    ASSERT_GE(text, 0);
    ClickRow(pane, text, 0);
    QTextBrowser* description = pane.descriptionView();
    EXPECT_THAT(description->toPlainText().toStdString(), HasSubstr("The text of the button."));
    EXPECT_TRUE(description->isEnabled());
    ComPtr<IHTMLElement> gang = ElementIn(editor->GetDocument().Get(), u"channels");
    Click(view, PageBox(gang.Get()).topLeft() + QPoint(3, 3));
    ASSERT_EQ(ElementId(editor->GetCurrentElement().Get()), u"channels");
    EXPECT_THAT(description->toPlainText().toStdString(), Not(HasSubstr("The text of the button.")));
  });
  EXPECT_EQ(exitCode, 1);
}

// The theme editor's preview shows its sample element as a page shows it:
// a button theme with the example button's declarations looks like the
// running page's button, for the project's own pages and for a page in a
// subfolder, whose sheet names the pictures from the project's folder (the
// preview took them from the page's folder, and its sample had no picture).
class ThemePreviewTest : public EditorProgramTest {
 protected:
  // Runs `page` (a path in the project; another folder's links the sheet
  // from there), edits it and checks the preview of Modify Theme.
  void PreviewMatchesTheRunningButton(const std::string& page) {
    std::ofstream(project_ + "/style.css", std::ios::binary | std::ios::app)
        << "\n.ButtonBlue { lumivane-type: button-theme; width: 120px; height: 48px; font-size: 16px; "
           "text-align: center; color: white; upImage: images/button_up.png; downImage: "
           "images/button_down.png; "
           "button-alpha: false; }\n";
    const std::string folder = std::filesystem::path(page).parent_path().string();
    if (!folder.empty()) {
      std::filesystem::create_directories(project_ + "/" + folder);
      std::string text = ReadFile(project_ + "/Start.html");
      const std::string link = "href=\"style.css\"";
      ASSERT_NE(text.find(link), std::string::npos);
      text.replace(text.find(link), link.size(), "href=\"../style.css\"");
      std::ofstream(project_ + "/" + page, std::ios::binary) << text;
    }
    const int exitCode = RunProgram([&](CMainFrame& frame) {
      ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 1; }));
      if (!folder.empty()) {
        frame.Navigate(platform::FromUtf8(project_ + "/" + page));
        ASSERT_TRUE(Pump([&] { return frame.PageChangeCount() >= 2; }));
      }
      ComPtr<IHTMLDocument2> running;
      frame.GetCurrentDocument(running.AddressOf());
      ASSERT_TRUE(Pump([&] { return ElementIn(running.Get(), u"allOn_img") != nullptr; }));
      platform::ui::PumpUntil([] { return false; }, 300);
      const QImage runs = Picture(frame.RuntimeView());
      ComPtr<IHTMLElement> allOn = ElementIn(running.Get(), u"allOn");
      ASSERT_TRUE(allOn);
      const QRect button = PageBox(allOn.Get());

      Command(frame, ID_EDIT_EDITMODE);
      const std::u16string edited = platform::FromUtf8(project_ + "/" + page);
      ASSERT_TRUE(Pump([&] { return frame.Editor()->PagePath() == edited; }));
      bool previewed = false;
      auto previousHook = platform::ui::SetDialogHook([&](platform::ui::Dialog& dialog) {
        auto* theme = dynamic_cast<CButtonEditor*>(&dialog);
        if (!theme) {
          platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDOK, 0);
          return;
        }
        // The sample button (at 20,20 in the preview) has built its look
        // and found its picture; the dialog is closed whatever happens.
        ComPtr<IHTMLElement> picture;
        const bool built = Pump([&] {
          ComPtr<IDispatch> document;
          theme->previewView()->GetBrowser()->get_Document(document.AddressOf());
          picture = ElementIn(ComPtr<IHTMLDocument2>::QueryFrom(document.Get()).Get(), u"myelement_img");
          return picture != nullptr;
        });
        EXPECT_TRUE(built);
        VARIANT_BOOL complete = VARIANT_FALSE;
        if (auto img = ComPtr<IHTMLImgElement>::QueryFrom(picture.Get())) img->get_complete(&complete);
        EXPECT_EQ(complete, VARIANT_TRUE) << "the sample's picture was not found";
        platform::ui::PumpUntil([] { return false; }, 300);
        const QImage preview = theme->previewView()->widget()->grab().toImage();
        // Clear of the label in the middle: the button's own picture.
        int differing = 0;
        for (int y = 4; y < 12; ++y) {
          for (int x = 4; x < button.width() - 4; ++x) {
            if (preview.pixel(20 + x, 20 + y) != runs.pixel(button.x() + x, button.y() + y)) ++differing;
          }
        }
        EXPECT_EQ(differing, 0);
        previewed = true;
        platform::ui::SendMessage(dialog.hwnd(), platform::WM_COMMAND, platform::ui::IDCANCEL, 0);
      });
      Command(frame, ID_MODIFYTHEME_BUTTON);
      platform::ui::SetDialogHook(previousHook);
      EXPECT_TRUE(previewed);
    });
    EXPECT_EQ(exitCode, 1);
  }
};

TEST_F(ThemePreviewTest, DrawsTheSampleAsItRuns) { PreviewMatchesTheRunningButton("Start.html"); }

TEST_F(ThemePreviewTest, DrawsTheSampleAsItRunsForAPageInASubfolder) {
  PreviewMatchesTheRunningButton("Rooms/Start.html");
}

}  // namespace
}  // namespace frame_test
