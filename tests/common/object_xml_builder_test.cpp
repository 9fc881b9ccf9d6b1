// The script value builder: what each document becomes in a real script
// engine, class types, and loads without an engine.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>

#include "common/object_xml_format.h"
#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "object_xml_cases.h"
#include "object_xml_test_util.h"
#include "platform/base/strings.h"
#include "platform/com/variant_convert.h"
#include "platform/script/heap.h"
#include "platform/xml/xml.h"

namespace objxml_test {
namespace {

class BuilderCases : public testing::TestWithParam<ObjectXmlCase> {
 protected:
  void SetUp() override { RegisterTestClasses(); }
};

TEST_P(BuilderCases, MakesTheScriptValue) {
  const ObjectXmlCase& c = GetParam();
  TempFolder folder;
  folder.Write("Case.xml", c.xml);
  ScriptEngine engine;
  RecordingLog log;
  CJScriptReadHelper builder(engine.Global(), &log);
  CDOMReader reader(folder.Folder());
  reader.Load(u"Case", &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  EXPECT_EQ(engine.Dump(builder.GetResult()), c.value);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(engine.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(ObjectXml, BuilderCases, testing::ValuesIn(CasesWith(&ObjectXmlCase::value)),
                         CaseName);

// Reads the document as Data.xml into a script engine and hands the value
// to the script function `check`: what it answers ("ok", or the first
// difference it found).
std::u16string ReadAndCheck(const std::string& xml, const char16_t* check) {
  TempFolder folder;
  folder.Write("Data.xml", xml);
  ScriptEngine engine;
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  if (builder.Result() != S_OK) return u"read failed";
  ComPtr<IDispatch> data = builder.GetResult();
  if (!data) return u"no value";
  ComVariant answer;
  if (CallScriptCallback(engine.EvalObject(check), ComVariant(data.Get()), &answer) != S_OK ||
      answer.vt != VT_BSTR)
    return u"check failed";
  return answer.bstrVal;
}

// Member names repeated across many records, more distinct ones than a
// batch keeps as one string each and in more batches than one: every
// member keeps its own name and value.
TEST(ObjectXmlBuilder, ManyRecordsOfManyNamesKeepEveryMember) {
  constexpr int kRecords = 40, kNames = 300;
  std::string xml = "<root_object Type=\"Object\"><R Type=\"Array\">";
  for (int r = 0; r < kRecords; ++r) {
    xml += "<item Index=\"" + std::to_string(r) + "\" Type=\"Object\">";
    for (int k = 0; k < kNames; ++k) {
      const std::string name = "n" + std::to_string(k);
      xml += "<" + name + " Type=\"Integer\">" + std::to_string(r * 1000 + k) + "</" + name + ">";
    }
    xml += "<Text>t" + std::to_string(r) + "</Text></item>";
  }
  xml += "</R></root_object>";
  EXPECT_EQ(ReadAndCheck(xml,
                         u"(function (d) { if (d.R.length !== 40) return 'length ' + d.R.length;"
                         u"  for (var r = 0; r < 40; ++r) { var o = d.R[r], keys = Object.keys(o);"
                         u"    if (keys.length !== 301) return 'record ' + r + ' has ' + keys.length;"
                         u"    if (o.Text !== 't' + r) return 'record ' + r + ' text ' + o.Text;"
                         u"    for (var k = 0; k < 300; ++k)"
                         u"      if (keys[k] !== 'n' + k || o['n' + k] !== r * 1000 + k) return 'record ' + "
                         u"r + ' member ' + k; "
                         u"}"
                         u"  return 'ok'; })"),
            u"ok");
}

// Names of every kind met again in record after record, across batches:
// past ASCII (a character beyond the first plane among them), as long as a
// name kept as one string may be and one byte longer, "__proto__", and
// a name that is an index.
TEST(ObjectXmlBuilder, RepeatedNamesOfEveryKindKeepTheirText) {
  constexpr int kRecords = 1500;
  const std::string names[] = {"\xC3\xA9t\xC3\xA9",
                               "a\xF0\x9F\x98\x80"
                               "b",
                               std::string(32, 'L'),
                               std::string(33, 'M'),
                               "__proto__",
                               "_7"};
  std::string xml = "<root_object Type=\"Object\"><R Type=\"Array\">";
  for (int r = 0; r < kRecords; ++r) {
    xml += "<item Index=\"" + std::to_string(r) + "\" Type=\"Object\">";
    for (const std::string& name : names)
      xml += "<" + name + " Type=\"Integer\">" + std::to_string(r) + "</" + name + ">";
    xml += "<x Index=\"7\">" + std::to_string(r) + "</x></item>";
  }
  xml += "</R></root_object>";
  EXPECT_EQ(
      ReadAndCheck(
          xml,
          u"(function (d) { var want = ['7', '\\u00e9t\\u00e9', 'a\\ud83d\\ude00b', Array(33).join('L'),"
          u"    Array(34).join('M'), '__proto__', '_7'];"
          u"  if (d.R.length !== 1500) return 'length ' + d.R.length;"
          u"  for (var r = 0; r < 1500; ++r) { var o = d.R[r], keys = Object.keys(o);"
          u"    if (keys.join() !== want.join()) return 'record ' + r + ' has ' + keys.join();"
          u"    for (var k = 1; k < want.length; ++k)"
          u"      if (o[want[k]] !== r) return 'record ' + r + ' member ' + want[k];"
          u"    if (o[7] !== String(r) || Object.getPrototypeOf(o) !== Object.prototype) return 'record ' + "
          u"r; }"
          u"  return 'ok'; })"),
      u"ok");
}

// "Float" texts of every shape the writer gives and a few near them, in
// UTF-8 and in UTF-16 (the attribute form): each reads as the number the
// general conversion makes of it, zero's sign included.
TEST(ObjectXmlBuilder, FloatTextsReadAsTheGeneralConversionReadsThem) {
  const char* texts[] = {"0.0045000000000000005",
                         "-0.009000000000000001",
                         "1234567890123456",
                         "12345678901234567",
                         "0.12345678901234567",
                         "1.2345678901234567E-22",
                         "-9.876543210987654E+200",
                         "1.7976931348623157E+308",
                         "4.9406564584124654E-324",
                         "2.2250738585072014E-308",
                         "1.2345678901234567E+290",
                         "0.123456789012345678",
                         "0",
                         "-0",
                         "0.000",
                         "-0.0",
                         "0E+00",
                         "-0E-05",
                         "0.1",
                         "2.5"};
  std::string elements = "<root_object Type=\"Object\">", attributes = "<OB Name=\"\" Type=\"Object\">";
  std::u16string check = u"(function (d) { var want = [";
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::string name = "F" + std::to_string(i);
    elements += "<" + name + " Type=\"Float\">" + texts[i] + "</" + name + ">";
    attributes += "<PROP Name=\"" + name + "\" Value=\"" + texts[i] + "\" Type=\"Float\"/>";
    ComVariant value, number;
    ASSERT_EQ(ObjectXmlValueFromText(U16(texts[i]), u"Float", &value), S_OK);
    ASSERT_EQ(VariantChangeType(&number, &value, 0, VT_R8), S_OK);
    const double general = number.dblVal;
    check += (std::signbit(general) && general == 0 ? u"-0" : platform::DoubleToText(general)) + u",";
  }
  check +=
      u"];  for (var i = 0; i < want.length; ++i)"
      u"    if (!Object.is(d['F' + i], want[i])) return 'F' + i + ' is ' + d['F' + i];"
      u"  return 'ok'; })";
  for (const std::string& xml : {elements + "</root_object>", attributes + "</OB>"}) {
    SCOPED_TRACE(xml.substr(0, 20));
    EXPECT_EQ(ReadAndCheck(xml, check.c_str()), u"ok");
  }
}

// Texts of every kind met again in record after record, across batches
// (past ASCII, a character beyond the first plane, lengths either side of
// 16 and of the longest text kept as one string), among texts met once
// that come and go in the same places, two that take turns, and one of
// each record's own met twice in a row: each record holds its own texts.
TEST(ObjectXmlBuilder, RepeatedTextsOfEveryKindKeepTheirPlaces) {
  constexpr int kRecords = 1500;
  const std::string texts[] = {"sunset",
                               "\xC3\xA9t\xC3\xA9",
                               "a\xF0\x9F\x98\x80"
                               "b",
                               std::string(16, 'P'),
                               std::string(17, 'Q'),
                               std::string(32, 'L'),
                               std::string(33, 'M')};
  std::string xml = "<root_object Type=\"Object\"><R Type=\"Array\">";
  for (int r = 0; r < kRecords; ++r) {
    xml += "<item Index=\"" + std::to_string(r) + "\" Type=\"Object\">";
    for (size_t t = 0; t < std::size(texts); ++t) {
      xml += "<T" + std::to_string(t) + ">" + texts[t] + "</T" + std::to_string(t) + ">";
      xml += "<U" + std::to_string(t) + ">u" + std::to_string(r * 7 + static_cast<int>(t)) + "</U" +
             std::to_string(t) + ">";
    }
    const std::string own = "w" + std::to_string(r);
    xml += std::string("<V>") + (r % 2 ? "odd" : "even") + "</V><W>" + own + "</W><X>" + own + "</X></item>";
  }
  xml += "</R></root_object>";
  EXPECT_EQ(ReadAndCheck(
                xml,
                u"(function (d) { var want = ['sunset', '\\u00e9t\\u00e9', 'a\\ud83d\\ude00b',"
                u"    Array(17).join('P'), Array(18).join('Q'), Array(33).join('L'), Array(34).join('M')];"
                u"  if (d.R.length !== 1500) return 'length ' + d.R.length;"
                u"  for (var r = 0; r < 1500; ++r) { var o = d.R[r];"
                u"    for (var t = 0; t < want.length; ++t) {"
                u"      if (o['T' + t] !== want[t]) return 'record ' + r + ' text ' + t + ': ' + o['T' + t];"
                u"      if (o['U' + t] !== 'u' + (r * 7 + t)) return 'record ' + r + ' once ' + t; }"
                u"    if (o.V !== (r % 2 ? 'odd' : 'even')) return 'record ' + r + ' turn ' + o.V;"
                u"    if (o.W !== 'w' + r || o.X !== 'w' + r) return 'record ' + r + ' own ' + o.W + o.X; }"
                u"  return 'ok'; })"),
            u"ok");
}

// Page script whose setters on Array.prototype take every store of an
// index (0 to 511) into an array: the builder's own arrays, which hold the
// containers open across a batch and the names and texts it keeps, are
// not taken in by them; each document reads as it would without them, but
// for the stores into its own arrays, which the setters take.
TEST(ObjectXmlBuilder, IndexSettersOnArrayPrototypeTakeNothingTheBuilderHolds) {
  std::string open = "<root_object Type=\"Array\"><item Index=\"100\" Type=\"Object\">";
  for (int i = 0; i < 4100; ++i) open += "<a" + std::to_string(i % 3) + "/>";
  const struct {
    std::string xml;
    const char* value;
  } kCases[] = {
      // An object open across a batch, held by no array of the document.
      {open + "</item><item Index=\"2\">after</item></root_object>", "[\"after\"]"},
      // A kept name and a kept text whose only holder in the document (a
      // member of an object that a later duplicate replaces) goes.
      {"<root_object Type=\"Object\"><A Type=\"Object\"><Zq>1</Zq><x>sunset</x><y>sunset</y></A><A>x</A>"
       "<B Type=\"Object\"><Zq>2</Zq></B><C>sunset</C></root_object>",
       "{A:\"x\",B:{Zq:\"2\"},C:\"sunset\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    TempFolder folder;
    folder.Write("Data.xml", c.xml);
    ScriptEngine engine;
    engine.Eval(
        u"(function () { for (var i = 0; i < 512; ++i)"
        u"  Object.defineProperty(Array.prototype, String(i), {set: function (v) {}, configurable: true});"
        u"  return 0; })()");
    CJScriptReadHelper builder(engine.Global());
    CDOMReader(folder.Folder()).Load(u"Data", &builder);
    EXPECT_EQ(builder.Result(), S_OK);
    EXPECT_EQ(engine.Dump(builder.GetResult()), c.value);
  }
}

// Texts and names the runtime has never held, many more than a batch, so
// that its string table grows while a batch is carried out (the builder
// looks each up ahead of making it), between texts it already holds: every
// one arrives whole and in its place.
TEST(ObjectXmlBuilder, NewTextsWhileTheStringTableGrowsKeepTheirPlaces) {
  constexpr int kItems = 30000;
  std::string xml = "<root_object Type=\"Object\"><L Type=\"Array\">";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        xml += "<item Index=\"" + n + "\">text " + n + "</item>";
        break;
      case 1:
        xml += "<item Index=\"" + n + "\" Type=\"Object\"><name" + n + ">" + n + "</name" + n + "></item>";
        break;
      default:
        xml += "<item Index=\"" + n + "\">length</item>";  // a string every engine holds
        break;
    }
  }
  xml += "</L></root_object>";
  EXPECT_EQ(
      ReadAndCheck(
          xml,
          u"(function (d) { if (d.L.length !== 30000) return 'length ' + d.L.length;"
          u"  for (var i = 0; i < 30000; ++i) { var v = d.L[i];"
          u"    if (i % 3 === 0 && v !== 'text ' + i) return 'item ' + i + ': ' + v;"
          u"    if (i % 3 === 1 && (Object.keys(v).join() !== 'name' + i || v['name' + i] !== String(i)))"
          u"      return 'item ' + i + ': ' + JSON.stringify(v);"
          u"    if (i % 3 === 2 && v !== 'length') return 'item ' + i + ': ' + v; }"
          u"  return 'ok'; })"),
      u"ok");
}

// Objects and arrays belong to the engine: script sees them as its own.
TEST(ObjectXmlBuilder, ValuesAreTheEnginesOwn) {
  TempFolder folder;
  folder.Write("Data.xml",
               "<root_object Type=\"Object\"><List Type=\"Array\"><item Index=\"0\" Type=\"Integer\">4</item>"
               "<item Index=\"1\" Type=\"Float\">0.5</item></List><Name>n</Name></root_object>");
  ScriptEngine engine;
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  ComPtr<IDispatch> data = builder.GetResult();
  ASSERT_TRUE(data);
  ComVariant list;
  ASSERT_TRUE(GetPropertyByName(data, u"List", &list));
  EXPECT_TRUE(engine.IsArray(DispatchFromVariant(list)));
  ComPtr<IDispatch> check = engine.EvalObject(
      u"(function (d) { return d.List.length === 2 && d.List[0] + d.List[1] === 4.5 && d.Name === 'n' &&"
      u" d instanceof Object && Object.getPrototypeOf(d) === Object.prototype; })");
  ComVariant ok;
  ASSERT_EQ(CallScriptCallback(check, ComVariant(data.Get()), &ok), S_OK);
  EXPECT_EQ(ok.vt, VT_BOOL);
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
}

// Values are made by the engine itself: a page whose script replaced the
// global eval or Object still reads its files.
TEST(ObjectXmlBuilder, ScriptThatReplacesEvalAndObject) {
  TempFolder folder;
  folder.Write("Data.xml",
               "<root_object Type=\"Object\"><List Type=\"Array\"><item Index=\"0\" Type=\"Integer\">1</item>"
               "</List><Inner Type=\"Object\"><A>a</A></Inner></root_object>");
  ScriptEngine engine;
  engine.Eval(
      u"(function (g) { g.eval = function () { return 0; }; g.Object = function () {}; return 0; })(this)");
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  EXPECT_EQ(engine.Dump(builder.GetResult()), "{List:[1],Inner:{A:\"a\"}}");
}

// A store the engine refuses (an array length that is no length) is
// reported as a script error and passed over; the members after it are
// stored.
TEST(ObjectXmlBuilder, RefusedStoreIsReportedAndPassedOver) {
  TempFolder folder;
  folder.Write("Data.xml",
               "<root_object Type=\"Array\"><item Index=\"0\">a</item><length Type=\"Integer\">-1</length>"
               "<item Index=\"1\">b</item></root_object>");
  ScriptEngine engine;
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  EXPECT_EQ(engine.Dump(builder.GetResult()), "[\"a\",\"b\"]");
  EXPECT_EQ(engine.Errors().size(), 1u);
}

TEST(ObjectXmlBuilder, WithoutAnEngineNothingIsMade) {
  TempFolder folder;
  folder.Write("Data.xml", "<root_object Type=\"Object\"><A Type=\"Object\"><B>1</B></A></root_object>");
  CJScriptReadHelper builder(nullptr);
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  EXPECT_FALSE(builder.GetResult());
}

// A member named __proto__ is a member like any other: it never replaces
// the object's prototype, whether it holds an object, an array or text, and
// it is written back as a member.
TEST(ObjectXmlBuilder, ProtoIsAnOrdinaryMember) {
  TempFolder folder;
  folder.Write("Data.xml",
               "<root_object Type=\"Object\">"
               "<__proto__ Type=\"Object\"><A>1</A></__proto__><B>2</B>"
               "<List Type=\"Array\"><item Index=\"0\" Type=\"Object\"><__proto__ Type=\"Array\"/></item>"
               "<item Index=\"1\" Type=\"Object\"><__proto__>text</__proto__></item></List>"
               "</root_object>");
  ScriptEngine engine;
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  ComPtr<IDispatch> data = builder.GetResult();
  ASSERT_TRUE(data);
  ComPtr<IDispatch> check = engine.EvalObject(
      u"(function (d) { var own = Object.prototype.hasOwnProperty, p = Object.getPrototypeOf;"
      u"  return [p(d) === Object.prototype, own.call(d, '__proto__'), d.__proto__.A, d.A, d.B,"
      u"    p(d.List[0]) === Object.prototype, Array.isArray(d.List[0].__proto__),"
      u"    p(d.List[1]) === Object.prototype, d.List[1].__proto__]; })");
  ComVariant answer;
  ASSERT_EQ(CallScriptCallback(check, ComVariant(data.Get()), &answer), S_OK);
  EXPECT_EQ(engine.Dump(answer), "[true,true,\"1\",undefined,\"2\",true,true,true,\"text\"]");

  ASSERT_EQ(
      XmlSaveTarget(folder.Folder()).WriteFile(u"Back", std::make_unique<CJavascriptXMLWriter>(data).get()),
      S_OK);
  CJScriptReadHelper again(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Back", &again);
  EXPECT_EQ(engine.Dump(again.GetResult()), engine.Dump(data.Get()));
  EXPECT_EQ(engine.Dump(data.Get()),
            "{__proto__:{A:\"1\"},B:\"2\",List:[{__proto__:[]},{__proto__:\"text\"}]}");
}

// A file's members are the new values' own data: setters that page script
// put on the prototypes neither run nor keep a member from its object.
TEST(ObjectXmlBuilder, PrototypeSettersNeitherRunNorCatchMembers) {
  TempFolder folder;
  folder.Write("Data.xml",
               "<root_object Type=\"Object\"><A>1</A><In Type=\"Object\"><A>2</A></In>"
               "<List Type=\"Array\"><item Index=\"0\" Type=\"Object\"><A>3</A></item></List></root_object>");
  ScriptEngine engine;
  engine.Eval(
      u"(function (g) { g.caught = 0; Object.defineProperty(Object.prototype, 'A',"
      u"  {set: function (v) { ++g.caught; }, get: function () { return 'inherited'; }, configurable: true});"
      u"  return 0; })(this)");
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Data", &builder);
  ComPtr<IDispatch> check = engine.EvalObject(
      u"(function (d) { var own = Object.prototype.hasOwnProperty;"
      u"  return [caught, own.call(d, 'A'), d.A, d.In.A, d.List[0].A]; })");
  ComVariant answer;
  ASSERT_EQ(CallScriptCallback(check, ComVariant(builder.GetResult().Get()), &answer), S_OK);
  EXPECT_EQ(engine.Dump(answer), "[0,true,\"1\",\"2\",\"3\"]");
}

// Big.xml: a List of 20,000 texts of some 200 bytes, each its own.
void WriteBigList(TempFolder& folder) {
  std::string xml = "<root_object Type=\"Object\"><List Type=\"Array\">";
  for (int i = 0; i < 20000; ++i)
    xml += "<item Index=\"" + std::to_string(i) + "\">" + std::string(200, 'a' + i % 26) + std::to_string(i) +
           "</item>";
  xml += "</List></root_object>";
  folder.Write("Big.xml", xml);
}

// A file whose values the engine has no room for fails to load, with a
// line to the log; what was made before is the result.
TEST(ObjectXmlBuilder, ALoadTheHeapCannotHoldFails) {
  TempFolder folder;
  WriteBigList(folder);
  ScriptEngine engine;
  const size_t previous = platform::GetScriptHeapLimit();
  platform::SetScriptHeapLimit(platform::script::Heap::ForCurrentThread()->BytesInUse() + (1 << 20));
  RecordingLog log;
  CJScriptReadHelper builder(engine.Global(), &log);
  CDOMReader(folder.Folder()).Load(u"Big", &builder);
  platform::SetScriptHeapLimit(previous);
  EXPECT_EQ(builder.Result(), E_OUTOFMEMORY);
  // What was made before is there.
  ComVariant list;
  ASSERT_TRUE(GetPropertyByName(builder.GetResult(), u"List", &list));
  LONG length = 0;
  EXPECT_TRUE(GetScriptArrayLength(DispatchFromVariant(list), &length));
  EXPECT_GT(length, 0);
  EXPECT_LT(length, 20000);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(U8(log.lines[0]).find("Read Error: 8007000E"), std::string::npos) << U8(log.lines[0]);
  EXPECT_EQ(engine.Errors().size(), 1u);  // the engine says it once
}

// With less room still, the runtime may fail to make even the error that
// says it is out of memory (it throws its error for a failed error then):
// the load fails the same way, whatever the room.
TEST(ObjectXmlBuilder, ALoadThatCannotEvenMakeItsErrorFails) {
  TempFolder folder;
  WriteBigList(folder);
  const size_t previous = platform::GetScriptHeapLimit();
  for (size_t room = 140 << 10; room <= 200 << 10; room += 6 << 10) {
    SCOPED_TRACE(room);
    ScriptEngine engine;
    platform::SetScriptHeapLimit(platform::script::Heap::ForCurrentThread()->BytesInUse() + room);
    RecordingLog log;
    CJScriptReadHelper builder(engine.Global(), &log);
    CDOMReader(folder.Folder()).Load(u"Big", &builder);
    platform::SetScriptHeapLimit(previous);
    EXPECT_EQ(builder.Result(), E_OUTOFMEMORY);
    EXPECT_EQ(log.lines.size(), 1u);
  }
}

TEST(ObjectXmlBuilder, ClassTypesNeedTheAllowList) {
  RegisterTestClasses();
  // The list keeps the schedule files' classes and takes the library's own.
  EXPECT_TRUE(IsObjectXmlClassAllowed(u"Lumivane.Schedule"));
  EXPECT_TRUE(IsObjectXmlClassAllowed(u"lumivane.publicholiday"));
  EXPECT_TRUE(IsObjectXmlClassAllowed(u"LVTEST.THING"));
  EXPECT_FALSE(IsObjectXmlClassAllowed(u"LvTest.Forbidden"));
  EXPECT_FALSE(IsObjectXmlClassAllowed(u"LvTest.Thing.1"));
  EXPECT_FALSE(IsObjectXmlClassAllowed(u""));

  // A file cannot make a class that is registered but not allowed, however
  // it spells it, even as the root.
  TempFolder folder;
  folder.Write("Root.xml", "<root_object Type=\"lvtest.FORBIDDEN\"><Name>x</Name></root_object>");
  folder.Write("Engine.xml",
               "<root_object Type=\"Object\"><E Type=\"JScript\"/><F Type=\"Javascript.x\"/></root_object>");
  ScriptEngine engine;
  const int before = CTestThing::created;
  CJScriptReadHelper root(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Root", &root);
  EXPECT_EQ(root.Result(), S_OK);
  EXPECT_FALSE(root.GetResult());
  EXPECT_EQ(CTestThing::created, before);

  CJScriptReadHelper member(engine.Global());
  CDOMReader(folder.Folder()).Load(u"Engine", &member);
  EXPECT_EQ(engine.Dump(member.GetResult()), "{E:\"\",F:null}");
}

TEST(ObjectXmlBuilder, NodeTextOfDomNodes) {
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(platform::CreateDomDocument(document.AddressOf()), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(
      document->loadXML(ComBSTR(u"<r><empty/><text><!--c-->value<x/>more</text><only><x/></only></r>"), &ok),
      S_OK);
  struct Row {
    const char16_t* path;
    bool answer;
    const char* text;  // after starting from "kept"
  } rows[] = {
      {u"/r/empty", true, "kept"},  // no children: the text is left as it is
      {u"/r/text", true, "value"},  // the first text child
      {u"/r/only", false, "kept"},  // children, none of them text
  };
  CXMLReadHelperBase builder;
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.path));
    ComPtr<IXMLDOMNode> node;
    ASSERT_EQ(document->selectSingleNode(ComBSTR(r.path), node.AddressOf()), S_OK);
    std::u16string text = u"kept";
    EXPECT_EQ(builder.GetNodeText(node, &text), r.answer);
    EXPECT_EQ(U8(text), r.text);
  }
}

}  // namespace
}  // namespace objxml_test
