// The object XML reader: which calls each document gives a builder, file
// naming, missing and malformed files.
#include <gtest/gtest.h>

#include "common/xml_reader.h"
#include "object_xml_cases.h"
#include "object_xml_test_util.h"
#include "platform/xml/sax.h"

namespace objxml_test {
namespace {

class ReaderCases : public testing::TestWithParam<ObjectXmlCase> {};

// The reader as a parser that knows nothing of its UTF-8 part drives it:
// through ISAXContentHandler alone.
class Utf16Reader : public CDOMReader {
 public:
  using CDOMReader::CDOMReader;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ISAXContentHandlerUtf8) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return CDOMReader::QueryInterface(riid, ppv);
  }
};

// The same calls whichever way the parser hands the document over.
TEST_P(ReaderCases, CallsTheBuilderInDocumentOrder) {
  const ObjectXmlCase& c = GetParam();
  TempFolder folder;
  folder.Write("Case.xml", c.xml);
  for (bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "through ISAXContentHandler" : "in UTF-8");
    RecordingLog log;
    RecordingBuilder builder(&log);
    CDOMReader utf8Reader(folder.Folder());
    Utf16Reader utf16Reader(folder.Folder());
    CDOMReader& reader = utf16 ? utf16Reader : utf8Reader;
    reader.Load(u"Case", &builder);
    EXPECT_EQ(builder.Result(), S_OK);
    EXPECT_EQ(builder.trace, c.trace);
    EXPECT_TRUE(log.lines.empty()) << U8(log.lines.front());
    // Every element end balanced what its start pushed; what Begin pushed
    // remains unless an element before the root ended it.
    EXPECT_LE(builder.OpenElements(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectXml, ReaderCases, testing::ValuesIn(CasesWith(&ObjectXmlCase::trace)),
                         CaseName);

TEST(ObjectXmlReader, OpensTheFileOfTheFolderAsAUrl) {
  TempFolder folder;
  folder.Write("Config.xml", "<root_object Type=\"Object\"/>");
  RecordingBuilder builder;
  CDOMReader reader(folder.Folder());
  reader.Load(u"Config", &builder);
  EXPECT_EQ(reader.Url(), u"file:\\\\" + folder.Folder() + u"\\Config.xml");
  EXPECT_EQ(builder.Result(), S_OK);
  EXPECT_EQ(builder.trace, "S(root_object,Object) E");

  // A name that ends in ".xml" is taken as it is; with other letters it
  // gets the extension.
  reader.Load(u"Config.xml", &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  reader.Load(u"Config.XML", &builder);
  EXPECT_EQ(reader.Url(), u"file:\\\\" + folder.Folder() + u"\\Config.XML.xml");
  EXPECT_EQ(builder.Result(), 1);
}

TEST(ObjectXmlReader, MissingFileAndEmptyName) {
  TempFolder folder;
  ScriptEngine engine;
  CJScriptReadHelper builder(engine.Global());
  CDOMReader reader(folder.Folder());
  reader.Load(u"Missing", &builder);
  EXPECT_EQ(builder.Result(), 1);
  EXPECT_FALSE(builder.GetResult());

  RecordingBuilder other;
  reader.Load(u"", &other);
  EXPECT_EQ(other.Result(), E_FAIL);
  EXPECT_EQ(other.trace, "");

  reader.Load(u"Missing", nullptr);  // nothing at all
}

TEST(ObjectXmlReader, MalformedFileIsReportedAndKeepsWhatWasRead) {
  TempFolder folder;
  folder.Write("Broken.xml",
               "<root_object Type=\"Object\">\r\n"
               "\t<A Type=\"Integer\">1</A>\r\n"
               "\t<B>unclosed\r\n"
               "</root_object>\r\n");
  ScriptEngine engine;
  RecordingLog log;
  CJScriptReadHelper builder(engine.Global(), &log);
  CDOMReader reader(folder.Folder());
  reader.Load(u"Broken", &builder);

  EXPECT_TRUE(FAILED(builder.Result()));
  ASSERT_FALSE(log.lines.empty());
  const std::string line = U8(log.lines.front());
  const std::string start = U8(reader.Url()) + " FatalError: ";
  ASSERT_EQ(line.compare(0, start.size(), start), 0) << line;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%8.8X", static_cast<unsigned>(builder.Result()));
  EXPECT_EQ(line.substr(start.size(), 8), hex);
  EXPECT_NE(line.find(" - Line 4"), std::string::npos) << line;
  EXPECT_EQ(engine.Dump(builder.GetResult()), "{A:1}");
}

TEST(ObjectXmlReader, SecondLoadDecidesTheFormAgain) {
  TempFolder folder;
  folder.Write("Elements.xml", "<root_object Type=\"Object\"><A>1</A></root_object>");
  folder.Write("Attributes.xml", "<OB><PROP Name=\"A\" Value=\"2\"/></OB>");
  CDOMReader reader(folder.Folder());
  RecordingBuilder first, second, third;
  reader.Load(u"Attributes", &first);
  reader.Load(u"Elements", &second);
  reader.Load(u"Attributes", &third);
  EXPECT_EQ(first.trace, "S(,Object) V(A,2,) E E");
  EXPECT_EQ(second.trace, "S(root_object,Object) V(A,1,string) E E");
  EXPECT_EQ(third.trace, first.trace);
}

TEST(ObjectXmlReader, AttributeFormReaderIgnoresTheElementForm) {
  TempFolder folder;
  folder.Write(
      "Both.xml",
      "<root_object Type=\"Object\"><OB Name=\"X\"><PROP Name=\"A\" Value=\"1\"/></OB></root_object>");
  CXMLReader reader(folder.Folder());
  RecordingBuilder builder;
  reader.Load(u"Both", &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  EXPECT_EQ(builder.trace, "O S(X,Object) V(A,1,) E E E");
}

// The text as UTF-16 little-endian after its byte-order mark, unpaired
// surrogates included.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(ObjectXmlReader, ReadsUtf16FilesWithByteOrderMark) {
  TempFolder folder;
  folder.Write("Wide.xml", Utf16File(u"<root_object Type=\"Object\"><A>\u00e9\u4e2d</A></root_object>"));
  RecordingBuilder builder;
  CDOMReader reader(folder.Folder());
  reader.Load(u"Wide", &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  EXPECT_EQ(builder.trace, "S(root_object,Object) V(A,\xC3\xA9\xE4\xB8\xAD,string) E E");
}

// A file whose bytes cannot be decoded stops where the fault is: the read
// fails with the fault's line in the log, and nothing after the fault is
// taken for the rest of the document.
TEST(ObjectXmlReader, UndecodableTextFailsTheReadWithItsLine) {
  const std::u16string head = u"<root_object Type=\"Object\">";
  const std::u16string members =
      u"\r\n\t<A Type=\"Integer\">1</A>\r\n\t<B>x</B>\r\n\t<C Type=\"Integer\">3</C>\r\n";
  const std::u16string tail = u"</root_object>";
  const std::u16string far(200000, u'a');  // past the first block the parser is given
  struct Case {
    const char* name;
    std::u16string text;
    int line;
  } cases[] = {
      {"lone high surrogate after the root's start tag", head + u"\xD800" + members + tail, 1},
      {"lone low surrogate in an element name", head + u"\r\n\t<A\xDC00/>" + members + tail, 2},
      {"lone high surrogate in a value", head + u"\r\n\t<X>x\xD800y</X>" + members + tail, 2},
      {"lone low surrogate in a value", head + u"\r\n\t<X>x\xDC00y</X>" + members + tail, 2},
      {"far into the file", head + u"\r\n\t<X>" + far + u"\xD800y</X>" + members + tail, 2},
      {"after the root", head + members + tail + u"\r\n\xD800x", 6},
      {"at the very end", head + members + tail + u"\r\n\xD800", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.Write("Bad.xml", Utf16File(c.text));
    RecordingLog log;
    RecordingBuilder builder(&log);
    CDOMReader reader(folder.Folder());
    reader.Load(u"Bad", &builder);
    EXPECT_TRUE(FAILED(builder.Result())) << std::hex << builder.Result();
    ASSERT_FALSE(log.lines.empty());
    const std::string line = U8(log.lines[0]);
    const std::string start = U8(reader.Url()) + " FatalError: ";
    EXPECT_EQ(line.compare(0, start.size(), start), 0) << line;
    const std::string end = " - Line " + std::to_string(c.line);
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
    if (c.line < 6) {
      EXPECT_EQ(builder.trace.find("V(C"), std::string::npos) << builder.trace;
    }
  }
}

}  // namespace
}  // namespace objxml_test
