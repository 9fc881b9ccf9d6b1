// The object XML writer: its output byte for byte, the round trip through
// the reader, members the format cannot hold, trees that hold themselves,
// and saves that fail.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "object_xml_cases.h"
#include "object_xml_test_util.h"
#include "platform/files/files.h"

namespace objxml_test {
namespace {

// Writes the value under the base name and answers the save's result.
HRESULT Save(const TempFolder& folder, IDispatch* value, const std::u16string& name = u"Case",
             CLogBase* log = nullptr) {
  CJavascriptXMLWriter walker(value);
  XmlSaveTarget target(folder.Folder(), log);
  return target.WriteFile(name, &walker);
}

ComPtr<IDispatch> Load(const TempFolder& folder, ScriptEngine& engine, const std::u16string& name = u"Case") {
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(name, &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  return builder.GetResult();
}

class WriterCases : public testing::TestWithParam<ObjectXmlCase> {
 protected:
  void SetUp() override { RegisterTestClasses(); }
};

TEST_P(WriterCases, WritesTheFileAndReadsItBack) {
  const ObjectXmlCase& c = GetParam();
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(c.source);
  ASSERT_TRUE(value);
  RecordingLog log;
  EXPECT_EQ(Save(folder, value, u"Case", &log), S_OK);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(folder.Read("Case.xml"), c.xml);
  EXPECT_EQ(engine.Dump(Load(folder, engine)), c.value);
}

INSTANTIATE_TEST_SUITE_P(ObjectXml, WriterCases, testing::ValuesIn(CasesWith(&ObjectXmlCase::source)), CaseName);

TEST(ObjectXmlWriter, RoundTripOfEveryKindOfValue) {
  RegisterTestClasses();
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"(function () {"
      u"  var t = new ActiveXObject('LvTest.Thing'); t.Name = 'inner'; t.Count = -5; t.Mask = 4294967295;"
      u"  t.List = [1, 'two', {three: 3}];"
      u"  var u = new ActiveXObject('LvTest.Thing');"
      u"  return {Int: 42, Min: -2147483648, Big: 4294967296, Frac: 0.1, Third: 1 / 3, Huge: -1e300,"
      u"    Tiny: 5e-324, Inf: Infinity, NotANumber: NaN, Yes: true, No: false, Empty: '',"
      u"    Text: 'caf\\u00e9 \\u4e2d <&> \"q\" \\'s\\' \\ud83d\\ude00', Lines: 'a\\r\\nb\\n\\tc  ',"
      u"    Nested: {A: {B: {C: [[], [[]], {}]}}}, Things: [t, {Thing: u}], Nothing: null, Missing: undefined,"
      u"    When: new Date(2001, 1, 3)};"
      u"})()");
  ASSERT_TRUE(value);
  ASSERT_EQ(Save(folder, value), S_OK);
  EXPECT_EQ(engine.Dump(Load(folder, engine)),
            "{Int:42,Min:-2147483648,Big:4294967296,Frac:0.1,Third:0.3333333333333333,Huge:-1E+300,"
            "Tiny:5E-324,Inf:Infinity,NotANumber:NaN,Yes:true,No:false,Empty:\"\","
            "Text:\"caf\xC3\xA9 \xE4\xB8\xAD <&> \\\"q\\\" 's' \xF0\x9F\x98\x80\",Lines:\"a\\r\\nb\\n\\tc  \","
            "Nested:{A:{B:{C:[[],[[]],{}]}}},"
            "Things:[<lvtest.thing>{Name:\"inner\",Count:-5,Mask:4294967295,List:[1,\"two\",{three:3}]},"
            "{Thing:<lvtest.thing>{Name:\"\",Count:0,Mask:0}}],"
            // No text form, or no type: they come back as strings.
            "Nothing:\"\",Missing:\"\",When:\"2001-02-03\"}");
}

TEST(ObjectXmlWriter, ReplacesTheFileAndNamesItLikeTheReader) {
  TempFolder folder;
  ScriptEngine engine;
  folder.Write("Config.xml", "old");
  ComPtr<IDispatch> value = engine.EvalObject(u"({A: 1})");
  EXPECT_EQ(Save(folder, value, u"Config"), S_OK);
  EXPECT_EQ(Save(folder, value, u"Other.xml"), S_OK);
  EXPECT_EQ(Save(folder, value, u"Upper.XML"), S_OK);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Config.xml", "Other.xml", "Upper.XML.xml"}));
  EXPECT_EQ(folder.Read("Config.xml"), folder.Read("Other.xml"));
  EXPECT_EQ(engine.Dump(Load(folder, engine, u"Config")), "{A:1}");
}

// A save that fails at the last moment (as a full disk or a crash before the
// rename would) leaves the old file whole and no temporary file behind.
int FailRename(const std::string&, const std::string&) { return EIO; }

TEST(ObjectXmlWriter, FailedSaveIsReportedAndKeepsTheOldFile) {
  TempFolder folder;
  ScriptEngine engine;
  const std::string old = "<root_object Type=\"Object\"><Keep>me</Keep></root_object>";
  folder.Write("Config.xml", old);
  ComPtr<IDispatch> value = engine.EvalObject(u"({A: 1})");

  RecordingLog log;
  platform::SetAtomicWriteHookForTesting(FailRename);
  const HRESULT hr = Save(folder, value, u"Config", &log);
  platform::SetAtomicWriteHookForTesting(nullptr);

  EXPECT_EQ(hr, HResultFromErrno(EIO));
  EXPECT_EQ(folder.Read("Config.xml"), old);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"Config.xml"});
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(U8(log.lines[0]).find("Config.xml Save Error: 80070005"), std::string::npos) << U8(log.lines[0]);
}

TEST(ObjectXmlWriter, SaveIntoAFolderThatCannotBeWritten) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(u"({A: 1})");
  folder.Write("NotAFolder", "a file where the folder should be");
  std::filesystem::create_directory(folder.File("Config.xml"));

  struct Target {
    std::u16string folder;
    HRESULT expected;
  } targets[] = {
      {folder.Folder() + u"/NotAFolder", HResultFromErrno(ENOTDIR)},  // the folder is a file
      {folder.Folder() + u"/Missing", HResultFromErrno(ENOENT)},      // no such folder
      {folder.Folder(), HResultFromErrno(EISDIR)},                    // the file is a folder
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(U8(t.folder));
    RecordingLog log;
    CJavascriptXMLWriter walker(value);
    XmlSaveTarget target(t.folder, &log);
    EXPECT_EQ(target.WriteFile(u"Config", &walker), t.expected);
    EXPECT_EQ(log.lines.size(), 1u);
  }
  EXPECT_EQ(folder.Read("NotAFolder"), "a file where the folder should be");
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("Config.xml")));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Config.xml", "NotAFolder"}));
}

TEST(ObjectXmlWriter, MembersTheFormatCannotHoldAreLeftOutAndLogged) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"({Good: 1, 'two words': 2, '07': 3, 'a:b': 4, Control: 'x\\u0001y', Lone: '\\ud800',"
      u"  Obj: {'bad name': {deep: 1}, ok: 5}, '': 6, Last: 'z'})");
  RecordingLog log;
  EXPECT_EQ(Save(folder, value, u"Case", &log), S_FALSE);
  EXPECT_EQ(log.lines.size(), 7u);
  for (const auto& line : log.lines) EXPECT_NE(U8(line).find("Save Warning: member"), std::string::npos);
  EXPECT_EQ(engine.Dump(Load(folder, engine)), "{Good:1,Obj:{ok:5},Last:\"z\"}");
}

TEST(ObjectXmlWriter, TreesThatHoldThemselvesEnd) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"(function () { var a = {name: 'a'}; var b = {up: a}; a.down = b; a.self = a; a.list = [a, b];"
      u"  return a; })()");
  ASSERT_EQ(Save(folder, value), S_OK);
  // An object already open is written empty where it meets itself again.
  EXPECT_EQ(engine.Dump(Load(folder, engine)), "{name:\"a\",down:{up:{}},self:{},list:[{},{up:{}}]}");
}

TEST(ObjectXmlWriter, NestingIsKeptReadable) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"(function () { var root = {}, o = root; for (var i = 0; i < 300; ++i) { o.next = {depth: i}; o = o.next; }"
      u"  return root; })()");
  ASSERT_EQ(Save(folder, value), S_OK);
  ComPtr<IDispatch> back = Load(folder, engine);
  ComPtr<IDispatch> depth = engine.EvalObject(
      u"(function (o) { var n = 0; while (o.next && o.next.depth !== undefined) { o = o.next; ++n; } return {n: n}; })");
  ComVariant result;
  ASSERT_EQ(CallScriptCallback(depth, ComVariant(back.Get()), &result), S_OK);
  EXPECT_EQ(engine.Dump(result), "{n:" + std::to_string(CJavascriptXMLWriter::kMaxDepth - 1) + "}");
}

TEST(ObjectXmlWriter, NullRootIsAnEmptyObject) {
  TempFolder folder;
  ASSERT_EQ(Save(folder, nullptr), S_OK);
  EXPECT_EQ(folder.Read("Case.xml"), "<root_object Type=\"Object\">\r\n</root_object>");
}

TEST(ObjectXmlWriter, SerialisableObjectsKeepTheirMembersAndExpando) {
  RegisterTestClasses();
  TempFolder folder;
  ComPtr<CTestThing> thing = platform::MakeComObject<CTestThing>();
  ScriptEngine engine;
  ComPtr<IDispatch> setup = engine.EvalObject(u"(function (t) { t.Extra = 1; delete t.Extra; t.Kept = 2; })");
  ASSERT_EQ(CallScriptCallback(setup, ComVariant(static_cast<IDispatch*>(thing.Get())), nullptr), S_OK);
  ASSERT_EQ(Save(folder, thing.Get()), S_OK);
  EXPECT_EQ(folder.Read("Case.xml"),
            "<root_object Type=\"lvtest.thing\">\r\n"
            "\t<Name></Name>\r\n"
            "\t<Count Type=\"Integer\">0</Count>\r\n"
            "\t<Mask Type=\"UInteger\">0</Mask>\r\n"
            "\t<Kept Type=\"Integer\">2</Kept>\r\n"
            "</root_object>");
  // The walk made no members ("length" and the like) and left expando on.
  EXPECT_TRUE(thing->Expando());
  EXPECT_EQ(thing->MemberTable().LiveCount(), 1);
}

TEST(ObjectXmlWriter, StreamWriterWritesTheAttributeForm) {
  RegisterTestClasses();
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"({PacketDelay: 50, StartPage: 'main.htm', List: [true], Thing: new ActiveXObject('LvTest.Thing')})");
  CJavascriptXMLWriter walker(value);
  CXMLWriter writer(folder.Folder());
  ASSERT_EQ(writer.WriteFile(u"Config", &walker), S_OK);

  const std::string bytes = folder.Read("Config.xml");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  const std::string xml = U8(text);
  EXPECT_NE(xml.find("<Ob Type=\"Object\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Prop Name=\"PacketDelay\" Value=\"50\" Type=\"Integer\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Prop Name=\"StartPage\" Value=\"main.htm\"/>"), std::string::npos) << xml;
  // Class objects are not containers in this form: type only.
  EXPECT_NE(xml.find("<Prop Name=\"Thing\" Value=\"\" Type=\"lvtest.thing\"/>"), std::string::npos) << xml;

  EXPECT_EQ(engine.Dump(Load(folder, engine, u"Config")),
            "{PacketDelay:50,StartPage:\"main.htm\",List:[true],Thing:\"\"}");
}

TEST(ObjectXmlWriter, StreamWriterEndsForAClassRoot) {
  RegisterTestClasses();
  TempFolder folder;
  ComPtr<CTestThing> thing = platform::MakeComObject<CTestThing>();
  CJavascriptXMLWriter walker(thing.Get());
  CXMLWriter writer(folder.Folder());
  ASSERT_EQ(writer.WriteFile(u"Thing", &walker), S_OK);
  RecordingBuilder builder;
  CDOMReader(folder.Folder()).Load(u"Thing", &builder);
  EXPECT_EQ(builder.trace, "E");  // a lone Prop: no root of either form
}

}  // namespace
}  // namespace objxml_test
