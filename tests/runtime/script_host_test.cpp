// The script host with real engines: named engines that see each other and
// the application's root object, pages that reach them, script errors in
// the application log, and closing.
#include "runtime/script_host.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "common/atrivo_test_double.h"
#include "objects/network_test_support.h"
#include "platform/com/class_registry.h"
#include "platform/com/dispatch_table.h"
#include "platform/kernel/clock.h"
#include "platform/script/script_engine.h"
#include "runtime/text_resources.h"
#include "runtime_test_util.h"
#include "support/script_site.h"

// Empty interfaces deriving from IDispatch give the Root and Document test objects their own
// interface types, and the IDs declared just below let them be asked for by ID.
struct IRootStandIn : IDispatch {};
struct IDocumentStandIn : IDispatch {};
LV_INTERFACE_ID(IRootStandIn, 0x6B1D2E30, 0x4F51, 0x4A62, 0x83, 0x74, 0x95, 0xA6, 0xB7, 0xC8, 0xD9, 0xEA);
LV_INTERFACE_ID(IDocumentStandIn, 0x6B1D2E31, 0x4F51, 0x4A62, 0x83, 0x74, 0x95, 0xA6, 0xB7, 0xC8, 0xD9, 0xEA);

namespace {

using common_test::AtrivoTestDouble;
using runtime_test::TempFolder;
using runtime_test::U16;
using runtime_test::U8;

// The application's root object as the engines see it: notes what script
// tells it, and lets script remove an engine, as the application interface
// does. For the time limit, script moves the test's clock (Pass) and waits
// in the thread's event loop (WaitForEvents), as under a message box.
class Root : public platform::DispatchObject<Root, IRootStandIn> {
 public:
  // Maps each name that script writes to a dispatch ID and a member. For example, a script call to
  // Note reaches Root::Note under ID 2. The table is a function-local static, so it is built once
  // and lives for the whole program.
  static platform::DispTable<Root> DispatchMembers() {
    static const platform::DispMember<Root> kMembers[] = {
        platform::DispProp(u"Name", 1, &Root::get_Name),
        platform::DispMethod(u"Note", 2, &Root::Note),
        platform::DispMethod(u"RemoveScript", 3, &Root::RemoveScript),
        platform::DispMethod(u"Pass", 4, &Root::Pass),
        platform::DispMethod(u"WaitForEvents", 5, &Root::WaitForEvents),
    };
    return kMembers;
  }
  // Gives script the fixed text "root", which the caller owns as a BSTR. Tests look for this text,
  // for example in the note "started as root".
  HRESULT get_Name(BSTR* name) {
    *name = SysAllocString(u"root");
    return S_OK;
  }
  // Records each note in order, as UTF-8. A null BSTR, which COM uses for an empty string, is
  // recorded as empty and never dereferenced.
  HRESULT Note(BSTR text) {
    notes.push_back(U8(text ? text : u""));
    return S_OK;
  }
  // Hands the engine name to the test's hook when one is set. Without a hook the call still
  // succeeds, so the script that called it goes on.
  HRESULT RemoveScript(BSTR id) {
    if (onRemove) onRemove(id ? id : u"");
    return S_OK;
  }
  // Moves the test clock forward by ms, so the engine's time checks see that time pass without the
  // test really waiting. With no clock set it returns E_UNEXPECTED, and the script call that made
  // it fails.
  HRESULT Pass(LONG ms) {
    if (!clock) return E_UNEXPECTED;
    clock->Advance(static_cast<DWORD>(ms));
    return S_OK;
  }
  HRESULT WaitForEvents(LONG ms) {
    // The loop waits for its timer, and `ms` pass while it waits, as it
    // waits for a person at a message box.
    QEventLoop loop;
    // Set on the first time the dispatcher is about to block, that is, once the loop really waits.
    // The clock therefore moves once, and only once, however often the loop blocks.
    bool passed = false;
    // aboutToBlock fires when the thread's event dispatcher is about to wait for events. The loop
    // is the context of the connection, and the connection is dropped as soon as the loop ends.
    const QMetaObject::Connection waiting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
          if (passed || !clock) return;
          passed = true;
          clock->Advance(static_cast<DWORD>(ms));
        });
    // The 20 ms timer ends the loop. Before it fires, the loop blocks at least once, and that is
    // when the clock moves.
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(waiting);
    // E_UNEXPECTED reports that the loop never blocked or that no clock was set. The script call
    // then fails instead of skipping the wait without a sign.
    return passed ? S_OK : E_UNEXPECTED;
  }

  // Notes in the order script made them; tests compare the whole vector.
  std::vector<std::string> notes;
  // Set only by a test that wants RemoveScript to act, for example to close the named engine from
  // inside that engine's own script.
  std::function<void(std::u16string)> onRemove;
  // Not owned: it points to a test's stack clock, and each such test sets it back to null before
  // that clock goes away.
  platform::ManualClock* clock = nullptr;
};

// A page document: its Script property is the page window's namespace.
class Document : public platform::DispatchObject<Document, IDocumentStandIn> {
 public:
  // A single property, Script, with dispatch ID 1.
  static platform::DispTable<Document> DispatchMembers() {
    static const platform::DispMember<Document> kMembers[] = {
        platform::DispProp(u"Script", 1, &Document::get_Script),
    };
    return kMembers;
  }
  // CopyTo passes the held window to the caller. A Document whose window was never set is how a
  // test makes a page that has no namespace.
  HRESULT get_Script(IDispatch** script) { return window.CopyTo(script); }

  // Set by the test to a page engine's global object, or to an object without IDispatchEx, which
  // gives a namespace that cannot take new members.
  ComPtr<IDispatch> window;
};

// An owner of the host, as the main frame and the page windows are.
class HostOwner : public platform::ComObject<IActiveScriptSiteImpl> {
 public:
  // When destroyed is given, the destructor sets it to true, so a test can see the owner was
  // really freed while it still holds engines. The flag must outlive the object.
  explicit HostOwner(bool* destroyed = nullptr) : destroyed_(destroyed) {}

 protected:
  // Protected, so the object goes away only through its last Release and is never deleted
  // directly.
  ~HostOwner() override {
    if (destroyed_) *destroyed_ = true;
  }

 private:
  // Not owned; null means no one is told.
  bool* destroyed_;
};

// A script error made by hand, for the exact text of the log entry.
class HandMadeError : public platform::ComObject<IActiveScriptError> {
 public:
  // The test sets these fields before each OnScriptError call and reuses one object, changing
  // fields between reports.
  HRESULT scode = S_OK;
  // The host matches the cookie to an engine to fill the Context field. A value that matches no
  // engine leaves the context empty, or lets the source fill it.
  DWORD cookie = 0;
  ULONG line = 0;
  LONG position = 0;
  const char16_t* lineText = nullptr;  // null: the engine has none
  const char16_t* source = nullptr;    // what a page's error names as its source

  // Zeroes EXCEPINFO first, so every field it does not set reads as empty, then fills in the scode
  // and the source. The description is given, but the expected log texts never contain it.
  STDMETHODIMP GetExceptionInfo(EXCEPINFO* info) override {
    *info = EXCEPINFO{};
    info->scode = scode;
    info->bstrDescription = SysAllocString(u"the description is not logged");
    info->bstrSource = source ? SysAllocString(source) : nullptr;
    return S_OK;
  }
  // Reports the cookie, line and position exactly as the test set them.
  STDMETHODIMP GetSourcePosition(DWORD* c, ULONG* l, LONG* p) override {
    *c = cookie;
    *l = line;
    *p = position;
    return S_OK;
  }
  // With no line text it returns E_FAIL and a null string, as an engine with no text does. The log
  // entry then shows (Unknown).
  STDMETHODIMP GetSourceLineText(BSTR* text) override {
    *text = lineText ? SysAllocString(lineText) : nullptr;
    return lineText ? S_OK : E_FAIL;
  }
};

// An engine standing in for a page's own script.
struct PageScript {
  // The page engine's site, which collects that engine's errors in errors for the test to check.
  ComPtr<script_test::TestSite> site = platform::MakeComObject<script_test::TestSite>();
  ComPtr<IActiveScript> engine;
  ComPtr<IActiveScriptParse> parse;

  // Creates an engine of the platform's script class, attaches the site, initialises the engine
  // and connects it. Each step is only EXPECTed, so a failure is reported but construction goes
  // on.
  PageScript() {
    EXPECT_EQ(platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf())),
              S_OK);
    EXPECT_EQ(engine->SetScriptSite(site.Get()), S_OK);
    parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
    EXPECT_EQ(parse->InitNew(), S_OK);
    EXPECT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  }
  // Closes the engine, so it lets go of its site and what it holds before the members are
  // released.
  ~PageScript() { engine->Close(); }

  // The engine's global object, which serves as the page window's namespace that the host adds
  // names to.
  ComPtr<IDispatch> Window() {
    ComPtr<IDispatch> global;
    EXPECT_EQ(engine->GetScriptDispatch(nullptr, global.AddressOf()), S_OK);
    return global;
  }
  // Wraps the expression in String(...) and parses it as an expression, so every result comes back
  // as text. For example, Eval(u"1+1") parses String(1+1) and returns "2". Any failure, including
  // a thrown script error, gives "<failed>". The caller owns the EXCEPINFO strings and frees them
  // here.
  std::string Eval(const std::u16string& expression) {
    ComVariant result;
    EXCEPINFO ei{};
    HRESULT hr = parse->ParseScriptText((u"String(" + expression + u")").c_str(), nullptr, nullptr, nullptr,
                                        0, 1, SCRIPTTEXT_ISEXPRESSION, &result, &ei);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    if (FAILED(hr) || result.vt != VT_BSTR) return "<failed>";
    return U8(result.bstrVal);
  }
};

// Each test gets a single-threaded apartment, a fresh owner of the host, a log double and a root
// object. Settings are read from the test's own registry folder.
class ScriptHostTest : public testing::Test {
 protected:
  // The log target is set before any engine exists, so every script error from the first AddScript
  // on reaches log.
  void SetUp() override {
    // The application's UI thread is a single-threaded apartment.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    host = platform::MakeComObject<HostOwner>();
    log = platform::MakeComObject<AtrivoTestDouble>();
    root = platform::MakeComObject<Root>();
    host->SetLogTarget(log.Get());
  }
  // Closes the engines while the owner and the apartment still exist, drops the log target,
  // releases the owner, and only then leaves COM.
  void TearDown() override {
    host->CloseAllScriptEngines();
    host->SetLogTarget(nullptr);
    host = nullptr;
    CoUninitialize();
    // The host sets the process's limit from the stored setting.
    platform::SetScriptTimeLimit(platform::kDefaultScriptTimeLimitMs);
  }

  // Each entry the log double recorded, as UTF-8 and in order, for exact comparison.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const std::u16string& line : log->LogLines()) lines.push_back(U8(line));
    return lines;
  }
  // The function's result as text.
  std::string Call(const char16_t* engine, const char16_t* function) {
    ComVariant result;
    // "<failed>" when the host reports failure, for example a missing engine or function or a run
    // that was stopped; "<no text>" when the result cannot be turned into text.
    if (!host->CallScriptFunctionResult(engine, function, &result)) return "<failed>";
    if (FAILED(result.ChangeType(VT_BSTR))) return "<no text>";
    return U8(result.bstrVal);
  }

  // The settings the host reads are those of the test.
  network_test::RegistryFolder registry;
  // The owner under test, which is also the script site.
  ComPtr<HostOwner> host;
  ComPtr<AtrivoTestDouble> log;
  ComPtr<Root> root;
};

// The root is named before the engine exists, so the engine's global code already reaches it while
// AddScript runs that code. The engine is then left connected.
TEST_F(ScriptHostTest, GlobalCodeReachesTheRootObjectAddedBefore) {
  host->AddNamedItem(u"RazurOduzi", root.Get());
  ComPtr<IActiveScript> engine =
      host->AddScript(u"Global", u"RazurOduzi.Note('started as ' + RazurOduzi.Name);");
  ASSERT_TRUE(engine);
  EXPECT_EQ(root->notes, std::vector<std::string>{"started as root"});
  SCRIPTSTATE state;
  ASSERT_EQ(engine->GetScriptState(&state), S_OK);
  EXPECT_EQ(state, SCRIPTSTATE_CONNECTED);
  EXPECT_TRUE(LogLines().empty());
  // The owner answers for the site it is.
  ComPtr<IActiveScriptSite> site = ComPtr<IActiveScriptSite>::QueryFrom(host->Identity());
  // Identity gives the object's IUnknown. Asking it for the site must return this same object.
  EXPECT_EQ(site.Get(), static_cast<IActiveScriptSite*>(host.Get()));
}

// A later engine sees an earlier one from its global code, and an earlier engine sees a later one
// once that one has been added; the two calls check both directions.
TEST_F(ScriptHostTest, EnginesCallEachOtherByName) {
  ASSERT_TRUE(host->AddScript(u"Global",
                              u"function Where() { return 'in Global'; }\n"
                              u"function AskUser() { return User.Where(); }"));
  // Global code of a later engine already sees the earlier ones.
  ASSERT_TRUE(host->AddScript(u"User",
                              u"function Where() { return 'in User'; }\n"
                              u"function AskGlobal() { return Global.Where(); }\n"
                              u"var atStart = Global.Where();"));
  EXPECT_EQ(Call(u"User", u"AskGlobal"), "in Global");
  EXPECT_EQ(Call(u"Global", u"AskUser"), "in User");
  ComVariant atStart;
  // Reads a global variable of the engine; atStart was set while User's global code ran.
  ASSERT_TRUE(host->GetScriptProperty(u"User", u"atStart", &atStart));
  EXPECT_EQ(U8(atStart.bstrVal), "in Global");
  EXPECT_TRUE(host->GetScriptDispatch(u"Global"));
  EXPECT_TRUE(LogLines().empty());
}

// Before exposure neither name exists in the page's namespace. After the two expose calls, the
// page calls an engine's function with the root's name.
TEST_F(ScriptHostTest, APageReachesTheEnginesAndTheRootAfterExposure) {
  ASSERT_TRUE(host->AddScript(u"Global", u"function Hello(who) { return 'hello ' + who; }"));
  PageScript page;
  auto document = platform::MakeComObject<Document>();
  document->window = page.Window();
  EXPECT_EQ(page.Eval(u"typeof Global + ' ' + typeof RazurOduzi"), "undefined undefined");

  host->ExposeRazurOduziObject(document.Get(), root.Get());
  host->ExposeNamedItemsToPage(document.Get());

  EXPECT_EQ(page.Eval(u"Global.Hello(RazurOduzi.Name)"), "hello root");
  EXPECT_TRUE(page.site->errors.empty());
}

// A null document, a document without a window, and a window without IDispatchEx are all passed to
// both expose calls. None of them may fail, and the root takes no notes.
TEST_F(ScriptHostTest, PagesWithoutAScriptNamespaceAreLeftAlone) {
  ASSERT_TRUE(host->AddScript(u"Global", u"var a = 1;"));
  auto noWindow = platform::MakeComObject<Document>();
  // A namespace without IDispatchEx cannot take new members.
  auto plainWindow = platform::MakeComObject<Document>();
  plainWindow->window = root.Get();
  for (IDispatch* document : {static_cast<IDispatch*>(nullptr), static_cast<IDispatch*>(noWindow.Get()),
                              static_cast<IDispatch*>(plainWindow.Get())}) {
    host->ExposeRazurOduziObject(document, root.Get());
    host->ExposeNamedItemsToPage(document);
  }
  EXPECT_TRUE(root->notes.empty());
}

TEST_F(ScriptHostTest, ASyntaxErrorIsLoggedOnceAndLeavesNoEngine) {
  TempFolder folder;
  folder.Write("global.js", "var a = 1;\nvar b = 2;\nvar c = ;\n");
  // Script files are looked up relative to this folder.
  host->SetScriptFolder(U16(folder.path()));
  EXPECT_FALSE(host->AddScriptFile(u"Global", u"global.js"));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Script Error:\r\n\t var c = ;\r\n\tContext: Global\r\n\tLine Number: 3\r\n\tPosition: 0\r\n"
            " scode=800A03EA");
  EXPECT_FALSE(host->GetScriptDispatch(u"Global"));
  EXPECT_FALSE(host->CallScriptFunction(u"Global", u"Main"));

  // The name is free for a corrected script.
  folder.Write("global.js", "function Main() { return 'fixed'; }");
  EXPECT_TRUE(host->AddScriptFile(u"Global", u"global.js"));
  EXPECT_EQ(Call(u"Global", u"Main"), "fixed");
}

// A run-time error in global code is logged, but the engine stays. rfind from position 0 can only
// match at the start, so only the head of the entry is compared.
TEST_F(ScriptHostTest, ARunTimeErrorIsLoggedAndTheEngineStays) {
  ASSERT_TRUE(host->AddScript(u"User", u"function Main() { return 'alive'; }\nnoSuchThing();"));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind("Script Error:\r\n\t noSuchThing();\r\n\tContext: User\r\n\tLine Number: 2\r\n", 0), 0u)
      << lines[0];
  EXPECT_EQ(Call(u"User", u"Main"), "alive");
}

// Once the target is cleared, the failed AddScript leaves the log double with no Log entries.
TEST_F(ScriptHostTest, WithoutALogTargetErrorsGoNowhere) {
  host->SetLogTarget(nullptr);
  EXPECT_FALSE(host->AddScript(u"Global", u"var = ;"));
  EXPECT_EQ(log->CountOf("Log"), 0u);
}

// One row of exact log texts: the inputs to FormatScriptError and the text expected from them.
struct ErrorTextCase {
  const char* name;
  const char16_t* lineText;
  const char16_t* context;
  ULONG line;
  LONG position;
  HRESULT scode;
  const char* text;
};

class ScriptErrorText : public testing::TestWithParam<ErrorTextCase> {};

// FormatScriptError is static, so the text is checked without a host. A null line text shows as
// (Unknown), and the code is always written as eight hex digits.
TEST_P(ScriptErrorText, IsFormattedExactly) {
  const ErrorTextCase& c = GetParam();
  EXPECT_EQ(U8(IActiveScriptSiteImpl::FormatScriptError(c.lineText, c.context, c.line, c.position, c.scode)),
            c.text);
}

const ErrorTextCase kErrorTexts[] = {
    {"WithLineText", u"x = ;", u"Global", 3, 7, LV_HR(0x800A03EA),
     "Script Error:\r\n\t x = ;\r\n\tContext: Global\r\n\tLine Number: 3\r\n\tPosition: 7\r\n "
     "scode=800A03EA"},
    {"WithoutLineText", nullptr, u"User", 12, 0, LV_HR(0x800A1391),
     "Script Error:\r\n\t (Unknown)\r\n\tContext: User\r\n\tLine Number: 12\r\n\tPosition: 0\r\n"
     " scode=800A1391"},
    // The code always takes eight digits; an unknown context is empty.
    {"SmallCodeNoContext", u"", u"", 0, 0, LV_HR(0x5),
     "Script Error:\r\n\t \r\n\tContext: \r\n\tLine Number: 0\r\n\tPosition: 0\r\n scode=00000005"},
};

// Each row's name becomes its test's name, so a failure shows which row failed.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptErrorText, testing::ValuesIn(kErrorTexts),
                         [](const testing::TestParamInfo<ErrorTextCase>& info) {
                           return std::string(info.param.name);
                         });

// From a 2000-character line the text is cut to 1023 characters. It still starts with the
// 17-character head "Script Error:" plus CR, LF, tab and space, and it still ends in the line's
// x's, so the cut falls inside the line text.
TEST(ScriptErrorTextLength, IsCutTo1023Characters) {
  std::u16string longLine(2000, u'x');
  std::u16string text = IActiveScriptSiteImpl::FormatScriptError(longLine.c_str(), u"Global", 1, 0, E_FAIL);
  ASSERT_EQ(text.size(), 1023u);
  EXPECT_EQ(U8(text.substr(0, 17)), "Script Error:\r\n\t ");
  EXPECT_EQ(text.back(), u'x');
}

TEST_F(ScriptHostTest, AnErrorWithoutLineTextNamesItsEngine) {
  // The first engine takes cookie 1.
  ASSERT_TRUE(host->AddScript(u"Global", u""));
  // One error object serves three reports: a known cookie, an unknown cookie, and an unknown
  // cookie that comes with a source.
  auto error = platform::MakeComObject<HandMadeError>();
  error->scode = LV_HR(0x800A138F);
  error->cookie = 1;
  error->line = 4;
  error->position = 2;
  // Cookie 1 matches Global, so the context names it, and with no line text the entry shows
  // (Unknown).
  EXPECT_EQ(host->OnScriptError(error.Get()), S_OK);
  // No engine has cookie 999 and no source is set yet, so the context of this entry is empty.
  error->cookie = 999;
  error->lineText = u"o.x = 1;";
  EXPECT_EQ(host->OnScriptError(error.Get()), S_OK);
  // An error of a page comes with no engine's cookie: it names the page.
  error->source = u"/srv/project/start.htm";
  // Same unknown cookie, but now with a source, which takes the context's place.
  EXPECT_EQ(host->OnScriptError(error.Get()), S_OK);
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Script Error:\r\n\t (Unknown)\r\n\tContext: Global\r\n\tLine Number: 4\r\n\tPosition: 2\r\n"
            " scode=800A138F");
  EXPECT_EQ(lines[1],
            "Script Error:\r\n\t o.x = 1;\r\n\tContext: \r\n\tLine Number: 4\r\n\tPosition: 2\r\n"
            " scode=800A138F");
  EXPECT_EQ(lines[2],
            "Script Error:\r\n\t o.x = 1;\r\n\tContext: /srv/project/start.htm\r\n\tLine Number: 4\r\n"
            "\tPosition: 2\r\n scode=800A138F");
}

// ---- How long script may run ----

constexpr const char16_t* kOptionsKey = u"Software\\Lumivane\\RazurOduzi\\Options";

// One time-limit case: the stored setting, if any, how long Main's run seems to take, and whether
// the host stops it.
struct TimeLimitCase {
  const char* name;
  bool stored;    // whether "ScriptTimeLimit" is set
  DWORD seconds;  // its value
  int passMs;     // how much time passes while Main runs
  bool stopped;
};

class ScriptTimeLimitCases : public ScriptHostTest, public testing::WithParamInterface<TimeLimitCase> {};

// The loop runs long enough for the engine to look at the time many times.
TEST_P(ScriptTimeLimitCases, StopsARunThatGoesOnTooLongAndTheEngineStays) {
  const TimeLimitCase& c = GetParam();
  // The clock starts at 1000 ms and moves only when script calls Pass. ScopedClock makes it the
  // clock in use within this scope.
  platform::ManualClock clock(1000);
  platform::ScopedClock clockScope(clock);
  root->clock = &clock;
  // Without the setting the limit is 10 s, as the expected text shows.
  if (c.stored) {
    ASSERT_TRUE(registry.SetDword(kOptionsKey, u"ScriptTimeLimit", c.seconds));
  }
  host->AddNamedItem(u"RazurOduzi", root.Get());
  // The time passes on the loop's line: the stop names that line wherever
  // the engine first looks at the time.
  ASSERT_TRUE(host->AddScript(u"Global", u"function Main() {\n  RazurOduzi.Pass(" +
                                             U16(std::to_string(c.passMs)) +
                                             u"); for (var i = 0; i < 1000000; ++i) {}\n  return 'done';\n}\n"
                                             u"function Other() { return 'alive'; }"));
  // Pass runs before the loop, so all the time has passed before the loop starts, and the engine
  // notices during the loop. With the 10 s default, 9999 ms stays under the limit and Main returns
  // done, while 10000 ms reaches it and the call fails.
  EXPECT_EQ(Call(u"Global", u"Main"), c.stopped ? "<failed>" : "done");
  const std::vector<std::string> lines = LogLines();
  if (c.stopped) {
    ASSERT_EQ(lines.size(), 1u);
    // The code, and what it means: the limit in force.
    EXPECT_EQ(lines[0], "Script Error:\r\n\t   RazurOduzi.Pass(" + std::to_string(c.passMs) +
                            "); for (var i = 0; i < 1000000; ++i) {}\r\n\tContext: Global\r\n"
                            "\tLine Number: 2\r\n\tPosition: 0\r\n scode=800705B4 (the script ran longer "
                            "than the time limit of " +
                            std::to_string(c.stored ? c.seconds : 10) + " s)");
  } else {
    EXPECT_TRUE(lines.empty());
  }
  // After a stop, the engine still runs its other functions.
  EXPECT_EQ(Call(u"Global", u"Other"), "alive");
  // Cleared before the stack clock goes away.
  root->clock = nullptr;
}

// With a stored 1 s limit, 1000 ms is stopped; a stored 0 turns the limit off, so even 100000 s
// pass.
const TimeLimitCase kTimeLimits[] = {
    {"TenSecondsWithoutTheSetting", false, 0, 9999, false},
    {"StoppedAtTenSeconds", false, 0, 10000, true},
    {"SetToOneSecond", true, 1, 1000, true},
    {"ZeroIsNoLimit", true, 0, 100000000, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptTimeLimitCases, testing::ValuesIn(kTimeLimits),
                         [](const testing::TestParamInfo<TimeLimitCase>& info) {
                           return std::string(info.param.name);
                         });

// A loop that never ends in global code is stopped. Pass(10000) puts the run at the 10 s default
// before the loop starts. AddScript still succeeds, and the engine's functions still run.
TEST_F(ScriptHostTest, AGlobalScriptThatNeverEndsIsStoppedAndTheProgramGoesOn) {
  platform::ManualClock clock(1000);
  platform::ScopedClock clockScope(clock);
  root->clock = &clock;
  host->AddNamedItem(u"RazurOduzi", root.Get());
  ASSERT_TRUE(host->AddScript(
      u"Global", u"function Main() { return 'alive'; }\nRazurOduzi.Pass(10000); while (true) {}\n"));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Script Error:\r\n\t RazurOduzi.Pass(10000); while (true) {}\r\n\tContext: Global\r\n"
            "\tLine Number: 2\r\n\tPosition: 0\r\n scode=800705B4 (the script ran longer than the time "
            "limit of 10 s)");
  EXPECT_EQ(Call(u"Global", u"Main"), "alive");
  root->clock = nullptr;
}

// A message box that script opened waits for the user in the thread's event
// loop: that time is not held against the script.
TEST_F(ScriptHostTest, TimeWaitingInTheEventLoopIsNotHeldAgainstTheScript) {
  platform::ManualClock clock(1000);
  platform::ScopedClock clockScope(clock);
  root->clock = &clock;
  ASSERT_TRUE(registry.SetDword(kOptionsKey, u"ScriptTimeLimit", 1));
  host->AddNamedItem(u"RazurOduzi", root.Get());
  ASSERT_TRUE(host->AddScript(u"Global",
                              u"function Main() {\n  RazurOduzi.WaitForEvents(5000);\n"
                              u"  for (var i = 0; i < 1000000; ++i) {}\n  return 'done';\n}"));
  EXPECT_EQ(Call(u"Global", u"Main"), "done");
  EXPECT_TRUE(LogLines().empty());
  root->clock = nullptr;
}

// A missing file gives an engine with no code. Calls to Main fail, as do calls to a name with no
// engine, and nothing is logged.
TEST_F(ScriptHostTest, AMissingScriptFileGivesAnEmptyEngine) {
  TempFolder folder;
  host->SetScriptFolder(U16(folder.path()));
  ComPtr<IActiveScript> engine = host->AddScriptFile(u"User", u"missing.js");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(host->GetScriptDispatch(u"User"));
  EXPECT_FALSE(host->CallScriptFunction(u"User", u"Main"));
  EXPECT_FALSE(host->CallScriptFunction(u"NoEngine", u"Main"));
  EXPECT_TRUE(LogLines().empty());
}

// The test makes a SCRIPT text resource with ID 301. ID 302 has no resource, so it adds no engine.
TEST_F(ScriptHostTest, ScriptResourcesMakeEngines) {
  ASSERT_TRUE(AddTextResource(u"SCRIPT", 301, "function Main() { return 'from the program'; }"));
  EXPECT_TRUE(host->AddScriptResource(u"Builtin", 301));
  EXPECT_EQ(Call(u"Builtin", u"Main"), "from the program");
  EXPECT_FALSE(host->AddScriptResource(u"Missing", 302));
  EXPECT_FALSE(host->GetScriptDispatch(u"Missing"));
}

// The second AddScript under a taken name is refused before its code runs, as the missing second
// note shows. The first engine keeps answering, and the refusal is logged once.
TEST_F(ScriptHostTest, ASecondEngineOfANameIsRefusedBeforeItRuns) {
  host->AddNamedItem(u"RazurOduzi", root.Get());
  ASSERT_TRUE(host->AddScript(u"Global", u"RazurOduzi.Note('first'); function Which() { return 'first'; }"));
  EXPECT_FALSE(
      host->AddScript(u"Global", u"RazurOduzi.Note('second'); function Which() { return 'second'; }"));

  EXPECT_EQ(root->notes, std::vector<std::string>{"first"});
  EXPECT_EQ(Call(u"Global", u"Which"), "first");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Script engine Global already exists: the new one was closed without running");

  // Closing the name closes the one engine there is.
  EXPECT_TRUE(host->CloseScriptEngine(u"Global"));
  EXPECT_FALSE(host->GetScriptDispatch(u"Global"));
  EXPECT_FALSE(host->CallScriptFunction(u"Global", u"Which"));
}

// Closing a name that has no engine still reports success and leaves the other engines running.
TEST_F(ScriptHostTest, ClosingAnUnknownEngineChangesNothing) {
  ASSERT_TRUE(host->AddScript(u"Global", u"function Main() { return 'still here'; }"));
  EXPECT_TRUE(host->CloseScriptEngine(u"NoSuchEngine"));
  EXPECT_EQ(Call(u"Global", u"Main"), "still here");
}

// Global's catch shows whether the name User still resolves.
TEST_F(ScriptHostTest, ClosingAnEngineStopsItAndOthersForgetIt) {
  ASSERT_TRUE(host->AddScript(u"Global",
                              u"function AskUser() { try { return User.Where(); } "
                              u"catch (e) { return 'no User'; } }"));
  ComPtr<IActiveScript> user = host->AddScript(u"User", u"function Where() { return 'in User'; }");
  ASSERT_TRUE(user);
  EXPECT_EQ(Call(u"Global", u"AskUser"), "in User");

  // The engine the test holds is closed, not just dropped, and the host no longer finds it by
  // name.
  EXPECT_TRUE(host->CloseScriptEngine(u"User"));
  SCRIPTSTATE state;
  ASSERT_EQ(user->GetScriptState(&state), S_OK);
  EXPECT_EQ(state, SCRIPTSTATE_CLOSED);
  EXPECT_FALSE(host->GetScriptDispatch(u"User"));
  EXPECT_FALSE(host->CallScriptFunction(u"User", u"Where"));
  // A new engine under the name is a new engine.
  ASSERT_TRUE(host->AddScript(u"User", u"function Where() { return 'in the new User'; }"));
  EXPECT_EQ(Call(u"User", u"Where"), "in the new User");
}

// The hook closes the engine while its Main is still running. The call then fails, the note after
// the loop is never made, the name is gone, and nothing is logged.
TEST_F(ScriptHostTest, AnEngineClosedFromItsOwnScriptStopsThere) {
  host->AddNamedItem(u"RazurOduzi", root.Get());
  root->onRemove = [this](std::u16string id) { host->CloseScriptEngine(id); };
  // The engine stops at its next check for interruption, well within the
  // loop; had it not stopped, the note would be made.
  ASSERT_TRUE(host->AddScript(u"Loaded",
                              u"function Main() { RazurOduzi.RemoveScript('Loaded');"
                              u" for (var i = 0; i < 10000000; ++i) {}"
                              u" RazurOduzi.Note('after the removal'); }"));
  EXPECT_FALSE(host->CallScriptFunction(u"Loaded", u"Main"));
  EXPECT_TRUE(root->notes.empty());
  EXPECT_FALSE(host->GetScriptDispatch(u"Loaded"));
  EXPECT_TRUE(LogLines().empty());
}

// CloseAllScriptEngines also forgets the named items. A new engine does not see the root until it
// is added again.
TEST_F(ScriptHostTest, ClosingAllEnginesDropsTheApplicationsItemsToo) {
  host->AddNamedItem(u"RazurOduzi", root.Get());
  ASSERT_TRUE(host->AddScript(u"Global", u"var a = 1;"));
  ASSERT_TRUE(host->AddScript(u"User", u"var b = 2;"));
  host->CloseAllScriptEngines();
  EXPECT_FALSE(host->GetScriptDispatch(u"Global"));
  EXPECT_FALSE(host->GetScriptDispatch(u"User"));
  EXPECT_FALSE(host->GetScriptDispatch(u"RazurOduzi"));

  // Gives the root's name when the root is visible, else "missing".
  const char16_t* probe =
      u"function Seen() { try { return RazurOduzi.Name; } catch (e) { return 'missing'; } }";
  ASSERT_TRUE(host->AddScript(u"Global", probe));
  EXPECT_EQ(Call(u"Global", u"Seen"), "missing");
  host->AddNamedItem(u"RazurOduzi", root.Get());
  ASSERT_TRUE(host->AddScript(u"User", probe));
  EXPECT_EQ(Call(u"User", u"Seen"), "root");
}

// DisconnectAllEngines moves each engine to disconnected without closing it, and the host still
// finds both by name.
TEST_F(ScriptHostTest, DisconnectedEnginesStayRegistered) {
  ComPtr<IActiveScript> global = host->AddScript(u"Global", u"var a = 1;");
  ComPtr<IActiveScript> user = host->AddScript(u"User", u"var b = 2;");
  host->DisconnectAllEngines();
  for (IActiveScript* engine : {global.Get(), user.Get()}) {
    SCRIPTSTATE state;
    ASSERT_EQ(engine->GetScriptState(&state), S_OK);
    EXPECT_EQ(state, SCRIPTSTATE_DISCONNECTED);
  }
  EXPECT_TRUE(host->GetScriptDispatch(u"Global"));
  EXPECT_TRUE(host->GetScriptDispatch(u"User"));
}

// Global is closed behind the host's back, so the host cannot add the new name User to it. It logs
// that and still adds User.
TEST_F(ScriptHostTest, AnEngineThatCannotTakeTheNewNameIsLogged) {
  ComPtr<IActiveScript> global = host->AddScript(u"Global", u"var a = 1;");
  ASSERT_TRUE(global);
  // Closed behind the host's back: it takes no more names.
  global->Close();
  ASSERT_TRUE(host->AddScript(u"User", u"var b = 2;"));
  EXPECT_EQ(LogLines(), std::vector<std::string>{"Failed to expose User to Global"});
}

struct ItemInfoCase {
  const char* name;
  const char16_t* item;
  DWORD mask;
  HRESULT result;
  bool givesItem;
};

class GetItemInfoCases : public ScriptHostTest, public testing::WithParamInterface<ItemInfoCase> {};

// The outputs start at 0x1. The root is given only when the mask asks for the IUnknown, and type
// information is never given.
TEST_P(GetItemInfoCases, AnswersItemsButNeverTypeInformation) {
  const ItemInfoCase& c = GetParam();
  host->AddNamedItem(u"RazurOduzi", root.Get());
  // Stale values in the outputs are cleared.
  IUnknown* item = reinterpret_cast<IUnknown*>(0x1);
  ITypeInfo* typeInfo = reinterpret_cast<ITypeInfo*>(0x1);
  EXPECT_EQ(host->GetItemInfo(c.item, c.mask, &item, &typeInfo), c.result);
  EXPECT_EQ(typeInfo, nullptr);
  if (c.givesItem) {
    EXPECT_EQ(item, root->Identity());
    // The item comes with a reference, which the test gives back.
    if (item) item->Release();
  } else {
    EXPECT_EQ(item, nullptr);
  }
}

// TypeInfoOnly fails because type information alone is asked for, and the host never gives it.
const ItemInfoCase kItemInfoCases[] = {
    {"Item", u"RazurOduzi", SCRIPTINFO_IUNKNOWN, S_OK, true},
    {"ItemAndTypeInfo", u"RazurOduzi", SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, S_OK, true},
    {"TypeInfoOnly", u"RazurOduzi", SCRIPTINFO_ITYPEINFO, TYPE_E_ELEMENTNOTFOUND, false},
    {"UnknownName", u"Nobody", SCRIPTINFO_IUNKNOWN, TYPE_E_ELEMENTNOTFOUND, false},
    // Names are compared with case.
    {"OtherCase", u"razuroduzi", SCRIPTINFO_IUNKNOWN, TYPE_E_ELEMENTNOTFOUND, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, GetItemInfoCases, testing::ValuesIn(kItemInfoCases),
                         [](const testing::TestParamInfo<ItemInfoCase>& info) {
                           return std::string(info.param.name);
                         });

// GetLCID answers 0x0800, the value the test names as the system locale, and GetDocVersionString
// is not implemented.
TEST_F(ScriptHostTest, SiteAnswersTheSystemLocaleAndNoVersion) {
  LCID lcid = 0;
  EXPECT_EQ(host->GetLCID(&lcid), S_OK);
  EXPECT_EQ(lcid, 0x0800u);
  BSTR version = nullptr;
  EXPECT_EQ(host->GetDocVersionString(&version), E_NOTIMPL);
}

// With the script class unregistered, AddScript gives no engine and logs nothing. The class is
// registered again before any check, so a failing check cannot leave later tests without engines.
TEST_F(ScriptHostTest, NoEngineClassMeansNoEngineAndNoLog) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Javascript", &clsid), S_OK);
  ASSERT_EQ(platform::UnregisterClass(clsid), S_OK);
  ComPtr<IActiveScript> engine = host->AddScript(u"Global", u"var a = 1;");
  ASSERT_EQ(platform::RegisterScriptEngineClass(), S_OK);
  EXPECT_FALSE(engine);
  EXPECT_FALSE(host->GetScriptDispatch(u"Global"));
  EXPECT_TRUE(LogLines().empty());
}

// Dropping the test's last reference destroys the owner even while the test still holds an engine,
// and that destruction closes the engine.
TEST_F(ScriptHostTest, AnOwnerGoingAwayClosesTheEnginesItHeld) {
  bool destroyed = false;
  auto frame = platform::MakeComObject<HostOwner>(&destroyed);
  frame->AddNamedItem(u"RazurOduzi", root.Get());
  ComPtr<IActiveScript> engine = frame->AddScript(u"Global", u"function Main() {}");
  ASSERT_TRUE(engine);
  // The engines do not keep their owner alive.
  frame = nullptr;
  EXPECT_TRUE(destroyed);
  SCRIPTSTATE state;
  ASSERT_EQ(engine->GetScriptState(&state), S_OK);
  EXPECT_EQ(state, SCRIPTSTATE_CLOSED);
}

}  // namespace
