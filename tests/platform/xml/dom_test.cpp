/*
 * Tests the platform's DOM document through its COM interfaces: loading from a file or a string,
 * XPath selection, node and attribute properties, building and saving, editing the tree, parse
 * errors, entity handling, encodings and class registration. Small helpers turn nodes and lists
 * into UTF-8 strings and names, so each check is a plain comparison. The helpers record a failed
 * call without stopping the test. Each test makes its own documents and writes files into a
 * TempFolder. The expected results include the exact HRESULT of each call, with S_FALSE marking an
 * empty answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/xml/xml.h"
#include "xml_test_util.h"

namespace {

using namespace xmltest;

// Creates a document through CreateDomDocument and sets whitespace handling before any load, since
// that setting decides which blank text nodes a later load keeps.
ComPtr<IXMLDOMDocument2> NewDocument(bool preserveWhiteSpace = true) {
  ComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(platform::CreateDomDocument(&doc), S_OK);
  doc->put_preserveWhiteSpace(preserveWhiteSpace ? VARIANT_TRUE : VARIANT_FALSE);
  return doc;
}

// Serialized form of the node. For a document it ends in a newline; for other nodes it does not,
// as the checks below show.
std::string Xml(IXMLDOMNode* node) {
  ComBSTR xml;
  EXPECT_EQ(node->get_xml(&xml), S_OK);
  return U8(xml);
}

std::string Text(IXMLDOMNode* node) {
  ComBSTR text;
  EXPECT_EQ(node->get_text(&text), S_OK);
  return U8(text);
}

std::string Name(IXMLDOMNode* node) {
  ComBSTR name;
  EXPECT_EQ(node->get_nodeName(&name), S_OK);
  return U8(name);
}

// Reads each item by index up to get_length. If get_length fails, length stays 0 and the result is
// an empty list.
std::vector<std::string> Names(IXMLDOMNodeList* list) {
  std::vector<std::string> names;
  LONG length = 0;
  list->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> node;
    EXPECT_EQ(list->get_item(i, &node), S_OK);
    names.push_back(Name(node));
  }
  return names;
}

// Returns node names, not values, so selecting an attribute yields the attribute's name. If no
// list comes back, the result is an empty vector after the failure is recorded.
std::vector<std::string> Select(IXMLDOMNode* context, const char* xpath) {
  ComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(context->selectNodes(B(xpath), &list), S_OK) << xpath;
  return list ? Names(list) : std::vector<std::string>{};
}

// loadXML must return S_OK when the text parsed and S_FALSE when it did not. The result is taken
// from the VARIANT_BOOL, not from the HRESULT.
bool LoadText(IXMLDOMDocument2* doc, std::string_view text) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = doc->loadXML(B(text), &ok);
  EXPECT_EQ(hr, ok ? S_OK : S_FALSE);
  return ok == VARIANT_TRUE;
}

// Covers selection by attribute, a comment among elements, an attribute value ending in a
// backslash, and a propcategory nested under group rather than directly under doc.
const char kProperties[] =
    "<doc>\n"
    "  <categorymap><mapclass classname=\"big\" category=\"large\"/></categorymap>\n"
    "  <propcategory name=\"default\">\n"
    "    <property id=\"Type\" name=\"Type\"/>\n"
    "    <!-- a comment is no description -->\n"
    "    <attributeproperty id=\"ID\" attname=\"id\" readonly=\"true\"/>\n"
    "    <regproperty id=\"Grid\" regkey=\"Options\\Editor\\\" regname=\"Grid\"/>\n"
    "  </propcategory>\n"
    "  <propcategory name=\"physical\"><property id=\"DeviceCode\"/></propcategory>\n"
    "  <group><propcategory name=\"nested\"/></group>\n"
    "</doc>\n";

TEST(Dom, LoadsNavigatesAndSelectsWithXPath) {
  TempFolder dir;
  dir.Write("props.xml", kProperties);
  auto doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The path is a file URL with backslashes, and its file name differs in case from the name that
  // was written; the load must still find the file.
  ASSERT_EQ(doc->load(V("file:\\\\" + dir.path() + "\\PROPS.xml"), &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE);

  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(&root), S_OK);
  EXPECT_EQ(Name(root), "doc");

  // Categories as the property system finds them.
  ComPtr<IXMLDOMNode> defaults;
  ASSERT_EQ(doc->selectSingleNode(B("//propcategory[@name = 'default']"), &defaults), S_OK);
  EXPECT_EQ(Select(defaults, "*"),
            (std::vector<std::string>{"property", "attributeproperty", "regproperty"}));
  // Names, not values: each of the three @name attributes, nested one included, yields "name".
  EXPECT_EQ(Select(doc, "//propcategory/@name"), (std::vector<std::string>{"name", "name", "name"}));
  EXPECT_EQ(Select(doc, "doc/propcategory[@name=\"physical\"]/*"), std::vector<std::string>{"property"});
  EXPECT_TRUE(Select(doc, "/doc/propcategory[@name=\"nested\"]").empty());  // only direct children of doc
  // An XPath starting with //, evaluated from an element, still searches the whole document.
  EXPECT_EQ(Select(root, "//mapclass[@classname='big']/@category"), std::vector<std::string>{"category"});

  // Preset to a non-null value, so the check below proves that a miss writes nullptr into the out
  // pointer.
  IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(doc->selectSingleNode(B("//nothing"), &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  ComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(doc->selectNodes(B("//propcategory[@name="), &list), E_FAIL);  // malformed
  EXPECT_EQ(doc->selectNodes(B("count(//property)"), &list), E_FAIL);      // not nodes

  // Node properties.
  ComPtr<IXMLDOMNode> reg;
  ASSERT_EQ(defaults->selectSingleNode(B("regproperty"), &reg), S_OK);
  ComPtr<IXMLDOMElement> regElement;
  ASSERT_EQ(reg->QueryInterface(IID_PPV_ARGS(&regElement)), S_OK);
  ComVariant value;
  EXPECT_EQ(regElement->getAttribute(B("regkey"), &value), S_OK);
  EXPECT_EQ(U8(value.bstrVal), "Options\\Editor\\");
  value.Clear();  // an out VARIANT is overwritten, not cleared
  EXPECT_EQ(regElement->getAttribute(B("Regkey"), &value), S_FALSE);  // names are case-sensitive
  // A missing attribute comes back as VT_NULL together with S_FALSE.
  EXPECT_EQ(value.vt, VT_NULL);
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  ASSERT_EQ(reg->get_attributes(&attributes), S_OK);
  LONG count = 0;
  attributes->get_length(&count);
  EXPECT_EQ(count, 3);
  ComPtr<IXMLDOMNode> attribute;
  // Attributes keep document order, so index 2 is the third one, regname.
  ASSERT_EQ(attributes->get_item(2, &attribute), S_OK);
  EXPECT_EQ(Name(attribute), "regname");
  DOMNodeType type = NODE_INVALID;
  attribute->get_nodeType(&type);
  EXPECT_EQ(type, NODE_ATTRIBUTE);
  EXPECT_EQ(Text(attribute), "Grid");
  // An attribute's xml is its name and its quoted value.
  EXPECT_EQ(Xml(attribute), "regname=\"Grid\"");

  // Children include text and comments; siblings and parents walk the tree.
  ComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(defaults->get_childNodes(&children), S_OK);
  // With whitespace preserved, the indentation between elements appears as #text nodes, and the
  // comment appears as a #comment node.
  EXPECT_EQ(Names(children),
            (std::vector<std::string>{"#text", "property", "#text", "#comment", "#text", "attributeproperty",
                                      "#text", "regproperty", "#text"}));
  ComPtr<IXMLDOMNode> parent;
  ASSERT_EQ(reg->get_parentNode(&parent), S_OK);
  EXPECT_EQ(parent, defaults);  // one object per node
  ComPtr<IXMLDOMNode> docParent;
  // The root element's parent is the document node itself, the same object QueryInterface gives.
  root->get_parentNode(&docParent);
  ComPtr<IXMLDOMNode> docNode;
  doc->QueryInterface(IID_PPV_ARGS(&docNode));
  EXPECT_EQ(docParent, docNode);
  // The document node has no parent, which is reported as S_FALSE.
  EXPECT_EQ(docNode->get_parentNode(&parent), S_FALSE);
  ComPtr<IXMLDOMDocument> owner;
  EXPECT_EQ(reg->get_ownerDocument(&owner), S_OK);
  // Nodes report the document as their owner; the document itself has no owner.
  EXPECT_EQ(doc->get_ownerDocument(&owner), S_FALSE);
  EXPECT_EQ(Text(defaults).find("a comment"), std::string::npos);  // comments are not text
}

TEST(Dom, BlankTextIsDroppedUnlessPreserved) {
  auto doc = NewDocument(false);
  // With preservation off, whitespace-only text between elements is dropped. Non-blank text keeps
  // its spaces, and xml:space="preserve" keeps the blanks under it. Turning preservation on before
  // the next load keeps the indentation.
  ASSERT_TRUE(LoadText(doc, "<a>\n  <b> x </b>\n  <c xml:space=\"preserve\">  </c>\n</a>"));
  EXPECT_EQ(Xml(doc), "<a><b> x </b><c xml:space=\"preserve\">  </c></a>\n");
  doc->put_preserveWhiteSpace(VARIANT_TRUE);
  ASSERT_TRUE(LoadText(doc, "<a>\n  <b/>\n</a>"));
  EXPECT_EQ(Xml(doc), "<a>\n  <b/>\n</a>\n");
}

// The document the object-file writer builds (element form): elements,
// attributes and layout text nodes, saved as UTF-8 without a declaration.
TEST(Dom, BuildsAndSavesADocument) {
  TempFolder dir;
  auto doc = NewDocument(false);
  // Uses EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void
  // and this lambda returns the element.
  auto element = [&](const char* name) {
    ComPtr<IXMLDOMElement> e;
    EXPECT_EQ(doc->createElement(B(name), &e), S_OK);
    return e;
  };
  auto text = [&](IXMLDOMNode* parent, const char* t) {
    ComPtr<IXMLDOMText> node;
    ASSERT_EQ(doc->createTextNode(B(t), &node), S_OK);
    ASSERT_EQ(parent->appendChild(node, nullptr), S_OK);
  };
  ComPtr<IXMLDOMElement> root = element("root_object");
  root->setAttribute(B("Type"), V("Object"));
  ASSERT_EQ(doc->appendChild(root, nullptr), S_OK);
  // Layout text nodes carry the line breaks and tabs that appear in the saved file.
  text(root, "\r\n");
  text(root, "\t");
  ComPtr<IXMLDOMElement> delay = element("PacketDelay");
  ASSERT_EQ(delay->setAttribute(B("Type"), ComVariant(LONG(50))), S_OK);  // converted to text
  delay->setAttribute(B("Type"), V("Integer"));                           // replaced
  ASSERT_EQ(root->appendChild(delay, nullptr), S_OK);
  text(delay, "50");
  text(root, "\r\n");
  text(root, "\t");
  ComPtr<IXMLDOMElement> page = element("StartPage");
  ASSERT_EQ(root->appendChild(page, nullptr), S_OK);
  // The value holds a CR LF. It saves as main.htm &amp; more&#13;\nline, so reading it back gives
  // the CR again.
  text(page, "main.htm & more\r\nline");
  text(root, "\r\n");
  ComPtr<IXMLDOMText> topText;
  doc->createTextNode(B("\r\n"), &topText);
  EXPECT_EQ(doc->appendChild(topText, nullptr), E_FAIL);            // no text at document level
  EXPECT_EQ(doc->appendChild(element("second"), nullptr), E_FAIL);  // one document element

  // Saved without an XML declaration, with a newline after the document element.
  ASSERT_EQ(doc->save(V(dir / "Config.xml")), S_OK);
  EXPECT_EQ(dir.Read("Config.xml"),
            "<root_object Type=\"Object\">\r\n"
            "\t<PacketDelay Type=\"Integer\">50</PacketDelay>\r\n"
            "\t<StartPage>main.htm &amp; more&#13;\nline</StartPage>\r\n"  // layout raw, values exact
            "</root_object>\n");

  // Reading it back gives the same tree; a save to a missing folder fails
  // and leaves nothing behind.
  auto again = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Loaded as config.xml although it was saved as Config.xml.
  ASSERT_EQ(again->load(V(dir / "config.xml"), &ok), S_OK);
  ComPtr<IXMLDOMNode> readBack;
  ASSERT_EQ(again->selectSingleNode(B("/root_object/StartPage"), &readBack), S_OK);
  EXPECT_EQ(Text(readBack), "main.htm & more\r\nline");
  ASSERT_EQ(again->selectSingleNode(B("/root_object/PacketDelay/@Type"), &readBack), S_OK);
  EXPECT_EQ(Text(readBack), "Integer");
  // The error is ENOENT turned into an HRESULT by HResultFromErrno.
  EXPECT_EQ(doc->save(V(dir / "missing/Config.xml")), HResultFromErrno(ENOENT));
}

TEST(Dom, ModifiesTheTree) {
  auto doc = NewDocument();
  ASSERT_TRUE(LoadText(doc, "<a><b id=\"1\"><c/></b><d/></a>"));
  ComPtr<IXMLDOMNode> b, c, d, a;
  doc->selectSingleNode(B("/a"), &a);
  doc->selectSingleNode(B("//b"), &b);
  doc->selectSingleNode(B("//c"), &c);
  doc->selectSingleNode(B("//d"), &d);

  ComPtr<IXMLDOMNode> removed;
  // removeChild hands back the same object it was given.
  ASSERT_EQ(a->removeChild(b, &removed), S_OK);
  EXPECT_EQ(removed, b);
  EXPECT_EQ(Xml(doc), "<a><d/></a>\n");
  EXPECT_EQ(Xml(b), "<b id=\"1\"><c/></b>");            // still usable, children and all
  EXPECT_EQ(a->removeChild(b, nullptr), E_INVALIDARG);  // no longer a child
  ASSERT_EQ(d->appendChild(b, nullptr), S_OK);
  EXPECT_EQ(Xml(doc), "<a><d><b id=\"1\"><c/></b></d></a>\n");
  EXPECT_EQ(c->appendChild(a, nullptr), E_FAIL);  // into its own descendant

  // Moving a node keeps its object.
  ASSERT_EQ(a->appendChild(c, nullptr), S_OK);
  ComPtr<IXMLDOMNode> last;
  a->get_lastChild(&last);
  EXPECT_EQ(last, c);

  // Text replaces children; attributes come and go.
  ComPtr<IXMLDOMElement> be;
  b->QueryInterface(IID_PPV_ARGS(&be));
  // put_text gives b a single text node, whose < is escaped as &lt; when serialized.
  ASSERT_EQ(b->put_text(B("x < y")), S_OK);
  EXPECT_EQ(Xml(b), "<b id=\"1\">x &lt; y</b>");
  EXPECT_EQ(be->removeAttribute(B("id")), S_OK);
  // Removing an attribute that is already gone gives S_FALSE, not an error.
  EXPECT_EQ(be->removeAttribute(B("id")), S_FALSE);
  ComPtr<IXMLDOMAttribute> attr;
  ASSERT_EQ(be->setAttribute(B("k"), V("v")), S_OK);
  ASSERT_EQ(be->getAttributeNode(B("k"), &attr), S_OK);
  // Attribute values escape both & and the double quote.
  ASSERT_EQ(attr->put_value(V("a&b\"c")), S_OK);
  EXPECT_EQ(Xml(b), "<b k=\"a&amp;b&quot;c\">x &lt; y</b>");

  // Refused input.
  ComPtr<IXMLDOMElement> bad;
  // Element names may not start with a digit or hold a space; such names fail with E_FAIL.
  EXPECT_EQ(doc->createElement(B("3a"), &bad), E_FAIL);
  EXPECT_EQ(doc->createElement(B("a b"), &bad), E_FAIL);
  EXPECT_EQ(be->setAttribute(B("bad name"), V("1")), E_FAIL);
  // A bell character cannot appear in XML text, so it fails with E_INVALIDARG rather than a bad
  // name's E_FAIL; a control character in a text node does the same.
  EXPECT_EQ(be->setAttribute(B("ok"), V("bell\a")), E_INVALIDARG);
  ComPtr<IXMLDOMText> badText;
  EXPECT_EQ(doc->createTextNode(B("\x01"), &badText), E_INVALIDARG);

  // Nodes of another document are refused.
  auto other = NewDocument();
  ComPtr<IXMLDOMElement> foreign;
  other->createElement(B("f"), &foreign);
  EXPECT_EQ(a->appendChild(foreign, nullptr), E_INVALIDARG);

  // createNode with a namespace.
  ComPtr<IXMLDOMNode> ns;
  // A prefixed name with a namespace URI gets its xmlns declaration when serialized.
  ASSERT_EQ(doc->createNode(ComVariant(LONG(NODE_ELEMENT)), B("p:item"), B("urn:p"), &ns), S_OK);
  a->appendChild(ns, nullptr);
  EXPECT_EQ(Xml(ns), "<p:item xmlns:p=\"urn:p\"/>");
  EXPECT_EQ(Name(ns), "p:item");
}

// A node held by the caller keeps its tree alive after loadXML replaces the document's content,
// and after the document object itself is released.
TEST(Dom, NodesOutliveTheirDocumentObjectAndItsReloads) {
  ComPtr<IXMLDOMNode> kept, detached;
  {
    auto doc = NewDocument();
    ASSERT_TRUE(LoadText(doc, "<a><b>text</b></a>"));
    doc->selectSingleNode(B("//b"), &kept);
    ComPtr<IXMLDOMElement> e;
    doc->createElement(B("never-added"), &e);
    detached = e.Get();
    ASSERT_TRUE(LoadText(doc, "<z/>"));  // the old tree stays alive for its nodes
    ComPtr<IXMLDOMDocument> owner;
    // Once its tree has been replaced, the node has no owner document.
    EXPECT_EQ(kept->get_ownerDocument(&owner), S_FALSE);
    EXPECT_EQ(Text(kept), "text");
    ComPtr<IXMLDOMNode> z;
    doc->selectSingleNode(B("/z"), &z);
    EXPECT_EQ(z->appendChild(kept, nullptr), E_INVALIDARG);  // it belongs to the replaced tree
  }
  // The document object is gone here, yet the held node still serializes, and the detached element
  // still has its name.
  EXPECT_EQ(Xml(kept), "<b>text</b>");
  EXPECT_EQ(Name(detached), "never-added");
}

TEST(Dom, ReportsParseErrors) {
  TempFolder dir;
  auto doc = NewDocument();
  ASSERT_TRUE(LoadText(doc, "<ok/>"));
  EXPECT_FALSE(LoadText(doc, "<a>\n  <b>\n</a>"));
  ComPtr<IXMLDOMElement> root;
  EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);  // the document is empty now
  ComPtr<IXMLDOMParseError> error;
  ASSERT_EQ(doc->get_parseError(&error), S_OK);
  LONG code = 0, line = 0;
  ComBSTR reason, source;
  error->get_errorCode(&code);
  error->get_line(&line);
  error->get_reason(&reason);
  error->get_srcText(&source);
  // Only the upper bits of the code are compared, so any error code sharing them passes.
  EXPECT_EQ(code & 0xFFFFF000, static_cast<LONG>(0xC00CE000));
  EXPECT_EQ(line, 3);
  EXPECT_NE(U8(reason).find("mismatch"), std::string::npos) << U8(reason);
  // srcText is the text of the line where the error was found.
  EXPECT_EQ(U8(source), "</a>");

  // The emptied document is not saved over a file.
  dir.Write("keep.xml", "<keep/>");
  // The failed load left the document empty, and saving it fails without touching the existing
  // file.
  EXPECT_EQ(doc->save(V(dir / "keep.xml")), E_FAIL);
  EXPECT_EQ(dir.Read("keep.xml"), "<keep/>");

  VARIANT_BOOL ok = VARIANT_TRUE;
  // A missing file is not an HRESULT failure: load returns S_FALSE, and the error code goes into
  // the parse error.
  EXPECT_EQ(doc->load(V(dir / "missing.xml"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  doc->get_parseError(&error);
  error->get_errorCode(&code);
  EXPECT_EQ(code, INET_E_OBJECT_NOT_FOUND);

  EXPECT_TRUE(
      LoadText(doc, "<?xml version=\"1.0\" encoding=\"UTF-16\"?><ok/>"));  // the text is already decoded
  doc->get_parseError(&error);
  error->get_errorCode(&code);
  // A successful load resets the error code to 0.
  EXPECT_EQ(code, 0);
  // Empty text is not a document.
  EXPECT_FALSE(LoadText(doc, ""));
}

// The SYSTEM entity naming a file is replaced by nothing, while the internal entity expands, so
// the file's content appears nowhere in the tree.
TEST(Dom, NeverExpandsExternalEntities) {
  TempFolder dir;
  dir.Write("secret.txt", "SECRET");
  dir.Write("x.xml", "<!DOCTYPE r [<!ENTITY file SYSTEM \"file://" + dir / "secret.txt" +
                         "\"><!ENTITY inner \"in-side\">]><r>[&file;][&inner;]</r>");
  auto doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->load(V(dir / "x.xml"), &ok), S_OK);
  ComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  EXPECT_EQ(Text(root), "[][in-side]");
  EXPECT_EQ(Xml(doc).find("SECRET"), std::string::npos);
}

TEST(Dom, SavesInTheEncodingTheDocumentDeclares) {
  TempFolder dir;
  // The file is written in UTF-16 with a declaration that says so; the save must keep that
  // encoding.
  dir.Write("wide.xml", Utf16File(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a>\u00e9</a>"));
  auto doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->load(V(dir / "wide.xml"), &ok), S_OK);
  ComPtr<IXMLDOMElement> root;
  doc->get_documentElement(&root);
  root->setAttribute(B("n"), V("1"));
  ASSERT_EQ(doc->save(V(dir / "wide.xml")), S_OK);
  std::string bytes = dir.Read("wide.xml");
  auto again = NewDocument();
  ASSERT_EQ(again->load(V(dir / "wide.xml"), &ok), S_OK);
  // On reload, the serialized form has lost the declaration's encoding, since the text is already
  // decoded.
  EXPECT_EQ(Xml(again), "<?xml version=\"1.0\"?>\n<a n=\"1\">\u00e9</a>\n");
  ASSERT_GE(bytes.size(), 4u);
  // A UTF-16 file either starts with the FF FE byte order mark or, for ASCII text, has a zero byte
  // among its first two bytes.
  EXPECT_TRUE(bytes[1] == 0 || bytes[0] == 0 || (bytes[0] == '\xFF' && bytes[1] == '\xFE'))
      << bytes;  // UTF-16
}

TEST(Dom, SelectionLanguageAndClassRegistry) {
  auto doc = NewDocument();
  // Only XPath is accepted as a selection language; ProhibitDTD is refused as a property.
  EXPECT_EQ(doc->setProperty(B("SelectionLanguage"), V("XPath")), S_OK);
  EXPECT_EQ(doc->setProperty(B("SelectionLanguage"), V("Lisp")), E_INVALIDARG);
  EXPECT_EQ(doc->setProperty(B("ProhibitDTD"), ComVariant(true)), E_INVALIDARG);

  // After RegisterXmlClasses, CoCreateInstance creates the document, the SAX reader, the writer
  // and the SAX attributes from their class IDs.
  ASSERT_EQ(platform::RegisterXmlClasses(), S_OK);
  ComPtr<IXMLDOMDocument> created;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&created)), S_OK);
  ComPtr<IXMLDOMDocument2> second;
  EXPECT_EQ(created->QueryInterface(IID_PPV_ARGS(&second)), S_OK);
  ComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader30, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&reader)), S_OK);
  ComPtr<IMXWriter> writer;
  EXPECT_EQ(CoCreateInstance(CLSID_MXXMLWriter30, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&writer)), S_OK);
  ComPtr<ISAXContentHandler> handler;
  // The writer also accepts SAX content events through ISAXContentHandler.
  EXPECT_EQ(writer->QueryInterface(IID_PPV_ARGS(&handler)), S_OK);
  ComPtr<IMXAttributes> attributes;
  EXPECT_EQ(CoCreateInstance(CLSID_SAXAttributes30, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&attributes)), S_OK);
}

}  // namespace
