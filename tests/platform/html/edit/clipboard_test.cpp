// Copy, cut and paste through the application's Qt clipboard: the selected
// elements' markup travels as "text/html".
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/html/edit/edit_test_util.h"
#include "support/offscreen_qt.h"

namespace edit_test {
namespace {

const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new test_support::OffscreenQt<QGuiApplication>);

class QtClipboardTest : public EditFixture {
 protected:
  QtClipboardTest() { edit_.SetClipboard(nullptr); }
};

TEST_F(QtClipboardTest, CopyWritesHtmlAndPasteReadsWhatAnotherProgramPut) {
  Open(
      u"<body><div id=Text_0001 ATOMICSELECTION=true style=\"position:absolute;left:0px;top:0px\">Hello</div>"
      u"</body>");
  ASSERT_TRUE(edit_.Select(*ById(u"Text_0001")));
  ASSERT_TRUE(edit_.Copy());
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("text/html"));
  EXPECT_EQ(data->html().toStdString(),
            "<div id=\"Text_0001\" ATOMICSELECTION=\"true\" style=\"position:absolute;left:0px;top:0px\">"
            "Hello</div>");
  EXPECT_EQ(data->text().toStdString(), "Hello");
  // Markup put there by someone else is pasted into the body.
  auto* other = new QMimeData();
  other->setHtml(QStringLiteral("<lumivane:button id=Button_0001>B</lumivane:button>"));
  QGuiApplication::clipboard()->setMimeData(other);
  ASSERT_TRUE(edit_.Paste());
  ASSERT_NE(ById(u"Button_0001"), nullptr);
  EXPECT_EQ(U8(ById(u"Button_0001")->qualifiedName()), "lumivane:button");
  EXPECT_EQ(Selected(), "Button_0001");
  // Plain text only: nothing to paste.
  QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
  EXPECT_FALSE(edit_.Paste());
}

}  // namespace
}  // namespace edit_test
