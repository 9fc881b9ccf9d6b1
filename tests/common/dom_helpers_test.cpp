#include "common/dom_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "support/temp_folder.h"

namespace {

using platform::ToUtf8;

std::string Xml(IXMLDOMNode* node) {
  ComBSTR text;
  if (!node || FAILED(node->get_xml(&text))) return "<none>";
  return ToUtf8(text.View());
}

std::string Name(IXMLDOMNode* node) {
  ComBSTR name;
  if (!node || FAILED(node->get_nodeName(&name))) return "<none>";
  return ToUtf8(name.View());
}

// With a null document the element pointer stays empty; a document whose text failed to parse also
// yields an empty node here.
ComPtr<IXMLDOMNode> Root(IXMLDOMDocument* document) {
  ComPtr<IXMLDOMElement> root;
  if (document) document->get_documentElement(root.AddressOf());
  return ComPtr<IXMLDOMNode>(root.Get());
}

// Dereferences from without a check, so callers must pass a real node; the HRESULT is ignored and
// a miss leaves the result empty.
ComPtr<IXMLDOMNode> Select(IXMLDOMNode* from, const char16_t* xpath) {
  ComPtr<IXMLDOMNode> found;
  from->selectSingleNode(ComBSTR(xpath), found.AddressOf());
  return found;
}

// ---- Documents ----

TEST(DomHelpers, NewDocumentsAreSetUpForXPathAndKeepWhiteSpace) {
  ComPtr<IXMLDOMDocument2> document = CreateXmlDocument();
  ASSERT_TRUE(document);
  // Each getter reuses flag. Starting at TRUE makes the first FALSE check fail if get_async writes
  // nothing, and the last check expects TRUE after FALSE, so it also needs a real write.
  VARIANT_BOOL flag = VARIANT_TRUE;
  document->get_async(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  document->get_validateOnParse(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  document->get_resolveExternals(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  document->get_preserveWhiteSpace(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  ComVariant language;
  EXPECT_EQ(document->getProperty(ComBSTR(u"SelectionLanguage"), &language), S_OK);
  EXPECT_EQ(language.vt, VT_BSTR);
  EXPECT_EQ(ToUtf8(ComBSTR(language.bstrVal).View()), "XPath");

  // The blank between <a> and <b/> becomes a text node only if white space is kept during the
  // load, giving two children instead of one.
  ComPtr<IXMLDOMDocument2> loaded = LoadXmlDocumentFromText(u"<a> <b/></a>");
  ComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(Root(loaded)->get_childNodes(children.AddressOf()), S_OK);
  LONG count = 0;
  children->get_length(&count);
  EXPECT_EQ(count, 2);  // the blank text is kept
}

TEST(DomHelpers, TextThatDoesNotParseGivesAnEmptyDocument) {
  // The end tag does not match the open <b>, so a document object still comes back, but it has no
  // root and a nonzero parse error code.
  ComPtr<IXMLDOMDocument2> document = LoadXmlDocumentFromText(u"<a><b></a>");
  ASSERT_TRUE(document);
  EXPECT_FALSE(Root(document));
  ComPtr<IXMLDOMParseError> error;
  ASSERT_EQ(document->get_parseError(error.AddressOf()), S_OK);
  LONG code = 0;
  error->get_errorCode(&code);
  EXPECT_NE(code, 0);
}

// ---- Attributes ----

class AttributeTest : public ::testing::Test {
 protected:
  // The values sit at type edges: b=255 fits a byte and big=256 does not, us=65535 is the largest
  // USHORT, and neg=-1 has no unsigned value.
  ComPtr<IXMLDOMDocument2> document = LoadXmlDocumentFromText(
      u"<e i='12' word='abc' t='true' one='1' zero='0' yes='yes' d='2.5' b='255' big='256' us='65535' "
      u"neg='-1'"
      u" s='hello'>text</e>");
  ComPtr<IXMLDOMNode> e = Root(document);
};

TEST_F(AttributeTest, TypedReadsConvertOrLeaveTheValueAlone) {
  // A failed read must leave the out value untouched, which shows as kUnset surviving.
  constexpr LONG kUnset = 7777;
  struct Case {
    const char16_t* name;
    bool intOk;
    LONG intValue;
    bool byteOk;
    bool boolOk;
    bool boolValue;
  };
  // Each row gives the expected int, byte and bool results for one attribute. For example, "big"
  // reads as the int 256, fails as a byte because 256 > 255, and reads as true because it is
  // nonzero.
  const Case cases[] = {
      {u"i", true, 12, true, true, true},        // a number
      {u"word", false, 0, false, false, false},  // text that is no number and no boolean
      {u"t", false, 0, false, true, true},       // "true"
      {u"one", true, 1, true, true, true},       // 1 is true
      {u"zero", true, 0, true, true, false},     // 0 is false
      {u"yes", false, 0, false, false, false},   // no boolean word
      {u"big", true, 256, false, true, true},    // too big for a byte
      {u"neg", true, -1, false, true, true},     // no unsigned value
      {u"missing", false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    LONG i = kUnset;
    EXPECT_EQ(GetXmlAttributeInt(e, c.name, &i), c.intOk);
    EXPECT_EQ(i, c.intOk ? c.intValue : kUnset);
    BYTE b = 77;
    EXPECT_EQ(GetXmlAttributeByte(e, c.name, &b), c.byteOk);
    if (c.byteOk) {
      // Every row with byteOk has an intValue in 0..255, so this cast loses nothing.
      EXPECT_EQ(b, static_cast<BYTE>(c.intValue));
    } else {
      EXPECT_EQ(b, 77);
    }
    // Seeding flag with the opposite answer means a successful read must really write it; failed
    // bool reads leave flag unchecked.
    bool flag = !c.boolValue;
    EXPECT_EQ(GetXmlAttributeBool(e, c.name, &flag), c.boolOk);
    if (c.boolOk) {
      EXPECT_EQ(flag, c.boolValue);
    }
  }
  USHORT us = 0;
  EXPECT_TRUE(GetXmlAttributeUShort(e, u"us", &us));
  EXPECT_EQ(us, 65535);
  ULONG u = 5;
  // -1 is refused for the unsigned read and u keeps 5; the later read of "b" then overwrites it
  // with 255.
  EXPECT_FALSE(GetXmlAttributeUInt(e, u"neg", &u));
  EXPECT_EQ(u, 5u);
  EXPECT_TRUE(GetXmlAttributeUInt(e, u"b", &u));
  EXPECT_EQ(u, 255u);
  double d = 0;
  EXPECT_TRUE(GetXmlAttributeDouble(e, u"d", &d));
  // 2.5 is exact in binary, so exact equality is a sound check here.
  EXPECT_EQ(d, 2.5);
  std::u16string s;
  EXPECT_TRUE(GetXmlAttributeString(e, u"s", &s));
  EXPECT_EQ(ToUtf8(s), "hello");
}

TEST_F(AttributeTest, MissingAttributesAndNodesThatAreNoElements) {
  // On an element, a missing attribute still counts as success and yields VT_NULL; only a node
  // that is no element makes the call fail.
  ComVariant v(u"old");
  EXPECT_TRUE(GetXmlAttribute(e, u"missing", &v));
  EXPECT_EQ(v.vt, VT_NULL);
  EXPECT_TRUE(GetXmlAttribute(e, u"s", &v));
  EXPECT_EQ(v.vt, VT_BSTR);

  ComPtr<IXMLDOMNode> text;
  ASSERT_EQ(e->get_firstChild(text.AddressOf()), S_OK);
  // A text node, the document node and null are all rejected the same way: false, with the out
  // string left as "kept".
  for (IXMLDOMNode* notElement :
       {text.Get(), static_cast<IXMLDOMNode*>(document.Get()), static_cast<IXMLDOMNode*>(nullptr)}) {
    EXPECT_FALSE(GetXmlAttribute(notElement, u"s", &v));
    std::u16string s = u"kept";
    EXPECT_FALSE(GetXmlAttributeString(notElement, u"s", &s));
    EXPECT_EQ(ToUtf8(s), "kept");
    EXPECT_FALSE(SetXmlAttributeInt(notElement, u"s", 1));
  }
  // The refused setter did not touch the text node.
  EXPECT_EQ(Xml(text), "text");
}

TEST_F(AttributeTest, SettersReplaceOrAdd) {
  ComPtr<IXMLDOMDocument2> doc = LoadXmlDocumentFromText(u"<e a='1'/>");
  ComPtr<IXMLDOMNode> element = Root(doc);
  EXPECT_TRUE(SetXmlAttributeInt(element, u"a", -5));    // replaces
  EXPECT_TRUE(SetXmlAttributeByte(element, u"b", 200));  // adds
  EXPECT_TRUE(SetXmlAttributeUShort(element, u"c", 65535));
  EXPECT_TRUE(SetXmlAttributeUInt(element, u"d", 4000000000u));
  EXPECT_TRUE(SetXmlAttributeDouble(element, u"f", 0.1));
  EXPECT_TRUE(SetXmlAttributeString(element, u"g", u"x & y"));
  EXPECT_TRUE(SetXmlAttribute(element, u"h", ComVariant(true)));
  // The replaced attribute keeps its place, and new ones follow in call order. The bool true
  // serializes as "-1" because VARIANT_TRUE is -1.
  EXPECT_EQ(Xml(element),
            "<e a=\"-5\" b=\"200\" c=\"65535\" d=\"4000000000\" f=\"0.1\" g=\"x &amp; y\" h=\"-1\"/>");
  double f = 0;
  EXPECT_TRUE(GetXmlAttributeDouble(element, u"f", &f));
  // The text "0.1" reads back to the same double that was written.
  EXPECT_EQ(f, 0.1);

  // What the document refuses leaves it as it was and answers false.
  const std::string before = Xml(element);
  // A name with spaces is no XML name, and U+0001 is not a character XML allows, so both setters
  // must fail without changing the element.
  EXPECT_FALSE(SetXmlAttributeString(element, u"not a name", u"v"));
  EXPECT_FALSE(SetXmlAttributeString(element, u"g", std::u16string(1, u'\x01')));
  EXPECT_EQ(Xml(element), before);
}

// ---- Paths ----

TEST(DomHelpers, FindOrCreateBuildsAPathOnceAndFindsItAgain) {
  ComPtr<IXMLDOMDocument2> document = LoadXmlDocumentFromText(u"<root/>");
  ComPtr<IXMLDOMNode> root = Root(document);
  // Both outer and inner are missing, so each step is created under the one before it.
  ComPtr<IXMLDOMNode> inner = FindOrCreateXmlPath(root, u"outer/inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(Name(inner), "inner");
  EXPECT_EQ(Xml(root), "<root><outer><inner/></outer></root>");
  ASSERT_TRUE(SetXmlAttributeInt(inner, u"mark", 1));
  // The second walk finds the existing element; the mark set in between proves it is the same
  // node, not a new sibling.
  ComPtr<IXMLDOMNode> again = FindOrCreateXmlPath(root, u"outer/inner");
  LONG mark = 0;
  EXPECT_TRUE(GetXmlAttributeInt(again, u"mark", &mark));  // the same element
  EXPECT_EQ(Xml(root), "<root><outer><inner mark=\"1\"/></outer></root>");
  // A step that names no element cannot be made.
  EXPECT_FALSE(FindOrCreateXmlPath(root, u"outer/bad name"));
  EXPECT_EQ(Xml(root), "<root><outer><inner mark=\"1\"/></outer></root>");
}

TEST(DomHelpers, FindWalksSteps) {
  ComPtr<IXMLDOMDocument2> document =
      LoadXmlDocumentFromText(u"<root><a><b id='1'/><b id='2'/></a><c/></root>");
  ComPtr<IXMLDOMNode> root = Root(document);
  // deep is the second b, id 2, used as a start that is not the root.
  ComPtr<IXMLDOMNode> deep = Select(root, u"a/b[2]");
  struct Case {
    const char* what;
    IXMLDOMNode* start;
    const char16_t* path;
    const char* found;  // the element's xml, or "<none>"
  };
  // From root, ".." is the document, so "../root/c" finds c again. "a//c" stops at its empty step
  // and returns a, while "../.." climbs above the document and finds nothing.
  const Case cases[] = {
      {"a child", root, u"c", "<c/>"},
      {"a step with a predicate", root, u"a/b[@id='2']", "<b id=\"2\"/>"},
      {"the parent, then a name: a search under the document", root, u"../root/c", "<c/>"},
      {"an absolute path from deep down", deep, u"/root/c", "<c/>"},
      {"an absolute path from the document itself", document.Get(), u"/root/a/b", "<b id=\"1\"/>"},
      {"dot stays", deep, u"./.", "<b id=\"2\"/>"},
      {"a trailing slash", root, u"c/", "<c/>"},
      {"an empty step ends the walk", root, u"a//c", "<a><b id=\"1\"/><b id=\"2\"/></a>"},
      {"a missing step", root, u"a/missing", "<none>"},
      {"a malformed step", root, u"a/b[", "<none>"},
      {"above the document", root, u"../..", "<none>"},
      {"an empty path", root, u"", "<none>"},
      {"no start", nullptr, u"c", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Xml(FindXmlPath(c.start, c.path)), c.found) << c.what;
  }
  // Finding never builds.
  EXPECT_EQ(Xml(root), "<root><a><b id=\"1\"/><b id=\"2\"/></a><c/></root>");
}

TEST(DomHelpers, AppendChildElement) {
  ComPtr<IXMLDOMDocument2> document = CreateXmlDocument();
  // The document itself is the parent here, so this call creates the document element.
  ComPtr<IXMLDOMNode> root = AppendChildElement(document.Get(), u"root");  // under the document itself
  ASSERT_TRUE(root);
  EXPECT_TRUE(AppendChildElement(root, u"child"));
  // A name may not start with a digit, so this call fails.
  EXPECT_FALSE(AppendChildElement(root, u"1bad"));
  // A document holds only one element, so a second child of the document is refused.
  EXPECT_FALSE(AppendChildElement(document.Get(), u"second"));  // one document element only
  EXPECT_FALSE(AppendChildElement(nullptr, u"x"));
  EXPECT_EQ(Xml(root), "<root><child/></root>");
}

// ---- GUID text ----

TEST(DomHelpers, GuidTextParsesWithinItsFields) {
  // The text groups map to Data1, Data2 and Data3, then two bytes of Data4, then its last six
  // bytes.
  const GUID kFull = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const GUID kShort = {0x1, 0x2, 0x3, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B}};
  const GUID kUnset = {0xFFFFFFFF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  struct Case {
    const char16_t* text;
    bool ok;
    GUID expected;
  };
  // The first three fields may be shorter than full width, as in the "1-2-3" row. Each Data4 byte
  // takes exactly two digits, so a dash inside "45678-" breaks a byte. Blanks are allowed before a
  // field but not before a dash.
  const Case cases[] = {
      {u"12345678-9ABC-DEF0-0123-456789ABCDEF", true, kFull},
      {u"12345678-9abc-def0-0123-456789abcdef", true, kFull},           // lower case
      {u" 12345678- 9ABC-\tDEF0- 0123- 456789ABCDEF", true, kFull},     // blanks before fields
      {u"12345678-9ABC-DEF0-0123-456789ABCDEF}trailing", true, kFull},  // the rest is ignored
      {u"1-2-3-0405-060708090A0B", true, kShort},                       // short fields
      {u"{12345678-9ABC-DEF0-0123-456789ABCDEF}", false, kUnset},       // braces
      {u"123456789-9ABC-DEF0-0123-456789ABCDEF", false, kUnset},        // nine digits
      {u"12345678-9ABC-DEF0-0123-456789ABCD", false, kUnset},           // a byte missing
      {u"12345678 -9ABC-DEF0-0123-456789ABCDEF", false, kUnset},        // blank before a dash
      {u"12345678-9ABC-DEF0-0123-45678-ABCDEF", false, kUnset},         // a dash inside a byte
      {u"1234567G-9ABC-DEF0-0123-456789ABCDEF", false, kUnset},         // no hex digit
      {u"+1234567-9ABC-DEF0-0123-456789ABCDEF", false, kUnset},         // a sign
      {u"", false, kUnset},
  };
  for (const Case& c : cases) {
    GUID g = kUnset;
    EXPECT_EQ(ParseGuidText(c.text, &g), c.ok) << ToUtf8(c.text);
    // For failing rows expected is kUnset, so this also checks that a failed parse leaves g
    // unchanged.
    EXPECT_EQ(g, c.expected) << ToUtf8(c.text);
  }
}

TEST(DomHelpers, GuidTextKeepsLeadingZerosAndReadsBack) {
  const GUID kSmall = {0x00000ABC, 0x000D, 0x0000, {0x00, 0x01, 0x0F, 0x10, 0x00, 0x00, 0x00, 0x05}};
  std::u16string text;
  ASSERT_TRUE(FormatGuidText(kSmall, &text));
  // Every field is zero-padded to its full width and written in upper case, so the text parses
  // back to the same GUID.
  EXPECT_EQ(ToUtf8(text), "00000ABC-000D-0000-0001-0F1000000005");
  GUID back{};
  ASSERT_TRUE(ParseGuidText(text, &back));
  EXPECT_EQ(back, kSmall);

  ComPtr<IXMLDOMDocument2> document = CreateXmlDocument();
  ComPtr<IXMLDOMNode> e = AppendChildElement(document.Get(), u"e");
  ASSERT_TRUE(SetXmlAttributeString(e, u"id", text));
  ASSERT_TRUE(SetXmlAttributeString(e, u"bad", u"not-a-guid"));
  GUID read{};
  EXPECT_TRUE(GetXmlAttributeGuid(e, u"id", &read));
  EXPECT_EQ(read, kSmall);
  // A value that is no GUID and a missing attribute both fail and leave read as kSmall.
  EXPECT_FALSE(GetXmlAttributeGuid(e, u"bad", &read));
  EXPECT_FALSE(GetXmlAttributeGuid(e, u"missing", &read));
  EXPECT_EQ(read, kSmall);
}

// ---- Text files ----

class TextFileTest : public ::testing::Test {
 protected:
  // Clears any hook a test installed, even when an assertion ended that test early.
  ~TextFileTest() override { platform::SetAtomicWriteHookForTesting(nullptr); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // temp_ must be declared before folder_, because folder_ is initialized from temp_.path().
  test_support::TempFolder temp_{"lv_dom"};
  std::string folder_ = temp_.path();
};

TEST_F(TextFileTest, WritesUtf8) {
  ASSERT_FALSE(folder_.empty());
  const std::string path = Path("out.txt");
  // Latin-1, beyond Latin-1 and beyond the 16-bit plane.
  ASSERT_TRUE(WriteNarrowTextFile(path.c_str(), u"Gr\u00FC\u00DFe \u20AC \U0001D11E\r\n"));
  // The literal is split after \x9F because the following 'e' is a hex digit and would otherwise
  // extend that escape.
  EXPECT_EQ(Read(path),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC \xF0\x9D\x84\x9E\r\n");
  // The shorter second write must leave no tail of the earlier content.
  ASSERT_TRUE(WriteNarrowTextFile(path.c_str(), u"short"));  // replaced, not overwritten in place
  EXPECT_EQ(Read(path), "short");
}

TEST_F(TextFileTest, AFailedWriteSaysSoAndKeepsTheOldFile) {
  ASSERT_FALSE(folder_.empty());
  const std::string path = Path("keep.txt");
  ASSERT_TRUE(WriteNarrowTextFile(path.c_str(), u"old content"));
  // The hook makes the atomic write report EIO, so the write fails after the file already holds
  // content.
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return EIO; });
  EXPECT_FALSE(WriteNarrowTextFile(path.c_str(), u"new"));
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(Read(path), "old content");
  EXPECT_FALSE(WriteNarrowTextFile(Path("no/such/folder/x.txt").c_str(), u"x"));
  EXPECT_FALSE(WriteNarrowTextFile(nullptr, u"x"));
  std::vector<std::string> names;
  // Success is expected to come back as false here, with names filled in.
  ASSERT_FALSE(platform::ListFolder(std::string_view(folder_), &names));
  // Only the kept file remains, so the failed writes left no temporary files behind.
  EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});  // no temporary file left behind
}

}  // namespace
