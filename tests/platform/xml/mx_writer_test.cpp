/*
 * Tests a writer that turns SAX content-handler calls into XML text, returned as a string by
 * get_output or written to a file. The fixture makes one writer and reaches it through both its
 * writer and content-handler interfaces. It also makes one attribute list, which is filled through
 * its editing interface and passed to startElement through its read-only view. The helpers build
 * start, end and text events from UTF-8 names, and the tests check declaration and indent options,
 * escaping, refused events, file encodings and editing of the attribute list.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/xml/xml.h"
#include "xml_test_util.h"

namespace {

using namespace xmltest;

// The exact text WriteConfiguration yields with indent on: CRLF line ends and tab indents. With no
// encoding set, the declaration names UTF-16 even when the text is returned as a string.
const char kConfiguration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    "<Ob Type=\"Object\">\r\n"
    "\t<Prop Name=\"PacketDelay\" Value=\"50\" Type=\"Integer\"/>\r\n"
    "\t<Prop Name=\"StartPage\" Value=\"main.htm\"/>\r\n"
    "\t<Ob Name=\"List\" Type=\"Array\"/>\r\n"
    "</Ob>";

class WriterTest : public ::testing::Test {
 protected:
  // handler_ is the same object as writer_, and list_ the same object as attributes_, so what is
  // added through attributes_ is what startElement receives through list_.
  void SetUp() override {
    ASSERT_EQ(platform::CreateMxXmlWriter(&writer_), S_OK);
    ASSERT_EQ(writer_->QueryInterface(IID_PPV_ARGS(&handler_)), S_OK);
    ASSERT_EQ(platform::CreateSaxAttributes(&attributes_), S_OK);
    ASSERT_EQ(attributes_->QueryInterface(IID_PPV_ARGS(&list_)), S_OK);
  }

  // Clears the shared list first so each element carries only its own attributes. Namespace URI,
  // local name and type are left null, and the element goes in as a qualified name with empty
  // namespace and local name. The handler's HRESULT comes back so that tests can check refusals.
  HRESULT Start(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs = {}) {
    attributes_->clear();
    for (const auto& [n, v] : attrs) attributes_->addAttribute(nullptr, nullptr, B(n), nullptr, B(v));
    std::u16string q = U16(name);
    return handler_->startElement(u"", 0, u"", 0, q.c_str(), static_cast<int>(q.size()), list_);
  }
  HRESULT End(const char* name) {
    std::u16string q = U16(name);
    return handler_->endElement(u"", 0, u"", 0, q.c_str(), static_cast<int>(q.size()));
  }
  // The length comes from the view, so text needs no terminator and may hold any UTF-16 unit, lone
  // surrogates included.
  HRESULT Text(std::u16string_view text) {
    return handler_->characters(text.data(), static_cast<int>(text.size()));
  }
  // EXPECT rather than ASSERT lets the function still return a value. A result that is not a BSTR
  // gives a marker string that matches no expected output, so the comparison fails visibly.
  std::string Output() {
    ComVariant out;
    EXPECT_EQ(writer_->get_output(&out), S_OK);
    return out.vt == VT_BSTR ? U8(out.bstrVal) : std::string("<not a string>");
  }

  // The configuration of the object file format, as the attribute-form
  // writer emits it.
  void WriteConfiguration() {
    // The calls follow kConfiguration element by element, and every one must return S_OK, since a
    // refused event writes nothing.
    ASSERT_EQ(handler_->startDocument(), S_OK);
    ASSERT_EQ(Start("Ob", {{"Type", "Object"}}), S_OK);
    ASSERT_EQ(Start("Prop", {{"Name", "PacketDelay"}, {"Value", "50"}, {"Type", "Integer"}}), S_OK);
    ASSERT_EQ(End("Prop"), S_OK);
    ASSERT_EQ(Start("Prop", {{"Name", "StartPage"}, {"Value", "main.htm"}}), S_OK);
    ASSERT_EQ(End("Prop"), S_OK);
    ASSERT_EQ(Start("Ob", {{"Name", "List"}, {"Type", "Array"}}), S_OK);
    ASSERT_EQ(End("Ob"), S_OK);
    ASSERT_EQ(End("Ob"), S_OK);
    ASSERT_EQ(handler_->endDocument(), S_OK);
  }

  ComPtr<IMXWriter> writer_;
  ComPtr<ISAXContentHandler> handler_;
  ComPtr<IMXAttributes> attributes_;
  ComPtr<ISAXAttributes> list_;
};

TEST_F(WriterTest, WritesIndentedTextToAString) {
  writer_->put_indent(VARIANT_TRUE);
  WriteConfiguration();
  EXPECT_EQ(Output(), kConfiguration);
}

// One writer makes two documents, and its options change between them. Without put_indent, mixed
// content is written on one line. After UTF-8 is accepted, the refused ISO-8859-1 leaves UTF-8 in
// place, as the declaration shows. An element with no content is closed as "<a/>".
TEST_F(WriterTest, OptionsShapeTheOutput) {
  writer_->put_omitXMLDeclaration(VARIANT_TRUE);
  ASSERT_EQ(handler_->startDocument(), S_OK);
  Start("a");
  Text(u"mixed ");
  Start("b");
  Text(u"x");
  End("b");
  End("a");
  handler_->endDocument();
  EXPECT_EQ(Output(), "<a>mixed <b>x</b></a>");  // no indent by default

  writer_->put_omitXMLDeclaration(VARIANT_FALSE);
  writer_->put_standalone(VARIANT_TRUE);
  EXPECT_EQ(writer_->put_encoding(B("UTF-8")), S_OK);
  EXPECT_EQ(writer_->put_encoding(B("ISO-8859-1")), E_INVALIDARG);
  handler_->startDocument();
  Start("a");
  End("a");
  handler_->endDocument();
  EXPECT_EQ(Output(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>");
}

// In attribute values, quote, <, &, tab, LF and CR become references. In text, <, & and > are
// escaped and CR becomes a reference, while LF stays as is. The DOM reload below proves both read
// back unchanged.
TEST_F(WriterTest, EscapesTextAndAttributes) {
  writer_->put_omitXMLDeclaration(VARIANT_TRUE);
  handler_->startDocument();
  ASSERT_EQ(Start("a", {{"v", "say \"1 < 2 & 3\"\tnext\nline\r"}}), S_OK);
  ASSERT_EQ(Text(u"a < b && c > d\r\n"), S_OK);
  End("a");
  handler_->endDocument();
  EXPECT_EQ(Output(),
            "<a v=\"say &quot;1 &lt; 2 &amp; 3&quot;&#9;next&#10;line&#13;\">a &lt; b &amp;&amp; c &gt; "
            "d&#13;\n</a>");

  // The text reads back as written.
  ComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(platform::CreateDomDocument(&doc), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(B(Output()), &ok), S_OK);
  ComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  ComVariant value;
  root->getAttribute(B("v"), &value);
  EXPECT_EQ(U8(value.bstrVal), "say \"1 < 2 & 3\"\tnext\nline\r");
  ComBSTR text;
  root->get_text(&text);
  EXPECT_EQ(U8(text), "a < b && c > d\r\n");
}

// The initializer makes each call in order, all inside the open root. Every call is refused, so
// root stays empty and is written "<root/>".
TEST_F(WriterTest, RefusesWhatWouldNotBeXml) {
  writer_->put_omitXMLDeclaration(VARIANT_TRUE);
  handler_->startDocument();
  Start("root");
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT expected;
  } cases[] = {
      {"element name with a leading digit", Start("3a"), E_INVALIDARG},
      {"element name with a space", Start("a b"), E_INVALIDARG},
      {"attribute name", Start("ok", {{"bad name", "1"}}), E_INVALIDARG},
      {"attribute twice", Start("ok", {{"a", "1"}, {"a", "2"}}), E_INVALIDARG},
      {"control character in an attribute", Start("ok", {{"a", "\x01"}}), E_INVALIDARG},
      {"control character in text", Text(u"bell\a"), E_INVALIDARG},
      {"unpaired surrogate", Text(std::u16string(1, char16_t(0xDC00))), E_INVALIDARG},
      {"end tag of another element", End("other"), E_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  End("root");
  // Once the root has closed, another element or text other than white space is refused with
  // E_FAIL. White space is accepted and written, which gives the trailing CRLF in the output.
  EXPECT_EQ(Start("second"), E_FAIL);  // one root element
  EXPECT_EQ(Text(u"stray"), E_FAIL);   // no text outside it
  EXPECT_EQ(Text(u"\r\n"), S_OK);      // white space is fine
  handler_->endDocument();
  EXPECT_EQ(Output(), "<root/>\r\n");  // nothing refused reached the output
  EXPECT_EQ(End("root"), E_FAIL);      // nothing open any more
}

// The same writer writes three files, changing options between them. Each write happens at
// endDocument, which is where the missing-folder error surfaces.
TEST_F(WriterTest, WritesFilesAtomicallyInTheirEncoding) {
  TempFolder dir;
  writer_->put_indent(VARIANT_TRUE);
  ASSERT_EQ(writer_->put_outputFile(B(dir / "Config.xml")), S_OK);
  WriteConfiguration();
  std::string bytes = dir.Read("Config.xml");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE with its byte-order mark
  std::u16string text;
  // Pairs the bytes after the BOM little-endian. For example, bytes 3C 00 give u'<'. The loop
  // stops when fewer than two bytes remain.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  EXPECT_EQ(U8(text), kConfiguration);
  ComVariant out;
  EXPECT_EQ(writer_->get_output(&out), S_FALSE);  // the text went to the file

  // UTF-8 without a byte-order mark, replacing the file.
  writer_->put_encoding(B("utf-8"));
  writer_->put_byteOrderMark(VARIANT_FALSE);
  writer_->put_indent(VARIANT_FALSE);
  // The second write goes to a name differing only in case, and it is read back under the first
  // name. The declaration keeps the encoding name as it was given, "utf-8". The character é is
  // written as the two bytes C3 A9.
  ASSERT_EQ(writer_->put_outputFile(B(dir / "config.XML")), S_OK);  // the same file, other case
  handler_->startDocument();
  Start("a");
  Text(u"\u00e9");
  End("a");
  ASSERT_EQ(handler_->endDocument(), S_OK);
  EXPECT_EQ(dir.Read("Config.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>");

  // A folder that does not exist: the error comes back.
  ASSERT_EQ(writer_->put_outputFile(B(dir / "missing/a.xml")), S_OK);
  handler_->startDocument();
  Start("a");
  End("a");
  EXPECT_EQ(handler_->endDocument(), HResultFromErrno(ENOENT));
}

// Two entries: "a" with no namespace and "x:b" with URI urn:x and local name b. getValueFromName
// matches on URI and local name. Removing index 0 shifts "x:b" to index 0, so index 1 is then out
// of range and refused with E_INVALIDARG.
TEST_F(WriterTest, AttributeListEditing) {
  attributes_->addAttribute(nullptr, nullptr, B("a"), nullptr, B("1"));
  attributes_->addAttribute(B("urn:x"), B("b"), B("x:b"), B("CDATA"), B("2"));
  EXPECT_EQ(attributes_->setValue(0, B("one")), S_OK);
  EXPECT_EQ(attributes_->setValue(5, B("no")), E_INVALIDARG);
  int length = 0;
  list_->getLength(&length);
  EXPECT_EQ(length, 2);
  const WCHAR* value = nullptr;
  int valueLength = 0;
  ASSERT_EQ(list_->getValueFromName(u"urn:x", 5, u"b", 1, &value, &valueLength), S_OK);
  EXPECT_EQ(U8(value, valueLength), "2");
  EXPECT_EQ(attributes_->removeAttribute(0), S_OK);
  ASSERT_EQ(list_->getValue(0, &value, &valueLength), S_OK);
  EXPECT_EQ(U8(value, valueLength), "2");
  EXPECT_EQ(attributes_->removeAttribute(1), E_INVALIDARG);
  attributes_->clear();
  list_->getLength(&length);
  EXPECT_EQ(length, 0);
}

}  // namespace
