/*
 * Tests a SAX reader by parsing files and text into a Recorder that serves as both content handler
 * and error handler. Recorder writes each callback as one line of text, tags each element start
 * with the locator's line, and can stop or throw at a chosen element. ParseFile and ParseText each
 * make a fresh reader, attach the recorder, run parseURL or parse, and return the HRESULT with the
 * recorder. The tests compare the lines with expected lists and check error lines and results.
 * They cover malformed input, failing handlers, missing files, external entities, expansion and
 * depth limits, very large documents, attribute lookups, and whether the UTF-8 and UTF-16 handler
 * paths agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/xml/xml.h"
#include "xml_test_util.h"

namespace {

using namespace xmltest;

// Writes every event as one line of text, with the locator's line number.
// With `utf8` set it also answers ISAXContentHandlerUtf8, and the reader
// hands it elements and text in UTF-8, which come without namespace URIs:
// clear `uris` to leave them out of the lines of either kind.
class Recorder : public platform::ComObject<ISAXContentHandler, ISAXContentHandlerUtf8, ISAXErrorHandler> {
 public:
  // Each callback appends one line, in call order. Error callbacks go to errors instead.
  std::vector<std::string> events;
  std::string stopAtElement;   // answer E_ABORT when this element starts
  std::string stopAtEnd;       // or when it ends
  std::string throwAtElement;  // throw when this element starts
  // Returned from every error callback.
  HRESULT errorAnswer = S_OK;
  // Read by QueryInterface. While this is false the UTF-8 interface is refused, so the reader can
  // only reach the UTF-16 callbacks.
  bool utf8 = false;
  bool uris = true;

  // Asks for ISAXContentHandlerUtf8 while utf8 is false fail with E_NOINTERFACE and a null out
  // pointer. Every other request goes to the base.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ISAXContentHandlerUtf8 && !utf8) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
  }

  // Kept so that Start can read the current line. An element event before this call would
  // dereference a null locator.
  STDMETHODIMP putDocumentLocator(ISAXLocator* locator) override {
    locator_ = locator;
    return S_OK;
  }
  STDMETHODIMP startDocument() override { return Add("startDocument"); }
  STDMETHODIMP endDocument() override { return Add("endDocument"); }
  STDMETHODIMP startPrefixMapping(const WCHAR* p, int pl, const WCHAR* u, int ul) override {
    return Add("prefix " + U8(p, pl) + "=" + U8(u, ul));
  }
  STDMETHODIMP endPrefixMapping(const WCHAR* p, int pl) override { return Add("endprefix " + U8(p, pl)); }
  // Copies each attribute as qualified name and value, in list order, then formats through the
  // same Start as the UTF-8 path.
  STDMETHODIMP startElement(const WCHAR* ns, int nsl, const WCHAR* local, int ll, const WCHAR* q, int ql,
                            ISAXAttributes* attributes) override {
    Attributes list;
    int count = 0;
    attributes->getLength(&count);
    for (int i = 0; i < count; ++i) {
      const WCHAR *name, *value;
      int nameLength, valueLength;
      attributes->getQName(i, &name, &nameLength);
      attributes->getValue(i, &value, &valueLength);
      list.emplace_back(U8(name, nameLength), U8(value, valueLength));
    }
    return Start(U8(q, ql), U8(ns, nsl), U8(local, ll), list);
  }
  // This path carries no namespace URI, so an empty one is passed. With uris cleared, its lines
  // match the UTF-16 path's.
  STDMETHODIMP startElementUtf8(const char* local, int ll, const char* q, int ql, const SaxUtf8Attribute* a,
                                int count) override {
    Attributes list;
    for (int i = 0; i < count; ++i)
      list.emplace_back(std::string(a[i].qName, a[i].qNameLength), std::string(a[i].value, a[i].valueLength));
    return Start(std::string(q, ql), std::string(), std::string(local, ll), list);
  }
  STDMETHODIMP endElementUtf8(const char*, int, const char* q, int ql) override {
    return End(std::string(q, ql));
  }
  STDMETHODIMP charactersUtf8(const char* c, int l) override { return Text(std::string(c, l)); }
  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* q, int ql) override {
    return End(U8(q, ql));
  }
  STDMETHODIMP characters(const WCHAR* c, int l) override { return Text(U8(c, l)); }
  STDMETHODIMP ignorableWhitespace(const WCHAR* c, int l) override { return Add("space [" + U8(c, l) + "]"); }
  STDMETHODIMP processingInstruction(const WCHAR* t, int tl, const WCHAR* d, int dl) override {
    return Add("pi " + U8(t, tl) + " [" + U8(d, dl) + "]");
  }
  STDMETHODIMP skippedEntity(const WCHAR* n, int nl) override { return Add("skipped " + U8(n, nl)); }

  STDMETHODIMP error(ISAXLocator* l, const WCHAR* m, HRESULT hr) override {
    return Report("error", l, m, hr);
  }
  STDMETHODIMP fatalError(ISAXLocator* l, const WCHAR* m, HRESULT hr) override {
    return Report("fatal", l, m, hr);
  }
  STDMETHODIMP ignorableWarning(ISAXLocator* l, const WCHAR* m, HRESULT hr) override {
    return Report("warning", l, m, hr);
  }

  std::vector<std::string> errors;
  std::string text;

 private:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // Always returns S_OK, so a callback succeeds unless Start or End picks a stop.
  HRESULT Add(std::string line) {
    events.push_back(std::move(line));
    return S_OK;
  }
  // Example: "start n:item (urn:n item) n:Index=[3] @6", or "start n:item (item) n:Index=[3] @6"
  // with uris cleared. The line is recorded before the stop or throw, so the stopping element
  // appears as the last event.
  HRESULT Start(const std::string& q, const std::string& ns, const std::string& local,
                const Attributes& attributes) {
    std::string line = "start " + q + " (" + (uris ? ns + " " : "") + local + ")";
    for (const auto& [name, value] : attributes) line += " " + name + "=[" + value + "]";
    Add(line + " @" + Line());
    if (q == throwAtElement) throw std::runtime_error("the handler failed");
    return q == stopAtElement ? E_ABORT : S_OK;
  }
  HRESULT End(const std::string& q) {
    Add("end " + q);
    return q == stopAtEnd ? E_ABORT : S_OK;
  }
  // Text is collected whole as well as per event, so tests can check content however the reader
  // splits it.
  HRESULT Text(const std::string& chars) {
    text += chars;
    return Add("text [" + chars + "]");
  }
  // Only the line number goes into the event.
  std::string Line() {
    int line = 0, column = 0;
    locator_->getLineNumber(&line);
    locator_->getColumnNumber(&column);
    return std::to_string(line);
  }
  HRESULT Report(const char* kind, ISAXLocator* locator, const WCHAR* message, HRESULT hr) {
    int line = 0;
    locator->getLineNumber(&line);
    const WCHAR* url = nullptr;
    locator->getSystemId(&url);
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    errors.push_back(std::string(kind) + " line " + std::to_string(line) + " " + code + " " +
                     U8(std::u16string_view(message)) + " in " + U8(std::u16string_view(url)));
    return errorAnswer;
  }
  ComPtr<ISAXLocator> locator_;
};

struct Parsed {
  HRESULT hr;
  ComPtr<Recorder> recorder;
};

// A non-empty stopAt makes the recorder return E_ABORT at that element's start.
Parsed ParseFile(const std::u16string& url, std::string stopAt = {}) {
  ComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(platform::CreateSaxXmlReader(&reader), S_OK);
  auto recorder = platform::MakeComObject<Recorder>();
  recorder->stopAtElement = std::move(stopAt);
  reader->putContentHandler(recorder.Get());
  reader->putErrorHandler(recorder.Get());
  HRESULT hr = reader->parseURL(url.c_str());
  return {hr, recorder};
}

// The default argument makes a fresh recorder for each call. Callers pass a configured one to set
// utf8, uris or stops.
Parsed ParseText(std::string_view text, ComPtr<Recorder> recorder = platform::MakeComObject<Recorder>()) {
  ComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(platform::CreateSaxXmlReader(&reader), S_OK);
  reader->putContentHandler(recorder.Get());
  reader->putErrorHandler(recorder.Get());
  HRESULT hr = reader->parse(V(text));
  return {hr, recorder};
}

const char kDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<root_object Type=\"Object\">\n"
    "\t<PacketDelay Type=\"Integer\">50</PacketDelay>\n"
    "\t<StartPage a=\"x &amp; &lt;y&gt; &#65;\">main.htm</StartPage>\n"
    "\t<?target some data?>\n"
    "\t<n:item xmlns:n=\"urn:n\" n:Index=\"3\"><![CDATA[<raw>]]></n:item>\n"
    "</root_object>\n";

// White space between elements comes as text, not ignorableWhitespace. The empty namespace shows
// as "( name)". A prefix mapping comes just before its element's start and ends just after its
// end. &#65; reads as A, and CDATA content arrives as plain text.
const std::vector<std::string> kEvents = {
    "startDocument",
    "start root_object ( root_object) Type=[Object] @2",
    "text [\n\t]",
    "start PacketDelay ( PacketDelay) Type=[Integer] @3",
    "text [50]",
    "end PacketDelay",
    "text [\n\t]",
    "start StartPage ( StartPage) a=[x & <y> A] @4",
    "text [main.htm]",
    "end StartPage",
    "text [\n\t]",
    "pi target [some data]",
    "text [\n\t]",
    "prefix n=urn:n",
    "start n:item (urn:n item) n:Index=[3] @6",
    "text [<raw>]",
    "end n:item",
    "endprefix n",
    "text [\n]",
    "end root_object",
    "endDocument",
};

TEST(SaxReader, ReportsElementsAttributesTextAndLines) {
  TempFolder dir;
  dir.Write("Config.xml", kDocument);
  // The system names files as "file:\\" URLs with backslashes, in any case.
  Parsed p = ParseFile(u"file:\\\\" + U16(dir.path()) + u"\\CONFIG.XML");
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.recorder->events, kEvents);
  EXPECT_TRUE(p.recorder->errors.empty());
}

TEST(SaxReader, ReadsUtf16FilesAndText) {
  TempFolder dir;
  // Same document in UTF-16LE with a byte-order mark and a declaration that says so.
  std::u16string text = U16(kDocument);
  // Adds encoding="UTF-16" to the declaration, whose "?>" is the first in the text.
  text.replace(text.find(u"?>"), 2, u" encoding=\"UTF-16\"?>");
  dir.Write("wide.xml", Utf16File(text));
  Parsed p = ParseFile(U16(dir / "wide.xml"));
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.recorder->events, kEvents);

  // Text already decoded: the declaration's encoding does not matter.
  Parsed fromText = ParseText(U8(text));
  EXPECT_EQ(fromText.hr, S_OK);
  EXPECT_EQ(fromText.recorder->events, kEvents);
}

TEST(SaxReader, MalformedDocumentReportsItsLine) {
  TempFolder dir;
  dir.Write("bad.xml", "<root_object Type=\"Object\">\n\t<A>1</A>\n\t<B>2\n</root_object>\n");
  Parsed p = ParseFile(U16(dir / "bad.xml"));
  EXPECT_EQ(p.hr & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));
  ASSERT_EQ(p.recorder->errors.size(), 1u);
  const std::string& error = p.recorder->errors[0];
  EXPECT_EQ(error.rfind("fatal line 4 ", 0), 0u) << error;
  EXPECT_NE(error.find("mismatch"), std::string::npos) << error;
  EXPECT_NE(error.find(" in " + dir / "bad.xml"), std::string::npos) << error;
  // What came before the fault was delivered.
  EXPECT_EQ(p.recorder->events.at(4), "text [1]");
}

TEST(SaxReader, AFailingHandlerStopsTheParse) {
  TempFolder dir;
  dir.Write("a.xml", "<r>\n<a/>\n<b/>\n<c/>\n</r>");
  Parsed p = ParseFile(U16(dir / "a.xml"), "b");
  EXPECT_EQ(p.hr, E_ABORT);
  EXPECT_EQ(p.recorder->events.back(), "start b ( b) @3");
  ASSERT_EQ(p.recorder->errors.size(), 1u);
  EXPECT_EQ(p.recorder->errors[0].rfind("fatal line 3 80004004 ", 0), 0u) << p.recorder->errors[0];
}

// A missing file fails before any event. A null URL or a variant that is not text is refused with
// E_INVALIDARG. Even with no handlers attached, a malformed document still fails.
TEST(SaxReader, MissingFileAndBadArguments) {
  TempFolder dir;
  Parsed p = ParseFile(U16(dir / "nothing.xml"));
  EXPECT_EQ(p.hr, INET_E_OBJECT_NOT_FOUND);
  EXPECT_TRUE(p.recorder->events.empty());

  ComPtr<ISAXXMLReader> reader;
  ASSERT_EQ(platform::CreateSaxXmlReader(&reader), S_OK);
  EXPECT_EQ(reader->parseURL(nullptr), E_INVALIDARG);
  EXPECT_EQ(reader->parse(ComVariant(LONG(5))), E_INVALIDARG);
  // No handlers at all: the document is still checked.
  EXPECT_EQ(reader->parse(V("<a><b></a>")) & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));
  EXPECT_EQ(reader->parse(V("<a/>")), S_OK);
}

// A file that opens but cannot be read (the process's own memory, whose
// first page is never mapped) fails the parse with the read's own error,
// not as a document that is empty or cut short.
TEST(SaxReader, AReadThatFailsIsTheParsesFailure) {
  Parsed p = ParseFile(u"/proc/self/mem");
  EXPECT_EQ(p.hr, HResultFromErrno(EIO));
  // Each error line that was reported must say the file could not be read. The loop passes if
  // there are none.
  for (const std::string& error : p.recorder->errors)
    EXPECT_NE(error.find("could not be read"), std::string::npos) << error;
}

TEST(SaxReader, NeverExpandsExternalEntities) {
  TempFolder dir;
  dir.Write("secret.txt", "SECRET");
  dir.Write("secret.dtd", "<!ENTITY leak \"SECRET\">");
  dir.Write("x.xml",
            "<!DOCTYPE r [\n"
            "  <!ENTITY file SYSTEM \"file://" +
                dir / "secret.txt" +
                "\">\n"
                "  <!ENTITY relative SYSTEM \"secret.txt\">\n"
                "  <!ENTITY % dtd SYSTEM \"file://" +
                dir / "secret.dtd" +
                "\"> %dtd;\n"
                "  <!ENTITY inner \"in-side\">\n"
                "]>\n"
                "<r a=\"&inner;!\">[&file;][&relative;][&inner;]</r>\n");
  Parsed p = ParseFile(U16(dir / "x.xml"));
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.recorder->text.find("SECRET"), std::string::npos) << p.recorder->text;
  EXPECT_EQ(p.recorder->text, "[][][in-side]");
  EXPECT_NE(std::find(p.recorder->events.begin(), p.recorder->events.end(), "skipped file"),
            p.recorder->events.end());
  EXPECT_NE(std::find(p.recorder->events.begin(), p.recorder->events.end(), "skipped relative"),
            p.recorder->events.end());
  EXPECT_EQ(p.recorder->events.at(1), "start r ( r) a=[in-side!] @7");

  // In an attribute an external entity is an error, never a file read.
  dir.Write("attr.xml", "<!DOCTYPE r [<!ENTITY file SYSTEM \"secret.txt\">]><r a=\"&file;\"/>");
  Parsed inAttribute = ParseFile(U16(dir / "attr.xml"));
  EXPECT_TRUE(FAILED(inAttribute.hr));
  for (const std::string& event : inAttribute.recorder->events)
    EXPECT_EQ(event.find("SECRET"), std::string::npos);

  // An entity from the external DTD that was not loaded is unknown.
  dir.Write("y.xml", "<!DOCTYPE r SYSTEM \"file://" + dir / "secret.dtd" + "\"><r>&leak;</r>");
  Parsed q = ParseFile(U16(dir / "y.xml"));
  EXPECT_EQ(q.recorder->text.find("SECRET"), std::string::npos);
}

// Entities that expand to a billion characters are refused, by the reader
// and by the document alike.
TEST(SaxReader, RefusesEntityExpansionBombs) {
  std::string bomb = "<!DOCTYPE r [<!ENTITY a0 \"lollollollollollollollollollol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>";
  Parsed p = ParseText(bomb + "<r>&a9;</r>");
  EXPECT_EQ(p.hr & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));
  EXPECT_LT(p.recorder->text.size(), 1000000u);
  ASSERT_FALSE(p.recorder->errors.empty());
  EXPECT_EQ(p.recorder->errors[0].rfind("fatal line 1 ", 0), 0u) << p.recorder->errors[0];

  // In an attribute value too.
  Parsed inAttribute = ParseText(bomb + "<r a=\"&a9;\"/>");
  EXPECT_EQ(inAttribute.hr & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));
  // Checks that no partial expansion reached an attribute line, whatever the result.
  for (const std::string& event : inAttribute.recorder->events) EXPECT_LT(event.size(), 1000000u);

  // Entities nested too deeply, however short.
  std::string deep = "<!DOCTYPE r [<!ENTITY e0 \"x\">";
  // Each e_i refers to e_(i-1) once, so &e60; is 60 levels deep but expands only to "x". Levels up
  // to 19 are accepted and level 20 is refused.
  for (int i = 1; i <= 60; ++i) {
    deep += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
  }
  Parsed nested = ParseText(deep + "]><r>&e60;</r>");
  EXPECT_EQ(nested.hr & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));
  // As deep as libxml2 itself allows without its huge-input option, and no
  // deeper.
  EXPECT_EQ(ParseText(deep + "]><r>&e19;</r>").recorder->text, "x");
  EXPECT_EQ(ParseText(deep + "]><r>&e20;</r>").hr & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));

  // ok starts as true so the test sees loadXML clear it. The DOM reports the failed load with
  // S_FALSE, not a failure code.
  ComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(platform::CreateDomDocument(&doc), S_OK);
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(doc->loadXML(B(bomb), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// Names, attribute values and text past libxml2's own limits without its
// huge-input option, fed to it block by block.
TEST(SaxReader, ReadsDocumentsPastTenMillionBytes) {
  // A name of 60,000 characters, and a value and text of 11,000,000 characters each.
  const std::string name(60000, 'n'), value(11000000, 'v'), text(11000000, 't');
  Parsed p = ParseText("<r><" + name + " a=\"" + value + "\">" + text + "</" + name + "></r>");
  EXPECT_EQ(p.hr, S_OK);
  EXPECT_TRUE(p.recorder->errors.empty()) << p.recorder->errors.front().substr(0, 200);
  ASSERT_GE(p.recorder->events.size(), 3u);
  // Event 2 is the long element's start, after startDocument and start r. Only sizes are compared,
  // which keeps a failure message short.
  EXPECT_EQ(p.recorder->events[2].size(),
            std::string("start " + name + " ( " + name + ") a=[" + value + "] @1").size());
  EXPECT_EQ(p.recorder->text, text);
}

// Nesting is bounded: past the bound the parse fails with a fatal error at
// the element's line, before any event for it.
// Each prefix ends right after the end of the element that declared it, in
// the order declared, however the declarations nest.
TEST(SaxReader, PrefixesEndWithTheElementThatDeclaredThem) {
  // a declares p and q, b declares r, and d declares s. c and e declare none.
  Parsed p = ParseText(
      "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><b xmlns:r=\"urn:r\"><c/></b><d xmlns:s=\"urn:s\"/>"
      "<e/></a>");
  EXPECT_EQ(p.hr, S_OK);
  std::vector<std::string> seen;
  // Start lines are cut to "start name": find(' ', 6) is the space after the name, so "start a (
  // a) @1" becomes "start a". "endprefix " lines do not match "end ", because "end" is followed
  // there by "p", so each prefix rule picks its own lines.
  for (const std::string& e : p.recorder->events) {
    if (e.rfind("start ", 0) == 0) {
      seen.push_back(e.substr(0, e.find(' ', 6)));
    } else if (e.rfind("prefix ", 0) == 0 || e.rfind("endprefix ", 0) == 0 || e.rfind("end ", 0) == 0) {
      seen.push_back(e);
    }
  }
  const std::vector<std::string> expected = {
      "prefix p=urn:p", "prefix q=urn:q", "start a",     "prefix r=urn:r", "start b",     "start c",
      "end c",          "end b",          "endprefix r", "prefix s=urn:s", "start d",     "end d",
      "endprefix s",    "start e",        "end e",       "end a",          "endprefix p", "endprefix q",
  };
  EXPECT_EQ(seen, expected);
}

TEST(SaxReader, ElementDepthIsBounded) {
  constexpr int kDepth = 100000;
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<e>\n";
    for (int i = 0; i < depth; ++i) xml += "</e>";
    return xml;
  };
  Parsed deepest = ParseText(nested(kDepth));
  EXPECT_EQ(deepest.hr, S_OK);
  EXPECT_TRUE(deepest.recorder->errors.empty());

  Parsed tooDeep = ParseText(nested(kDepth + 1));
  EXPECT_EQ(tooDeep.hr & 0xFFFFF000, static_cast<HRESULT>(0xC00CE000));
  ASSERT_EQ(tooDeep.recorder->errors.size(), 1u);
  EXPECT_EQ(tooDeep.recorder->errors[0].rfind("fatal line " + std::to_string(kDepth + 1) + " ", 0), 0u)
      << tooDeep.recorder->errors[0];
  const size_t starts = std::count_if(tooDeep.recorder->events.begin(), tooDeep.recorder->events.end(),
                                      [](const std::string& e) { return e.rfind("start e", 0) == 0; });
  EXPECT_EQ(starts, static_cast<size_t>(kDepth));
}

TEST(SaxReader, AttributeLookups) {
  // Implements only the UTF-16 content handler and records what five lookups return on the one
  // element.
  class Probe : public platform::ComObject<ISAXContentHandler> {
   public:
    std::vector<std::string> seen;
    STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
    STDMETHODIMP startDocument() override { return S_OK; }
    STDMETHODIMP endDocument() override { return S_OK; }
    STDMETHODIMP startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP characters(const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }
    STDMETHODIMP startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int,
                              ISAXAttributes* a) override {
      const WCHAR* value = nullptr;
      int length = 0, index = -1;
      // Qualified-name lookup matches case exactly, so "name" is refused with E_INVALIDARG. p:Type
      // is at index 1 after Name at 0, because the xmlns:p declaration is not in the list. Lookup
      // by URI urn:p and local name Type finds the same value, and index 7 is out of range.
      seen.push_back(a->getValueFromQName(u"Name", 4, &value, &length) == S_OK ? U8(value, length) : "-");
      seen.push_back(a->getValueFromQName(u"name", 4, &value, &length) == E_INVALIDARG ? "case" : "?");
      seen.push_back(a->getIndexFromQName(u"p:Type", 6, &index) == S_OK ? std::to_string(index) : "-");
      seen.push_back(a->getValueFromName(u"urn:p", 5, u"Type", 4, &value, &length) == S_OK ? U8(value, length)
                                                                                           : "-");
      seen.push_back(a->getValue(7, &value, &length) == E_INVALIDARG ? "range" : "?");
      return S_OK;
    }
  };
  ComPtr<ISAXXMLReader> reader;
  ASSERT_EQ(platform::CreateSaxXmlReader(&reader), S_OK);
  auto probe = platform::MakeComObject<Probe>();
  reader->putContentHandler(probe.Get());
  ASSERT_EQ(reader->parse(V("<PROP xmlns:p=\"urn:p\" Name=\"A\" p:Type=\"integer\"/>")), S_OK);
  EXPECT_EQ(probe->seen, (std::vector<std::string>{"A", "case", "1", "integer", "range"}));
}

// A content handler with a UTF-8 part gets the same events, lines, errors
// and result as one that takes UTF-16, on documents that reach every turn of
// the reader's UTF-8 path: elements from entities (parsed apart from the
// document), references anywhere in short and long attribute values, many
// distinct names, prefixes, stops and faults of the handler, depth.
TEST(SaxReader, AUtf8HandlerSeesWhatAUtf16HandlerSees) {
  // For every length from 0 to 20 and every position within it, one element holds an &amp; at that
  // position in a, plain text in b, a character reference at the end of c and an internal entity
  // in d. That gives 21 × 22 / 2 = 231 elements. The first has length 0, giving a=[&] b=[] c=[A]
  // d=[T].
  std::string values = "<!DOCTYPE r [<!ENTITY t \"T\">]><r>";
  for (int length = 0; length <= 20; ++length) {
    for (int at = 0; at <= length; ++at) {
      values += "<e a=\"" + std::string(at, 'v') + "&amp;" + std::string(length - at, 'w') + "\" b=\"" +
                std::string(length, 'x') + "\" c=\"" + std::string(at, 'y') + "&#65;" + "\" d=\"" +
                std::string(at, 'z') + "&t;" + std::string(length - at, 'z') + "\"/>";
    }
  }
  values += "</r>";
  // 700 elements, each with distinct element, attribute and prefixed child names, then a
  // 3000-character name used as element and attribute.
  std::string names = "<r xmlns:p=\"urn:p\">";
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    names += "<n" + n + " a" + n + "=\"1\" p:b" + n + "=\"2\"><p:m" + n + "/></n" + n + ">";
  }
  const std::string longName(3000, 'L');
  names += "<" + longName + " " + longName + "=\"3\"/></r>";
  std::string deep;
  // 100,001 unclosed <e> tags on one line, to reach the depth bound on both paths.
  for (int i = 0; i <= 100000; ++i) deep += "<e>";

  struct Case {
    const char* name;
    std::string xml;
    // what the handler does at the element of that name: stop at its start,
    // stop at its end, throw at its start
    const char *stopAtElement, *stopAtEnd, *throwAtElement;
  };
  const std::vector<Case> cases = {
      {"document", kDocument, "", "", ""},
      {"entities",
       "<!DOCTYPE r [<!ENTITY e \"<p:x xmlns:p='urn:p' p:a='1&amp;2' b='x'>t&amp;u</p:x><y c='&lt;'/>\">"
       "<!ENTITY t \"text\">]>\n<r a='&t;'>&e;\n&e;&t;</r>",
       "", "", ""},
      {"values", values, "", "", ""},
      {"names", names, "", "", ""},
      {"text", "<r>a&amp;b&#65;<![CDATA[c]]>d&#x10000;\xC3\xA9</r>", "", "", ""},
      {"prefixes",
       "<a xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><b xmlns:r=\"urn:r\"><c/></b><d xmlns:s=\"urn:s\"/></a>", "",
       "", ""},
      {"stopped at a start", kDocument, "StartPage", "", ""},
      {"stopped at an end", kDocument, "", "n:item", ""},
      {"handler throws", kDocument, "", "", "n:item"},
      {"malformed", "<r>\n<a>1</a>\n<b>2\n</r>", "", "", ""},
      {"too deep", deep, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Indexed by the bool: parsed[0] comes from the UTF-16 handler and parsed[1] from the UTF-8
    // one.
    Parsed parsed[2];
    for (bool utf8 : {false, true}) {
      auto recorder = platform::MakeComObject<Recorder>();
      recorder->utf8 = utf8;
      // Cleared because UTF-8 events carry no namespace URI, which keeps the lines of both paths
      // comparable.
      recorder->uris = false;
      recorder->stopAtElement = c.stopAtElement;
      recorder->stopAtEnd = c.stopAtEnd;
      recorder->throwAtElement = c.throwAtElement;
      parsed[utf8] = ParseText(c.xml, recorder);
    }
    EXPECT_EQ(parsed[1].hr, parsed[0].hr);
    EXPECT_EQ(parsed[1].recorder->errors, parsed[0].recorder->errors);
    // Compares the whole lists without printing them, since some run to many megabytes. The loop
    // below then names the first event that differs.
    EXPECT_TRUE(parsed[1].recorder->events == parsed[0].recorder->events);
    for (size_t i = 0; i < std::min(parsed[0].recorder->events.size(), parsed[1].recorder->events.size());
         ++i) {
      ASSERT_EQ(parsed[1].recorder->events[i], parsed[0].recorder->events[i]) << "event " << i;
    }
  }

  // What the rows above must show, through either path.
  auto events = [](const std::string& xml) {
    auto recorder = platform::MakeComObject<Recorder>();
    recorder->utf8 = true;
    recorder->uris = false;
    return ParseText(xml, recorder).recorder->events;
  };
  const std::vector<std::string> fromEntities = events(cases[1].xml);
  EXPECT_EQ(std::count(fromEntities.begin(), fromEntities.end(), "start p:x (x) p:a=[1&2] b=[x] @1"), 2);
  EXPECT_EQ(std::count(fromEntities.begin(), fromEntities.end(), "start y (y) c=[<] @1"), 2);
  const std::vector<std::string> fromValues = events(values);
  EXPECT_EQ(fromValues.at(2), "start e (e) a=[&] b=[] c=[A] d=[T] @1");
  EXPECT_EQ(fromValues.back(), "endDocument");
  // The last numbered names and the long name must come through whole on the UTF-8 path.
  const std::vector<std::string> fromNames = events(names);
  for (const std::string& line :
       std::vector<std::string>{"start n699 (n699) a699=[1] p:b699=[2] @1", "start p:m699 (m699) @1",
                                "start " + longName + " (" + longName + ") " + longName + "=[3] @1"}) {
    EXPECT_NE(std::find(fromNames.begin(), fromNames.end(), line), fromNames.end()) << line.substr(0, 40);
  }
}

}  // namespace
