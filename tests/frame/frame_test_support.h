// The main frame's test world: an offscreen UI thread that is also the
// apartment, a project folder with its files and the registry's hives in a
// temporary folder, and a stand-in for the runtime view's browser control
// that loads every page at once (BeforeNavigate2, a new document,
// DocumentComplete) and records what the frame asks of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/main_frame.h"
#include "frame/startup_test_folder.h"
#include "platform/base/strings.h"
#include "platform/html/host/browser_view.h"
#include "platform/script/script_test_util.h"
#include "runtime/page_fakes.h"

namespace frame_test {

// UTF-16 text as UTF-8, for comparing and for failure messages.
inline std::string U8(std::u16string_view text) { return platform::ToUtf8(text); }

// Starts this test program again as a second process that runs only the
// test `testName` (a helper that skips itself unless its environment
// variables are set), with this process's environment and `environment`
// ("NAME=value" entries, which replace inherited ones of the same name)
// added. The child's id, or -1.
pid_t StartTestHelper(const std::string& testName, const std::vector<std::string>& environment);

// Runs this test program again as a second program that posts
// "Lumivane_Restart_App" on the local bus `times` times
// (FrameBusHelper.PostRestart) and waits for it; true when it did so and
// ended well.
bool PostRestartFromAnotherProgram(int times = 1);

// A page window whose "location" script may set (recorded) and whose
// "document" property gives its document.
class PageWindow : public page_fakes::FakeWindow {
 public:
  std::vector<std::u16string> locationSets;
  IDispatch* document = nullptr;  // not held: the document holds the window

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override;
};

// A loaded page: its URL, its script namespace (Script) and its window.
class PageDocument : public page_fakes::FakeDocument {
 public:
  explicit PageDocument(std::u16string url);
  std::u16string url;
  ComPtr<script_test::Expando> names;  // the page's script namespace
  ComPtr<PageWindow> pageWindow;

  // The object the frame put into the page's namespace under `name`.
  ComPtr<IDispatch> Named(std::u16string_view name);

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override;
};

class FakeBrowser : public page_fakes::FakeDispatch<IWebBrowser2, IOleObject> {
 public:
  std::vector<std::u16string> navigations;
  ComPtr<PageDocument> document;
  ComPtr<IOleClientSite> site;

  // Loads `url` at once, telling the advised sinks.
  STDMETHODIMP Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override;
  STDMETHODIMP get_Document(IDispatch** out) override;
  STDMETHODIMP get_LocationURL(BSTR* url) override;
  STDMETHODIMP Advise(IDispatch* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP SetClientSite(IOleClientSite* clientSite) override;
  STDMETHODIMP GetClientSite(IOleClientSite** out) override;

  size_t AdvisedSinks() const { return sinks_.size(); }

 private:
  void Fire(DISPID id, std::vector<VARIANT> scriptOrder);
  std::vector<std::pair<DWORD, ComPtr<IDispatch>>> sinks_;
  DWORD nextCookie_ = 1;
};

// The runtime view: an empty child window holding a FakeBrowser.
class FakeBrowserView : public platform::html::BrowserView {
 public:
  static std::unique_ptr<FakeBrowserView> Create(platform::ui::Window& parent, const RECT& bounds);
  ComPtr<IWebBrowser2> GetBrowser() const override { return ComPtr<IWebBrowser2>(browser.Get()); }
  bool ForwardMessage(const platform::MSG&) override { return false; }
  bool SaveImage(const std::string&) override { return false; }

  ComPtr<FakeBrowser> browser = platform::MakeComObject<FakeBrowser>();
};

// A temporary project and registry, and everything a frame records.
class FrameTest : public startup_test::TempFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The project's files (Config.xml with `configMembers`, the other XML
  // files, the scripts).
  void WriteProject(const std::string& configMembers = "<ProjectName>Demo</ProjectName>");
  void WriteFile(const std::string& relative, const std::string& text);
  bool FileExists(const std::string& relative) const;

  // A frame over the project folder, not yet created; its views are fakes
  // and every log entry lands in `entries`.
  // With `realViews` the runtime view is the page engine's own.
  ComPtr<CMainFrame> MakeFrame(bool panic = false, bool realViews = false);
  // Make, then Create; fails the test when the window cannot be made.
  ComPtr<CMainFrame> StartFrame(bool panic = false, bool realViews = false);
  FakeBrowser* Browser() const { return lastView_ ? lastView_->browser.Get() : nullptr; }

  // The entries that are XML status entries (not text lines), in order.
  std::vector<std::string> StatusEntries() const;
  // The text lines, in order.
  std::vector<std::string> TextLines() const;
  bool HasTextLine(const std::string& line) const;
  // Pumps the UI thread until `condition` holds (bounded).
  static bool PumpUntil(const std::function<bool()>& condition);

  std::string project_;
  std::u16string projectFolder_;
  CAppSettings settings_;
  // The device bodies the frames made from here on get (the panel's); none
  // on the desktop.
  std::shared_ptr<IPanelDevice> panelDevice_;
  // The panic reason the frames made from here on get.
  std::u16string panicReason_;
  std::shared_ptr<std::vector<std::string>> entries_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> entriesMutex_ = std::make_shared<std::mutex>();
  FakeBrowserView* lastView_ = nullptr;  // the frame owns it
  std::unique_ptr<platform::ui::MessageLoop> loop_;
  std::vector<ComPtr<CMainFrame>> frames_;
};

// Replaces the first `from` in the file at `path` with `to`; fails the test
// when the file holds no `from`.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// Makes `root` ready for a run of the program: a copy of the example project,
// root/"Demo House", whose console listens on a port of its own (so that
// runs side by side never meet), and a private runtime folder in
// XDG_RUNTIME_DIR, which the caller unsets when done. Answers the project's
// path.
std::string PrepareProgramRun(const std::string& root);

// Inside a program that AtrivoMain runs: waits for its main frame, runs
// `scenario` on it, then closes it as the Exit command does (WM_CLOSE, the
// close routine, the end of the loop). A frame that never comes up fails
// the test and ends the loop with 2.
void DriveProgram(const std::function<void(CMainFrame&)>& scenario);

// The program's options as the tests run it: its console on the loopback,
// at once.
void LoopbackConsole(CMainFrame::Options& options);

// The program as main runs it on `project` ("atrivo -path <project>"), its
// options as the tests run it (LoopbackConsole), then as `adjust` changes
// them; `scenario`, when given, runs inside its loop once the frame is up
// (DriveProgram). Answers the program's exit code.
int RunAtrivo(const std::string& project, const std::function<void(CMainFrame&)>& scenario,
              const std::function<void(CMainFrame::Options&)>& adjust = nullptr);

// The element of `document` with the id; null when there is none.
inline ComPtr<IHTMLElement> ElementIn(IHTMLDocument2* document, const char16_t* id) {
  auto document3 = ComPtr<IHTMLDocument3>::QueryFrom(document);
  ComPtr<IHTMLElement> element;
  if (document3) document3->getElementById(ComBSTR(id), element.AddressOf());
  return element;
}

// The element's box in the page's (and the view's) pixels.
inline QRect PageBox(IHTMLElement* element) {
  LONG width = 0;
  LONG height = 0;
  element->get_offsetWidth(&width);
  element->get_offsetHeight(&height);
  QPoint at;
  for (ComPtr<IHTMLElement> e(element); e;) {
    LONG left = 0;
    LONG top = 0;
    e->get_offsetLeft(&left);
    e->get_offsetTop(&top);
    at += QPoint(left, top);
    ComPtr<IHTMLElement> parent;
    e->get_offsetParent(parent.AddressOf());
    e = parent;
  }
  return QRect(at, QSize(width, height));
}

}  // namespace frame_test
