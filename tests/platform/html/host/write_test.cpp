// document.write on a loaded page: the written markup replaces the page's
// head and body (the main frame's panic page), without running its scripts.
#include "host_test_support.h"

namespace host_test {
namespace {

const QColor kSilver(0xc0, 0xc0, 0xc0);

// A one-dimensional array of VARIANTs holding the texts.
SAFEARRAY* Texts(const std::vector<std::u16string>& texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size()));
  for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
    ComVariant text{std::u16string_view(texts[i])};
    SafeArrayPutElement(array, &i, &text);
  }
  return array;
}

class WriteTest : public HostTest {};

TEST_F(WriteTest, TheWrittenPageReplacesTheShownOneAndItsScriptsDoNotRun) {
  // As the main frame does in panic mode: the page named nothing readable,
  // and the error page is written into it once it has completed.
  HRESULT written = E_FAIL;
  sink_->onDocumentComplete = [&](const std::string&) {
    SAFEARRAY* texts = Texts({
        u"<html><head><style>.big { color:white; font-family:Arial; font-size:30px }</style></head>"
        u"<body style=\"margin:0; background-color:silver\">",
        u"<div id=msg class=big style=\"position:absolute; top:200px; left:0px; width:640px; "
        u"text-align:center\">"
        u"An error has occurred.<br>Please contact your Lumivane Support Representative.</div>"
        u"<script>external.Log('written script ran')</script></body></html>",
    });
    written = Document()->write(texts);
    SafeArrayDestroy(texts);
  };
  ASSERT_EQ(Navigate(u"res://Atrivo.exe/#23/#1"), S_OK);
  sink_->onDocumentComplete = nullptr;
  ASSERT_EQ(written, S_OK);
  EXPECT_TRUE(ById(u"msg"));
  EXPECT_TRUE(external_->log.empty());
  EXPECT_EQ(EvalText(u"document.getElementById('msg').currentStyle.getAttribute('font-size')"), "30px");
  Pump();
  // The view shows it: silver, with white text from 200 down, centred.
  QImage screen = Screen();
  EXPECT_TRUE(Near(screen.pixelColor(5, 5), kSilver)) << Hex(screen.pixelColor(5, 5));
  EXPECT_TRUE(Near(screen.pixelColor(320, 150), kSilver));
  const QRect ink = BoundsNotOf(screen, kSilver, QRect(0, 190, 640, 100));
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_GE(ink.top(), 200);
  EXPECT_NEAR(ink.left() + ink.width() / 2.0, 320, 12);
  EXPECT_GT(ink.height(), 50);  // two lines
}

TEST_F(WriteTest, ScriptWritesAWholePageAndTheOldContentGoes) {
  const std::string page = WritePage("a.html", R"html(<html><head><style>p { color:red }</style></head>
<body><div id=old>old</div></body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  Eval(u"document.write('<p id=x>hi</p>')");
  EXPECT_FALSE(ById(u"old"));
  ASSERT_TRUE(ById(u"x"));
  EXPECT_EQ(EvalText(u"document.body.innerHTML"), "<p id=\"x\">hi</p>");
  // The head went too: the old rule no longer colours the paragraph.
  EXPECT_EQ(EvalText(u"document.getElementById('x').currentStyle.getAttribute('color')"), "#000000")
      << "the written page has no style sheet of its own";
  // Several texts are written one after the other.
  SAFEARRAY* texts = Texts({u"<body><div id=a>", u"</div><div id=b></div></body>"});
  EXPECT_EQ(Document()->write(texts), S_OK);
  SafeArrayDestroy(texts);
  EXPECT_TRUE(ById(u"a"));
  EXPECT_TRUE(ById(u"b"));
}

TEST_F(WriteTest, BadArraysAndGonePagesAreRefused) {
  const std::string page = WritePage("a.html", "<html><body><div id=keep></div></body></html>");
  ASSERT_EQ(Navigate(page), S_OK);
  ComPtr<IHTMLDocument2> document = Document();
  EXPECT_EQ(document->write(nullptr), E_POINTER);
  SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
  SAFEARRAY* square = SafeArrayCreate(VT_VARIANT, 2, bounds);
  EXPECT_EQ(document->write(square), E_INVALIDARG);
  SafeArrayDestroy(square);
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 1);
  EXPECT_EQ(document->write(numbers), E_INVALIDARG);
  SafeArrayDestroy(numbers);
  EXPECT_TRUE(ById(u"keep"));
  // A number among the texts is written as its text.
  SAFEARRAY* mixed = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG i = 0;
  ComVariant five(static_cast<LONG>(5));
  SafeArrayPutElement(mixed, &i, &five);
  EXPECT_EQ(document->write(mixed), S_OK);
  EXPECT_EQ(EvalText(u"document.body.innerHTML"), "5");
  // The document of a page that has gone writes nothing.
  ASSERT_EQ(Navigate(u"about:blank"), S_OK);
  EXPECT_EQ(document->write(mixed), E_UNEXPECTED);
  SafeArrayDestroy(mixed);
}

}  // namespace
}  // namespace host_test
