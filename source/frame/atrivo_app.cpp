// The application interface (IAtrivo) of the main frame: what the objects
// library, and through it the project's scripts, ask of the application.
//
// Log and get_ProjectPath answer on the calling thread; every other
// operation runs on the UI thread (OnUiThread), where the frame's windows,
// engines and pages live.
#include <unistd.h>

#include <limits>

#include "common/call_failure.h"
#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "common/xml_read_helper.h"
#include "common/xml_reader.h"
#include "common/xml_write_helper.h"
#include "common/xml_write_helper_file.h"
#include "frame/main_frame.h"
#include "frame/network_settings.h"
#include "frame/project_paths.h"
#include "frame/registered_messages.h"
#include "platform/files/files.h"
#include "platform/script/script_engine.h"
#include "runtime/text_files.h"

namespace {

constexpr char16_t kVersionFile[] = u"RazurOduziVersion";
constexpr char16_t kAppVersion[] = u" 2.6 Build 96";
constexpr char16_t kUnknown[] = u"Unknown";

HRESULT GiveText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  SysFreeString(*out);
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GiveObject(ComPtr<IDispatch> object, IDispatch** out) {
  if (!out) return E_POINTER;
  if (*out) (*out)->Release();
  *out = object.Detach();
  return S_OK;
}

// Script objects make a member only when asked to (IDispatchEx).
bool PutText(IDispatch* object, const char16_t* name, std::u16string_view text) {
  if (auto expando = ComPtr<IDispatchEx>::QueryFrom(object)) {
    DISPID id = 0;
    if (EnsureDispatchExName(expando.Get(), name, &id))
      return PutVariantProperty(expando.Get(), id, ComVariant(text));
  }
  return PutPropertyByName(object, name, ComVariant(text));
}

// A setting the device could read, else the output as it was.
HRESULT GivePanelText(const std::optional<std::u16string>& text, BSTR* out) {
  return text ? GiveText(*text, out) : S_OK;
}

// A part of a script Date: the result of its method `name` as a number.
bool ReadDatePart(IDispatch* date, const char16_t* name, int* part) {
  ComVariant result;
  if (!CallMethodByName0(date, name, &result)) return false;
  ComVariant number;
  if (FAILED(VariantChangeType(&number, &result, 0, VT_I4))) return false;
  *part = static_cast<int>(number.lVal);
  return true;
}

// An object XML file that script names (Persist, UnPersist): a name that
// stays in the project, whose file, links resolved, lies in it as well.
bool IsProjectFileName(const std::u16string& folder, const std::u16string& name) {
  return IsProjectRelativeName(name) && IsFileInsideFolder(ObjectXmlFilePath(folder, name), folder);
}

}  // namespace

STDMETHODIMP CMainFrame::Log(BSTR text) {
  // Only what a log line holds is taken from the script's text.
  Log(LogLineText(std::u16string_view(text ? text : u"", SysStringLen(text))));
  return S_OK;
}

std::u16string CMainFrame::LoadScriptFolder() {
  // The configuration's ScriptPath names the user script file itself in
  // the projects made so far ("user\js\User.js"), or a folder: a script is
  // looked for beside the user script, or in that folder; without it, in
  // the project folder.
  std::u16string folder = VariantText(GetConfigValue(u"ScriptPath", VT_BSTR));
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  if (folder.empty()) return folder;
  const std::u16string whole = projectFolder_ + u"\\" + folder;
  const bool namesScript = platform::StartsWithNoCase(
      std::u16string_view(folder).substr(folder.size() >= 3 ? folder.size() - 3 : 0), u".js");
  if (platform::FileExists(std::u16string_view(whole)) ||
      (namesScript && !platform::FolderExists(std::u16string_view(whole)))) {
    const size_t slash = folder.find_last_of(u"\\/");
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
  }
  return folder;
}

STDMETHODIMP CMainFrame::LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) {
  const std::u16string id = platform::BstrString(scriptId);
  const std::u16string file = platform::BstrString(fileName);
  return OnUiThread([&]() -> HRESULT {
    if (loaded) *loaded = 0;
    const std::u16string folder = LoadScriptFolder();
    const std::u16string path = folder.empty() ? file : folder + u"\\" + file;
    // A page names the file: it is read only when it lies in the project,
    // links resolved.
    if (!IsFileInsideFolder(projectFolder_ + u"\\" + path, projectFolder_)) {
      Log(u"LoadScript refused \"" + file + u"\": the file lies outside the project folder");
      return E_ACCESSDENIED;
    }
    // Read here, as a script file of the project is read (a regular file
    // of at most kMaxTextFileBytes, nothing that can block), and within
    // the project as opened; a script that is not there, or cannot be
    // taken, is not loaded, and the log says why.
    const std::string linuxPath = platform::ResolvePath(std::u16string_view(projectFolder_ + u"\\" + path));
    const platform::FolderConfinement within = ProjectConfinement();
    std::string bytes;
    std::error_code why = linuxPath.empty()
                              ? std::make_error_code(std::errc::no_such_file_or_directory)
                              : platform::ReadWholeFile(linuxPath, &bytes, kMaxTextFileBytes, &within);
    if (why) {
      std::string reason = why.message();
      if (why == make_error_code(platform::FileRefusal::kOutsideFolder))
        reason = "it lies outside the project folder";
      if (why == std::errc::file_too_large)
        reason =
            "it is larger than " + std::to_string(kMaxTextFileBytes >> 20) + " MiB, the most a script may be";
      if (why == std::errc::not_a_directory) reason = "No such file or directory";
      Log(u"LoadScript did not load \"" + file + u"\" (" + platform::FromUtf8(linuxPath) + u"): " +
          platform::FromUtf8(reason));
      return S_OK;
    }
    ComPtr<IActiveScript> engine;
    try {
      engine = AddScript(id, DecodeTextFileBytes(bytes, nullptr));
    } catch (const std::exception&) {
      engine = nullptr;
    }
    // Whether it loaded; one that does not compile has said why already
    // (its script error).
    if (loaded) *loaded = engine ? 1 : 0;
    if (!engine)
      Log(u"LoadScript did not load \"" + file + u"\" (" + platform::FromUtf8(linuxPath) +
          u"): the script could not be started");
    // The page reaches the new engine by its name.
    ComPtr<IHTMLDocument2> document;
    GetCurrentDocument(document.AddressOf());
    if (document && CurrentPageIsProjects()) ExposeNamedItemsToPage(document.Get());
    // Its "Main": its result and failure are the script's own business.
    if (engine) CallScriptFunction(id, u"Main");
    return S_OK;
  });
}

STDMETHODIMP CMainFrame::RemoveScript(BSTR scriptId) {
  const std::u16string id = platform::BstrString(scriptId);
  return OnUiThread([&]() -> HRESULT {
    // The page's name for the engine becomes an empty object.
    ComPtr<IHTMLDocument2> document;
    GetCurrentDocument(document.AddressOf());
    if (document && GetScriptDispatch(id)) {
      ComPtr<IDispatch> empty;
      if (ComPtr<IDispatch> engine = GetScriptDispatch(u"Global")) {
        ComVariant made;
        if (CallMethodByName2(engine.Get(), u"eval", ComVariant(u"new Object()"), ComVariant(u"unsafe"),
                              &made))
          empty = DispatchFromVariant(made);
      }
      ComVariant script;
      if (GetPropertyByName(document.Get(), u"Script", &script)) {
        if (auto ns = ComPtr<IDispatchEx>::QueryFrom(DispatchFromVariant(script).Get())) {
          DISPID member = 0;
          if (EnsureDispatchExName(ns.Get(), id.c_str(), &member))
            PutVariantProperty(ns.Get(), member, ComVariant(empty.Get()));
        }
      }
    }
    CloseScriptEngine(id);
    return S_OK;
  });
}

STDMETHODIMP CMainFrame::Restart() {
  // Posted, not run here: the script that asks is still running in one of
  // the engines that the restart closes. Once: a page that asked a
  // thousand times queued a thousand restarts, and the close behind them.
  const platform::HWND window = hwnd();
  if (window) PostRestartOnce(window, *restartPosted_);
  return S_OK;
}

STDMETHODIMP CMainFrame::Persist(BSTR name, IDispatch* object) {
  const std::u16string file = platform::BstrString(name);
  std::u16string why;
  const HRESULT hr = OnUiThread([&]() -> HRESULT {
    // A name from script names a file of the project, never one elsewhere,
    // not even through a link inside it.
    if (!IsProjectFileName(projectFolder_, file)) {
      why = u"Persist refused \"" + file + u"\": the file lies outside the project folder";
      Log(why);
      return E_ACCESSDENIED;
    }
    CJavascriptXMLWriter walker(object);
    XmlSaveTarget target(projectFolder_, this);
    // One save writes at most so much: objects that share their members
    // are written once per path to them, which may be without end.
    target.SetMaxFileBytes(kMaxPersistBytes);
    // A save that failed is said in the log and answered as failed (it was
    // answered as saved): a folder in the file's place, a full disk, a
    // read-only folder, a walk stopped by a limit.
    const HRESULT written = target.WriteFile(file, &walker);
    if (FAILED(written)) {
      why = target.ShownPath() + u" was not written";
      if (!target.Failure().empty()) why += u": " + target.Failure();
    }
    return written;
  });
  // The reason goes with the failure to the script that asked.
  if (FAILED(hr) && !why.empty()) SetCallFailure(hr, std::move(why));
  return hr;
}

STDMETHODIMP CMainFrame::UnPersist(BSTR name, IDispatch** object) {
  const std::u16string file = platform::BstrString(name);
  std::u16string why;
  const HRESULT hr = OnUiThread([&]() -> HRESULT {
    // Without a running project there is no engine for the values.
    ComPtr<IDispatch> engine = GetScriptDispatch(u"Global");
    if (!engine) return S_FALSE;
    if (!IsProjectFileName(projectFolder_, file)) {
      Log(u"UnPersist refused \"" + file + u"\": the file lies outside the project folder");
      return E_ACCESSDENIED;
    }
    // The file read into script values made in the Global engine.
    CJScriptReadHelper builder(engine.Get(), this);
    CDOMReader reader(projectFolder_);
    reader.Load(file, &builder);
    if (object) {
      if (*object) (*object)->Release();
      *object = builder.GetResult().Detach();
    }
    const HRESULT read = builder.Result();
    if (FAILED(read)) {
      // Why, for the script and the log: what the file is when it could
      // not be opened as one (a FIFO, a folder), else what it holds.
      const std::string linuxPath =
          platform::ResolvePath(std::u16string_view(ObjectXmlFilePath(projectFolder_, file)));
      const platform::FolderConfinement within = ProjectConfinement();
      int fd = -1;
      size_t size = 0;
      const std::error_code opened =
          platform::OpenRegularFile(linuxPath, std::numeric_limits<size_t>::max(), &fd, &size, &within);
      if (fd >= 0) ::close(fd);
      why = platform::FromUtf8(linuxPath) + u" was not read: " +
            (opened ? platform::FromUtf8(opened.message())
                    : std::u16string(u"it holds no object XML the reader takes"));
      Log(why);
    }
    return read;
  });
  if (FAILED(hr) && !why.empty()) SetCallFailure(hr, std::move(why));
  return hr;
}

STDMETHODIMP CMainFrame::GoToPage(BSTR page) {
  const std::u16string name = platform::BstrString(page);
  return OnUiThread([&]() -> HRESULT {
    if (name.empty()) return S_OK;
    // A page name from script names a page of the project, never a file
    // elsewhere ("../../dev/zero" was joined to the folder and shown), not
    // even through a link inside it, nor once the URL's escapes are taken
    // ("%2e%2e/x" passed as a name and led up as a URL).
    const std::u16string url = ProjectPageUrl(projectFolder_, name);
    if (!IsProjectRelativeName(name) || !IsFileInsideFolder(projectFolder_ + u"\\" + name, projectFolder_) ||
        !IsPageInsideFolder(url, projectFolder_)) {
      Log(u"GoToPage refused \"" + name + u"\": the page lies outside the project folder");
      return E_ACCESSDENIED;
    }
    // As if the page's own script had set its location.
    ComPtr<IHTMLDocument2> document;
    GetCurrentDocument(document.AddressOf());
    ComPtr<IHTMLWindow2> window;
    if (document && SUCCEEDED(document->get_parentWindow(window.AddressOf())) && window) {
      PutPropertyByName(window.Get(), u"location", ComVariant(std::u16string_view(url)));
    }
    return S_OK;
  });
}

STDMETHODIMP CMainFrame::GetScript(BSTR scriptId, IDispatch** script) {
  if (!script) return E_POINTER;
  const std::u16string id = platform::BstrString(scriptId);
  return OnUiThread([&]() -> HRESULT { return GiveObject(GetScriptDispatch(id), script); });
}

STDMETHODIMP CMainFrame::Calibrate(LONG mode) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    const HRESULT result = OnUiThread([&]() -> HRESULT {
      std::u16string problem;
      const bool calibrated = device->Calibrate(mode, &problem);
      if (!problem.empty()) Log(problem);
      Log(std::u16string(calibrated ? u"Calibration @Passed=true" : u"Calibration @Passed=false"));
      return calibrated ? S_OK : S_FALSE;
    });
    // The calibration screen waited for a person: no script's time.
    platform::NoteScriptThreadWaiting();
    return result;
  }
  // A desktop has no touch screen to calibrate.
  Log(std::u16string(u"Screen Calibration Skipped"));
  return S_OK;
}

STDMETHODIMP CMainFrame::get_Version(IDispatch** version) {
  return OnUiThread([&]() -> HRESULT {
    IPanelDevice* device = options_.panelDevice.get();
    // The stored version object, when it can be read: the project's on the
    // desktop, the device's own on the panel.
    ComPtr<IDispatch> stored;
    HRESULT read = S_FALSE;
    if (device) {
      if (ComPtr<IDispatch> engine = GetScriptDispatch(u"Global")) {
        CJScriptReadHelper builder(engine.Get(), this);
        CDOMReader reader(device->VersionFolder());
        reader.Load(kVersionFile, &builder);
        stored = builder.GetResult();
        read = builder.Result();
      }
    } else {
      ComBSTR name(kVersionFile);
      read = UnPersist(name, stored.AddressOf());
    }
    // Its values, with this program's version.
    if (read == S_OK && stored && device) {
      PutText(stored.Get(), u"AppVersion", kAppVersion);
      PutText(stored.Get(), u"BootloaderVersion", device->BootloaderVersion());
      return GiveObject(stored, version);
    }
    if (read == S_OK && stored) {
      PutText(stored.Get(), u"AppVersion", kAppVersion);
      // A value from the file is kept; otherwise the member is made empty.
      ComVariant bootloader;
      if (!GetPropertyByName(stored.Get(), u"BootloaderVersion", &bootloader) || bootloader.vt == VT_EMPTY) {
        PutText(stored.Get(), u"BootloaderVersion", u"");
      }
      return GiveObject(stored, version);
    }
    // Otherwise a new object with this program's version and the others
    // unknown.
    ComPtr<IDispatch> engine = GetScriptDispatch(u"Global");
    ComVariant made;
    if (!engine || !CallMethodByName2(engine.Get(), u"eval", ComVariant(u"new Object()"),
                                      ComVariant(u"unsafe"), &made)) {
      return S_FALSE;
    }
    ComPtr<IDispatch> object = DispatchFromVariant(made);
    if (!object) return S_FALSE;
    PutText(object.Get(), u"AppVersion", kAppVersion);
    PutText(object.Get(), u"CEImageVersion", kUnknown);
    PutText(object.Get(), u"BootloaderVersion", kUnknown);
    return GiveObject(object, version);
  });
}

// ---------------------------------------------------------------- network settings

namespace {

// A panel setting that was not kept fails to the script that set it, with
// the reason, as a failed Persist does.
// (The reason is taken by reference: it is read once the call has run.)
HRESULT SettingAnswer(HRESULT hr, const std::u16string& problem) {
  if (FAILED(hr) && !problem.empty()) SetCallFailure(hr, problem);
  return hr;
}

}  // namespace

STDMETHODIMP CMainFrame::put_DHCP(LONG on) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    std::u16string problem;
    return SettingAnswer(OnUiThread([&]() -> HRESULT { return device->SetDhcp(on, &problem); }), problem);
  }
  SetDesktopDhcp(on);
  return S_OK;
}

STDMETHODIMP CMainFrame::get_DHCP(LONG* on) {
  if (!on) return E_POINTER;
  if (IPanelDevice* device = options_.panelDevice.get()) {
    return OnUiThread([&]() -> HRESULT {
      // Settings that cannot be reached leave the answer as it was.
      if (const std::optional<bool> dhcp = device->DhcpOn()) *on = *dhcp ? 1 : 0;
      return S_OK;
    });
  }
  *on = DesktopDhcpOn() ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CMainFrame::put_IPAddress(BSTR value) {
  if (!value) return E_INVALIDARG;
  const std::u16string text = platform::BstrString(value);
  if (IPanelDevice* device = options_.panelDevice.get()) {
    std::u16string problem;
    return SettingAnswer(OnUiThread([&]() -> HRESULT {
                           return device->SetNetworkSetting(NetworkSetting::kIPAddress, text, &problem);
                         }),
                         problem);
  }
  SetDesktopNetworkSetting(NetworkSetting::kIPAddress, text);
  return S_OK;
}

STDMETHODIMP CMainFrame::get_IPAddress(BSTR* value) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    if (!value) return E_POINTER;
    return OnUiThread([&]() -> HRESULT {
      return GivePanelText(device->GetNetworkSetting(NetworkSetting::kIPAddress), value);
    });
  }
  return GiveText(GetDesktopNetworkSetting(NetworkSetting::kIPAddress), value);
}

STDMETHODIMP CMainFrame::put_Subnet(BSTR value) {
  if (!value) return E_INVALIDARG;
  const std::u16string text = platform::BstrString(value);
  if (IPanelDevice* device = options_.panelDevice.get()) {
    std::u16string problem;
    return SettingAnswer(OnUiThread([&]() -> HRESULT {
                           return device->SetNetworkSetting(NetworkSetting::kSubnet, text, &problem);
                         }),
                         problem);
  }
  SetDesktopNetworkSetting(NetworkSetting::kSubnet, text);
  return S_OK;
}

STDMETHODIMP CMainFrame::get_Subnet(BSTR* value) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    if (!value) return E_POINTER;
    return OnUiThread([&]() -> HRESULT {
      return GivePanelText(device->GetNetworkSetting(NetworkSetting::kSubnet), value);
    });
  }
  return GiveText(GetDesktopNetworkSetting(NetworkSetting::kSubnet), value);
}

STDMETHODIMP CMainFrame::put_Gateway(BSTR value) {
  if (!value) return E_INVALIDARG;
  const std::u16string text = platform::BstrString(value);
  if (IPanelDevice* device = options_.panelDevice.get()) {
    std::u16string problem;
    return SettingAnswer(OnUiThread([&]() -> HRESULT {
                           return device->SetNetworkSetting(NetworkSetting::kGateway, text, &problem);
                         }),
                         problem);
  }
  SetDesktopNetworkSetting(NetworkSetting::kGateway, text);
  return S_OK;
}

STDMETHODIMP CMainFrame::get_Gateway(BSTR* value) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    if (!value) return E_POINTER;
    return OnUiThread([&]() -> HRESULT {
      return GivePanelText(device->GetNetworkSetting(NetworkSetting::kGateway), value);
    });
  }
  return GiveText(GetDesktopNetworkSetting(NetworkSetting::kGateway), value);
}

STDMETHODIMP CMainFrame::put_DNS1(BSTR value) {
  if (!value) return E_INVALIDARG;
  const std::u16string text = platform::BstrString(value);
  if (IPanelDevice* device = options_.panelDevice.get()) {
    std::u16string problem;
    return SettingAnswer(
        OnUiThread([&]() -> HRESULT { return device->SetNameServer(NameServer::kFirst, text, &problem); }),
        problem);
  }
  SetDesktopNameServer(NameServer::kFirst, text);
  return S_OK;
}

STDMETHODIMP CMainFrame::get_DNS1(BSTR* value) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    if (!value) return E_POINTER;
    return OnUiThread(
        [&]() -> HRESULT { return GivePanelText(device->GetNameServer(NameServer::kFirst), value); });
  }
  return GiveText(GetDesktopNameServer(NameServer::kFirst), value);
}

STDMETHODIMP CMainFrame::put_DNS2(BSTR value) {
  if (!value) return E_INVALIDARG;
  const std::u16string text = platform::BstrString(value);
  if (IPanelDevice* device = options_.panelDevice.get()) {
    std::u16string problem;
    return SettingAnswer(
        OnUiThread([&]() -> HRESULT { return device->SetNameServer(NameServer::kSecond, text, &problem); }),
        problem);
  }
  SetDesktopNameServer(NameServer::kSecond, text);
  return S_OK;
}

STDMETHODIMP CMainFrame::get_DNS2(BSTR* value) {
  if (IPanelDevice* device = options_.panelDevice.get()) {
    if (!value) return E_POINTER;
    return OnUiThread(
        [&]() -> HRESULT { return GivePanelText(device->GetNameServer(NameServer::kSecond), value); });
  }
  return GiveText(GetDesktopNameServer(NameServer::kSecond), value);
}

STDMETHODIMP CMainFrame::SetLocalTime(IDispatch* date) {
  IPanelDevice* device = options_.panelDevice.get();
  // The desktop keeps its own clock.
  if (!device) return date ? S_OK : S_FALSE;
  if (!date) return S_FALSE;
  const HRESULT result = OnUiThread([&]() -> HRESULT {
    // All seven parts are asked for, in this order, before any is used.
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
    const struct {
      const char16_t* name;
      int* part;
    } parts[] = {{u"getDate", &day},
                 {u"getMonth", &month},
                 {u"getFullYear", &year},
                 {u"getHours", &hour},
                 {u"getMinutes", &minute},
                 {u"getSeconds", &second},
                 {u"getMilliseconds", &milliseconds}};
    const char16_t* unread = nullptr;
    for (const auto& part : parts) {
      if (!ReadDatePart(date, part.name, part.part) && !unread) unread = part.name;
    }
    if (unread) {
      // An invalid date (NaN, a year beyond any clock) sets nothing, and
      // the log says so.
      Log(u"The clock was not set: the date's " + std::u16string(unread) + u"() gave no usable number");
      return S_FALSE;
    }
    // A script's months count from 0.
    const PanelTime time{year, month + 1, day, hour, minute, second, milliseconds};
    std::u16string problem;
    // Whether the clock took it is not the caller's business; the log says
    // why it did not, or what it was set to when that is another time.
    device->SetLocalTime(time, &problem);
    if (!problem.empty()) Log(problem);
    return S_OK;
  });
  // Setting the clock waited for its service (bounded by its own limit):
  // no script's time either, as for a network commit.
  platform::NoteScriptThreadWaiting();
  return result;
}

STDMETHODIMP CMainFrame::CommitIPSettings() {
  IPanelDevice* device = options_.panelDevice.get();
  // The desktop applies nothing.
  if (!device) return S_OK;
  const HRESULT result = OnUiThread([&]() -> HRESULT {
    Log(std::u16string(u"Changing IP Address"));
    std::u16string problem;
    const bool applied = device->CommitNetworkSettings(&problem);
    if (!applied) Log(problem.empty() ? std::u16string(u"The network settings were not applied") : problem);
    // The console listens on the new address.
    StartTelnet();
    // UDP logging as configured now, on a socket of the new address.
    log_.SetUdpLogging(UdpLoggingWanted(GetConfigValue(u"UDPLogging", VT_BOOL)));
    if (log_.UdpLogging()) log_.UdpConnection().Open();
    // The script learns whether the settings took effect (the Global's
    // answer is 1 only for S_OK).
    if (!applied) return S_FALSE;
    Log(std::u16string(u"IPAddress Changed"));
    return S_OK;
  });
  // The commit waited for the reload and for networkd (bounded by their
  // own limits): that was no script keeping the thread busy, so the time of
  // the script that called it starts afresh, and the script gets its answer.
  platform::NoteScriptThreadWaiting();
  return result;
}

// ---------------------------------------------------------------- the page and the windows

STDMETHODIMP CMainFrame::get_ProjectPath(BSTR* folder) {
  std::u16string path;
  {
    std::lock_guard<std::mutex> lock(folderMutex_);
    path = projectFolder_;
  }
  return GiveText(path, folder);
}

STDMETHODIMP CMainFrame::get_document(IDispatch** document) {
  if (!document) return E_POINTER;
  return OnUiThread([&]() -> HRESULT {
    ComPtr<IHTMLDocument2> shown;
    GetCurrentDocument(shown.AddressOf());
    ComPtr<IHTMLWindow2> window;
    if (!shown || FAILED(shown->get_parentWindow(window.AddressOf())) || !window) return E_FAIL;
    ComPtr<IDispatch> result;
    if (!GetDispatchPropertyByName(window.Get(), u"document", result) || !result) return E_FAIL;
    return GiveObject(result, document);
  });
}

STDMETHODIMP CMainFrame::get_window(IDispatch** window) {
  if (!window) return E_POINTER;
  return OnUiThread([&]() -> HRESULT {
    ComPtr<IHTMLDocument2> shown;
    GetCurrentDocument(shown.AddressOf());
    if (!shown) return E_FAIL;
    ComPtr<IHTMLWindow2> page;
    const HRESULT hr = shown->get_parentWindow(page.AddressOf());
    if (FAILED(hr) || !page) return FAILED(hr) ? hr : E_FAIL;
    return GiveObject(ComPtr<IDispatch>(page.Get()), window);
  });
}

STDMETHODIMP CMainFrame::Close() {
  return OnUiThread([&]() -> HRESULT {
    CloseNicely();
    return S_OK;
  });
}

STDMETHODIMP CMainFrame::ShowKeyboard(VARIANT show) {
  // Only script's true (-1) shows; 1, or anything that is no number, hides.
  VARIANT_BOOL wanted = VARIANT_FALSE;
  if (show.vt == VT_BOOL) {
    wanted = show.boolVal == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    ComVariant number;
    if (SUCCEEDED(VariantChangeType(&number, &show, 0, VT_I4)) && number.lVal == -1) wanted = VARIANT_TRUE;
  }
  OnUiThread([&]() -> HRESULT { return keyboard_.ShowKeyboard(wanted); });
  // The caller is never told whether a keyboard came up.
  return S_OK;
}

STDMETHODIMP CMainFrame::get_Keypad(IDispatch** keypad) {
  if (!keypad) return E_POINTER;
  return OnUiThread([&]() -> HRESULT {
    if (!keypad_) CreateKeypadWindow();
    if (!keypad_) return E_FAIL;
    return GiveObject(ComPtr<IDispatch>(static_cast<IDispatch*>(keypad_.Get())), keypad);
  });
}

STDMETHODIMP CMainFrame::get_Messenger(IDispatch** messenger) {
  if (!messenger) return E_POINTER;
  return OnUiThread([&]() -> HRESULT {
    if (!messenger_) CreateMessengerWindow();
    if (!messenger_) return E_FAIL;
    return GiveObject(ComPtr<IDispatch>(static_cast<IDispatch*>(messenger_.Get())), messenger);
  });
}
