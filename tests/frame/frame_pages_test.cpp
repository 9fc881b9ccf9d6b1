// The main frame with the page engine's own runtime view: what each loaded
// page gets from the frame, navigation by the application interface, the
// panic page, and the example project on the screen.
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/dispatch_helpers.h"
#include "frame/frame_test_support.h"
#include "frame/module.h"
#include "platform/base/strings.h"

namespace frame_test {
namespace {

using ::testing::HasSubstr;

class FramePagesTest : public FrameTest {
 protected:
  std::u16string BodyHtml(CMainFrame* frame) {
    ComPtr<IHTMLDocument2> document;
    frame->GetCurrentDocument(document.AddressOf());
    ComPtr<IHTMLElement> body;
    if (!document || FAILED(document->get_body(body.AddressOf())) || !body) return {};
    ComBSTR html;
    body->get_innerHTML(&html);
    return html.Str();
  }
  // A CurrentPage entry of the project's page (the location as the page
  // engine writes it).
  bool SawPage(const std::string& page) {
    for (const auto& e : StatusEntries()) {
      if (e.rfind("<CurrentPage src='", 0) == 0 && e.find(project_) != std::string::npos &&
          e.find(page + "'/>") != std::string::npos)
        return true;
    }
    ADD_FAILURE() << "no CurrentPage entry for " << page << "; the entries:\n"
                  << ::testing::PrintToString(StatusEntries());
    return false;
  }
};

TEST_F(FramePagesTest, ProjectPagesReachTheLibraryAndTheEngines) {
  WriteProject();
  // While it loads the page has window.external; once it has loaded, the
  // engines and "RazurOduzi" too.
  WriteFile("First.html",
            "<html><body><div id='x'>first</div><script>\n"
            "window.external.Log('external ok');\n"
            "window.setTimeout(function () { RazurOduzi.Log('named ok ' + Global.GetFirstPage()); }, 0);\n"
            "</script></body></html>");
  WriteFile("Second.html", "<html><body>second</body></html>");
  ComPtr<CMainFrame> frame = StartFrame(false, /*realViews=*/true);
  ASSERT_TRUE(frame->RuntimeView());
  ASSERT_TRUE(PumpUntil([&] { return HasTextLine("named ok First.html"); }));
  EXPECT_TRUE(HasTextLine("external ok"));
  EXPECT_TRUE(SawPage("First.html"));
  EXPECT_EQ(frame->PageChangeCount(), 1);

  // GoToPage navigates the page as its own script would.
  ASSERT_EQ(frame->GoToPage(ComBSTR(u"Second.html")), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 2; }));
  EXPECT_TRUE(SawPage("Second.html"));
  EXPECT_THAT(platform::ToUtf8(BodyHtml(frame.Get())), HasSubstr("second"));
}

TEST_F(FramePagesTest, APageFromElsewhereGetsNothing) {
  WriteProject();
  const std::string elsewhere = root_ + "/Elsewhere.html";
  {
    std::ofstream(elsewhere) << "<html><body><script>\n"
                                "try { window.external.Log('leak external'); } catch (e) {}\n"
                                "window.setTimeout(function () {\n"
                                "  try { RazurOduzi.Log('leak named'); } catch (e) {}\n"
                                "  try { Global.RazurOduzi.Log('leak engine'); } catch (e) {}\n"
                                "  document.body.innerText = 'done';\n"
                                "}, 0);\n"
                                "</script></body></html>";
  }
  WriteFile("First.html", "<html><body>first</body></html>");
  ComPtr<CMainFrame> frame = StartFrame(false, /*realViews=*/true);
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 1; }));
  // The runtime view shows nothing from outside the project: the page is
  // not read at all, and the log says why.
  frame->Navigate(platform::FromUtf8("file:\\\\" + elsewhere));
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 2; }));
  EXPECT_EQ(platform::ToUtf8(BodyHtml(frame.Get())), "");
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& line : TextLines())
      if (line.find("it lies outside the folders pages may be read from") != std::string::npos) return true;
    return false;
  }));
  for (const auto& line : TextLines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("leak"))) << line;
}

// The panic page says why the program runs in panic mode, when it was told
// why: each line of the reason as text, never markup, whatever it holds.
TEST_F(FramePagesTest, PanicModeShowsTheErrorPageWithItsReason) {
  const struct {
    const char* name;
    std::u16string reason;
    std::vector<std::string> shown;  // in the body's markup
  } cases[] = {
      {"no reason", u"", {}},
      {"two lines with markup in them",
       u"Touch Panel application closed unexpectedly\n"
       u"The objects library cannot be used: /opt/<b>x</b> & \"y\"",
       {"Touch Panel application closed unexpectedly<br>The objects library cannot be used: "
        "/opt/&lt;b&gt;x&lt;/b&gt; &amp; \"y\""}},
  };
  WriteProject();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    panicReason_ = c.reason;
    ComPtr<CMainFrame> frame = StartFrame(/*panic=*/true, /*realViews=*/true);
    ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 1; }));
    const std::string body = platform::ToUtf8(BodyHtml(frame.Get()));
    EXPECT_THAT(body, HasSubstr("An error has occurred."));
    EXPECT_THAT(body, HasSubstr("Please contact your Lumivane Support Representative."));
    EXPECT_EQ(body.find("panic-reason") != std::string::npos, !c.reason.empty()) << body;
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
    for (const std::string& text : c.shown) EXPECT_THAT(body, HasSubstr(text));
    frame->Shutdown();
  }
}

// In either layout the keypad takes the page area and gives it back.
class KeypadInLayoutTest : public FramePagesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeypadInLayoutTest, TheKeypadWindowTakesThePagesPlace) {
  WriteProject();
  WriteFile("First.html", "<html><body>first</body></html>");
  WriteFile("Keypad.html", "<html><body><div id='entry'>keypad</div></body></html>");
  // The program's own windows.
  CMainFrame::Options options = ApplicationFrameOptions(false);
  CSocketAddress loopback;
  loopback.Set(127, 0, 0, 1, 0);
  options.telnet.listenAddress = loopback;
  ComPtr<CMainFrame> frame = CMainFrame::Make(&settings_, std::move(options));
  frames_.push_back(frame);
  frame->SetProjectPath(projectFolder_);
  frame->SetEditorLayout(GetParam());
  ASSERT_TRUE(frame->Create());
  frame->Show();
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 1; }));
  EXPECT_TRUE(frame->RuntimeView()->IsVisible());

  ComPtr<IDispatch> object;
  ASSERT_EQ(frame->get_Keypad(object.AddressOf()), S_OK);
  auto keypad = ComPtr<IKeypadController>::QueryFrom(object.Get());
  ASSERT_TRUE(keypad);
  platform::ui::Window* window =
      platform::ui::Window::FromHandle(static_cast<KeypadImpl*>(keypad.Get())->GetWindowHandle());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->IsVisible());
  EXPECT_EQ(window->widget()->parentWidget(), frame->Layout()->PageArea().widget());

  // Shown in place of the page, then the page comes back.
  ComVariant flags(static_cast<LONG>(KEYPAD_FLAG_NUMERIC));
  ComVariant message(u"PIN");
  ComVariant none;
  ASSERT_EQ(keypad->Show(flags, message, none, none), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return window->IsVisible() && !frame->RuntimeView()->IsVisible(); }));
  ASSERT_EQ(keypad->Close(ComVariant(static_cast<LONG>(1))), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return !window->IsVisible() && frame->RuntimeView()->IsVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeypadInLayoutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Editor" : "Runtime";
                         });

TEST_F(FramePagesTest, TheExampleProjectShowsItsStartPage) {
  std::filesystem::remove_all(project_);
  std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project_, std::filesystem::copy_options::recursive);
  // The program's behaviours, the built-in behaviour class among them.
  RegisterApplicationClasses();
  CLSID inbuilt{};
  EXPECT_EQ(CLSIDFromProgID(u"Lumivane.InbuiltBehavior", &inbuilt), S_OK);
  ComPtr<CMainFrame> frame = StartFrame(false, /*realViews=*/true);
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 1; }));
  EXPECT_TRUE(SawPage("Start.html"));
  ComPtr<IHTMLDocument2> document;
  frame->GetCurrentDocument(document.AddressOf());
  ASSERT_TRUE(document);
  // The page's elements are there, with the namespace tags.
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get());
  ASSERT_TRUE(document3);
  for (const char16_t* id : {u"allOn", u"scenes", u"channels", u"status"}) {
    ComPtr<IHTMLElement> element;
    EXPECT_EQ(document3->getElementById(ComBSTR(id), element.AddressOf()), S_OK);
    EXPECT_TRUE(element) << platform::ToUtf8(id);
  }
  // A picture of it, for people to look at.
  const char* shots = std::getenv("LV_FRAME_SCREENSHOTS");
  if (shots && *shots) frame->RuntimeView()->SaveImage(std::string(shots) + "/demo_start.png");
}

// The example's camera page: the <object> of the camera's class id is the
// camera control, and it takes its address from the project's settings.
// The address is a loopback port that accepts and never answers, so the
// control stays connecting.
TEST_F(FramePagesTest, TheExampleProjectsCameraPageHasTheCameraControl) {
  std::filesystem::remove_all(project_);
  std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project_, std::filesystem::copy_options::recursive);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/video.mjpg";
  {
    std::ifstream in(project_ + "/Config.xml");
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = config.find("http://192.0.2.10/video.mjpg");
    ASSERT_NE(at, std::string::npos) << "the example names its camera";
    config.replace(at, std::string("http://192.0.2.10/video.mjpg").size(), url);
    std::ofstream(project_ + "/Config.xml", std::ios::trunc) << config;
  }
  RegisterApplicationClasses();
  ComPtr<CMainFrame> frame = StartFrame(false, /*realViews=*/true);
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 1; }));
  ASSERT_EQ(frame->GoToPage(ComBSTR(u"Camera.html")), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return frame->PageChangeCount() == 2; }));
  ComPtr<IHTMLDocument2> document;
  frame->GetCurrentDocument(document.AddressOf());
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document.Get());
  ASSERT_TRUE(document3);
  ComPtr<IHTMLElement> camera;
  ASSERT_EQ(document3->getElementById(ComBSTR(u"camera"), camera.AddressOf()), S_OK);
  ASSERT_TRUE(camera);
  std::u16string shown;
  ASSERT_TRUE(PumpUntil([&] {
    return GetStringPropertyByName(camera.Get(), u"URL", &shown) && !shown.empty();
  })) << ::testing::PrintToString(TextLines());
  EXPECT_EQ(platform::ToUtf8(shown), url);
  ::close(listener);
}

}  // namespace
}  // namespace frame_test
