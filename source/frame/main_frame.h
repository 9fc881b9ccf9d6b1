// The main frame of both programs: its one top-level window and the owner
// of everything that runs a project (the frame's runtime core).
//
// The frame shows the project's pages in its runtime view, creates the
// objects library's Global object and hands itself over as the application
// (IAtrivo), runs the project's two script engines ("Global" and "User"),
// keeps the telnet console and the log, watches memory, and restarts the
// project in the same window when asked (the application interface's
// Restart, "Lumivane_Restart_App" from this or another program).
//
//   CMainFrame::Options options;               // views, pop-ups, telnet, observers
//   ComPtr<CMainFrame> frame = CMainFrame::Make(&settings, std::move(options));
//   frame->SetProjectPath(folderFromCommandLine);
//   frame->SetEditorLayout(settings.IsEditorLayout());
//   if (!frame->Create()) return 0;           // project check, Global, WM_CREATE: start-up
//   frame->Show();
//   int code = platform::ui::MessageLoop::Current()->Run();  // 1 when the frame ends
//   frame->Shutdown();                         // clean-up; the window is gone by now
//
// Its parts live in files of one purpose: main_frame.cpp (creation,
// start-up, restart, clean-up, the message map), frame_windows.cpp (the
// layout, the window's size and place, the close routine, the frame's own
// commands and the message filter), atrivo_app.cpp (the
// application interface), page_views.cpp (the page view, the keypad and
// message box windows, the panic page, document access, the shutdown
// request), frame_host.cpp (the document host and script host answers and
// the browser's events). The windows themselves are CFrameLayout's (the
// runtime or the editor layout) and the size and place CWindowPlacement's.
// The desktop application's editor layout adds the desktop shell
// (frame/desktop_shell.h: the page editor, the other menu commands, the
// deploy and the dialogs), which the panel program does not have.
//
// Threads: the frame belongs to the UI thread (a single-threaded
// apartment), which made it. The objects library calls the application
// interface from its worker threads too; those calls (all but Log and
// get_ProjectPath) are run on the UI thread while the caller waits, which
// is why the frame is handed out to every thread as it is (agile).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/atrivo.h"
#include "frame/app_settings.h"
#include "frame/browser_events.h"
#include "frame/desktop_shell.h"
#include "frame/frame_layout.h"
#include "frame/keyboard.h"
#include "frame/logging.h"
#include "frame/memory_watch.h"
#include "frame/page_hooks.h"
#include "frame/panel_device.h"
#include "frame/resources.h"
#include "frame/telnet_console.h"
#include "frame/window_placement.h"
#include "objects/base/git_ref.h"
#include "objects/global/global.h"
#include "objects/panel/backlight.h"
#include "platform/com/object.h"
#include "platform/files/files.h"
#include "platform/html/host/browser_view.h"
#include "platform/html/interfaces.h"
#include "platform/kernel/local_bus.h"
#include "platform/ui/activation_watch.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/top_level_window.h"
#include "runtime/behaviour_factory.h"
#include "runtime/build_kind.h"
#include "runtime/keypad.h"
#include "runtime/messenger.h"
#include "runtime/script_host.h"

// The frame's window once it exists (null before and after): the target of
// the page windows' and the editor's registered messages. UI thread.
platform::HWND GetMainFrameWindow();

// A value as text: text as it is, anything else converted; empty for an
// empty or null value or one that does not convert.
std::u16string VariantText(const VARIANT& value);

// The panic start page: the program's built-in error page (HTML resource 1);
// the panel program's own name is in the panel's address.
inline constexpr const char16_t* kPanicPageUrl = u"res://Atrivo.exe/#23/#1";
inline constexpr const char16_t* kPanelPanicPageUrl = u"res://kestro.exe/#23/#1";
// Where the panel keeps the running project's name for the device's other
// programs: HKEY_LOCAL_MACHINE, REG_SZ "ProjectName".
inline constexpr const char16_t* kPanelProjectKey = u"Software\\Lumivane\\Zovivovezov";
inline constexpr const char16_t* kPanelProjectNameValue = u"ProjectName";
// The empty page.
inline constexpr char16_t kAboutBlank[] = u"about:blank";
// What the frame's loop ends with when the main window goes.
inline constexpr int kMainWindowClosedExitCode = 1;
// The most one Persist writes into its file: far more than the settings and
// levels a project keeps, and a bound on a script object whose parts share
// their members, which is written once per path to each.
inline constexpr unsigned long long kMaxPersistBytes = 64ull << 20;

// The runtime view the program makes when its caller names none: the page
// engine's browser view.
std::function<std::unique_ptr<platform::html::BrowserView>(platform::ui::Window& parent, const RECT& bounds)>
DefaultPageViewFactory();

class CMainFrame
    : public platform::AgileComObject<IActiveScriptSiteImpl, IAtrivo, IOleClientSite, IDocHostUIHandler,
                                      IDocHostShowUI, IServiceProvider, IHostBehaviorInit>,
      public CLogBase,
      public ITelnetHost,
      public PageHooksHost,
      public platform::ui::MessageFilter,
      public platform::ui::IdleHandler {
 public:
  // The runtime view: a browser view, a child of the frame at `bounds`;
  // null when none can be made (the frame then runs without pages).
  using PageViewFactory = std::function<std::unique_ptr<platform::html::BrowserView>(
      platform::ui::Window& parent, const RECT& bounds)>;
  // The keypad and message box page windows: a new hidden window, a child
  // of `parent` at `bounds`, showing `url`, its pages kept within
  // `within`'s folders; null when none can be made.
  using KeypadWindowFactory =
      std::function<ComPtr<KeypadImpl>(platform::ui::Window& parent, const RECT& bounds,
                                       const std::u16string& url, const platform::FolderConfinement& within)>;
  using MessengerWindowFactory = std::function<ComPtr<MessengerImpl>(
      platform::ui::Window& parent, const RECT& bounds, const std::u16string& url,
      const platform::FolderConfinement& within)>;
  // A folder the user chose, starting at `start`; nothing when cancelled.
  using FolderChooser = std::function<std::optional<std::u16string>(const std::u16string& start)>;
  // Everything the frame logs, as the UDP log carries it: each XML status
  // entry, and each text line inside "<TextLogEntry>". Called whether or
  // not UDP logging is on, on the thread that logs.
  using LogObserver = std::function<void(const std::string& entry)>;

  struct Options {
    bool panic = false;
    // Why the program runs in panic mode (what its watchdog or the program
    // itself found), shown as text below the panic page's message, one
    // line under the other; empty when nobody said why.
    std::u16string panicReason;
    // Null: the page engine's own view (BrowserView::Create) where the
    // program has it, else no view.
    PageViewFactory pageViews;
    KeypadWindowFactory keypadWindows;
    MessengerWindowFactory messengerWindows;
    FolderChooser chooseFolder;
    TelnetOptions telnet;
    // Take "Lumivane_Restart_App", "Lumivane_Shutdown_Nicely" and
    // "Lumivane_KillApp" from other programs of this user.
    bool listenOnBus = true;
    LogObserver logObserver;
    // The panel's device bodies (panel_device.h); null on the desktop.
    std::shared_ptr<IPanelDevice> panelDevice;
    // More names the bus listener accepts besides the shared three (the
    // panel's watchdog question); they arrive as thread messages, for the
    // program's own message filter.
    std::vector<std::u16string> extraBusMessages;
    // The close routine's last step before the window closes (the panel
    // tells its watchdog that this end is wanted). UI thread.
    std::function<void()> onCloseNicely;
  };

  // `settings` outlives the frame (the module owns it).
  static ComPtr<CMainFrame> Make(CAppSettings* settings, Options options);
  // The frame whose window `hwnd` is (GetMainFrameWindow, say); null for
  // any other handle. UI thread.
  static CMainFrame* FromWindow(platform::HWND hwnd);
  // Use Make.
  CMainFrame(CAppSettings* settings, Options options);

  // ---- Creation and life (UI thread) ----

  // Before Create: the folder from the command line, else the stored
  // ProjectPath; its pages are upgraded to UTF-8.
  void SetProjectPath(const std::u16string& folderFromCommandLine);
  // The panel program's frame always has the runtime layout.
  void SetEditorLayout(bool editorLayout) { editorLayout_ = editorLayout && !IsPanelBuild(); }
  bool IsEditorLayout() const { return editorLayout_; }
  // Project check and objects library, then the window (WM_CREATE runs the
  // start-up). False when the window cannot be made.
  bool Create();
  void Show();
  // The clean-up that the destructor would run: tears the project down
  // while the apartment and the loop still exist. Idempotent.
  void Shutdown();
  // The program is asked to close from outside (SIGINT, SIGTERM, SIGHUP): nothing
  // waits for a person. Every box and dialog open ends as cancelled and no
  // new one opens; a page with unsaved changes in the editor is kept as a
  // recovery copy beside its file (the log says where); then the frame
  // closes as its Exit command closes it. Any time, inside a box's loop
  // too; the close itself runs once the boxes have returned.
  void CloseWithoutQuestions();

  bool IsWindow() const;
  platform::HWND hwnd() const;
  platform::ui::TopLevelWindow* Window() const;

  // ---- The project (UI thread) ----
  void Startup();
  bool LoadProject();
  bool CreateObjectsLibrary();
  void CheckComPort();
  void StartScripts();
  std::u16string GetStartPage();
  void ApplyOptions(bool fit);
  void Cleanup();
  // The clean-up and start-up again, in the same window.
  HRESULT RestartProject();
  // Posts "Lumivane_Restart_App" to the window unless `posted` says that
  // one is on its way. Any thread.
  static void PostRestartOnce(platform::HWND window, std::atomic<bool>& posted);
  void OpenProject(const std::u16string& folder);
  void UpdateTitle(bool withFile, const std::u16string& fileName);
  ComVariant GetConfigValue(const std::u16string& name, VARTYPE type) override;
  const std::u16string& ProjectFolder() const { return projectFolder_; }
  ComPtr<IGlobal> GetGlobal() const { return global_; }
  int PageChangeCount() const { return pageChangeCount_; }
  int RestartCount() const { return restarts_; }
  // What the listener for other programs' messages has handed on.
  platform::LocalBusStats BusStats() const { return bus_.Stats(); }
  bool IsPanic() const { return options_.panic; }
  // The panel program's frame (runtime/build_kind.h): the project's name
  // is kept in the registry for the device, the options are not re-read
  // from a settings record, only "WM_UserActivity" counts as activity, and
  // the text log goes to the serial log port (opened with the console,
  // never in panic mode, when the panel runs no console either).
  static bool IsPanelBuild() { return ::IsPanelBuild(); }
  // The panic start page of this build.
  const char16_t* PanicPageUrl() const;
  // The settings record (the module's).
  CAppSettings& Settings() const { return *settings_; }
  CAppLog& AppLog() { return log_; }
  CTelnet& Telnet() { return telnet_; }
  platform::html::BrowserView* RuntimeView() const { return view_.get(); }
  // The layout once the window exists (null before).
  CFrameLayout* Layout() const { return layout_.get(); }
  CWindowPlacement& Placement() { return placement_; }
  COnScreenKeyboard& Keyboard() { return keyboard_; }
  CPageHooks* PageHooks() const { return hooks_.Get(); }
  CMemoryWatch& MemoryWatch() { return memoryWatch_; }

  // ---- Pages (page_views.cpp; UI thread) ----
  void ShowPageView() override;
  void OnShutdownNicely();
  // The close routine ("Lumivane_Shutdown_Nicely", the application
  // interface's Close): OnShutdownNicely, then the program's
  // onCloseNicely before the posted WM_CLOSE is handled.
  void CloseNicely();
  void WriteErrorPage();
  HRESULT GetCurrentDocument(IHTMLDocument2** document) override;
  int UpgradeProjectToUTF8();
  // The folder, relative to the project, where LoadScript looks for scripts.
  std::u16string LoadScriptFolder();
  // The folders the project's pages and what they name are kept within.
  platform::FolderConfinement ProjectConfinement() const;
  void ConfineRuntimeView();
  void CreateKeypadWindow();
  void CreateMessengerWindow();
  // Navigates the runtime view; "about:blank", a project URL or the panic
  // page's address.
  void Navigate(const std::u16string& url);
  // Whether the page now loading or shown in the runtime view may have the
  // objects library: a page of the project folder.
  bool CurrentPageIsProjects() const;
  void OnDocumentComplete(IDispatch* browser, const std::u16string& url);
  void OnBeforeNavigate2(const std::u16string& url);
  void LogCurrentPage();

  // ---- The messages (UI thread) ----
  bool ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                            platform::LRESULT& result);
  bool PreTranslateMessage(platform::MSG& msg) override;
  bool OnIdle() override;
  void UserActivity();
  // The panel's frame on becoming the active window (fit to the display,
  // backlight started) and on losing it to another program's window
  // (backlight stopped); a window of its own taking over changes nothing.
  void OnPanelActivation(bool active, bool toOwnWindow);

  // ---- CLogBase: the text log ----
  void Log(const std::u16string& line) override;
  // One XML status entry for the UDP log.
  void SendUDPLog(const std::string& entry);

  // ---- ITelnetHost ----
  bool PostTelnetMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
  LONG CheckTelnetPassword(const std::u16string& password) override;
  TelnetLineResult EvaluateTelnetLine(const std::u16string& line) override;
  void LogText(const std::u16string& text) override { Log(text); }

  // ---- PageHooksHost ----
  void PostUserActivity() override;

  // ---- IAtrivo (atrivo_app.cpp): any thread ----
  STDMETHODIMP Log(BSTR text) override;
  STDMETHODIMP LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) override;
  STDMETHODIMP RemoveScript(BSTR scriptId) override;
  STDMETHODIMP Restart() override;
  STDMETHODIMP Persist(BSTR name, IDispatch* object) override;
  STDMETHODIMP UnPersist(BSTR name, IDispatch** object) override;
  STDMETHODIMP GoToPage(BSTR page) override;
  STDMETHODIMP GetScript(BSTR scriptId, IDispatch** script) override;
  STDMETHODIMP Calibrate(LONG mode) override;
  STDMETHODIMP get_Version(IDispatch** version) override;
  STDMETHODIMP put_DHCP(LONG on) override;
  STDMETHODIMP get_DHCP(LONG* on) override;
  STDMETHODIMP put_IPAddress(BSTR value) override;
  STDMETHODIMP get_IPAddress(BSTR* value) override;
  STDMETHODIMP put_Subnet(BSTR value) override;
  STDMETHODIMP get_Subnet(BSTR* value) override;
  STDMETHODIMP put_Gateway(BSTR value) override;
  STDMETHODIMP get_Gateway(BSTR* value) override;
  STDMETHODIMP put_DNS1(BSTR value) override;
  STDMETHODIMP get_DNS1(BSTR* value) override;
  STDMETHODIMP put_DNS2(BSTR value) override;
  STDMETHODIMP get_DNS2(BSTR* value) override;
  STDMETHODIMP SetLocalTime(IDispatch* date) override;
  STDMETHODIMP get_ProjectPath(BSTR* folder) override;
  STDMETHODIMP get_document(IDispatch** document) override;
  STDMETHODIMP get_window(IDispatch** window) override;
  STDMETHODIMP Close() override;
  STDMETHODIMP ShowKeyboard(VARIANT show) override;
  STDMETHODIMP get_Keypad(IDispatch** keypad) override;
  STDMETHODIMP get_Messenger(IDispatch** messenger) override;
  STDMETHODIMP CommitIPSettings() override;

  // ---- The document host (frame_host.cpp; UI thread) ----
  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IUnknown** moniker) override;
  STDMETHODIMP GetContainer(IUnknown** container) override;
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IDocHostUIHandler
  STDMETHODIMP ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) override;
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override;
  STDMETHODIMP ShowUI(DWORD, IUnknown*, IUnknown*, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHODIMP HideUI() override { return S_OK; }
  STDMETHODIMP UpdateUI() override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(const RECT*, IUnknown*, BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(const platform::MSG* msg, const GUID* group, DWORD command) override;
  STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override;
  STDMETHODIMP GetDropTarget(IUnknown*, IUnknown** replacement) override;
  STDMETHODIMP GetExternal(IDispatch** external) override;
  STDMETHODIMP TranslateUrl(DWORD, LPOLESTR, LPOLESTR* translated) override;
  STDMETHODIMP FilterDataObject(IUnknown*, IUnknown** replacement) override;
  // IDocHostShowUI
  STDMETHODIMP ShowMessage(void* window, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR helpFile,
                           DWORD helpContext, LONG* result) override;
  STDMETHODIMP ShowHelp(void*, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return E_NOTIMPL; }
  // IServiceProvider: the behaviour factory's services.
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override;
  // IHostBehaviorInit: the "lumivane" namespace in each new document.
  STDMETHODIMP PopulateNamespaceTable() override;

  // The read-only view that pages see, while a project runs.
  ComPtr<IDispatch> ReadOnlyView() const;
  CBehaviourFactory* BehaviourFactory() const { return factory_.Get(); }
  // The shell's page editor (editor layout, once the layout exists; null
  // otherwise).
  CFrameEditor* Editor() const { return shell_ ? shell_->Editor() : nullptr; }

  // ---- Boxes (UI thread) ----
  // A setting the user chose was not saved: `what` and, when a registry
  // file failed since `failuresBefore` (LastRegistryFileFailure's count),
  // its file and reason, in the log and in a box.
  void TellSettingNotSaved(const std::u16string& what, unsigned long long failuresBefore);

 protected:
  ~CMainFrame() override;

 private:
  class FrameWindow;
  class LayoutHost;
  friend class CBrowserEvents;

  // ---- main_frame.cpp ----
  // Stores the project given on the command line, as a whole path, as the
  // one to open next; a folder that holds no project is not stored.
  void RememberProjectFromCommandLine(const std::u16string& folder);
  bool OnCreate();
  void OnDestroy();
  void CreateBehaviourFactory();
  void CreatePageHooks();
  void StartTelnet();
  // The panel's serial log port, after the console has started; true when
  // it is open.
  bool OpenLogPort();
  // A message box with the serial port's failure, once the frame's loop
  // runs.
  void ShowComPortFailure(const std::u16string& text);
  void OnComPortFailureMessage();

  // ---- frame_windows.cpp ----
  bool BuildLayout();
  void OnClose();
  void FitFrameToPanel();
  RECT ComputeFrameRect(const RECT& start) const;
  // The page area's client rectangle: where the page views and the page
  // windows lie.
  RECT PageBounds() const;
  // The menu commands: Exit, Restart and Open Existing Project here, the
  // others the desktop shell's.
  bool OnCommand(UINT id);
  // `what` is not available in this version: in the log and in a box.
  void NotAvailable(const std::u16string& what);
  void StartBusListener();
  void StopBusListener();
  void ReleaseKeypadAndMessenger();
  void AdviseBrowserEvents();
  void UnadviseBrowserEvents();
  void OnKeypadShow();
  void OnKeypadClose();
  void OnMessengerShow();
  void OnMessengerClose();
  ComPtr<IBacklightController> Backlight();

  // Runs `call` on the UI thread and answers its result; directly when
  // already there. E_UNEXPECTED when the UI thread is gone.
  HRESULT OnUiThread(const std::function<HRESULT()>& call);

  // Options and settings.
  Options options_;
  CAppSettings* const settings_;
  const DWORD uiThread_;
  bool editorLayout_ = false;
  bool cleanedUp_ = true;  // no project yet
  bool destroyed_ = false;
  // The close asks nobody anything (CloseWithoutQuestions).
  bool closingWithoutQuestions_ = false;
  // A restart asked for while a box or dialog ran waits for it to end.
  bool restartWaiting_ = false;
  // A restart message is on its way to the window: restarts asked for
  // meanwhile (by script, by the objects library, on any thread) are that
  // one, as navigations asked for before one runs are the last of them.
  // Shared with the objects library's restart handler, which may outlive
  // the frame.
  std::shared_ptr<std::atomic<bool>> restartPosted_ = std::make_shared<std::atomic<bool>>(false);
  // Where the settings store's and the page parser's messages (a settings
  // file it could not read, a page too large to show) go while this frame
  // is up: its log. Cut when the frame shuts down, after any message on
  // its way has been logged.
  struct RegistryLogLink;
  std::shared_ptr<RegistryLogLink> registryLog_;
  // The registry reports to the frame's log from the first start-up on,
  // once the log has somewhere to go.
  bool registryLogJoined_ = false;
  // The serial port's failure while its message box waits or is up.
  std::u16string comPortFailure_;
  // The project check's failure last said on standard error.
  std::u16string projectFailureSaid_;

  // The project folder; read by other threads (get_ProjectPath).
  mutable std::mutex folderMutex_;
  std::u16string projectFolder_;

  // The project while it runs.
  ComPtr<CPageHooks> hooks_;
  int pageChangeCount_ = 0;
  int restarts_ = 0;
  CMemoryWatch memoryWatch_;
  ComPtr<IGlobal> global_;
  ComPtr<IBacklightController> backlight_;
  CComGITPtr2<IDispatch> readOnlyView_;
  ComPtr<IActiveScript> globalEngine_;
  ComPtr<CBehaviourFactory> factory_;
  ComPtr<KeypadImpl> keypad_;
  ComPtr<MessengerImpl> messenger_;
  // The URL of the navigation under way or of the page shown.
  std::u16string currentUrl_;

  // Windows: the frame, its layout (built in WM_CREATE), and the runtime
  // view in the layout's page area.
  std::unique_ptr<platform::ui::TopLevelWindow> window_;
  std::unique_ptr<LayoutHost> layoutHost_;
  std::unique_ptr<CFrameLayout> layout_;
  CWindowPlacement placement_;
  std::unique_ptr<platform::ui::ActivationWatch> activation_;  // panel only
  std::unique_ptr<platform::html::BrowserView> view_;
  std::unique_ptr<BrowserPageView> runtimePage_;
  // The desktop shell (editor layout): the page editor and its view beside
  // the runtime view in the page area, the commands, the dialogs.
  std::unique_ptr<IDesktopShell> shell_;
  COnScreenKeyboard keyboard_;
  ComPtr<CBrowserEvents> browserEvents_;
  DWORD browserCookie_ = 0;

  // Log and console.
  CTelnet telnet_;
  CAppLog log_;
  platform::LocalBusListener bus_;
};
