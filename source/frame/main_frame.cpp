#include "frame/main_frame.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "camera/control/camera_plugin.h"
#include "common/dispatch_helpers.h"
#include "common/event.h"
#include "frame/behaviour_classes.h"
#include "frame/main_frame_host.h"
#include "frame/project_paths.h"
#include "frame/registered_messages.h"
#include "frame/telnet_host.h"
#include "objects/global/module.h"
#include "objects/link/network_handler.h"
#include "objects/link/serial_port.h"
#include "platform/base/strings.h"
#include "platform/files/paths.h"
#include "platform/html/parser/parser.h"
#include "platform/kernel/event.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal.h"
#include "platform/ui/screen.h"
#include "platform/ui/timers.h"
#include "runtime/button.h"

namespace {

constexpr char16_t kHiddenScriptName[] = u" hidden script";
constexpr char16_t kHiddenScriptText[] = u"function main(){ /* Do Nothing */ }";
constexpr char16_t kDefaultProjectName[] = u"Default Project Name";
constexpr char16_t kDefaultGlobalScript[] = u"lumivane\\js\\global.js";
constexpr char16_t kDefaultUserScript[] = u"user\\js\\User.js";
constexpr char16_t kDefaultStartPage[] = u"Start.html";
constexpr char16_t kComPortFailure[] = u"Could not open COM Port";
// The frame's own message: show the serial port's failure (the text waits
// in the frame).
constexpr UINT kComPortFailureMessage = platform::WM_APP + 0x20;
// The frame's window once it exists (GetMainFrameWindow).
platform::HWND g_mainWindow = nullptr;

// The line logged when the network's serial port is not open: "Could not
// open COM Port", then the device and the reason, as "Could not open COM
// Port /dev/ttyUSB0: No such file or directory". The reason is the port's
// own (CComPort::LastOpenError), which mostly begins with the device; the
// device is put before it when it does not.
std::u16string ComPortFailureText(const std::string& portName, const std::string& reason) {
  std::u16string text = kComPortFailure;
  std::string detail = reason;
  if (!portName.empty() && detail.compare(0, portName.size(), portName) != 0)
    detail = detail.empty() ? portName : portName + ": " + detail;
  if (!detail.empty()) text += u" " + platform::FromUtf8(detail);
  return text;
}

// The group whose members may use `device` when this user may not, for a
// device that is there: "dialout" for Debian's serial lines. Empty when the
// user may use it, or it is not there, or its group has no name.
std::string MissingDeviceGroup(const std::string& device) {
  struct stat status;
  if (device.empty() || device[0] != '/' || ::stat(device.c_str(), &status) != 0) return {};
  if (::access(device.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return {};
  if (status.st_gid == 0) return {};  // root's alone: no group to join
  const struct group* owner = ::getgrgid(status.st_gid);
  return owner && owner->gr_name ? owner->gr_name : std::string();
}

// What the user can do about it, after the line itself: join the device's
// group, or choose another port (with the menu where the layout has one)
// or name the device of this one.
std::u16string ComPortAdvice(ULONG portNumber, const std::string& device, bool hasMenu) {
  const std::string group = MissingDeviceGroup(device);
  if (!group.empty()) {
    return platform::FromUtf8("This user may not use " + device + ": only the members of the group \"" +
                              group + "\" may. Add the user to it (sudo adduser $USER " + group +
                              ") and log in again.");
  }
  const std::u16string port = u"COM" + platform::FromUtf8(std::to_string(portNumber));
  std::u16string advice = u"The project runs without the lighting network. To use another serial line, ";
  if (hasMenu) advice += u"choose its port with File > Set Comm Port..., or ";
  advice += u"name its device (/dev/ttyUSB0, say) as the text value \"" + port +
            u"\" under HKEY_CURRENT_USER\\Software\\Lumivane\\RazurOduzi\\SerialDevices (the README's "
            u"\"Serial line\" says how).";
  return advice;
}

}  // namespace

std::u16string VariantText(const VARIANT& value) {
  if (value.vt == VT_BSTR)
    return value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : u"";
  ComVariant text;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL ||
      FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&value), 0, VT_BSTR)) || !text.bstrVal) {
    return {};
  }
  return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
}

platform::HWND GetMainFrameWindow() { return g_mainWindow; }

// The frame's window: its messages go to the frame's message map.
class CMainFrame::FrameWindow : public platform::ui::TopLevelWindow {
 public:
  explicit FrameWindow(CMainFrame* frame) : frame_(frame) {}
  ~FrameWindow() override { Destroy(); }

  CMainFrame* frame() const { return frame_; }

  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result) override {
    return frame_->ProcessWindowMessage(message, wParam, lParam, result);
  }

 private:
  CMainFrame* const frame_;
};

// ---------------------------------------------------------------- creation

ComPtr<CMainFrame> CMainFrame::Make(CAppSettings* settings, Options options) {
  return ComPtr<CMainFrame>::Adopt(new CMainFrame(settings, std::move(options)));
}

CMainFrame* CMainFrame::FromWindow(platform::HWND hwnd) {
  auto* window = dynamic_cast<FrameWindow*>(platform::ui::Window::FromHandle(hwnd));
  return window ? window->frame() : nullptr;
}

// The link is held only to pick the frame up and to count the line: the
// line itself is logged without it, since the log may wait for the UI
// thread (the log pane), and the UI thread may meanwhile be logging a line
// of its own or cutting the link.
struct CMainFrame::RegistryLogLink {
  std::mutex mutex;
  CMainFrame* frame = nullptr;                 // guarded by mutex
  size_t logging = 0;                          // guarded by mutex: lines on their way to the frame's log
  CEvent_ idle{nullptr, TRUE, TRUE, nullptr};  // set while none is

  void Log(const std::string& line) {
    const std::u16string text = platform::FromUtf8(line);
    CMainFrame* to = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (!frame) return;
      to = frame;
      if (logging++ == 0) idle.Reset();
    }
    struct Done {
      RegistryLogLink* link;
      ~Done() {
        std::lock_guard<std::mutex> guard(link->mutex);
        if (--link->logging == 0) link->idle.Set();
      }
    } done{this};
    to->Log(text);
  }

  // No line reaches the frame from here on; one on its way is logged
  // first. The wait serves the calling thread's apartment, so a line that
  // waits for the UI thread gets through.
  void Cut() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      frame = nullptr;
    }
    platform::WaitForSingle(idle.Handle(), platform::INFINITE);
  }
};

CMainFrame::CMainFrame(CAppSettings* settings, Options options)
    : options_(std::move(options)),
      settings_(settings),
      uiThread_(platform::GetCurrentThreadId()),
      memoryWatch_(CMemoryWatch::Sources{
                       &ReadMemoryStatus,
                       [this] { return NetworkPortOf(global_.Get()); },
                       [this] { return pageChangeCount_; },
                       [this](const std::string& entry) { SendUDPLog(entry); },
                       [this] {
                         const std::u16string safePage = VariantText(GetConfigValue(u"SafePage", VT_BSTR));
                         if (safePage.empty()) {
                           Navigate(GetStartPage());
                         } else {
                           ComBSTR page(safePage);
                           GoToPage(page);
                         }
                       },
                       [this] {
                         if (hwnd()) platform::ui::PostMessage(hwnd(), platform::WM_CLOSE, 0, 0);
                       },
                   },
                   0),
      keyboard_([this](const std::u16string& text) { Log(text); }),
      telnet_(this, options_.telnet),
      log_(&telnet_) {
  // The panel's display size is the device's where its settings give one
  // (the screen's own otherwise).
  if (std::shared_ptr<IPanelDevice> device = options_.panelDevice) {
    settings_->SetScreenSizeSource([device](int* width, int* height) {
      if (!platform::ui::PrimaryScreenSize(width, height)) *width = *height = 0;
      LONG cx = *width;
      LONG cy = *height;
      device->AdjustDisplaySize(&cx, &cy);
      *width = static_cast<int>(cx);
      *height = static_cast<int>(cy);
      return *width > 0 && *height > 0;
    });
  } else {
    settings_->SetScreenSizeSource(&platform::ui::PrimaryScreenSize);
  }
  registryLog_ = std::make_shared<RegistryLogLink>();
  registryLog_->frame = this;
  platform::html::SetPageLog([link = registryLog_](const std::string& line) { link->Log(line); });
}

CMainFrame::~CMainFrame() { Shutdown(); }

void CMainFrame::SetProjectPath(const std::u16string& folderFromCommandLine) {
  std::u16string folder = folderFromCommandLine;
  if (folder.empty()) folder = ReadRegistryText(HKEY_CURRENT_USER, kAppSettingsKey, u"ProjectPath", u"");
  {
    std::lock_guard<std::mutex> lock(folderMutex_);
    projectFolder_ = folder;
  }
  if (!folder.empty()) UpgradeProjectToUTF8();
  // A project opened from the command line (a terminal, the desktop's menu
  // entry) is the one the next start opens, as File > Open Existing
  // Project... makes it. The panel's folder is its own.
  if (!folderFromCommandLine.empty() && !IsPanelBuild()) RememberProjectFromCommandLine(folder);
}

void CMainFrame::RememberProjectFromCommandLine(const std::u16string& folder) {
  // A folder that holds no project (a name mistyped) leaves the project
  // stored before as it was.
  if (!CheckProjectFiles(folder).empty()) return;
  // Stored as a whole path: the next start may be made from anywhere.
  std::error_code failed;
  std::filesystem::path whole = std::filesystem::absolute(platform::ToUtf8(folder), failed);
  if (failed) return;
  std::string text = whole.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::u16string stored = platform::FromUtf8(text);
  if (ReadRegistryText(HKEY_CURRENT_USER, kAppSettingsKey, u"ProjectPath", u"") == stored) return;
  // A store that fails is said in the log by the registry itself.
  platform::WriteRegistryString(HKEY_CURRENT_USER, kAppSettingsKey, u"ProjectPath", stored);
}

bool CMainFrame::Create() {
  // Pages may embed the camera control by its class id.
  camera::RegisterCameraPlugin();
  // The folder for the settings and the script files; the options.
  settings_->SetProjectFolder(projectFolder_);
  SetScriptFolder(projectFolder_);
  settings_->Load();
  // The objects library before the window, in panic mode too.
  if (LoadProject() && !global_) CreateObjectsLibrary();
  // Where the frame was last; the panel covers its display and keeps no
  // position.
  if (!IsPanelBuild()) placement_.Load();
  RECT start{};
  start.left = placement_.RememberedPosition().x();
  start.top = placement_.RememberedPosition().y();
  // The project's own panel type wins over the stored one.
  if (global_) {
    settings_->SetPanelType(VariantText(GetConfigValue(u"PanelType", VT_BSTR)),
                            VariantText(GetConfigValue(u"CustomX", VT_BSTR)),
                            VariantText(GetConfigValue(u"CustomY", VT_BSTR)));
  }
  // The window; WM_CREATE runs the start-up.
  const RECT rect = ComputeFrameRect(start);
  window_ = std::make_unique<FrameWindow>(this);
  if (!window_->Create(LoadResourceString(IDR_MAINFRAME), rect.left, rect.top, rect.right - rect.left,
                       rect.bottom - rect.top)) {
    window_.reset();
    return false;
  }
  return true;
}

void CMainFrame::Show() {
  if (window_ && window_->IsWindow()) window_->Show();
}

bool CMainFrame::IsWindow() const { return window_ && window_->IsWindow(); }

platform::HWND CMainFrame::hwnd() const { return window_ ? window_->hwnd() : nullptr; }

platform::ui::TopLevelWindow* CMainFrame::Window() const { return window_.get(); }

bool CMainFrame::OnCreate() {
  // The first fit sizes the editor's frame, and the frame's moves are
  // remembered from here on; memory settings.
  placement_.SetFitOnce(true);
  if (!IsPanelBuild()) placement_.Track(*window_);
  // The panel's frame fits itself to the display again and starts the
  // backlight whenever it becomes active, and stops the backlight when
  // another program's window takes over.
  if (IsPanelBuild()) {
    activation_ = std::make_unique<platform::ui::ActivationWatch>(
        *window_, [this](bool active, bool toOwnWindow) { OnPanelActivation(active, toOwnWindow); });
  }
  memoryWatch_.SetThreshold(ReadMemoryThreshold());
  g_mainWindow = hwnd();
  // The desktop shell of the editor layout, where the program has one.
  if (editorLayout_) {
    if (DesktopShellFactory makeShell = CurrentDesktopShellFactory()) shell_ = makeShell(*this);
  }
  // Page hooks and options.
  CreatePageHooks();
  log_.SetEditMode(editorLayout_);
  ApplyOptions(false);
  // The application's icon.
  RegisterFrameResources();
  window_->SetIcon(IDI_APPICON);
  // The element behaviours.
  CreateBehaviourFactory();
  // The layout with the runtime view in its page area.
  if (!BuildLayout()) return false;
  // The project.
  Startup();
  // The pop-up page windows over the page.
  CreateKeypadWindow();
  CreateMessengerWindow();
  ShowPageView();
  // The frame sees every message first.
  if (auto* loop = platform::ui::MessageLoop::Current()) {
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
  }
  StartBusListener();
  // The objects library asks for a restart on the network's command.
  const platform::HWND window = hwnd();
  SetRestartAppHandler([window, posted = restartPosted_] { PostRestartOnce(window, *posted); });
  // The frame's size around the page.
  FitFrameToPanel();
  return true;
}

void CMainFrame::CreateBehaviourFactory() {
  factory_ = platform::MakeComObject<CBehaviourFactory>();
  // Edit mode's "editbehavior" (the editor layout only takes it).
  if (shell_) shell_->RegisterBehaviours();
  RegisterFrameBehaviours(factory_.Get(), editorLayout_);
}

void CMainFrame::CreatePageHooks() {
  if (hooks_) hooks_->Disconnect();
  hooks_ = CPageHooks::Create(this);
}

// ---------------------------------------------------------------- start-up

void CMainFrame::Startup() {
  // A restart released the factory.
  if (!factory_) CreateBehaviourFactory();
  // The page editor's window (editor layout) was made with the layout, on
  // "about:blank", and lives across restarts.
  // Page hooks.
  CreatePageHooks();
  // The folder.
  settings_->SetProjectFolder(projectFolder_);
  SetScriptFolder(projectFolder_);
  // The options.
  const bool udpBefore = log_.UdpLogging();
  ApplyOptions(true);
  // The console starts below, once the project's configuration has been
  // read: it listens on the project's "TelnetPort".
  // The title and a fresh log pane.
  if (editorLayout_) {
    UpdateTitle(false, u"");
    if (layout_ && layout_->IsEditorLayout()) layout_->LogPane().Reset();
  }
  // The project.
  bool loaded = true;
  if (!options_.panic) {
    loaded = LoadProject();
    if (loaded && !global_) CreateObjectsLibrary();
  } else {
    Log(
        std::u16string(u"Panic mode (-panic on the command line): the project's scripts do not run, and the "
                       u"error page is shown"));
  }
  // The console, on the port of the project now running (a restart has
  // just made the objects library again; without one the port is 23).
  StartTelnet();
  // The registry's reports, those from before the frame had a log among
  // them (a settings file that could not be read at the program's start),
  // go to the log from now on.
  if (!registryLogJoined_) {
    registryLogJoined_ = true;
    platform::SetRegistryLog([link = registryLog_](const std::string& line) { link->Log(line); });
  }
  // The serial line.
  CheckComPort();
  // The options again: the project may have turned UDP logging on.
  ApplyOptions(true);
  if (log_.UdpLogging() != udpBefore) log_.UdpConnection().Open();
  // The start goes to the UDP log.
  SendUDPLog(AppStartingEntry());
  // Scripts and the memory watch.
  if (!options_.panic) {
    if (loaded) StartScripts();
    FitFrameToPanel();
    if (hwnd()) platform::ui::SetTimer(hwnd(), kMemoryTimerId, kMemoryTimerPeriodMs);
  }
  // The objects library's backlight controller.
  if (!backlight_ && global_) Backlight();
  // The frame answers the runtime view's questions.
  if (view_) {
    view_->Show();
    if (ComPtr<IWebBrowser2> browser = view_->GetBrowser()) {
      if (auto ole = ComPtr<IOleObject>::QueryFrom(browser.Get())) ole->SetClientSite(this);
    }
  }
  // The start page and the project entry.
  std::u16string projectName = VariantText(GetConfigValue(u"ProjectName", VT_BSTR));
  if (projectName.empty()) projectName = kDefaultProjectName;
  std::u16string url = kAboutBlank;
  if (loaded) url = GetStartPage();
  SendUDPLog(loaded ? ProjectLoadedEntry(projectName) : ProjectNotFoundEntry(projectName));
  // The panel's other programs read the running project's name here.
  if (IsPanelBuild())
    platform::WriteRegistryString(HKEY_LOCAL_MACHINE, kPanelProjectKey, kPanelProjectNameValue, projectName);
  // The page events, then the start page, kept within the project.
  AdviseBrowserEvents();
  cleanedUp_ = false;
  ConfineRuntimeView();
  Navigate(url);
}

bool CMainFrame::LoadProject() {
  const std::u16string failure = CheckProjectFiles(projectFolder_);
  if (failure.empty()) {
    projectFailureSaid_.clear();
    return true;
  }
  // What to do about it, where the person who reads the line can.
  std::u16string line;
  if (editorLayout_) {
    line = failure +
           u" Make a new project with File > Create New Project..., or open one with File > Open Existing "
           u"Project...";
  } else if (IsPanelBuild()) {
    line = failure + u" Deploy a project to the panel from the desktop (Edit > Deploy to Razuroduzi...).";
  } else {
    line = failure + u" Start atrivo with -path FOLDER, the folder of a project.";
  }
  Log(line);
  // The terminal the program was started from hears it too, once for as
  // long as it stays so (the window's creation and its start-up both look):
  // a program that shows nothing has its reason there, not only in a pane.
  if (line != projectFailureSaid_) {
    projectFailureSaid_ = line;
    std::fprintf(stderr, "%s\n", platform::ToUtf8(line).c_str());
    std::fflush(stderr);
  }
  return false;
}

bool CMainFrame::CreateObjectsLibrary() {
  // The engine in which the library builds the script values of its
  // files, and this frame as the log of the script host.
  try {
    if (!GetScriptDispatch(kHiddenScriptName)) AddScript(kHiddenScriptName, kHiddenScriptText);
  } catch (const std::exception&) {
    // No engine: the library's files then read without script values.
  }
  SetLogTarget(this);
  // The library in process, attached unless the program attached it
  // before: attaching again gives every class its library creation function
  // back, and the panel program has put the classes of the device build
  // its settings name in place of some of those (kestro/panel_main.h).
  if (!CMyComModule::Instance().Creator(LibraryClass::kGlobal)) CMyComModule::Instance().Attach();
  ComPtr<IGlobal> global;
  const HRESULT hr = CoCreateInstance(GetLibraryClassInfo(LibraryClass::kGlobal).clsid, nullptr, CLSCTX_ALL,
                                      IID_IGlobal, reinterpret_cast<void**>(global.AddressOf()));
  if (FAILED(hr) || !global) return false;
  global_ = global;
  // Its application and start; their results are not looked at: a
  // project with faults still runs.
  global_->SetApplication(Identity());
  global_->Start();
  return true;
}

void CMainFrame::CheckComPort() {
  if (!global_) return;
  ComPtr<INetworkHandler> handler;
  if (FAILED(global_->get_NetworkHandler(handler.AddressOf())) || !handler) return;
  ComPtr<IPort> port;
  if (FAILED(handler->get_Port(1, port.AddressOf())) || !port) return;
  VARIANT_BOOL open = VARIANT_FALSE;
  if (FAILED(port->get_isOpen(&open)) || open != VARIANT_FALSE) return;
  // Which device, and why: the port keeps the reason of its last open.
  std::string portName;
  std::string reason;
  if (auto* library = dynamic_cast<CPort*>(port.Get())) {
    portName = library->Line().PortName();
    reason = library->Line().LastOpenError();
  }
  const std::u16string text = ComPortFailureText(portName, reason);
  Log(text);
  ULONG portNumber = 0;
  if (FAILED(port->get_PortNumber(&portNumber))) portNumber = 0;
  ShowComPortFailure(text + u"\n\n" + ComPortAdvice(portNumber, portName, editorLayout_));
}

void CMainFrame::ShowComPortFailure(const std::u16string& text) {
  // The window says it too: the runtime layout has no log pane. The box
  // comes once the start-up is over and the frame's loop runs, and a
  // restart while one waits or is up adds none.
  if (!hwnd()) return;
  const bool waiting = !comPortFailure_.empty();
  comPortFailure_ = text;
  if (!waiting) platform::ui::PostMessage(hwnd(), kComPortFailureMessage, 0, 0);
}

void CMainFrame::OnComPortFailureMessage() {
  if (comPortFailure_.empty()) return;
  const std::u16string text = comPortFailure_;
  platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                           platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
  comPortFailure_.clear();
}

void CMainFrame::StartScripts() {
  // The objects library, unless it is there already.
  if (!global_) CreateObjectsLibrary();
  if (!global_) return;
  // The project's panel type.
  settings_->SetPanelType(VariantText(GetConfigValue(u"PanelType", VT_BSTR)),
                          VariantText(GetConfigValue(u"CustomX", VT_BSTR)),
                          VariantText(GetConfigValue(u"CustomY", VT_BSTR)));
  try {
    // The view pages see; without it pages get no objects library, and
    // the scripts still run.
    ComPtr<IDispatch> view;
    if (SUCCEEDED(global_->get_ReadOnly(view.AddressOf())) && view) readOnlyView_.Attach(view.Get());
    // The engines see the whole Global object.
    AddNamedItem(u"RazurOduzi", global_.Get());
    // The project's two scripts, or their default files.
    std::u16string globalScript = VariantText(GetConfigValue(u"GlobalScript", VT_BSTR));
    if (globalScript.empty()) globalScript = kDefaultGlobalScript;
    std::u16string userScript = VariantText(GetConfigValue(u"ScriptPath", VT_BSTR));
    if (userScript.empty()) userScript = kDefaultUserScript;
    // Each script's engine, then its "Main". A missing or broken script
    // leaves its engine absent, and its "Main" is then not called.
    globalEngine_ = AddScriptFile(u"Global", globalScript);
    CallScriptFunction(u"Global", u"Main");
    AddScriptFile(u"User", userScript);
    CallScriptFunction(u"User", u"Main");
  } catch (const std::exception& error) {
    Log(u"The project's scripts could not be started: " + platform::FromUtf8(error.what()));
  }
}

std::u16string CMainFrame::GetStartPage() {
  if (options_.panic) return PanicPageUrl();
  std::u16string page;
  ComVariant result;
  if (CallScriptFunctionResult(u"Global", u"GetFirstPage", &result)) page = VariantText(result);
  if (page.empty()) page = kDefaultStartPage;
  return ProjectPageUrl(projectFolder_, page);
}

const char16_t* CMainFrame::PanicPageUrl() const {
  return IsPanelBuild() ? kPanelPanicPageUrl : kPanicPageUrl;
}

void CMainFrame::ApplyOptions(bool fit) {
  // The stored options; the panel keeps no settings record, so it has
  // nothing to re-read and no grid.
  if (!IsPanelBuild()) {
    settings_->Load();
    // The page editor's grid (spacing GridSpacing, 1 when not positive;
    // half of it; snapping SnapOn) and the grid snapping check.
    if (shell_) shell_->ApplyOptions(*settings_);
    if (layout_ && layout_->IsEditorLayout()) layout_->UISetCheck(ID_EDIT_GRIDSNAP, settings_->SnapOn);
  }
  SetOptimiseCE(settings_->OptimiseCE);
  // The frame's size, when asked for.
  if (fit) FitFrameToPanel();
  // UDP logging as the project's configuration says.
  log_.SetUdpLogging(UdpLoggingWanted(GetConfigValue(u"UDPLogging", VT_BOOL)));
}

void CMainFrame::StartTelnet() {
  if (!IsPanelBuild()) {
    // The console answers on the project's port; a stopped console is
    // started again with the port of the project now running. The desktop
    // runs it in panic mode too.
    telnet_.Restart();
    return;
  }
  // The panel: the log port closes with the console, and in panic mode
  // neither comes back.
  telnet_.Stop();
  log_.LogPort().Close();
  if (options_.panic) return;
  telnet_.Restart();
  OpenLogPort();
}

bool CMainFrame::OpenLogPort() { return log_.LogPort().Open(); }

ComVariant CMainFrame::GetConfigValue(const std::u16string& name, VARTYPE type) {
  return ReadConfigValue(global_.Get(), name, type);
}

// ---------------------------------------------------------------- restart and clean-up

void CMainFrame::CloseWithoutQuestions() {
  if (!hwnd() || closingWithoutQuestions_) return;
  closingWithoutQuestions_ = true;
  platform::ui::RefuseModalLoops(true);
  platform::ui::EndModalLoops();
  // By its handle, which comes to nothing once the window is gone.
  const platform::HWND window = hwnd();
  platform::ui::WhenNoModalLoop([window] { platform::ui::PostMessage(window, platform::WM_CLOSE, 0, 0); });
}

void CMainFrame::PostRestartOnce(platform::HWND window, std::atomic<bool>& posted) {
  if (posted.exchange(true)) return;
  if (!platform::ui::PostMessage(window, Lumivane_Restart_App, 0, 0)) posted.store(false);
}

HRESULT CMainFrame::RestartProject() {
  // The project's pages and scripts go: a box or dialog that runs must
  // end first (as cancelled), and the restart comes once it has returned.
  if (platform::ui::ModalLoopDepth() > 0) {
    platform::ui::EndModalLoops();
    if (!restartWaiting_ && hwnd()) {
      restartWaiting_ = true;
      // The restart message again, by the window's handle, which comes to
      // nothing once the window is gone.
      const platform::HWND window = hwnd();
      platform::ui::WhenNoModalLoop([window] {
        if (CMainFrame* frame = CMainFrame::FromWindow(window)) {
          frame->restartWaiting_ = false;
          frame->RestartProject();
        }
      });
    }
    return S_OK;
  }
  SendUDPLog(AppRestartingEntry());
  // A restart of the same project keeps a page being edited open: its file
  // is the project's still. The commands that open another project close
  // that page first (IDesktopShell::CloseEditedPage), so that nothing of
  // the old project is left to be saved into it.
  // The old project goes, the new one starts.
  Cleanup();
  Startup();
  CreateKeypadWindow();
  CreateMessengerWindow();
  ShowPageView();
  ++restarts_;
  return S_OK;
}

void CMainFrame::Cleanup() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  // The Global script's engine and the page hooks.
  globalEngine_ = nullptr;
  if (hooks_) {
    hooks_->Detach(ReadOnlyView().Get());
    hooks_->Disconnect();
    hooks_ = nullptr;
  }
  // The page-bound registrations, then the view itself.
  if (ComPtr<IDispatch> view = ReadOnlyView()) {
    CallMethodByDispId0(view.Get(), DISPID_DATACONTEXT_DESTROYDEPENDANTOBJECTS);
    if (auto destroy = ComPtr<IDestroy>::QueryFrom(view.Get())) destroy->Destroy();
  }
  readOnlyView_ = CComGITPtr2<IDispatch>();
  // Global's threads end here.
  if (global_) {
    if (auto destroy = ComPtr<IDestroy>::QueryFrom(global_.Get())) destroy->Destroy();
  }
  // The script engines, the behaviour factory and the backlight
  // controller.
  CloseAllScriptEngines();
  factory_ = nullptr;
  backlight_ = nullptr;
  // The page events; the pop-up page windows hidden and released, the
  // page view shown.
  UnadviseBrowserEvents();
  ShowPageView();
  ReleaseKeypadAndMessenger();
  // The objects library, the UDP log's entry, the console, and a blank
  // page.
  global_ = nullptr;
  SendUDPLog(AppCleanupEntry());
  telnet_.Stop();
  log_.LogPort().Close();
  Navigate(kAboutBlank);
}

void CMainFrame::Shutdown() {
  if (destroyed_) return;
  destroyed_ = true;
  platform::SetRegistryLog(nullptr);
  platform::html::SetPageLog(nullptr);
  registryLog_->Cut();
  if (window_) window_->Destroy();
  Cleanup();
  telnet_.Stop();
  StopBusListener();
  if (view_) {
    if (ComPtr<IWebBrowser2> browser = view_->GetBrowser()) {
      if (auto ole = ComPtr<IOleObject>::QueryFrom(browser.Get())) ole->SetClientSite(nullptr);
    }
  }
  log_.SetLogPane(nullptr);
  log_.LogPort().Close();
  shell_.reset();
  runtimePage_.reset();
  view_.reset();
  layout_.reset();
  window_.reset();
  // The script host holds the frame as its log target.
  SetLogTarget(nullptr);
  if (hooks_) {
    hooks_->Disconnect();
    hooks_ = nullptr;
  }
}

// ---------------------------------------------------------------- end of the window

void CMainFrame::OnDestroy() {
  activation_.reset();
  telnet_.Stop();
  if (!backlight_ && global_) Backlight();
  if (backlight_) backlight_->UserActivity();
  if (auto* loop = platform::ui::MessageLoop::Current()) {
    loop->RemoveMessageFilter(this);
    loop->RemoveIdleHandler(this);
  }
  StopBusListener();
  ClearRestartAppHandler();
  if (g_mainWindow == hwnd()) g_mainWindow = nullptr;
  platform::PostQuitMessage(kMainWindowClosedExitCode);
}

// ---------------------------------------------------------------- messages

bool CMainFrame::ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                      platform::LRESULT& result) {
  result = 0;
  switch (message) {
    case platform::WM_CREATE:
      result = OnCreate() ? 0 : -1;
      return true;
    case platform::WM_DESTROY:
      OnDestroy();
      return false;
    case platform::WM_CLOSE:
      OnClose();
      return true;
    case platform::WM_TIMER:
      // The frame has no other timer.
      memoryWatch_.OnMemoryTimer();
      result = 1;
      return true;
    case WM_TELNET_COMMAND:
      result = telnet_.OnTelnetCommand(wParam, lParam);
      return true;
    case WM_TELNET_LOGIN:
      result = telnet_.OnTelnetLogin(wParam, lParam);
      return true;
    case WM_TELNET_NOTICE:
      result = telnet_.OnTelnetNotice(wParam, lParam);
      return true;
    case kComPortFailureMessage:
      OnComPortFailureMessage();
      return true;
    default:
      break;
  }
  // Registered numbers are no constants: tested one after the other.
  if (message == Lumivane_Restart_App) {
    // Restarts asked for from here on are a new one.
    restartPosted_->store(false);
    // A close under way comes first: the project is not started again to
    // be torn down at once.
    if (!closingWithoutQuestions_) RestartProject();
    return true;
  }
  if (message == Lumivane_Shutdown_Nicely) {
    CloseNicely();
    return true;
  }
  if (message == Lumivane_KillApp) {
    // At once: no close routine, no placement saved.
    platform::PostQuitMessage(kMainWindowClosedExitCode);
    return true;
  }
  // The panel registers the pages' own activity message but leaves it to
  // the window's default handling.
  if (message == Lumivane_Mouse_Moved && !IsPanelBuild()) {
    UserActivity();
    return true;
  }
  if (message == WM_KeypadClose) {
    OnKeypadClose();
    result = 1;
    return true;
  }
  if (message == WM_MessengerClose) {
    OnMessengerClose();
    result = 1;
    return true;
  }
  if (message == WM_KeypadShow) {
    OnKeypadShow();
    result = 1;
    return true;
  }
  if (message == WM_MessengerShow) {
    OnMessengerShow();
    result = 1;
    return true;
  }
  if (message == WM_UserActivity) {
    UserActivity();
    result = 1;
    return true;
  }
  // The page editor's registered messages.
  if (shell_ && shell_->ProcessWindowMessage(message, wParam, lParam, result)) return true;
  // The frame's own commands exist in the editor layout only.
  if (message == platform::WM_COMMAND && editorLayout_)
    return OnCommand(static_cast<UINT>(platform::LOWORD(wParam)));
  return false;
}

void CMainFrame::CloseNicely() {
  OnShutdownNicely();
  // WM_CLOSE is on its way and waits for this thread's loop.
  if (options_.onCloseNicely) options_.onCloseNicely();
}

void CMainFrame::OpenProject(const std::u16string& folder) {
  const unsigned long long failuresBefore = platform::LastRegistryFileFailure().count;
  const bool stored =
      platform::WriteRegistryString(HKEY_CURRENT_USER, kAppSettingsKey, u"ProjectPath", folder);
  {
    std::lock_guard<std::mutex> lock(folderMutex_);
    projectFolder_ = folder;
  }
  UpgradeProjectToUTF8();
  RestartProject();
  UpdateTitle(false, u"");
  if (!stored) {
    TellSettingNotSaved(
        u"The project " + folder + u" is open, but it was not saved as the project to open at the next start",
        failuresBefore);
  }
}

void CMainFrame::TellSettingNotSaved(const std::u16string& what, unsigned long long failuresBefore) {
  const platform::RegistryFileFailure failure = platform::LastRegistryFileFailure();
  std::u16string text = what;
  if (failure.count != failuresBefore && !failure.text.empty())
    text += u": " + platform::FromUtf8(failure.text);
  text += u".";
  Log(text);
  platform::ui::MessageBox(hwnd(), text, LoadResourceString(IDR_MAINFRAME),
                           platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

void CMainFrame::UpdateTitle(bool withFile, const std::u16string& fileName) {
  std::u16string name;
  if (withFile && !fileName.empty()) {
    name = fileName.rfind(u".\\", 0) == 0 ? fileName.substr(2) : fileName;
  } else {
    std::u16string folder = projectFolder_;
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    const size_t slash = folder.find_last_of(u"\\/");
    name = slash == std::u16string::npos ? folder : folder.substr(slash + 1);
  }
  if (!window_) return;
  // Without a project the title says so, rather than " - Zovivovezov ()".
  if (projectFolder_.empty()) {
    window_->SetTitle(u"No project - " + LoadResourceString(IDR_MAINFRAME));
    return;
  }
  if (name.empty()) name = projectFolder_;  // the root folder, say
  window_->SetTitle(name + u" - " + LoadResourceString(IDR_MAINFRAME) + u" (" + projectFolder_ + u")");
}

// ---------------------------------------------------------------- activity and log

ComPtr<IBacklightController> CMainFrame::Backlight() {
  if (!backlight_ && global_) {
    ComPtr<IDispatch> controller;
    if (SUCCEEDED(global_->get_BacklightController(controller.AddressOf())) && controller) {
      backlight_ = ComPtr<IBacklightController>::QueryFrom(controller.Get());
    }
  }
  return backlight_;
}

void CMainFrame::OnPanelActivation(bool active, bool toOwnWindow) {
  if (active) {
    FitFrameToPanel();
    if (ComPtr<IBacklightController> backlight = Backlight()) backlight->Start();
  } else if (!toOwnWindow) {
    if (ComPtr<IBacklightController> backlight = Backlight()) backlight->Stop();
  }
}

void CMainFrame::UserActivity() {
  if (ComPtr<IBacklightController> backlight = Backlight()) backlight->UserActivity();
}

void CMainFrame::PostUserActivity() {
  if (hwnd()) platform::ui::PostMessage(hwnd(), WM_UserActivity, 0, 0);
}

void CMainFrame::Log(const std::u16string& whole) {
  const std::u16string line = LogLineText(whole);
  log_.Log(line);
  if (options_.logObserver) options_.logObserver("<TextLogEntry>" + NarrowLowBytes(line) + "</TextLogEntry>");
}

void CMainFrame::SendUDPLog(const std::string& entry) {
  log_.SendUDPLog(entry);
  if (options_.logObserver) options_.logObserver(entry);
}

// ---------------------------------------------------------------- the console

bool CMainFrame::PostTelnetMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
  const platform::HWND window = g_mainWindow;
  return window && platform::ui::PostMessage(window, message, wParam, lParam);
}

LONG CMainFrame::CheckTelnetPassword(const std::u16string& password) {
  return CheckConsolePassword(global_.Get(), password);
}

TelnetLineResult CMainFrame::EvaluateTelnetLine(const std::u16string& line) {
  ComPtr<IDispatch> engine = GetScriptDispatch(u"Global");
  return EvaluateConsoleLine(engine.Get(), line);
}

// ---------------------------------------------------------------- other programs

void CMainFrame::StartBusListener() {
  if (!options_.listenOnBus || bus_.IsListening()) return;
  std::string error;
  std::vector<std::u16string> names = ApplicationBusMessageNames();
  names.insert(names.end(), options_.extraBusMessages.begin(), options_.extraBusMessages.end());
  if (!bus_.Start(uiThread_, names, &error)) {
    Log(u"Messages from other programs cannot be received: " + platform::FromUtf8(error));
  }
}

void CMainFrame::StopBusListener() { bus_.Stop(); }

// ---------------------------------------------------------------- threads

namespace {

class FrameCallTask : public platform::QueueTask {
 public:
  FrameCallTask(const std::function<HRESULT()>* call, HRESULT* result, platform::HANDLE done)
      : call_(call), result_(result), done_(done) {}
  void Run() override {
    // The body of a COM method of the frame: nothing may escape it.
    *result_ = platform::CallGuarded(*call_);
    platform::SetEvent(done_);
  }
  void Abandon() override { platform::SetEvent(done_); }

 private:
  const std::function<HRESULT()>* call_;
  HRESULT* result_;
  platform::HANDLE done_;
};

}  // namespace

HRESULT CMainFrame::OnUiThread(const std::function<HRESULT()>& call) {
  if (platform::GetCurrentThreadId() == uiThread_) return call();
  HRESULT result = E_UNEXPECTED;
  platform::HANDLE done =
      platform::CreateEvent(platform::EventReset::kManual, platform::EventState::kNotSignalled);
  if (!done) return E_OUTOFMEMORY;
  // The caller waits until the task has run or was abandoned, so the call
  // and the result outlive it.
  if (platform::PostThreadTask(uiThread_, std::make_unique<FrameCallTask>(&call, &result, done))) {
    platform::WaitForSingle(done, platform::INFINITE);
  }
  platform::CloseHandle(done);
  return result;
}
