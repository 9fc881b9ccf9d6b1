/*
 * Sets up the frame tests: a global environment that makes the offscreen UI application and the
 * COM apartment, fakes of a browser and of its page document and window that record what is asked
 * of them and fire the browser's events to advised sinks, and the FrameTest fixture that writes
 * project folders, makes and starts CMainFrame objects and collects their log entries.
 * FakeBrowser::Navigate2 fires BeforeNavigate2 and then, unless a sink cancels, makes a new
 * PageDocument and fires NavigateComplete2, DocumentComplete and DownloadComplete in that order.
 * The frame's log observer and StatusEntries and TextLines share one entry list and its mutex, and
 * the two readers split the entries by whether they start with <TextLogEntry>. Other helpers spawn
 * this same test program to run one helper test, or run the whole program on a copy of the example
 * project.
 */
#include "frame/frame_test_support.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "frame/module.h"
#include "platform/base/strings.h"
#include "platform/com/apartment.h"
#include "platform/kernel/message_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window.h"
#include "support/offscreen_qt.h"
#include "support/wait_until.h"

// The process environment, walked by StartTestHelper to build the child's environment.
extern char** environ;

namespace frame_test {

namespace {

// Ids that the fakes' GetIDsOfNames hand out and their Invoke methods match on; the two on
// PageWindow must differ from each other.
constexpr DISPID kScriptId = 8;
constexpr DISPID kLocationId = 16;
constexpr DISPID kDocumentId = 1;

// The tests' UI thread: the offscreen application (unless another part of
// the test program made one) and the apartment. A helper that a test starts
// on a display of the test's own is told its platform by
// LV_FRAME_TEST_PLATFORM.
const char* FramePlatform() {
  const char* platform = std::getenv("LV_FRAME_TEST_PLATFORM");
  // An unset or empty variable falls back to the offscreen platform.
  return platform && *platform ? platform : test_support::kOffscreenQtPlatform;
}

// COM is initialized before the application is set up and uninitialized after it is torn down, so
// the apartment spans the whole life of the UI.
class FrameEnvironment : public test_support::OffscreenQt<platform::ui::Application> {
 public:
  FrameEnvironment() : OffscreenQt(FramePlatform()) {}
  void SetUp() override {
    CoInitialize(nullptr);
    OffscreenQt::SetUp();
  }
  void TearDown() override {
    OffscreenQt::TearDown();
    CoUninitialize();
  }
};

// Registered during static initialization, so gtest runs SetUp once before the first test and
// TearDown after the last; gtest owns the object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FrameEnvironment);

// Answers only a lookup of exactly one name, matched without case: "LOCATION" against location
// gives kLocationId, while two names, a null array or another name give DISP_E_UNKNOWNNAME.
HRESULT LookupOne(LPOLESTR* names, UINT count, DISPID* ids, std::u16string_view name, DISPID id) {
  if (count != 1 || !names || !names[0]) return DISP_E_UNKNOWNNAME;
  if (!platform::EqualsNoCase(std::u16string_view(names[0]), name)) return DISP_E_UNKNOWNNAME;
  ids[0] = id;
  return S_OK;
}

// Gives the first argument as text, converted from whatever type it has; a missing argument or a
// failed conversion gives an empty string, and SysStringLen keeps any embedded nulls.
std::u16string ArgumentText(const DISPPARAMS* params) {
  if (!params || params->cArgs < 1) return {};
  ComVariant text;
  if (FAILED(VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR)) || !text.bstrVal) return {};
  return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}

}  // namespace

// Spawns this same executable with a gtest filter naming one test and returns the child's pid, or
// -1 when posix_spawn fails; the caller must wait for the child.
pid_t StartTestHelper(const std::string& testName, const std::vector<std::string>& environment) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + testName;
  char* arguments[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  // The child runs just the helper test, so it must not inherit this
  // program's shard of the tests: in another shard the filter would leave
  // nothing to run, and the child would end successfully without doing
  // its part.
  std::vector<std::string> own(environment);
  std::vector<char*> pointers;
  // The given entries take the place of inherited ones of the same name.
  auto given = [&](std::string_view entry) {
    // The prefix keeps the '=', so "FOO=1" yields "FOO=" and a given "FOOBAR=x" does not replace
    // an inherited FOO.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(own.begin(), own.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
  };
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view name(*entry);
    if (name.rfind("GTEST_TOTAL_SHARDS=", 0) == 0 || name.rfind("GTEST_SHARD_INDEX=", 0) == 0) continue;
    if (given(name)) continue;
    pointers.push_back(*entry);
  }
  // The given entries go after the inherited ones; own is not changed again, so these pointers
  // stay valid through posix_spawn.
  for (std::string& entry : own) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments, pointers.data()) != 0) return -1;
  return child;
}

// Runs FrameBusHelper.PostRestart in a child with the count in LV_FRAME_TEST_POST_RESTART and
// waits for it; true only when the child exits normally with status 0, false on a failed spawn, a
// failed wait or a signal.
bool PostRestartFromAnotherProgram(int times) {
  const pid_t child =
      StartTestHelper("FrameBusHelper.PostRestart", {"LV_FRAME_TEST_POST_RESTART=" + std::to_string(times)});
  if (child <= 0) return false;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------- page

STDMETHODIMP PageWindow::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // location is tried first, then document; any other name is unknown.
  if (LookupOne(names, count, ids, u"location", kLocationId) == S_OK) return S_OK;
  return LookupOne(names, count, ids, u"document", kDocumentId);
}

STDMETHODIMP PageWindow::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO*, UINT*) {
  // A write to location is only recorded in locationSets; nothing navigates.
  if (id == kLocationId && (flags & DISPATCH_PROPERTYPUT)) {
    locationSets.push_back(ArgumentText(params));
    return S_OK;
  }
  // Reading document hands back the owning page document with a reference added, since the caller
  // releases the result.
  if (id == kDocumentId && (flags & DISPATCH_PROPERTYGET) && result) {
    result->vt = VT_DISPATCH;
    result->pdispVal = document;
    if (document) document->AddRef();
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

PageDocument::PageDocument(std::u16string address)
    : url(std::move(address)),
      names(platform::MakeComObject<script_test::Expando>()),
      pageWindow(platform::MakeComObject<PageWindow>()) {
  window = ComPtr<page_fakes::FakeWindow>(pageWindow.Get());
  script = ComPtr<IDispatch>(static_cast<IDispatchEx*>(names.Get()));
  // Script that reads window.document reaches this document through this pointer.
  pageWindow->document = static_cast<IHTMLDocument2*>(this);
}

ComPtr<IDispatch> PageDocument::Named(std::u16string_view name) {
  // Only values the page's script stored as objects come back; a missing name or a value of any
  // other type gives null.
  ComVariant* value = names->Find(name);
  if (!value || value->vt != VT_DISPATCH) return nullptr;
  return ComPtr<IDispatch>(value->pdispVal);
}

STDMETHODIMP PageDocument::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return LookupOne(names, count, ids, u"Script", kScriptId);
}

STDMETHODIMP PageDocument::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                                  EXCEPINFO*, UINT*) {
  // Only a property get of Script answers; calls and writes get DISP_E_MEMBERNOTFOUND.
  if (id != kScriptId || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
  result->vt = VT_DISPATCH;
  result->pdispVal = script.Get();
  if (result->pdispVal) result->pdispVal->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------- browser

void FakeBrowser::Fire(DISPID id, std::vector<VARIANT> scriptOrder) {
  // Callers list arguments in script order, but DISPPARAMS holds them last first: for
  // BeforeNavigate2's seven arguments the browser ends up in rgvarg[6] and the cancel reference in
  // rgvarg[0].
  std::vector<VARIANT> reversed(scriptOrder.rbegin(), scriptOrder.rend());
  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(reversed.size());
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  // A sink may unadvise while it runs.
  auto sinks = sinks_;
  for (auto& [cookie, sink] : sinks) {
    sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

STDMETHODIMP FakeBrowser::Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
  // Only a string URL is accepted; every other variant type gives E_INVALIDARG before anything is
  // recorded.
  if (!url || url->vt != VT_BSTR) return E_INVALIDARG;
  const std::u16string address(url->bstrVal, SysStringLen(url->bstrVal));
  navigations.push_back(address);
  ComPtr<IWebBrowser2> self(this);
  // The URL reaches sinks as a by-reference variant pointing at a variant that holds the text.
  ComVariant text{std::u16string_view(address)};
  VARIANT byRef{};
  byRef.vt = VT_VARIANT | VT_BYREF;
  byRef.pvarVal = &text;
  VARIANT browser{};
  browser.vt = VT_DISPATCH;
  browser.pdispVal = static_cast<IWebBrowser2*>(this);
  VARIANT empty{};
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT cancelRef{};
  cancelRef.vt = VT_BOOL | VT_BYREF;
  cancelRef.pboolVal = &cancel;
  Fire(DISPID_BEFORENAVIGATE2, {browser, byRef, empty, empty, empty, empty, cancelRef});
  // A sink that sets cancel to VARIANT_TRUE stops the navigation: the address stays in
  // navigations, the old document remains and no further events fire, yet the call still returns
  // S_OK.
  if (cancel == VARIANT_TRUE) return S_OK;
  // The new document is in place before the completion events, so a sink that calls get_Document
  // during them sees the new page.
  document = platform::MakeComObject<PageDocument>(address);
  Fire(DISPID_NAVIGATECOMPLETE2, {browser, byRef});
  Fire(DISPID_DOCUMENTCOMPLETE, {browser, byRef});
  // DownloadComplete carries no arguments, so rgvarg is null.
  Fire(DISPID_DOWNLOADCOMPLETE, {});
  return S_OK;
}

STDMETHODIMP FakeBrowser::get_Document(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = document ? static_cast<IHTMLDocument2*>(document.Get()) : nullptr;
  if (*out) (*out)->AddRef();
  return S_OK;
}

STDMETHODIMP FakeBrowser::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = document ? SysAllocString(document->url.c_str()) : SysAllocString(u"");
  return S_OK;
}

STDMETHODIMP FakeBrowser::Advise(IDispatch* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  // A sink already advised gets E_FAIL and no second cookie; new cookies come from nextCookie_,
  // which only grows.
  for (auto& entry : sinks_) {
    if (entry.second.Get() == sink) return E_FAIL;
  }
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, ComPtr<IDispatch>(sink));
  return S_OK;
}

STDMETHODIMP FakeBrowser::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      sinks_.erase(it);
      return S_OK;
    }
  }
  // A cookie that is not advised, or was already removed, gives E_INVALIDARG.
  return E_INVALIDARG;
}

STDMETHODIMP FakeBrowser::SetClientSite(IOleClientSite* clientSite) {
  site = clientSite;
  return S_OK;
}

STDMETHODIMP FakeBrowser::GetClientSite(IOleClientSite** out) { return site.CopyTo(out); }

namespace {

class ViewWindow : public FakeBrowserView {
 public:
  // Makes a child widget of the parent at the given bounds: {10, 20, 110, 70} gives a 100 by 50
  // widget at (10, 20).
  bool Make(platform::ui::Window& parent, const RECT& bounds) {
    auto* widget = new QWidget(parent.widget());
    widget->setGeometry(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
    return Attach(widget);
  }
  ~ViewWindow() override {
    // The browser lets go of the frame it was given as its site.
    browser->site = nullptr;
    browser->document = nullptr;
  }
};

}  // namespace

std::unique_ptr<FakeBrowserView> FakeBrowserView::Create(platform::ui::Window& parent, const RECT& bounds) {
  auto view = std::make_unique<ViewWindow>();
  // A view whose widget could not be attached is dropped and null is returned.
  if (!view->Make(parent, bounds)) return nullptr;
  return view;
}

// ---------------------------------------------------------------- fixture

void FrameTest::SetUp() {
  startup_test::TempFolderTest::SetUp();
  project_ = root_ + "/Project";
  projectFolder_ = platform::FromUtf8(project_);
  std::filesystem::create_directories(project_);
  const std::string runtime = root_ + "/run";
  // The runtime folder is owner-only, and XDG_RUNTIME_DIR points there so each test's runtime
  // files stay in its own temporary root.
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The project's serial line is a device that is not there.
  SetText(HKEY_CURRENT_USER, u"Software\\Lumivane\\RazurOduzi\\SerialDevices", u"COM3",
          platform::FromUtf8(root_ + "/no-such-tty"));
  // Made last in SetUp and reset in TearDown only after every frame has shut down.
  loop_ = std::make_unique<platform::ui::MessageLoop>();
}

void FrameTest::TearDown() {
  // Frames shut down while the loop still exists, since their shutdown may post to it.
  for (auto& frame : frames_) frame->Shutdown();
  frames_.clear();
  // Whatever the frames left in the queue goes with the loop.
  platform::ui::PumpUntil([] { return false; }, 1);
  loop_.reset();
  ::unsetenv("XDG_RUNTIME_DIR");
  startup_test::TempFolderTest::TearDown();
}

void FrameTest::WriteFile(const std::string& relative, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(project_) / relative;
  std::filesystem::create_directories(path.parent_path());
  // Parent folders are made first so nested paths such as lumivane/js/global.js can be written;
  // binary mode writes the text byte for byte.
  std::ofstream(path, std::ios::binary) << text;
}

bool FrameTest::FileExists(const std::string& relative) const {
  return std::filesystem::exists(std::filesystem::path(project_) / relative);
}

void FrameTest::WriteProject(const std::string& configMembers) {
  // configMembers go before TelnetPort, so a test can add its own settings to the project's
  // Config.xml.
  WriteFile("Config.xml", "<root_object Type=\"Object\">" + configMembers +
                              "<TelnetPort Type=\"Integer\">0</TelnetPort></root_object>");
  WriteFile("PublicHolidays.xml", "<root_object Type=\"Array\"></root_object>");
  WriteFile("Schedules.xml", "<root_object Type=\"Array\"></root_object>");
  WriteFile("Users.xml", "<root_object Type=\"Array\"><admin>1111</admin></root_object>");
  // Main counts its runs and logs "global Main n", so a test can tell a first start from a
  // repeated one.
  WriteFile("lumivane/js/global.js",
            "var started = 0;\n"
            "function Main() { started = started + 1; RazurOduzi.Log('global Main ' + started); }\n"
            "function GetFirstPage() { return 'First.html'; }\n");
  WriteFile("user/js/User.js", "function Main() { RazurOduzi.Log('user Main'); }\n");
}

ComPtr<CMainFrame> FrameTest::MakeFrame(bool panic, bool realViews) {
  CMainFrame::Options options;
  options.panic = panic;
  options.panicReason = panicReason_;
  options.panelDevice = panelDevice_;
  // Without real views each page view is a fake browser view, and the last one made is kept in
  // lastView_ for the test to drive.
  if (!realViews)
    options.pageViews = [this](platform::ui::Window& parent, const RECT& bounds) {
      std::unique_ptr<FakeBrowserView> view = FakeBrowserView::Create(parent, bounds);
      lastView_ = view.get();
      return std::unique_ptr<platform::html::BrowserView>(std::move(view));
    };
  CSocketAddress loopback;
  loopback.Set(127, 0, 0, 1, 0);
  options.telnet.listenAddress = loopback;
  options.telnet.startDelayMs = 0;
  // The observer holds copies of the list and mutex pointers, so StatusEntries and TextLines read
  // what every frame of the test logged.
  options.logObserver = [entries = entries_, mutex = entriesMutex_](const std::string& entry) {
    std::lock_guard<std::mutex> lock(*mutex);
    entries->push_back(entry);
  };
  ComPtr<CMainFrame> frame = CMainFrame::Make(&settings_, std::move(options));
  frame->SetProjectPath(projectFolder_);
  frames_.push_back(frame);
  return frame;
}

ComPtr<CMainFrame> FrameTest::StartFrame(bool panic, bool realViews) {
  ComPtr<CMainFrame> frame = MakeFrame(panic, realViews);
  // A failed Create is recorded as a test failure, but the frame is still returned.
  EXPECT_TRUE(frame->Create());
  return frame;
}

std::vector<std::string> FrameTest::StatusEntries() const {
  std::lock_guard<std::mutex> lock(*entriesMutex_);
  std::vector<std::string> out;
  for (const auto& entry : *entries_) {
    // Status entries are all those not starting with <TextLogEntry>.
    if (entry.rfind("<TextLogEntry>", 0) != 0) out.push_back(entry);
  }
  return out;
}

std::vector<std::string> FrameTest::TextLines() const {
  std::lock_guard<std::mutex> lock(*entriesMutex_);
  std::vector<std::string> out;
  const std::string open = "<TextLogEntry>";
  const std::string close = "</TextLogEntry>";
  for (const auto& entry : *entries_) {
    // Strips the opening tag and as many characters as the closing tag from the end:
    // "<TextLogEntry>external ok</TextLogEntry>" gives "external ok".
    if (entry.rfind(open, 0) == 0)
      out.push_back(entry.substr(open.size(), entry.size() - open.size() - close.size()));
  }
  return out;
}

bool FrameTest::HasTextLine(const std::string& line) const {
  for (const auto& text : TextLines()) {
    // Whole-line equality, not a substring match.
    if (text == line) return true;
  }
  return false;
}

bool FrameTest::PumpUntil(const std::function<bool()>& condition) {
  return platform::ui::PumpUntil(condition, test_support::kLongWaitMs);
}

// Waits for the main frame window, runs the scenario, then posts WM_CLOSE so the program ends; if
// no frame appears in time it records a failure and quits the loop with code 2.
void DriveProgram(const std::function<void(CMainFrame&)>& scenario) {
  CMainFrame* frame = nullptr;
  const bool up = platform::ui::PumpUntil(
      [&] {
        frame = CMainFrame::FromWindow(GetMainFrameWindow());
        return frame != nullptr;
      },
      test_support::kLongWaitMs);
  if (!up) {
    ADD_FAILURE() << "the frame did not come up";
    platform::PostQuitMessage(2);
    return;
  }
  const platform::HWND window = frame->hwnd();
  scenario(*frame);
  platform::ui::PostMessage(window, platform::WM_CLOSE, 0, 0);
}

void LoopbackConsole(CMainFrame::Options& options) {
  CSocketAddress loopback;
  loopback.Set(127, 0, 0, 1, 0);
  options.telnet.listenAddress = loopback;
  options.telnet.startDelayMs = 0;
}

// The zero-delay timer fires only once AtrivoMain's own loop runs, so the scenario runs inside the
// program; the stack QObject ties the timer to this call, and argc 3 leaves out the terminating
// null.
int RunAtrivo(const std::string& project, const std::function<void(CMainFrame&)>& scenario,
              const std::function<void(CMainFrame::Options&)>& adjust) {
  QObject context;
  if (scenario) QTimer::singleShot(0, &context, [&] { DriveProgram(scenario); });
  std::string path = project;
  std::vector<char*> argv = {const_cast<char*>("atrivo"), const_cast<char*>("-path"), path.data(), nullptr};
  return AtrivoMain(3, argv.data(), [&](CMainFrame::Options& options) {
    LoopbackConsole(options);
    if (adjust) adjust(options);
  });
}

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  std::string s = text.str();
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  // The first match only is replaced; a missing text fails the test and leaves the file as it was.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
}

// Copies the example project into a folder whose name has a space, sets its console port to 0
// instead of 2323, and gives the run an owner-only runtime folder; returns the project path.
std::string PrepareProgramRun(const std::string& root) {
  const std::string project = root + "/Demo House";
  std::filesystem::copy(LV_EXAMPLES_DIR "/demo", project, std::filesystem::copy_options::recursive);
  ReplaceInFile(project + "/Config.xml", "<TelnetPort Type=\"Integer\">2323</TelnetPort>",
                "<TelnetPort Type=\"Integer\">0</TelnetPort>");
  const std::string runtime = root + "/run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return project;
}

}  // namespace frame_test
