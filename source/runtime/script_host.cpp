#include "runtime/script_host.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/dispatch_helpers.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/registry/reg_key.h"
#include "platform/script/script_engine.h"
#include "runtime/text_files.h"
#include "runtime/text_resources.h"

namespace {

constexpr const OLECHAR* kEngineProgId = u"Javascript";
constexpr const OLECHAR* kRazurOduzi = u"RazurOduzi";
constexpr const OLECHAR* kScriptResourceType = u"SCRIPT";
// Log entries are cut to the length of the buffer they were always built in.
constexpr size_t kMaxLogLength = 1023;
// The stored setting of how long a run of script may take, in seconds (0:
// no limit); without it the engines' own default applies.
constexpr const char16_t* kOptionsKey = u"Software\\Lumivane\\RazurOduzi\\Options";
constexpr const char16_t* kScriptTimeLimitValue = u"ScriptTimeLimit";

DWORD StoredScriptTimeLimitMs() {
  const std::optional<DWORD> seconds =
      platform::ReadRegistryDword(HKEY_CURRENT_USER, kOptionsKey, kScriptTimeLimitValue);
  if (!seconds) return platform::kDefaultScriptTimeLimitMs;
  constexpr DWORD kMaxSeconds = 0xFFFFFFFFu / 1000u;
  return *seconds > kMaxSeconds ? 0xFFFFFFFFu : *seconds * 1000u;
}

// The stored setting of how much memory the script engines may hold, in
// megabytes (0: no limit); without it the engines' own default applies.
constexpr const char16_t* kScriptHeapLimitValue = u"ScriptHeapLimit";

size_t StoredScriptHeapLimitBytes() {
  const std::optional<DWORD> megabytes =
      platform::ReadRegistryDword(HKEY_CURRENT_USER, kOptionsKey, kScriptHeapLimitValue);
  if (!megabytes) return platform::kDefaultScriptHeapLimitBytes;
  return static_cast<size_t>(*megabytes) << 20;
}

// Script that opens a message box waits there for the user while the
// thread's event loop runs on: that is not script keeping the program busy.
// So every wait of the event loop starts the time of the script under way
// afresh. Watched once per thread (again when its event loop changes).
void WatchEventLoopWaits() {
  thread_local QPointer<QAbstractEventDispatcher> watched;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher || watched == dispatcher) return;
  watched = dispatcher;
  // Before the wait and after it: the time the loop waited (a person at a
  // message box) is not the script's.
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                   [] { platform::NoteScriptThreadWaiting(); });
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                   [] { platform::NoteScriptThreadWaiting(); });
}

// Puts the object into an expando namespace as a member of that exact name,
// made when it is missing.
bool SetDispatchExObject(IDispatchEx* target, const OLECHAR* name, IDispatch* object) {
  DISPID id = DISPID_UNKNOWN;
  if (!EnsureDispatchExName(target, name, &id)) return false;
  return PutVariantProperty(target, id, ComVariant(object));
}

// The page window's script namespace: the document's Script property.
ComPtr<IDispatchEx> PageNamespace(IDispatch* document) {
  if (!document) return nullptr;
  ComVariant script;
  if (!GetPropertyByName(document, u"Script", &script)) return nullptr;
  ComPtr<IDispatch> window = DispatchFromVariant(script);
  return ComPtr<IDispatchEx>::QueryFrom(window.Get());
}

void ClearExcepInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

}  // namespace

// The site the engines hold. It passes their calls on to the host while the
// host lives; afterwards it answers as a site with nothing to offer.
class IActiveScriptSiteImpl::SiteLink final : public platform::ComObject<IActiveScriptSite> {
 public:
  explicit SiteLink(IActiveScriptSiteImpl* host) : host_(host) {}
  void Detach() { host_ = nullptr; }

  STDMETHODIMP GetLCID(LCID* lcid) override { return host_ ? host_->GetLCID(lcid) : E_UNEXPECTED; }
  STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) override {
    if (host_) return host_->GetItemInfo(name, mask, item, typeInfo);
    if (item) *item = nullptr;
    if (typeInfo) *typeInfo = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  STDMETHODIMP GetDocVersionString(BSTR* version) override {
    if (host_) return host_->GetDocVersionString(version);
    if (version) *version = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP OnScriptTerminate(const VARIANT* result, const EXCEPINFO* excepinfo) override {
    return host_ ? host_->OnScriptTerminate(result, excepinfo) : S_OK;
  }
  STDMETHODIMP OnStateChange(SCRIPTSTATE state) override {
    return host_ ? host_->OnStateChange(state) : S_OK;
  }
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override {
    return host_ ? host_->OnScriptError(error) : S_OK;
  }
  STDMETHODIMP OnEnterScript() override { return host_ ? host_->OnEnterScript() : S_OK; }
  STDMETHODIMP OnLeaveScript() override { return host_ ? host_->OnLeaveScript() : S_OK; }

 private:
  ~SiteLink() override = default;

  IActiveScriptSiteImpl* host_;  // the host detaches before it goes
};

IActiveScriptSiteImpl::IActiveScriptSiteImpl() : link_(platform::MakeComObject<SiteLink>(this)) {
  // The engine class lives in a static library that cannot register itself.
  static std::once_flag registered;
  std::call_once(registered, [] { platform::RegisterScriptEngineClass(); });
  WatchEventLoopWaits();
}

IActiveScriptSiteImpl::~IActiveScriptSiteImpl() {
  // The owner is gone by now: nothing may reach its part of the object.
  link_->Detach();
  logTarget_ = nullptr;
  CloseAllScriptEngines();
}

// ---- IActiveScriptSite ----

STDMETHODIMP IActiveScriptSiteImpl::GetLCID(LCID* lcid) {
  if (!lcid) return E_POINTER;
  *lcid = LOCALE_SYSTEM_DEFAULT;
  return S_OK;
}

STDMETHODIMP IActiveScriptSiteImpl::GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item,
                                                ITypeInfo** typeInfo) {
  if (item) *item = nullptr;
  if (typeInfo) *typeInfo = nullptr;
  if (!(returnMask & SCRIPTINFO_IUNKNOWN) || !name) return TYPE_E_ELEMENTNOTFOUND;
  if (!item) return E_POINTER;
  auto it = namedItems_.find(name);
  if (it == namedItems_.end()) return TYPE_E_ELEMENTNOTFOUND;
  ComPtr<IDispatch> object;
  RETURN_IF_FAILED(it->second.CopyTo(object.AddressOf()));
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
}

STDMETHODIMP IActiveScriptSiteImpl::GetDocVersionString(BSTR* version) {
  if (version) *version = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP IActiveScriptSiteImpl::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
STDMETHODIMP IActiveScriptSiteImpl::OnStateChange(SCRIPTSTATE) { return S_OK; }
STDMETHODIMP IActiveScriptSiteImpl::OnEnterScript() { return S_OK; }
STDMETHODIMP IActiveScriptSiteImpl::OnLeaveScript() { return S_OK; }

STDMETHODIMP IActiveScriptSiteImpl::OnScriptError(IActiveScriptError* error) {
  if (!error) return E_POINTER;
  return platform::CallGuarded([&] {
    EXCEPINFO info{};
    error->GetExceptionInfo(&info);
    const HRESULT scode = info.scode;
    // What an error of a page names as its source (the page or script
    // file), for errors whose context is none of the host's engines.
    std::u16string source(info.bstrSource ? info.bstrSource : u"", SysStringLen(info.bstrSource));
    ClearExcepInfo(info);

    DWORD cookie = 0;
    ULONG line = 0;
    LONG position = 0;
    error->GetSourcePosition(&cookie, &line, &position);

    ComBSTR lineText;
    const bool hasLineText = SUCCEEDED(error->GetSourceLineText(&lineText)) && lineText.Get();

    auto context = sourceContexts_.find(cookie);
    Log(FormatScriptError(hasLineText ? lineText.Get() : nullptr,
                          context != sourceContexts_.end() ? context->second : source, line, position,
                          scode));
    return S_OK;
  });
}

std::u16string IActiveScriptSiteImpl::FormatScriptError(const OLECHAR* lineText, std::u16string_view context,
                                                        ULONG line, LONG position, HRESULT scode) {
  std::u16string contextText(context);
  std::u16string text = platform::FormatW(
      u"Script Error:\r\n\t %s\r\n\tContext: %s\r\n\tLine Number: %d\r\n\tPosition: %d\r\n scode=%8.8X",
      lineText ? lineText : u"(Unknown)", contextText.c_str(), static_cast<int>(line),
      static_cast<int>(position), static_cast<unsigned>(scode));
  // The code of a run stopped by the time limit is the system's "time-out
  // period expired": what it means here is said with it.
  if (scode == platform::kScriptTimedOut) {
    const DWORD limitMs = platform::GetScriptTimeLimit();
    if (limitMs == 0) {
      text += u" (the script ran longer than the time limit)";
    } else if (limitMs % 1000 == 0) {
      text += platform::FormatW(u" (the script ran longer than the time limit of %u s)",
                                static_cast<unsigned>(limitMs / 1000));
    } else {
      text += platform::FormatW(u" (the script ran longer than the time limit of %u ms)",
                                static_cast<unsigned>(limitMs));
    }
  }
  if (text.size() > kMaxLogLength) text.resize(kMaxLogLength);
  return text;
}

// ---- configuration ----

void IActiveScriptSiteImpl::SetScriptFolder(std::u16string_view folder) { scriptFolder_ = folder; }

void IActiveScriptSiteImpl::SetLogTarget(IAtrivo* log) { logTarget_ = log; }

void IActiveScriptSiteImpl::Log(std::u16string text) {
  ComPtr<IAtrivo> target = logTarget_;
  if (!target) return;
  if (text.size() > kMaxLogLength) text.resize(kMaxLogLength);
  ComBSTR line(std::u16string_view{text});
  if (!line.Get()) throw std::bad_alloc();
  target->Log(line);
}

// ---- engines ----

ComPtr<IActiveScript> IActiveScriptSiteImpl::AddScript(std::u16string_view name, std::u16string_view text) {
  // The cookie names the engine in its error texts, including those of
  // its own compilation.
  const DWORD cookie = nextCookie_++;
  sourceContexts_[cookie] = std::u16string(name);
  return StartEngine(name, text, cookie);
}

ComPtr<IActiveScript> IActiveScriptSiteImpl::AddScriptFile(std::u16string_view name,
                                                           std::u16string_view file) {
  const std::u16string path = scriptFolder_ + u"\\" + std::u16string(file);
  // The script is a file of the script folder (the project's): one that a
  // name climbing out of it, or a link, leads elsewhere is not read, judged
  // by where the opened file lies.
  const std::string linuxPath = platform::ResolvePath(std::u16string_view(path));
  const platform::FolderConfinement within =
      platform::FolderConfinement::Within(std::u16string_view(scriptFolder_));
  std::string bytes;
  const std::error_code why = linuxPath.empty() ? std::make_error_code(std::errc::no_such_file_or_directory)
                                                : platform::ReadWholeFile(std::string_view(linuxPath), &bytes,
                                                                          kMaxTextFileBytes, &within);
  // A file that is missing makes an empty engine, as one that is there but
  // cannot be taken (no regular file, larger than a script may be, outside
  // the folder) does; that one is said.
  std::u16string text;
  if (!why) {
    text = DecodeTextFileBytes(bytes, nullptr);
  } else if (why != std::errc::no_such_file_or_directory && why != std::errc::not_a_directory) {
    const std::string reason = why == make_error_code(platform::FileRefusal::kOutsideFolder)
                                   ? std::string("it lies outside the project folder")
                                   : why.message();
    Log(u"The script file " + platform::FromUtf8(linuxPath) + u" could not be read: " +
        platform::FromUtf8(reason));
  }
  return AddScript(name, text);
}

ComPtr<IActiveScript> IActiveScriptSiteImpl::AddScriptResource(std::u16string_view name, UINT id) {
  const DWORD cookie = nextCookie_++;
  sourceContexts_[cookie] = std::u16string(name);
  ComBSTR text = LoadTextResource(kScriptResourceType, id);
  if (!text.Get()) return nullptr;
  return StartEngine(name, text.View(), cookie);
}

ComPtr<IActiveScript> IActiveScriptSiteImpl::StartEngine(std::u16string_view name, std::u16string_view text,
                                                         DWORD cookie) {
  ComPtr<IActiveScript> engine = CreateEngine(text, cookie);
  if (!engine || !RegisterEngine(name, engine, cookie)) return nullptr;
  return engine;
}

ComPtr<IActiveScript> IActiveScriptSiteImpl::CreateEngine(std::u16string_view text, DWORD cookie) {
  // The limits are the process's: the pages' engines take them too.
  platform::SetScriptTimeLimit(StoredScriptTimeLimitMs());
  platform::SetScriptHeapLimit(StoredScriptHeapLimitBytes());
  WatchEventLoopWaits();
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(kEngineProgId, &clsid))) return nullptr;
  ComPtr<IActiveScript> engine;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IActiveScript,
                              reinterpret_cast<void**>(engine.AddressOf())))) {
    return nullptr;
  }
  if (FAILED(engine->SetScriptSite(link_.Get()))) return engine;
  ComPtr<IActiveScriptParse32> parse = ComPtr<IActiveScriptParse32>::QueryFrom(engine.Get());
  if (!parse) return engine;
  parse->InitNew();
  engine->SetScriptState(SCRIPTSTATE_INITIALIZED);
  // The text only waits here; it runs when the engine is connected. A
  // syntax error has been logged by the time this call returns.
  std::u16string code(text);
  if (FAILED(parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, cookie, 1, SCRIPTTEXT_ISVISIBLE,
                                    nullptr, nullptr))) {
    engine->Close();
    return nullptr;
  }
  return engine;
}

bool IActiveScriptSiteImpl::RegisterEngine(std::u16string_view name, const ComPtr<IActiveScript>& engine,
                                           DWORD cookie) {
  std::u16string key(name);
  // A second engine of a name could never be reached or closed through the
  // table, yet would go on running: it is refused before any of its code
  // runs.
  if (engines_.count(key)) {
    engine->Close();
    sourceContexts_.erase(cookie);
    Log(platform::FormatW(u"Script engine %s already exists: the new one was closed without running",
                          key.c_str()));
    return false;
  }

  // The engine table.
  CComGITPtr2<IActiveScript> registration;
  HRESULT hr = registration.Attach(engine.Get());
  if (FAILED(hr)) {
    engine->Close();
    ComError::ThrowIfFailed(hr);
  }
  engines_.emplace(key, std::move(registration));

  // The application's root object, before any code of the engine runs.
  engine->AddNamedItem(kRazurOduzi, SCRIPTITEM_ISVISIBLE);

  // Its global object as a named item, and every engine made known to
  // every other by name.
  ComPtr<IDispatch> global;
  if (SUCCEEDED(engine->GetScriptDispatch(nullptr, global.AddressOf())) && global) {
    AddNamedItem(key, global.Get());
    CrossExpose(key, engine.Get());
  }

  // Its global code runs now.
  engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  return true;
}

void IActiveScriptSiteImpl::CrossExpose(const std::u16string& name, IActiveScript* engine) {
  std::vector<std::u16string> others;
  for (const auto& entry : engines_) {
    if (entry.first != name) others.push_back(entry.first);
  }
  for (const std::u16string& other : others) {
    ComPtr<IActiveScript> otherEngine = FetchEngine(other);
    if (!otherEngine || FAILED(otherEngine->AddNamedItem(name.c_str(), SCRIPTITEM_ISVISIBLE))) {
      Log(platform::FormatW(u"Failed to expose %s to %s", name.c_str(), other.c_str()));
    }
    if (FAILED(engine->AddNamedItem(other.c_str(), SCRIPTITEM_ISVISIBLE))) {
      Log(platform::FormatW(u"Failed to expose %s to %s", other.c_str(), name.c_str()));
    }
  }
}

ComPtr<IActiveScript> IActiveScriptSiteImpl::FetchEngine(const std::u16string& name) const {
  auto it = engines_.find(name);
  if (it == engines_.end()) return nullptr;
  ComPtr<IActiveScript> engine;
  if (FAILED(it->second.CopyTo(engine.AddressOf()))) return nullptr;
  return engine;
}

// ---- named items ----

void IActiveScriptSiteImpl::AddNamedItem(std::u16string_view name, IDispatch* object) {
  std::u16string key(name);
  if (namedItems_.count(key)) return;
  CComGITPtr2<IDispatch> registration;
  ComError::ThrowIfFailed(registration.Attach(object));
  namedItems_.emplace(std::move(key), std::move(registration));
}

void IActiveScriptSiteImpl::RemoveNamedItem(std::u16string_view name) {
  auto it = namedItems_.find(std::u16string(name));
  if (it == namedItems_.end()) return;
  // Taken out of the table before the registration ends, which may release
  // the object and run its code.
  CComGITPtr2<IDispatch> registration = std::move(it->second);
  namedItems_.erase(it);
}

ComPtr<IDispatch> IActiveScriptSiteImpl::GetScriptDispatch(std::u16string_view name) {
  auto it = namedItems_.find(std::u16string(name));
  if (it == namedItems_.end()) return nullptr;
  ComPtr<IDispatch> object;
  if (FAILED(it->second.CopyTo(object.AddressOf()))) return nullptr;
  return object;
}

// ---- calls into script ----

bool IActiveScriptSiteImpl::CallScriptFunction(std::u16string_view engine, std::u16string_view function) {
  return CallScriptFunctionResult(engine, function, nullptr);
}

bool IActiveScriptSiteImpl::CallScriptFunctionResult(std::u16string_view engine, std::u16string_view function,
                                                     VARIANT* result) {
  ComPtr<IDispatch> global = GetScriptDispatch(engine);
  if (!global) return false;
  std::u16string name(function);
  return CallMethodByName0(global.Get(), name.c_str(), result);
}

bool IActiveScriptSiteImpl::GetScriptProperty(std::u16string_view engine, std::u16string_view property,
                                              VARIANT* result) {
  ComPtr<IDispatch> global = GetScriptDispatch(engine);
  if (!global || !result) return false;
  std::u16string name(property);
  return GetPropertyByName(global.Get(), name.c_str(), result);
}

// ---- pages ----

void IActiveScriptSiteImpl::ExposeRazurOduziObject(IDispatch* document, IDispatch* object) {
  ComPtr<IDispatchEx> window = PageNamespace(document);
  if (window) SetDispatchExObject(window.Get(), kRazurOduzi, object);
}

void IActiveScriptSiteImpl::ExposeNamedItemsToPage(IDispatch* document) {
  ComPtr<IDispatchEx> window = PageNamespace(document);
  if (!window) return;
  std::vector<std::u16string> names;
  for (const auto& entry : engines_) names.push_back(entry.first);
  for (const std::u16string& name : names) {
    ComPtr<IActiveScript> engine = FetchEngine(name);
    ComPtr<IDispatch> global;
    if (!engine || FAILED(engine->GetScriptDispatch(nullptr, global.AddressOf())) || !global) continue;
    SetDispatchExObject(window.Get(), name.c_str(), global.Get());
  }
}

// ---- closing ----

bool IActiveScriptSiteImpl::CloseScriptEngine(std::u16string_view name) {
  std::u16string key(name);
  if (!engines_.count(key)) return true;
  RemoveNamedItem(key);
  if (ComPtr<IActiveScript> engine = FetchEngine(key)) {
    engine->SetScriptState(SCRIPTSTATE_DISCONNECTED);
    EXCEPINFO none{};
    engine->InterruptScriptThread(SCRIPTTHREADID_ALL, &none, SCRIPTINTERRUPT_RAISEEXCEPTION);
    engine->Close();
  }
  auto it = engines_.find(key);
  if (it != engines_.end()) {
    CComGITPtr2<IActiveScript> registration = std::move(it->second);
    engines_.erase(it);
  }
  for (auto context = sourceContexts_.begin(); context != sourceContexts_.end(); ++context) {
    if (context->second == key) {
      sourceContexts_.erase(context);
      break;
    }
  }
  return true;
}

void IActiveScriptSiteImpl::CloseAllScriptEngines() {
  while (!engines_.empty()) CloseScriptEngine(std::prev(engines_.end())->first);
  std::map<std::u16string, CComGITPtr2<IDispatch>> items;
  items.swap(namedItems_);
  items.clear();
}

void IActiveScriptSiteImpl::DisconnectAllEngines() {
  std::vector<std::u16string> names;
  for (const auto& entry : engines_) names.push_back(entry.first);
  for (const std::u16string& name : names) {
    if (ComPtr<IActiveScript> engine = FetchEngine(name)) engine->SetScriptState(SCRIPTSTATE_DISCONNECTED);
  }
}
