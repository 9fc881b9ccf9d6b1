// The keypad and message box windows end to end: script on the runtime
// page shows them through the Global object (RazurOduzi.Keypad,
// RazurOduzi.Messenger), their own pages take the input and close them, and
// a stand-in of the main window swaps the windows and calls the caller's
// callback, as the main frame does.
#include "runtime/keypad_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/atrivo_test_double.h"
#include "objects/base/data_context.h"
#include "objects/global/global.h"
#include "objects/network_test_support.h"
#include "page_window_test_util.h"

namespace {

using page_window_test::EvalTextIn;
using page_window_test::PageWindowTest;
using page_window_test::U16;

constexpr char kRuntimePage[] = R"(<html><body><script>
var result = "";
function askKeypad() {
  RazurOduzi.Keypad.Show(RazurOduzi.Keypad.flagNumeric, "PIN?", "12", function () {
    result = RazurOduzi.Keypad.ExitCode + ":" + RazurOduzi.Keypad.Text + ":" + (this.URL == document.URL);
  });
}
function askMessenger() {
  RazurOduzi.Messenger.ShowMessage("Sure?", "Yes", "No", function () {
    result = "answer " + RazurOduzi.Messenger.ExitCode;
  });
}
var calls = 0, answers = "";
function askAndCount() {
  RazurOduzi.Messenger.ShowMessage("Switch off?", "Yes", "No", function (answer) {
    calls++;
    answers += arguments.length + ":" + answer + ":" + RazurOduzi.Messenger.ExitCode + ";";
  });
}
</script></body></html>)";

// The project's keypad page: Keypad and window.external are the same object.
constexpr char kKeypadPage[] = R"(<html><body style="margin:0">
<div id="pad" style="position:absolute; left:0px; top:0px; width:200px; height:200px"></div>
<script>
var inits = 0, shown = "";
function Init() {
  inits++;
  shown = Keypad.Message + "|" + Keypad.Text + "|" + (Keypad.Flags & Keypad.flagNumeric);
}
function press(key) { Keypad.Text = Keypad.Text + key; }
function ok() { Keypad.Close(Keypad.exitCodeOK); }
function cancel() { window.external.Close(window.external.exitCodeCancel); }
</script></body></html>)";

constexpr char kMessagePage[] = R"(<html><body><script>
var shown = "";
function Init() { shown = Messenger.Message + "|" + Messenger.ButtonOK + "|" + Messenger.ButtonCancel; }
function yes() { Messenger.Close(Messenger.exitCodeOK); }
function no() { window.external.Close(Messenger.exitCodeCancel); }
function closeThrice() { Messenger.Close(Messenger.exitCodeOK); Messenger.Close(3); Messenger.Close(3); }
</script></body></html>)";

// The runtime view's client site: window.external is the Global's view.
class RuntimeSite : public platform::ComObject<IOleClientSiteImpl, CDocHostUIHandlerImpl> {
 public:
  explicit RuntimeSite(ComPtr<IDispatch> external) : external_(std::move(external)) {}
  STDMETHODIMP GetExternal(IDispatch** external) override {
    *external = ComPtr<IDispatch>(external_).Detach();
    return S_OK;
  }

 private:
  ComPtr<IDispatch> external_;
};

class KeypadWindowTest : public PageWindowTest {
 protected:
  void SetUp() override {
    PageWindowTest::SetUp();
    const RECT bounds{0, 0, kWidth - 1, kHeight - 1};
    // The main frame's part: handlers of the windows' messages.
    main_->onMessage = [this](UINT message) { return OnMainMessage(message); };
    keypad_ = CHTMLKeypad::Create(*main_, bounds, U16(WritePage("Keypad.html", kKeypadPage)));
    messenger_ = CHTMLMessenger::Create(*main_, bounds, U16(WritePage("Message.html", kMessagePage)));
    ASSERT_TRUE(keypad_ && messenger_);
    keypad_->SetPosition(bounds);
    messenger_->SetPosition(bounds);

    // The objects library, whose Keypad and Messenger are the application's.
    app_ = platform::MakeComObject<common_test::AtrivoTestDouble>();
    app_->SetProjectPath(U16(folder_.path()));
    app_->SetObject("get_Keypad", ComPtr<IDispatch>::QueryFrom(keypad_->Identity()).Get());
    app_->SetObject("get_Messenger", ComPtr<IDispatch>::QueryFrom(messenger_->Identity()).Get());
    folder_.Write("Config.xml", "<root_object Type=\"Object\"></root_object>");
    global_ = platform::MakeComObject<CGlobal>();
    ASSERT_EQ(global_->SetApplication(app_->Identity()), S_OK);
    ASSERT_EQ(global_->get_ReadOnly(&readOnly_), S_OK);

    // The runtime view with its page, and RazurOduzi in it.
    view_ = platform::html::BrowserView::Create(*main_, bounds);
    ASSERT_TRUE(view_);
    ComPtr<IWebBrowser2> browser = view_->GetBrowser();
    ComPtr<IOleObject>::QueryFrom(browser.Get())
        ->SetClientSite(platform::MakeComObject<RuntimeSite>(readOnly_).Get());
    ComVariant url(U16(WritePage("runtime.html", kRuntimePage)));
    ASSERT_EQ(browser->Navigate2(&url, nullptr, nullptr, nullptr, nullptr), S_OK);
    auto names = ComPtr<IDispatchEx>::QueryFrom(Script(RuntimeDocument()).Get());
    DISPID id = 0;
    ASSERT_TRUE(names && EnsureDispatchExName(names.Get(), u"RazurOduzi", &id));
    ASSERT_TRUE(PutVariantProperty(names.Get(), id, ComVariant(readOnly_.Get())));
  }

  void TearDown() override {
    view_.reset();
    if (keypad_) keypad_->DestroyFrame();
    if (messenger_) messenger_->DestroyFrame();
    keypad_.Reset();
    messenger_.Reset();
    if (auto context = ComPtr<IDataContext>::QueryFrom(readOnly_.Get())) context->DestroyDependantObjects();
    if (auto destroy = ComPtr<IDestroy>::QueryFrom(readOnly_.Get())) destroy->Destroy();
    readOnly_.Reset();
    if (global_) global_->Destroy();
    global_.Reset();
    app_.Reset();
    PageWindowTest::TearDown();
  }

  // What the main frame's four handlers do: the page view back (or the
  // dialog in its place), then the caller's callback after a close.
  bool OnMainMessage(UINT message) {
    if (message == Registered(u"WM_UserActivity")) {
      ++activity_;
      return true;
    }
    const bool keypadShow = message == Registered(u"WM_KeypadShow");
    const bool messengerShow = message == Registered(u"WM_MessengerShow");
    const bool keypadClose = message == Registered(u"WM_KeypadClose");
    const bool messengerClose = message == Registered(u"WM_MessengerClose");
    if (!keypadShow && !messengerShow && !keypadClose && !messengerClose) return false;
    ShowPageView();
    if (keypadShow || messengerShow) {
      platform::ui::Window* shown =
          keypadShow ? static_cast<platform::ui::Window*>(keypad_.Get()) : messenger_.Get();
      shown->Show();
      view_->Hide();
    } else if (keypadClose) {
      keypad_->InvokeCallback(RuntimeDocument().Get());
    } else {
      messenger_->InvokeCallback(RuntimeDocument().Get());
    }
    return true;
  }
  void ShowPageView() {
    static_cast<platform::ui::Window*>(keypad_.Get())->Hide();
    static_cast<platform::ui::Window*>(messenger_.Get())->Hide();
    view_->Show();
  }

  ComPtr<IHTMLDocument2> RuntimeDocument() {
    ComPtr<IDispatch> document;
    view_->GetBrowser()->get_Document(document.AddressOf());
    return ComPtr<IHTMLDocument2>::QueryFrom(document.Get());
  }
  static ComPtr<IDispatch> Script(const ComPtr<IHTMLDocument2>& document) {
    ComPtr<IDispatch> script;
    if (document) document->get_Script(script.AddressOf());
    return script;
  }
  std::string Runtime(std::u16string_view code) { return EvalTextIn(RuntimeDocument().Get(), code); }
  std::string OnKeypad(std::u16string_view code) { return EvalTextIn(keypad_->GetDocument().Get(), code); }
  std::string OnMessenger(std::u16string_view code) {
    return EvalTextIn(messenger_->GetDocument().Get(), code);
  }
  bool KeypadShown() { return static_cast<platform::ui::Window*>(keypad_.Get())->IsVisible(); }
  bool MessengerShown() { return static_cast<platform::ui::Window*>(messenger_.Get())->IsVisible(); }

  // A press of the left button on the page shown in `window`.
  void Mouse(CHTMLFrame& window, QEvent::Type type) {
    QWidget* widget = window.View()->widget();
    const QPointF at(20, 20);
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }

  // A key pressed and released on the page shown in `window`, as Qt
  // delivers it.
  void Type(CHTMLFrame& window, int qtKey, const QString& text = QString()) {
    QWidget* widget = window.View()->widget();
    QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &up);
  }

  network_test::RegistryFolder registry_;
  ComPtr<CHTMLKeypad> keypad_;
  ComPtr<CHTMLMessenger> messenger_;
  ComPtr<common_test::AtrivoTestDouble> app_;
  ComPtr<CGlobal> global_;
  ComPtr<IDispatch> readOnly_;
  std::unique_ptr<platform::html::BrowserView> view_;
  int activity_ = 0;
};

TEST_F(KeypadWindowTest, KeypadTakesTheTextAndCallsBack) {
  EXPECT_FALSE(KeypadShown());
  EXPECT_EQ(OnKeypad(u"inits"), "0");
  Runtime(u"askKeypad()");
  ASSERT_TRUE(PumpUntil([&] { return KeypadShown(); }));
  EXPECT_FALSE(view_->IsVisible());
  EXPECT_EQ(OnKeypad(u"inits + ':' + shown"), "1:PIN?|12|2");

  // The user types 3 and presses OK on the keypad page.
  OnKeypad(u"press('3'), ok()");
  EXPECT_FALSE(KeypadShown());
  ASSERT_TRUE(PumpUntil([&] { return Runtime(u"result") != ""; }));
  EXPECT_EQ(Runtime(u"result"), "1:123:true");
  EXPECT_TRUE(view_->IsVisible());

  // Again, cancelled this time.
  Runtime(u"result = '', askKeypad()");
  ASSERT_TRUE(PumpUntil([&] { return KeypadShown(); }));
  OnKeypad(u"press('9'), cancel()");
  ASSERT_TRUE(PumpUntil([&] { return Runtime(u"result") != ""; }));
  EXPECT_EQ(Runtime(u"result"), "2:129:true");
}

TEST_F(KeypadWindowTest, MessageBoxAnswersOkOrCancel) {
  Runtime(u"askMessenger()");
  ASSERT_TRUE(PumpUntil([&] { return MessengerShown(); }));
  EXPECT_FALSE(view_->IsVisible());
  EXPECT_EQ(OnMessenger(u"shown"), "Sure?|Yes|No");
  OnMessenger(u"yes()");
  ASSERT_TRUE(PumpUntil([&] { return Runtime(u"result") != ""; }));
  EXPECT_EQ(Runtime(u"result"), "answer 1");
  EXPECT_FALSE(MessengerShown());
  EXPECT_TRUE(view_->IsVisible());

  Runtime(u"result = '', askMessenger()");
  ASSERT_TRUE(PumpUntil([&] { return MessengerShown(); }));
  OnMessenger(u"no()");
  ASSERT_TRUE(PumpUntil([&] { return Runtime(u"result") != ""; }));
  EXPECT_EQ(Runtime(u"result"), "answer 2");
}

// A box page that closes its box three times answers once: the project's
// callback runs once, with the answer, and ExitCode keeps it (the callback
// ran three times with no argument and ExitCode 3, acting three times on
// the network).
TEST_F(KeypadWindowTest, AMessageBoxAnswersItsCallbackOnceWithTheAnswer) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Runtime(u"askAndCount()");
    ASSERT_TRUE(PumpUntil([&] { return MessengerShown(); }));
    OnMessenger(u"closeThrice()");
    ASSERT_TRUE(PumpUntil([&] { return Runtime(u"calls") == std::to_string(round); }));
    // Whatever else is still on its way has come by now.
    Pump();
    EXPECT_EQ(Runtime(u"calls"), std::to_string(round));
    EXPECT_FALSE(MessengerShown());
    EXPECT_TRUE(view_->IsVisible());
  }
  EXPECT_EQ(Runtime(u"answers"), "1:1:1;1:1:1;");
  // Closed again with nothing shown, the box calls nobody.
  OnMessenger(u"Messenger.Close(2)");
  Pump();
  EXPECT_EQ(Runtime(u"calls"), "2");
  EXPECT_EQ(Runtime(u"String(RazurOduzi.Messenger.ExitCode)"), "1");
}

// A keypad or message box window kept to a project shows only a page of
// that project: a keypad page named outside it (the configuration's
// KeypadFile climbing out, say) is not read, and the window stays empty.
TEST_F(KeypadWindowTest, APageWindowKeptToAProjectShowsNoPageFromOutside) {
  const RECT bounds{0, 0, kWidth - 1, kHeight - 1};
  const std::string project = WritePage("project/Message.html", kMessagePage);
  const auto within = platform::FolderConfinement::Within(std::string_view(folder_.File("project")));
  ComPtr<CHTMLKeypad> outside = CHTMLKeypad::Create(*main_, bounds, U16(folder_.File("Keypad.html")), within);
  ComPtr<CHTMLMessenger> inside = CHTMLMessenger::Create(*main_, bounds, U16(project), within);
  ASSERT_TRUE(outside && inside);
  EXPECT_EQ(EvalTextIn(outside->GetDocument().Get(), u"typeof inits"), "undefined");
  EXPECT_EQ(EvalTextIn(outside->GetDocument().Get(), u"document.body.innerHTML"), "");
  EXPECT_EQ(EvalTextIn(inside->GetDocument().Get(), u"typeof shown"), "string");
  outside->DestroyFrame();
  inside->DestroyFrame();
}

TEST_F(KeypadWindowTest, TouchesOnAShownPageAreUserActivity) {
  Runtime(u"askKeypad()");
  ASSERT_TRUE(PumpUntil([&] { return KeypadShown(); }));
  Mouse(*keypad_, QEvent::MouseButtonPress);
  ASSERT_TRUE(PumpUntil([&] { return activity_ == 1; }));
  Mouse(*keypad_, QEvent::MouseButtonRelease);
  ASSERT_TRUE(PumpUntil([&] { return activity_ == 2; }));
  // Closed, the page's touches are its own again.
  OnKeypad(u"ok()");
  ASSERT_TRUE(PumpUntil([&] { return view_->IsVisible(); }));
  Mouse(*keypad_, QEvent::MouseButtonPress);
  Mouse(*keypad_, QEvent::MouseButtonRelease);
  Pump();
  EXPECT_EQ(activity_, 2);
}

// Placing the keypad leaves its visibility alone; placing the message box
// hides it.
TEST_F(KeypadWindowTest, Placing) {
  static_cast<platform::ui::Window*>(keypad_.Get())->Show();
  static_cast<platform::ui::Window*>(messenger_.Get())->Show();
  const RECT place{10, 20, 309, 219};
  keypad_->SetPosition(place);
  messenger_->SetPosition(place);
  EXPECT_TRUE(KeypadShown());
  EXPECT_FALSE(MessengerShown());
  const QRect where = static_cast<platform::ui::Window*>(keypad_.Get())->geometry();
  EXPECT_EQ(where, QRect(10, 20, 300, 200));
}

// The example project's keypad page takes a keyboard as well as touches.
TEST_F(KeypadWindowTest, TheExampleKeypadPageIsTypedIntoWithKeys) {
  std::filesystem::copy(LV_EXAMPLES_DIR "/demo", folder_.path() + "/demo",
                        std::filesystem::copy_options::recursive);
  keypad_->Navigate(U16(folder_.path() + "/demo/Keypad.html").c_str());
  struct Case {
    std::vector<std::pair<int, const char*>> keys;  // Qt key and the text it types
    const char* shown;                              // the entry before the last key
    const char* result;
  } cases[] = {
      {{{Qt::Key_3, "3"},
        {Qt::Key_4, "4"},
        {Qt::Key_Backspace, ""},
        {Qt::Key_5, "5"},
        {Qt::Key_Return, "\r"}},
       "1235",
       "1:1235:true"},
      {{{Qt::Key_A, "a"}, {Qt::Key_9, "9"}, {Qt::Key_Escape, ""}}, "129", "2:129:true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Runtime(u"result = '', askKeypad()");
    ASSERT_TRUE(PumpUntil([&] { return KeypadShown(); }));
    EXPECT_EQ(OnKeypad(u"document.getElementById('message').innerText"), "PIN?");
    for (size_t i = 0; i + 1 < c.keys.size(); ++i) Type(*keypad_, c.keys[i].first, c.keys[i].second);
    EXPECT_EQ(OnKeypad(u"document.getElementById('entry').innerText"), c.shown);
    Type(*keypad_, c.keys.back().first, c.keys.back().second);
    ASSERT_TRUE(PumpUntil([&] { return Runtime(u"result") != ""; }));
    EXPECT_EQ(Runtime(u"result"), c.result);
    EXPECT_FALSE(KeypadShown());
  }
}

// Each page the window loads gets the object again.
TEST_F(KeypadWindowTest, EveryLoadedPageGetsItsVariable) {
  const std::string other = WritePage("Other.html", "<html><body></body></html>");
  keypad_->Navigate(U16(other).c_str());
  EXPECT_EQ(OnKeypad(u"Keypad.flagNumeric"), "2");
  EXPECT_EQ(OnKeypad(u"Keypad.exitCodeCancel"), "2");
  EXPECT_EQ(OnKeypad(u"window.external.flagPassword"), "4");
}

}  // namespace
