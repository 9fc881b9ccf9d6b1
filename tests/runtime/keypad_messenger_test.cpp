/*
 * Tests the keypad and message-box objects that page script reaches as Keypad and Messenger,
 * driving them from three script engines. The runtime page shows a dialog and holds the callback;
 * the keypad page and the message page set text and close; the test itself stands in for the main
 * frame, calling InvokeCallback after a close. TestDialog records what showing, closing, resetting
 * and browser events would post, so tests check posts, state and the callback's this. SetUp builds
 * everything in a single-threaded apartment before each test, and TearDown releases the engines
 * before the objects, with COM uninitialised last.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/script/script_test_util.h"
#include "runtime/keypad.h"
#include "runtime/messenger.h"
#include "runtime/page_fakes.h"

namespace {

using page_fakes::FakeDocument;
using platform::MakeComObject;
using script_test::TestEngine;

// A null BSTR becomes the marker "<null>", so a string never set can be told apart from an empty
// one.
std::string U8OrNull(BSTR text) { return text ? page_fakes::U8(text) : "<null>"; }

// The hooks of a page window: its page's document, and what showing,
// closing and resetting would post to the main window.
template <typename Impl>
class TestDialog : public platform::ComObject<Impl> {
 public:
  // Both names are kept as raw pointers, so callers pass string literals that outlive the object,
  // as SetUp does.
  TestDialog(const char* show, const char* close) : show_(show), close_(close) {}

  ComPtr<FakeDocument> document;
  std::vector<std::string> posts;
  std::vector<DISPID> browserEvents;

  // The document goes out with an added reference, as a COM out-parameter requires. A null
  // document gives S_OK with a null pointer.
  HRESULT GetDocument(IHTMLDocument2** out) override {
    *out = document.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  platform::HWND GetWindowHandle() override { return nullptr; }
  bool PreTranslateMessage(platform::MSG*) override { return false; }
  // Records the name given at construction, "WM_KeypadShow" or "WM_MessengerShow", in place of
  // posting it to a main window.
  HRESULT OnShow() override {
    posts.push_back(show_);
    return S_OK;
  }
  HRESULT OnClose() override {
    posts.push_back(close_);
    return S_OK;
  }
  // Both dialogs record the same "reset", which lets ResettingTheKeypad check that a reset is not
  // followed by a close.
  HRESULT OnReset() override {
    posts.push_back("reset");
    return S_OK;
  }
  // Only the DISPID is kept; the arguments are ignored.
  HRESULT OnBrowserEvent(DISPID id, DISPPARAMS*) override {
    browserEvents.push_back(id);
    return S_OK;
  }

 private:
  const char* show_;
  const char* close_;
};

using TestKeypad = TestDialog<KeypadImpl>;
using TestMessenger = TestDialog<MessengerImpl>;

// The runtime page's script, the keypad page's and the message page's, on
// the UI thread; the main frame's part (calling back after a close) is the
// test's.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    keypad = MakeComObject<TestKeypad>("WM_KeypadShow", "WM_KeypadClose");
    messenger = MakeComObject<TestMessenger>("WM_MessengerShow", "WM_MessengerClose");
    runtimeDocument = MakeComObject<FakeDocument>();

    // The runtime page sees both objects and the runtime document as "doc", so a callback can
    // compare its this with doc.
    page = std::make_unique<TestEngine>();
    page->AddItem(u"Keypad", keypad->Identity());
    page->AddItem(u"Messenger", messenger->Identity());
    page->AddItem(u"doc", runtimeDocument->Identity());
    // err returns 'ok' or the thrown error number as unsigned hex. A failing HRESULT arrives as a
    // negative number, and >>> 0 turns -2147352562 into 2147614734, printed as "8002000e".
    ASSERT_EQ(page->Run(u"var seen = [];\n"
                        u"function err(f) {\n"
                        u"  try { f(); return 'ok'; } catch (e) { return (e.number >>> 0).toString(16); }\n"
                        u"}\n"),
              S_OK);

    // The keypad page has an Init function, the message page has none.
    keypadPage = std::make_unique<TestEngine>();
    keypadPage->AddItem(u"Keypad", keypad->Identity());
    // Init records Message and Text as they are when it runs, so inits shows whether the contents
    // were set before the call.
    ASSERT_EQ(keypadPage->Run(u"var inits = [];\n"
                              u"function Init() { inits.push(Keypad.Message + ':' + Keypad.Text); }\n"),
              S_OK);
    keypad->document = MakeComObject<FakeDocument>();
    // The keypad's document carries the keypad page's global as its script; the page's functions,
    // such as Init, are reached through it.
    keypad->document->script = static_cast<IDispatch*>(keypadPage->Global().Get());

    messagePage = std::make_unique<TestEngine>();
    messagePage->AddItem(u"Messenger", messenger->Identity());
    messenger->document = MakeComObject<FakeDocument>();
    // The message page defines no Init, so showing the box has to work without one.
    messenger->document->script = static_cast<IDispatch*>(messagePage->Global().Get());
  }
  // The engines go first because they hold items of the dialogs. CoUninitialize comes last, after
  // every COM pointer is released.
  void TearDown() override {
    messagePage.reset();
    keypadPage.reset();
    page.reset();
    keypad = nullptr;
    messenger = nullptr;
    CoUninitialize();
  }

  // Runs page script; the test fails when it fails.
  void Run(TestEngine& engine, const std::u16string& code) { EXPECT_EQ(engine.Run(code), S_OK) << U8s(code); }
  static std::string U8s(const std::u16string& s) { return script_test::U8(s); }

  // The main frame's handling of a close message.
  template <typename Dialog>
  HRESULT MainFrameCloses(Dialog* dialog) {
    // Passes the runtime document, which Show gives the callback as this. The tests expect S_OK
    // when a callback ran and S_FALSE when none is held.
    return dialog->InvokeCallback(static_cast<IHTMLDocument2*>(runtimeDocument.Get()));
  }

  // The getter is called through a member pointer, so one helper serves each BSTR property. The
  // string is copied before SysFreeString, which does nothing on null.
  std::string KeypadText(HRESULT (KeypadImpl::*get)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((keypad.Get()->*get)(&text), S_OK);
    std::string result = U8OrNull(text);
    SysFreeString(text);
    return result;
  }
  std::string MessengerText(HRESULT (MessengerImpl::*get)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((messenger.Get()->*get)(&text), S_OK);
    std::string result = U8OrNull(text);
    SysFreeString(text);
    return result;
  }
  template <typename Dialog>
  ULONG ExitCode(Dialog* dialog) {
    // The code must come back as VT_UI4, so Close(-1) reads 4294967295.
    VARIANT code;
    VariantInit(&code);
    EXPECT_EQ(dialog->get_ExitCode(&code), S_OK);
    EXPECT_EQ(code.vt, VT_UI4);
    return code.ulVal;
  }

  ComPtr<TestKeypad> keypad;
  ComPtr<TestMessenger> messenger;
  ComPtr<FakeDocument> runtimeDocument;
  std::unique_ptr<TestEngine> page;
  std::unique_ptr<TestEngine> keypadPage;
  std::unique_ptr<TestEngine> messagePage;
};

// ---- The keypad ----

TEST_F(DialogTest, APasswordKeypadMasksTheTextAsItChanges) {
  // Flags 2|4 are numeric and password. The number 12 becomes the text "12", shown as one asterisk
  // per character, "**".
  Run(*page, u"Keypad.Show(Keypad.flagNumeric | Keypad.flagPassword, 'PIN', 12);");
  EXPECT_EQ(keypad->posts, std::vector<std::string>{"WM_KeypadShow"});
  EXPECT_EQ(keypadPage->EvalText(u"inits"), "PIN:12") << "Init runs after the contents are set";
  EXPECT_EQ(page->EvalText(u"Keypad.DisplayText"), "**");

  // The keypad page types.
  Run(*keypadPage, u"Keypad.Text = 123;");
  // Text set from the keypad page changes the mask too: "123" shows as "***".
  EXPECT_EQ(page->EvalText(u"Keypad.DisplayText + ' ' + Keypad.Text"), "*** 123");
  EXPECT_EQ(KeypadText(&KeypadImpl::get_DisplayText), "***");
  VARIANT flags;
  VariantInit(&flags);
  ASSERT_EQ(keypad->get_Flags(&flags), S_OK);
  EXPECT_EQ(flags.vt, VT_UI4);
  EXPECT_EQ(flags.ulVal, KEYPAD_FLAG_NUMERIC | KEYPAD_FLAG_PASSWORD);

  // Without the password flag the text shows as it is.
  Run(*page, u"Keypad.ShowThis(Keypad.flagAlpha | Keypad.flagUpper, 'Name', 'abc');");
  // Flags 1|16 carry no password bit, so the text shows unmasked.
  EXPECT_EQ(page->EvalText(u"Keypad.DisplayText"), "abc");
  EXPECT_EQ(keypadPage->EvalText(u"inits"), "PIN:12,Name:abc");
}

TEST_F(DialogTest, TheConstantsOfTheKeypadAndTheMessageBox) {
  // The flags are single bits 1 to 16, and both objects share the exit codes OK 1 and Cancel 2.
  EXPECT_EQ(page->EvalText(u"[Keypad.flagAlpha, Keypad.flagNumeric, Keypad.flagPassword, Keypad.flagLower,"
                           u" Keypad.flagUpper, Keypad.exitCodeOK, Keypad.exitCodeCancel,"
                           u" Messenger.exitCodeOK, Messenger.exitCodeCancel]"),
            "1,2,4,8,16,1,2,1,2");
}

TEST_F(DialogTest, ACloseCallsBackWithTheRuntimeDocumentOrTheGivenThis) {
  struct Case {
    const char* what;
    const char16_t* show;
    const char* thisSeen;
  };
  // Show hands the callback the runtime document as this; ShowThis hands it the fifth argument.
  const Case cases[] = {
      {"Show: the runtime page's document", u"Keypad.Show(2, 'Level', '', cb);", "doc"},
      {"ShowThis: the object given", u"Keypad.ShowThis(2, 'Level', '', cb, mine);", "mine"},
  };
  Run(*page,
      u"var mine = {name: 'mine'};\n"
      u"function cb() {\n"
      u"  seen.push((this === doc ? 'doc' : this === mine ? 'mine' : 'other') + ' ' + Keypad.ExitCode + ' ' "
      u"+\n"
      u"            Keypad.Text);\n"
      u"}\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run(*page, u"seen = [];");
    Run(*page, c.show);
    // Close only records the close post; the callback runs later, when the test acts as the main
    // frame.
    Run(*keypadPage, u"Keypad.Text = '42'; Keypad.Close(Keypad.exitCodeOK);");
    EXPECT_EQ(keypad->posts.back(), "WM_KeypadClose");
    EXPECT_EQ(ExitCode(keypad.Get()), 1u);
    EXPECT_EQ(MainFrameCloses(keypad.Get()), S_OK);
    // The callback sees the exit code 1 and the text "42" that the keypad page set before closing,
    // giving e.g. "doc 1 42".
    EXPECT_EQ(page->EvalText(u"seen"), std::string(c.thisSeen) + " 1 42");
  }
}

TEST_F(DialogTest, ANegativeExitCodeReadsBackUnsigned) {
  Run(*keypadPage, u"Keypad.Close(-1);");
  // -1 held as an unsigned 32-bit value is 2^32 - 1 = 4294967295.
  EXPECT_EQ(ExitCode(keypad.Get()), 4294967295u);
  EXPECT_EQ(page->EvalText(u"Keypad.ExitCode"), "4294967295");
  // A keypad that was never shown still closes.
  EXPECT_EQ(keypad->posts, std::vector<std::string>{"WM_KeypadClose"});
  EXPECT_EQ(MainFrameCloses(keypad.Get()), S_FALSE) << "no callback is held";
}

TEST_F(DialogTest, AShowWithoutCallbackKeepsTheKeypadsEarlierOne) {
  // The first Show holds a callback; the second passes none.
  Run(*page, u"Keypad.Show(1, 'first', '', function () { seen.push('first'); });");
  Run(*page, u"Keypad.Show(1, 'second', '');");
  Run(*keypadPage, u"Keypad.Close(2);");
  EXPECT_EQ(MainFrameCloses(keypad.Get()), S_OK);
  // The callback is not dropped after it runs, so a second InvokeCallback runs it again, and seen
  // gets two entries.
  EXPECT_EQ(MainFrameCloses(keypad.Get()), S_OK) << "the callback stays held after it ran";
  EXPECT_EQ(page->EvalText(u"seen"), "first,first");
}

TEST_F(DialogTest, ResettingTheKeypad) {
  Run(*page, u"Keypad.ShowThis(4, 'PIN', '1234', function () { seen.push('called'); });");
  Run(*page, u"Keypad.Reset();");
  // After the reset, Message and Text are empty, Flags is 19 (1|2|16: alpha, numeric, upper) and
  // ExitCode is 2 (cancel).
  EXPECT_EQ(page->EvalText(u"[Keypad.Message, Keypad.Text, Keypad.Flags, Keypad.ExitCode].join('|')"),
            "||19|2");
  EXPECT_EQ(keypad->posts, (std::vector<std::string>{"WM_KeypadShow", "reset"})) << "a reset does not close";
  Run(*keypadPage, u"Keypad.Close(1);");
  // The reset also dropped the callback, so the close that follows calls nothing.
  EXPECT_EQ(MainFrameCloses(keypad.Get()), S_FALSE);
  EXPECT_EQ(page->EvalText(u"seen.length"), "0");
}

// ---- The message box ----

TEST_F(DialogTest, AMessageBoxShowsWithoutCancelButtonUntilOneIsNamed) {
  // 0 before any show; after a show the code reads 2, the cancel code, until Close sets it.
  EXPECT_EQ(ExitCode(messenger.Get()), 0u) << "before the first show";
  Run(*page, u"Messenger.ShowMessage('Delete?', 'Yes');");
  EXPECT_EQ(messenger->posts, std::vector<std::string>{"WM_MessengerShow"}) << "a page without Init is shown";
  EXPECT_EQ(page->EvalText(u"[Messenger.Message, Messenger.ButtonOK, Messenger.ButtonCancel].join('|')"),
            "Delete?|Yes|");
  EXPECT_EQ(ExitCode(messenger.Get()), 2u);

  struct Case {
    const char* what;
    const char16_t* cancel;
    const char* expected;
  };
  const Case cases[] = {
      {"a text", u"'No'", "No"},
      {"a number becomes its text", u"5", "5"},
      {"null means none", u"null", ""},
      {"undefined means none", u"undefined", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The third argument names the cancel button: a number becomes its text, and null or undefined
    // leave no button.
    Run(*page, u"Messenger.ShowMessage('m', 'ok', " + std::u16string(c.cancel) + u");");
    EXPECT_EQ(MessengerText(&MessengerImpl::get_ButtonCancel), c.expected);
  }
}

// The texts a box shows are cut as an alert's is: the start of a long one,
// never half a surrogate pair, marked "…" (a message of four million
// characters held the program in the box page's layout for seconds).
TEST_F(DialogTest, TheTextsABoxShowsAreCutAsAnAlertIs) {
  // The 8 MiB texts take long to make in a sanitizer's build on a busy
  // machine; what is checked is how they are cut, not the time limit.
  script_test::ScopedScriptTimeLimit noTimeLimit(0);
  // s doubles from "ab" to exactly 2^22 = 4194304 characters. p is 4095 "x"s, so the emoji's
  // surrogate pair would straddle the 4096-character bound.
  Run(*page,
      u"var s = 'ab'; while (s.length < (1 << 22)) s += s;"
      u"var p = ''; while (p.length < 4095) p += 'x';"
      u"Messenger.ShowMessage(p + '\\ud83d\\ude00' + s, s, s);");
  // The cut keeps 4095 "x"s and adds the ellipsis, giving 4096. The high surrogate is dropped,
  // never kept alone.
  EXPECT_EQ(page->EvalText(u"Messenger.Message.length"), "4096");
  EXPECT_EQ(page->EvalText(u"Messenger.Message.charAt(4094) + Messenger.Message.charAt(4095)"), "x\u2026");
  for (const std::u16string text : {u"Messenger.ButtonOK", u"Messenger.ButtonCancel"}) {
    // s has no pair at the bound, so 4096 characters are kept plus the ellipsis: 4097, ending
    // "ab…".
    EXPECT_EQ(page->EvalText(text + u".length"), "4097");
    EXPECT_EQ(page->EvalText(text + u".slice(-3)"), "ab\u2026");
  }
  // Setting Message directly is cut the same way, on both objects.
  Run(*page, u"Messenger.Message = s; Keypad.Message = s;");
  EXPECT_EQ(page->EvalText(u"Messenger.Message.length + ' ' + Keypad.Message.length"), "4097 4097");
  // A text at the bound is kept whole.
  Run(*page, u"Messenger.ShowMessage(p + 'y', 'ok');");
  // p plus "y" is exactly 4096 characters, kept whole with no ellipsis.
  EXPECT_EQ(page->EvalText(u"Messenger.Message.slice(-2)"), "xy");
}

TEST_F(DialogTest, AMessageBoxCallbackBelongsToOneShow) {
  Run(*page, u"Messenger.ShowMessage('a', 'ok', 'cancel', function () { seen.push(Messenger.ExitCode); });");
  Run(*messagePage, u"Messenger.Close(Messenger.exitCodeOK);");
  EXPECT_EQ(messenger->posts.back(), "WM_MessengerClose");
  EXPECT_EQ(MainFrameCloses(messenger.Get()), S_OK);
  EXPECT_EQ(page->EvalText(u"seen"), "1");

  // Unlike the keypad, a show without a callback clears the earlier one, so the next close calls
  // nothing.
  Run(*page, u"Messenger.ShowMessage('b', 'ok');");
  Run(*messagePage, u"Messenger.Close(1);");
  EXPECT_EQ(MainFrameCloses(messenger.Get()), S_FALSE);
  EXPECT_EQ(page->EvalText(u"seen"), "1");
}

TEST_F(DialogTest, ResettingTheMessageBoxKeepsItsExitCode) {
  Run(*page, u"Messenger.ShowMessage('m', 'ok', 'no', function () { seen.push('called'); });");
  Run(*messagePage, u"Messenger.Close(Messenger.exitCodeOK);");
  // A reset restores the default button texts "Ok" and "Cancel" and drops the callback, but keeps
  // the exit code 1 from the close.
  Run(*page, u"Messenger.Reset();");
  EXPECT_EQ(page->EvalText(u"[Messenger.Message, Messenger.ButtonOK, Messenger.ButtonCancel].join('|')"),
            "|Ok|Cancel");
  EXPECT_EQ(ExitCode(messenger.Get()), 1u);
  EXPECT_EQ(MainFrameCloses(messenger.Get()), S_FALSE);
}

// ---- Calls from script ----

TEST_F(DialogTest, CallsWithBadArgumentsFailInScriptAndChangeNothing) {
  Run(*page, u"Keypad.Show(1, 'kept', 'text'); Messenger.ShowMessage('kept', 'ok');");
  // Snapshots taken after a good show, so the checks below show the bad calls added no posts and
  // changed no state.
  const std::vector<std::string> keypadPosts = keypad->posts;
  const std::vector<std::string> messengerPosts = messenger->posts;
  struct Case {
    const char16_t* call;
    const char* error;
  };
  const Case cases[] = {
      {u"Keypad.Close()", "8002000e"},                               // a missing argument
      {u"Keypad.Show(1)", "8002000e"},                               // too few
      {u"Keypad.ShowThis(1, 'a', 'b', null, null, 6)", "8002000e"},  // too many
      {u"Keypad.Show('many', 'm', '')", "80020005"},                 // flags that are no number
      {u"Keypad.Close('ok')", "80020005"},                           // an exit code that is no number
      {u"Keypad.Text = null", "80020005"},                           // no text
      {u"Keypad.flagAlpha = 5", "80020003"},                         // a constant
      {u"Messenger.ShowMessage('only')", "8002000e"},
      {u"Messenger.ShowMessage(null, 'ok')", "80020005"},
      {u"Messenger.Close()", "8002000e"},
      {u"Messenger.Close({})", "80020005"},
      {u"Keypad.Launch()", "800a01b6"},  // a member the interface does not have
  };
  for (const Case& c : cases) {
    // Each bad call runs inside err, so the thrown error is read as hex text instead of failing
    // Run.
    EXPECT_EQ(page->EvalText(u"err(function () { " + std::u16string(c.call) + u"; })"), c.error)
        << U8s(c.call);
  }
  EXPECT_EQ(keypad->posts, keypadPosts);
  EXPECT_EQ(messenger->posts, messengerPosts);
  EXPECT_EQ(page->EvalText(u"[Keypad.Message, Keypad.Text, Keypad.Flags, Keypad.ExitCode].join('|')"),
            "kept|text|1|0");
  EXPECT_EQ(page->EvalText(u"[Messenger.Message, Messenger.ExitCode].join('|')"), "kept|2");
  // A member the interface lacks is not added to the object by the failed call.
  EXPECT_EQ(page->EvalText(u"typeof Keypad.Launch"), "undefined");
}

TEST_F(DialogTest, NamesTheInterfaceDoesNotDeclareAreNotImplemented) {
  struct Case {
    IDispatch* object;
    const char16_t* name;
    HRESULT expected;
  };
  // Names match without regard to case ("displaytext"). Each object answers only its own
  // interface's names; an empty name is not found either.
  const Case cases[] = {
      {keypad.Get(), u"ShowThis", S_OK},         {keypad.Get(), u"displaytext", S_OK},
      {keypad.Get(), u"ShowMessage", E_NOTIMPL}, {messenger.Get(), u"ShowMessage", S_OK},
      {messenger.Get(), u"Text", E_NOTIMPL},     {messenger.Get(), u"", E_NOTIMPL},
  };
  for (const Case& c : cases) {
    // GetIDsOfNames takes non-const names; the call only reads them.
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 0;
    EXPECT_EQ(c.object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.expected)
        << script_test::U8(c.name);
  }
}

TEST_F(DialogTest, OtherDispIdsCalledAsMethodsAreTheWindowsBrowserEvents) {
  // DISPIDs that are not members, invoked as methods, go to OnBrowserEvent and succeed.
  DISPPARAMS none{};
  EXPECT_EQ(
      keypad->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(messenger->Invoke(DISPID_DOWNLOADCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                              nullptr),
            S_OK);
  EXPECT_EQ(keypad->browserEvents, std::vector<DISPID>{DISPID_DOCUMENTCOMPLETE});
  EXPECT_EQ(messenger->browserEvents, std::vector<DISPID>{DISPID_DOWNLOADCOMPLETE});
  // Not as properties: the objects have no value of their own.
  ComVariant value;
  // As a property get, a DISPID with no member of the object is not found.
  EXPECT_EQ(keypad->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(DialogTest, GettersWithoutAnOutputFail) {
  // Each getter checks its output pointer before writing and returns E_POINTER on null.
  EXPECT_EQ(keypad->get_Text(nullptr), E_POINTER);
  EXPECT_EQ(keypad->get_DisplayText(nullptr), E_POINTER);
  EXPECT_EQ(keypad->get_ExitCode(nullptr), E_POINTER);
  EXPECT_EQ(keypad->get_flagAlpha(nullptr), E_POINTER);
  EXPECT_EQ(messenger->get_ButtonOK(nullptr), E_POINTER);
  EXPECT_EQ(messenger->get_ExitCode(nullptr), E_POINTER);
  // Strings never set read as null.
  EXPECT_EQ(KeypadText(&KeypadImpl::get_Message), "<null>");
  EXPECT_EQ(MessengerText(&MessengerImpl::get_ButtonCancel), "<null>");
}

}  // namespace
