// The object XML writer: its output byte for byte, the round trip through
// the reader, members the format cannot hold, trees that hold themselves,
// and saves that fail.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "object_xml_cases.h"
#include "object_xml_test_util.h"
#include "platform/com/live_object.h"
#include "platform/files/files.h"
#include "platform/kernel/clock.h"
#include "platform/script/heap.h"
#include "support/dispatch_stub.h"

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

INSTANTIATE_TEST_SUITE_P(ObjectXml, WriterCases, testing::ValuesIn(CasesWith(&ObjectXmlCase::source)),
                         CaseName);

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
      u"    Nested: {A: {B: {C: [[], [[]], {}]}}}, Things: [t, {Thing: u}], Nothing: null, Missing: "
      u"undefined,"
      u"    When: new Date(2001, 1, 3)};"
      u"})()");
  ASSERT_TRUE(value);
  ASSERT_EQ(Save(folder, value), S_OK);
  EXPECT_EQ(
      engine.Dump(Load(folder, engine)),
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

// A project's file that is a link out of the project (Config.xml leading
// to a file of the user's own) is not saved through: the save fails, says
// why, and the file outside stays as it was. A link that stays in the
// folder is followed as before.
TEST(ObjectXmlWriter, SavesNothingThroughALinkOutOfTheFolder) {
  TempFolder outside;
  TempFolder folder;
  ScriptEngine engine;
  outside.Write("own.xml", "mine");
  std::filesystem::create_symlink(outside.File("own.xml"), folder.File("Config.xml"));
  std::filesystem::create_symlink(outside.Path(), folder.File("Linked"));
  folder.Write("Real.xml", "old");
  std::filesystem::create_symlink("Real.xml", folder.File("Alias.xml"));
  ComPtr<IDispatch> value = engine.EvalObject(u"({A: 1})");
  for (XmlSaveForm form : {XmlSaveForm::kDesktop, XmlSaveForm::kPanel}) {
    RecordingLog log;
    XmlSaveTarget target(folder.Folder(), &log, form);
    CJavascriptXMLWriter walker(value);
    EXPECT_EQ(target.WriteFile(u"Config", &walker), HResultFromErrno(EACCES));
    EXPECT_EQ(U8(target.Failure()),
              "it lies outside the folder " + folder.Path() + " (a link leads out of it)");
    CJavascriptXMLWriter again(value);
    EXPECT_EQ(target.WriteFile(u"Linked\\New", &again), HResultFromErrno(EACCES));
    EXPECT_EQ(outside.Read("own.xml"), "mine");
    EXPECT_EQ(outside.Names(), std::vector<std::string>{"own.xml"});
    CJavascriptXMLWriter inside(value);
    EXPECT_EQ(target.WriteFile(u"Alias", &inside), S_OK);
    EXPECT_NE(folder.Read("Real.xml"), "old");
  }
}

// The script heap's limit for one test, and back.
class ScopedHeapLimit {
 public:
  explicit ScopedHeapLimit(size_t bytes) : previous_(platform::GetScriptHeapLimit()) {
    platform::SetScriptHeapLimit(bytes);
  }
  ~ScopedHeapLimit() { platform::SetScriptHeapLimit(previous_); }
  ScopedHeapLimit(const ScopedHeapLimit&) = delete;
  ScopedHeapLimit& operator=(const ScopedHeapLimit&) = delete;

 private:
  size_t previous_;
};

size_t ScriptHeapBytes() { return platform::script::Heap::ForCurrentThread()->BytesInUse(); }

// A clock that moves a second each time it is read: script runs out of time
// after a few of its steps, however fast the machine is.
class SteppingClock final : public platform::Clock {
 public:
  DWORD TickCount() const override { return now_.fetch_add(1000) + 1000; }

 private:
  mutable std::atomic<DWORD> now_{0};
};

// Saving a large array needs no room in the script's heap: with the heap
// nearly full it is written whole.
TEST(ObjectXmlWriter, LargeArraysAreSavedWholeWithTheScriptHeapNearlyFull) {
  constexpr int kItems = 100000;
  // Making the array takes a while on a busy machine: no time limit stops it.
  platform::ManualClock clock;
  platform::ScopedClock clockScope(clock);
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"(function () { var list = []; for (var i = 0; i < 100000; ++i) list.push(i % 2 ? i * 0.5 : 'item ' + "
      u"i);"
      u"  return {List: list}; })()");
  ASSERT_TRUE(value);
  RecordingLog log;
  {
    ScopedHeapLimit nearlyFull(ScriptHeapBytes() + (2 << 20));
    ASSERT_EQ(Save(folder, value, u"Case", &log), S_OK);
  }
  EXPECT_TRUE(log.lines.empty()) << U8(log.lines.front());
  ComPtr<IDispatch> check = engine.EvalObject(
      u"(function (back, want) { if (back.List.length !== want.List.length) return back.List.length;"
      u"  for (var i = 0; i < want.List.length; ++i) if (back.List[i] !== want.List[i]) return 'item ' + i;"
      u"  return true; })");
  ComVariant same;
  ASSERT_EQ(
      CallFunctionObject2(check, ComVariant(Load(folder, engine).Get()), ComVariant(value.Get()), &same),
      S_OK);
  EXPECT_EQ(engine.Dump(same), "true") << "of " << kItems << " items";
}

// A save that cannot read the script's values to their end (its heap is
// full, or its time is up) fails with a log line, in both forms, and leaves
// the old file whole.
TEST(ObjectXmlWriter, ASaveThatCannotReadTheValuesFailsAndKeepsTheOldFile) {
  ScopedHeapLimit limit(32 << 20);
  // The save runs on a clock that stands still, or on one that moves on
  // with every look at it.
  platform::ManualClock still;
  SteppingClock stepping;
  struct Case {
    const char* what;
    const char16_t* getter;
    const platform::Clock* clock;
    HRESULT expected;
    const char* why;
  } cases[] = {
      {"out of memory", u"var s = 'x'; for (;;) s += s;", &still, E_OUTOFMEMORY,
       "the script ran out of memory while its values were read"},
      {"out of time", u"for (;;) {}", &stepping, platform::kScriptTimedOut,
       "reading the script's values took longer than the script time limit"},
  };
  enum class Form { kElements, kAttributes };
  for (const Case& c : cases) {
    for (Form form : {Form::kElements, Form::kAttributes}) {
      SCOPED_TRACE(std::string(c.what) + (form == Form::kElements ? ", element form" : ", attribute form"));
      TempFolder folder;
      ScriptEngine engine;
      const std::string old = "<root_object Type=\"Object\"><Keep>me</Keep></root_object>";
      folder.Write("Config.xml", old);
      ComPtr<IDispatch> value = engine.EvalObject(
          u"(function () { var o = {Before: 1, Inner: {Deep: [1, 2]}};"
          u"  Object.defineProperty(o, 'Big', {enumerable: true, get: function () { " +
          std::u16string(c.getter) + u" }});  o.After = 2; return o; })()");
      ASSERT_TRUE(value);
      RecordingLog log;
      CJavascriptXMLWriter walker(value);
      HRESULT saved;
      {
        platform::ScopedClock clockScope(*c.clock);
        saved = form == Form::kElements ? XmlSaveTarget(folder.Folder(), &log).WriteFile(u"Config", &walker)
                                        : CXMLWriter(folder.Folder(), &log).WriteFile(u"Config", &walker);
      }
      EXPECT_EQ(saved, c.expected);
      EXPECT_EQ(folder.Read("Config.xml"), old);
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"Config.xml"});
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(U8(log.lines[0]).find("Config.xml Save Error: "), std::string::npos) << U8(log.lines[0]);
      EXPECT_NE(U8(log.lines[0]).find(std::string("the file was not written: ") + c.why), std::string::npos)
          << U8(log.lines[0]);
    }
  }
}

// An object of the program whose every member is a new object of its kind,
// as a page's collections and styles are (each read makes another), so
// that a walk never meets one twice; `Live` marks it as a page's object.
template <bool Live>
class EndlessObject final
    : public test_support::DispatchStub<std::conditional_t<
          Live, platform::ComObject<IDispatchEx, ILiveObject>, platform::ComObject<IDispatchEx>>> {
 public:
  static constexpr DISPID kMembers = 50;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (id < 1 || id > kMembers || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_DISPATCH;
    result->pdispVal = platform::MakeComObject<EndlessObject>().Detach();
    return S_OK;
  }
  STDMETHODIMP GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    *next = id == DISPID_STARTENUM ? 1 : id + 1;
    return *next <= kMembers ? S_OK : S_FALSE;
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override {
    *name = SysAllocString(U16("m" + std::to_string(id)).c_str());
    return S_OK;
  }
};

// A function that script calls with a value: it saves the value as
// "Config", as Persist does, while the script's run is under way.
class SaveFunction final : public test_support::DispatchStub<platform::ComObject<IDispatch>> {
 public:
  explicit SaveFunction(const TempFolder& folder) : folder_(folder) {}
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    if (id != DISPID_VALUE || !params || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    CJavascriptXMLWriter walker(DispatchFromVariant(params->rgvarg[0]).Get());
    result = XmlSaveTarget(folder_.Folder(), &log).WriteFile(u"Config", &walker);
    return S_OK;
  }
  HRESULT result = E_UNEXPECTED;  // not called
  RecordingLog log;

 private:
  const TempFolder& folder_;
};

// A save that would not end, or would hold more than the script may, fails
// and keeps the old file: a page's objects are no values (the save of a
// page's document walked it for minutes into gigabytes); the walk of other
// objects of the program is held to the time limit of the script that
// asked for it, and what it holds of their texts at once to the script
// heap's limit.
TEST(ObjectXmlWriter, WalksThatWouldNotEndFailAndKeepTheOldFile) {
  ScopedHeapLimit limit(64 << 20);
  // The save runs on a clock that stands still, or on one that moves on
  // with every look at it.
  platform::ManualClock still;
  SteppingClock stepping;
  struct Case {
    const char* what;
    const char16_t* value;  // a function of the live object and the endless one
    const platform::Clock* clock;
    HRESULT expected;
    const char* why;
  } cases[] = {
      {"a page's object", u"(function (live, endless) { return live; })", &still, DISP_E_TYPEMISMATCH,
       "an object of a page"},
      {"a page's object inside a value",
       u"(function (live, endless) { return {Before: 1, Inner: {Page: live}, After: 2}; })", &still,
       DISP_E_TYPEMISMATCH, "an object of a page"},
      {"objects without end", u"(function (live, endless) { return {Before: 1, Tree: endless}; })", &stepping,
       platform::kScriptTimedOut, "longer than the script time limit"},
      {"texts past the heap's limit",
       u"(function (live, endless) { var s = 'x'; while (s.length < (1 << 20)) s += s;"
       u"  var o = {}; for (var i = 0; i < 40; ++i) o = {Inner: o, Text: s}; return o; })",
       &still, E_OUTOFMEMORY, "more text at once than the script heap's limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    ScriptEngine engine;
    const std::string old = "<root_object Type=\"Object\"><Keep>me</Keep></root_object>";
    folder.Write("Config.xml", old);
    ComPtr<IDispatch> save = engine.EvalObject(u"(function (save, value) { save(value); })");
    ComPtr<IDispatch> make = engine.EvalObject(c.value);
    ASSERT_TRUE(make && save);
    ComVariant made[] = {
        ComVariant(static_cast<IDispatch*>(platform::MakeComObject<EndlessObject<false>>().Get())),
        ComVariant(static_cast<IDispatch*>(platform::MakeComObject<EndlessObject<true>>().Get()))};
    DISPPARAMS makeParams{made, nullptr, 2, 0};
    ComVariant value;
    ASSERT_EQ(make->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &makeParams, &value, nullptr, nullptr),
              S_OK);
    // The script that saves it is under way while the value is walked.
    auto saver = platform::MakeComObject<SaveFunction>(folder);
    ComVariant args[] = {value, ComVariant(static_cast<IDispatch*>(saver.Get()))};
    DISPPARAMS params{args, nullptr, 2, 0};
    ComVariant ignored;
    {
      platform::ScopedClock clockScope(*c.clock);
      save->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, &ignored, nullptr, nullptr);
    }
    EXPECT_EQ(saver->result, c.expected);
    EXPECT_EQ(folder.Read("Config.xml"), old);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Config.xml"});
    ASSERT_EQ(saver->log.lines.size(), 1u);
    EXPECT_NE(U8(saver->log.lines[0]).find(c.why), std::string::npos) << U8(saver->log.lines[0]);
  }
}

// What the writer holds while it saves is bounded by its batches and its
// depth, not by the size of what it saves: the heap in use during the save
// of an array grows no further with eight times the items.
TEST(ObjectXmlWriter, TheWritersMemoryDoesNotGrowWithTheValue) {
  // Samples the C++ heap in use as the walk goes.
  class Sampling : public CJavascriptXMLWriter {
   public:
    explicit Sampling(IDispatch* root) : CJavascriptXMLWriter(root), base_(InUse()) {}
    bool NextMember(std::u16string* name, std::u16string* type, std::u16string* value) override {
      if (++members_ % 4096 == 0) peak_ = std::max(peak_, InUse());
      return CJavascriptXMLWriter::NextMember(name, type, value);
    }
    size_t Growth() const { return peak_ > base_ ? peak_ - base_ : 0; }

   private:
    static size_t InUse() { return mallinfo2().uordblks; }
    size_t base_;
    size_t peak_ = 0;
    size_t members_ = 0;
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps books of its own, which mallinfo2 does not see";
#endif
  platform::ManualClock clock;  // no time limit stops the script that makes the arrays
  platform::ScopedClock clockScope(clock);
  TempFolder folder;
  ScriptEngine engine;
  size_t growth[2] = {};
  for (int round = 0; round < 2; ++round) {
    const int items = round == 0 ? 20000 : 160000;
    ComPtr<IDispatch> value = engine.EvalObject(
        u"(function (n) { var list = []; for (var i = 0; i < n; ++i) list.push('item number ' + i);"
        u"  return {List: list}; })(" +
        U16(std::to_string(items)) + u")");
    ASSERT_TRUE(value);
    Sampling walker(value);
    ASSERT_EQ(XmlSaveTarget(folder.Folder()).WriteFile(u"Case", &walker), S_OK);
    growth[round] = walker.Growth();
  }
  // The larger file is about 5 MB; the writer's part of it stays far below.
  EXPECT_LT(growth[1], growth[0] + (2u << 20)) << growth[0] << " bytes for 20000 items";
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

// A tree nested deeper than the writer goes is written as far as it goes;
// what lies deeper is left out with a log line, and the save says so.
TEST(ObjectXmlWriter, NestingPastTheBoundIsLeftOutAndLogged) {
  const std::u16string make =
      u"(function () { var root = {}, o = root; for (var i = 0; i < 300; ++i) { o.next = {depth: i}; o = "
      u"o.next; }"
      u"  return root; })()";
  enum class Form { kElements, kAttributes };
  for (Form form : {Form::kElements, Form::kAttributes}) {
    SCOPED_TRACE(form == Form::kElements ? "element form" : "attribute form");
    TempFolder folder;
    ScriptEngine engine;
    CJavascriptXMLWriter walker(engine.EvalObject(make));
    RecordingLog log;
    const HRESULT saved = form == Form::kElements
                              ? XmlSaveTarget(folder.Folder(), &log).WriteFile(u"Case", &walker)
                              : CXMLWriter(folder.Folder(), &log).WriteFile(u"Case", &walker);
    EXPECT_EQ(saved, S_FALSE);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(U8(log.lines[0])
                  .find("Save Warning: the members of \"next\" left out: they lie deeper than 200 "
                        "containers"),
              std::string::npos)
        << U8(log.lines[0]);

    ComPtr<IDispatch> back = Load(folder, engine);
    ComPtr<IDispatch> depth = engine.EvalObject(
        u"(function (o) { var n = 0; while (o.next && o.next.depth !== undefined) { o = o.next; ++n; }"
        u"  return {n: n, last: o.next}; })");
    ComVariant result;
    ASSERT_EQ(CallScriptCallback(depth, ComVariant(back.Get()), &result), S_OK);
    // The container at the bound is there, empty.
    EXPECT_EQ(engine.Dump(result), "{n:" + std::to_string(CJavascriptXMLWriter::kMaxDepth - 1) + ",last:{}}");
  }

  // A tree that ends right at the bound loses nothing.
  TempFolder folder;
  ScriptEngine engine;
  RecordingLog log;
  ComPtr<IDispatch> exact = engine.EvalObject(
      u"(function () { var root = {}, o = root; for (var i = 0; i < 199; ++i) { o.next = {depth: i}; o = "
      u"o.next; }"
      u"  o.next = {}; return root; })()");
  EXPECT_EQ(Save(folder, exact, u"Case", &log), S_OK);
  EXPECT_TRUE(log.lines.empty());
}

// Script arrays are arrays whatever their length, and keep every element.
TEST(ObjectXmlWriter, ArraysPastTwoToTheThirtyFirst) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"(function () { var a = ['a']; a[2147483647] = 'b'; var b = ['c']; b[4294967294] = 'd';"
      u"  var c = []; c.length = 3000000000; return {A: a, B: b, C: c}; })()");
  RecordingLog log;
  ASSERT_EQ(Save(folder, value, u"Case", &log), S_OK);
  EXPECT_TRUE(log.lines.empty()) << U8(log.lines.front());
  EXPECT_EQ(folder.Read("Case.xml"),
            "<root_object Type=\"Object\">\r\n"
            "\t<A Type=\"Array\">\r\n"
            "\t\t<item Index=\"0\">a</item>\r\n"
            "\t\t<item Index=\"2147483647\">b</item>\r\n"
            "\t</A>\r\n"
            "\t<B Type=\"Array\">\r\n"
            "\t\t<item Index=\"0\">c</item>\r\n"
            "\t\t<item Index=\"4294967294\">d</item>\r\n"
            "\t</B>\r\n"
            "\t<C Type=\"Array\">\r\n"
            "\t</C>\r\n"
            "</root_object>");
  ComPtr<IDispatch> check = engine.EvalObject(
      u"(function (o) { return Array.isArray(o.A) && o.A.length === 2147483648 && o.A[2147483647] === 'b' &&"
      u"  Array.isArray(o.B) && o.B.length === 4294967295 && o.B[4294967294] === 'd' && Array.isArray(o.C); "
      u"})");
  ComVariant ok;
  ASSERT_EQ(CallScriptCallback(check, ComVariant(Load(folder, engine).Get()), &ok), S_OK);
  EXPECT_EQ(engine.Dump(ok), "true");
}

// Files past the ten million bytes that libxml2 otherwise looks ahead at
// most read back, in both forms: a long array of long strings, and one string
// longer than that on its own (an attribute value in the stream form).
TEST(ObjectXmlWriter, TwentyMegabyteFilesReadBack) {
  // The script that makes the values runs a while, the longer the busier the
  // machine: on a clock of the test's, which stands still, the script time
  // limit never stops it.
  platform::ManualClock clock;
  platform::ScopedClock clockScope(clock);
  enum class Form { kElements, kAttributes };
  for (Form form : {Form::kElements, Form::kAttributes}) {
    SCOPED_TRACE(form == Form::kElements ? "element form" : "attribute form");
    TempFolder folder;
    ScriptEngine engine;
    const std::u16string make =
        u"(function () {"
        u"  function repeat(c, n) { var s = c; while (s.length < n) s += s; return s.substring(0, n); }"
        u"  var list = [];"
        u"  for (var i = 0; i < 1000; ++i) list.push(repeat(i + ',', 10000));"
        u"  return {List: list, Long: repeat('y', 11000000), After: 1}; })";
    ComPtr<IDispatch> value = engine.EvalObject(make + u"()");
    ASSERT_TRUE(value);
    CJavascriptXMLWriter walker(value);
    HRESULT saved = E_FAIL;
    if (form == Form::kElements) {
      saved = XmlSaveTarget(folder.Folder()).WriteFile(u"Big", &walker);
    } else {
      saved = CXMLWriter(folder.Folder()).WriteFile(u"Big", &walker);
    }
    ASSERT_EQ(saved, S_OK);
    EXPECT_GT(std::filesystem::file_size(folder.File("Big.xml")), 20000000u);

    RecordingLog log;
    CJScriptReadHelper builder(engine.Global(), &log);
    CDOMReader(folder.Folder()).Load(u"Big", &builder);
    EXPECT_EQ(builder.Result(), S_OK);
    EXPECT_TRUE(log.lines.empty()) << U8(log.lines.front());
    ComPtr<IDispatch> same = engine.EvalObject(
        u"(function (back) { var want = " + make +
        u"();"
        u"  if (back.List.length !== want.List.length || back.Long !== want.Long || back.After !== 1) return "
        u"false;"
        u"  for (var i = 0; i < want.List.length; ++i) if (back.List[i] !== want.List[i]) return false;"
        u"  return true; })");
    ComVariant answer;
    ASSERT_EQ(CallScriptCallback(same, ComVariant(builder.GetResult().Get()), &answer), S_OK);
    EXPECT_EQ(engine.Dump(answer), "true");
  }
}

// Walks members given as rows: the document's members, and inside a
// container its rows. A row whose type is a container type is a container.
struct Row {
  Row(std::u16string n, std::u16string t, std::u16string v, std::vector<Row> m = {})
      : name(std::move(n)), type(std::move(t)), value(std::move(v)), members(std::move(m)) {}
  std::u16string name, type, value;
  std::vector<Row> members;
};

class RowWalker : public CXMLWriteHelperBase {
 public:
  explicit RowWalker(std::vector<Row> document) : document_{u"", u"", u"", std::move(document)} {}
  bool NextMember(std::u16string* name, std::u16string* type, std::u16string* value) override {
    const Row& container = open_.empty() ? document_ : *open_.back().first;
    size_t& next = open_.empty() ? nextAtDocument_ : open_.back().second;
    if (next >= container.members.size()) return false;
    current_ = &container.members[next++];
    *name = current_->name;
    *type = current_->type;
    *value = current_->value;
    return true;
  }
  bool EnterContainer() override {
    open_.emplace_back(current_, 0);
    return true;
  }
  bool LeaveContainer() override {
    if (!open_.empty()) open_.pop_back();
    return !open_.empty();
  }

 private:
  Row document_;
  size_t nextAtDocument_ = 0;
  std::vector<std::pair<const Row*, size_t>> open_;
  const Row* current_ = nullptr;
};

// Names, types and texts in the file's bytes: UTF-8 as they are, escaped
// where XML needs it, and members XML cannot hold left out with a log line.
TEST(ObjectXmlWriter, NamesTypesAndTextsInTheFile) {
  struct Case {
    const char* what;
    Row member;
    const char* line;  // the member's line in the file; null: left out
  } cases[] = {
      {"name and text beyond ASCII",
       {u"caf\u00e9", u"", u"\u4e2d \U0001F600"},
       "<caf\xC3\xA9>\xE4\xB8\xAD \xF0\x9F\x98\x80</caf\xC3\xA9>"},
      {"name that starts with a middle dot", {u"\u00b7x", u"", u"v"}, nullptr},
      {"middle dot and combining mark after the first",
       {u"x\u00b7\u0300", u"", u"v"},
       "<x\xC2\xB7\xCC\x80>v</x\xC2\xB7\xCC\x80>"},
      {"name with a character of no name class", {u"x\u2000", u"", u"v"}, nullptr},
      {"type escaped as an attribute",
       {u"T", u"a<b>\"&'\t\n\r", u"v"},
       "<T Type=\"a&lt;b&gt;&quot;&amp;'&#9;&#10;&#13;\">v</T>"},
      {"type beyond ASCII", {u"T", u"\u00e9t\u00e9", u"v"}, "<T Type=\"\xC3\xA9t\xC3\xA9\">v</T>"},
      {"text escaped as content", {u"C", u"", u"<&>\"'\r\n\t]]>"}, "<C>&lt;&amp;&gt;\"'&#13;\n\t]]&gt;</C>"},
      {"white space with a carriage return goes as it is", {u"W", u"", u" \r\n "}, "<W> \r\n </W>"},
      {"empty text", {u"E", u"", u""}, "<E></E>"},
      {"type with a control character", {u"U", u"x\u0001", u"v"}, nullptr},
      {"text with a noncharacter", {u"Z", u"", u"\uFFFE"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    RowWalker walker({{u"", u"Object", u"", {c.member}}});
    RecordingLog log;
    EXPECT_EQ(XmlSaveTarget(folder.Folder(), &log).WriteFile(u"Case", &walker), c.line ? S_OK : S_FALSE);
    EXPECT_EQ(log.lines.size(), c.line ? 0u : 1u);
    const std::string body = c.line ? std::string("\r\n\t") + c.line : std::string();
    EXPECT_EQ(folder.Read("Case.xml"), "<root_object Type=\"Object\">" + body + "\r\n</root_object>");
  }
}

// The document holds one element: a scalar can be it, a second one is left
// out, and a walk that gives none writes no file.
TEST(ObjectXmlWriter, OneElementAtTheDocument) {
  TempFolder folder;
  RecordingLog log;
  RowWalker two({{u"", u"Integer", u"5"}, {u"", u"Object", u"", {{u"A", u"", u"a"}}}});
  EXPECT_EQ(XmlSaveTarget(folder.Folder(), &log).WriteFile(u"Two", &two), S_FALSE);
  EXPECT_EQ(folder.Read("Two.xml"), "<root_object Type=\"Integer\">5</root_object>");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(U8(log.lines[0]).find("left out: the document refused it"), std::string::npos)
      << U8(log.lines[0]);

  folder.Write("None.xml", "old");
  RowWalker none({{u"bad name", u"Object", u"", {{u"A", u"", u"a"}}}});
  EXPECT_EQ(XmlSaveTarget(folder.Folder(), &log).WriteFile(u"None", &none), E_FAIL);
  EXPECT_EQ(folder.Read("None.xml"), "old");
}

// Members are read as script reads them: getters give their value, members
// that are not enumerable or only inherited are not written, and a getter
// that throws leaves its member empty while the others are written.
TEST(ObjectXmlWriter, GettersAndMembersThatCannotBeRead) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"(function () { var o = Object.create({inherited: 1}); o.a = 1;"
      u"  Object.defineProperty(o, 'hidden', {value: 2, enumerable: false});"
      u"  Object.defineProperty(o, 'g', {get: function () { return {x: 3}; }, enumerable: true});"
      u"  Object.defineProperty(o, 'bad', {get: function () { throw new Error('no'); }, enumerable: true});"
      u"  o.after = 'z'; return o; })()");
  ASSERT_TRUE(value);
  ASSERT_EQ(Save(folder, value), S_OK);
  EXPECT_EQ(folder.Read("Case.xml"),
            "<root_object Type=\"Object\">\r\n"
            "\t<a Type=\"Integer\">1</a>\r\n"
            "\t<g Type=\"Object\">\r\n"
            "\t\t<x Type=\"Integer\">3</x>\r\n"
            "\t</g>\r\n"
            "\t<bad></bad>\r\n"
            "\t<after>z</after>\r\n"
            "</root_object>");
}

// An object is written as an array when its "length" is a number that
// converts to a 32-bit integer or is a whole number up to 2^32 - 1, whatever
// else it is; a script Date as its date text.
TEST(ObjectXmlWriter, ObjectsThatAnswerLengthAndDates) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(
      u"({Fn: function (a, b) {}, Frac: {length: 2.5}, Neg: {length: -1}, Max: {length: 4294967295},"
      u"  Huge: {length: 1e10}, Text: {length: '3'}, Inherited: Object.create([1, 2]),"
      u"  When: new Date(2001, 1, 3, 4, 5, 6)})");
  ASSERT_TRUE(value);
  ASSERT_EQ(Save(folder, value), S_OK);
  EXPECT_EQ(folder.Read("Case.xml"),
            "<root_object Type=\"Object\">\r\n"
            "\t<Fn Type=\"Array\">\r\n\t</Fn>\r\n"
            "\t<Frac Type=\"Array\">\r\n\t\t<length Type=\"Float\">2.5</length>\r\n\t</Frac>\r\n"
            "\t<Neg Type=\"Array\">\r\n\t\t<length Type=\"Integer\">-1</length>\r\n\t</Neg>\r\n"
            "\t<Max Type=\"Array\">\r\n\t\t<length Type=\"Float\">4294967295</length>\r\n\t</Max>\r\n"
            "\t<Huge Type=\"Object\">\r\n\t\t<length Type=\"Float\">10000000000</length>\r\n\t</Huge>\r\n"
            "\t<Text Type=\"Object\">\r\n\t\t<length>3</length>\r\n\t</Text>\r\n"
            "\t<Inherited Type=\"Array\">\r\n\t</Inherited>\r\n"
            "\t<When>2001-02-03 04:05:06</When>\r\n"
            "</root_object>");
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
