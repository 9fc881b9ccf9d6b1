/*
 * Implements Global, the root object that script and the rest of the library talk to. The
 * constructor builds and wires the scheduler, configuration, security, network and backlight
 * parts, then becomes the current Global. SetApplication stores the application object and loads
 * configuration, users, locale and schedules from its project folder; Start starts the event,
 * timer, port and backlight threads; Teardown, reached from Destroy or the destructor, stops them
 * in a fixed order at most once. Script calls go through a static member table, many forwarded to
 * the application and answered without effect when there is none. As IReadOnlyTest, Global tells
 * views which calls to rewrite into placeholder forms and which results to hand out unwrapped.
 */
#include "objects/global/global.h"

#include <utility>
#include <vector>

#include "common/call_failure.h"
#include "objects/base/class_registration.h"
#include "objects/base/config.h"
#include "objects/base/expando.h"
#include "objects/link/filter_objects.h"
#include "objects/link/packet.h"
#include "objects/link/response.h"
#include "objects/timers/timers.h"
#include "platform/kernel/wait.h"

namespace {

constexpr const char16_t* kNoLocaleLine = u"Schedules not loaded. Missing or invalid locale file.";
constexpr const char16_t* kDesktopSerialNumber = u"XXXXXXXX";
// Property gets of these DISPIDs (the standard frames) answer a function
// object, so script can take SendPreset and the rest as values.
constexpr DISPID kFirstFunctionValueId = 2000;
constexpr DISPID kLastFunctionValueId = 2010;

// Empty, null or empty text: the key says nothing.
bool IsUnset(const VARIANT& value) {
  // A BSTR of length zero counts as unset, but a number 0 or VT_BOOL false does not.
  return value.vt == VT_EMPTY || value.vt == VT_NULL ||
         (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0);
}

}  // namespace

// Wiring starts once all five parts exist: the configuration logs through appLog_, the security
// object reads the configuration, and the network handler becomes the sender that packets use.
CGlobal::CGlobal()
    : scheduler_(platform::MakeComObject<CScheduler>()),
      config_(platform::MakeComObject<CConfigOb>()),
      security_(platform::MakeComObject<CSecurityOb>()),
      network_(platform::MakeComObject<CNetworkHandler>()),
      backlight_(platform::MakeComObject<CBacklightController>()) {
  config_->SetLog(&appLog_);
  security_->SetConfig(config_.Get());
  SetPacketSender(network_.Get());
  SetRetryRequestMaker(&DefaultRetryRequestMaker());
  scheduler_->SetGlobal(this);
  // Last: from here other threads may reach this object as the current
  // Global. A previous Global's pool is stopped before ours starts.
  SetCurrentGlobal(static_cast<IGlobalLink*>(this));
}

// Teardown runs at most once, so after an earlier Destroy this call only clears the sender and the
// retry maker.
CGlobal::~CGlobal() {
  Teardown();
  // Nothing can send any more: every thread of this Global has been joined.
  SetPacketSender(nullptr);
  SetRetryRequestMaker(nullptr);
}

// Static, so it is built on the first call and shared by every Global; several members are
// script-facing variants that take or return IDispatch.
platform::DispTable<CGlobal> CGlobal::DispatchMembers() {
  using platform::DispMethod;
  using platform::DispProp;
  static const platform::DispMember<CGlobal> kMembers[] = {
      DispProp(u"Scheduler", DISPID_GLOBAL_SCHEDULER, &CGlobal::get_Scheduler),
      DispProp(u"NetworkHandler", DISPID_GLOBAL_NETWORKHANDLER, &CGlobal::GetNetworkHandlerForScript),
      DispProp(u"ReadOnly", DISPID_GLOBAL_READONLY, &CGlobal::get_ReadOnly),
      DispMethod(u"CreateTimer", DISPID_GLOBAL_CREATETIMER, &CGlobal::CreateTimerForScript),
      DispMethod(u"RegisterForEvent", DISPID_GLOBAL_REGISTERFOREVENT, &CGlobal::RegisterForEvent),
      DispMethod(u"RaiseEvent", DISPID_GLOBAL_RAISEEVENT, &CGlobal::RaiseEventForScript),
      DispMethod(u"UnRegisterForEvent", DISPID_GLOBAL_UNREGISTERFOREVENT, &CGlobal::UnRegisterHandler),
      DispMethod(u"_RegisterPlaceholderForEvent", DISPID_GLOBAL_REGISTERPLACEHOLDERFOREVENT,
                 &CGlobal::_RegisterPlaceholderForEvent),
      DispProp(u"BoxNumber", DISPID_GLOBAL_BOXNUMBER, &CGlobal::get_BoxNumber, &CGlobal::put_BoxNumber),
      DispMethod(u"MatchLogicalAreaJoin", DISPID_GLOBAL_MATCHLOGICALAREAJOIN, &CGlobal::MatchLogicalAreaJoin),
      DispMethod(u"MatchLogicalAreaLinkJoin", DISPID_GLOBAL_MATCHLOGICALAREALINKJOIN,
                 &CGlobal::MatchLogicalAreaLinkJoin),
      DispMethod(u"Log", DISPID_GLOBAL_LOG, static_cast<HRESULT (CGlobal::*)(BSTR)>(&CGlobal::Log)),
      DispMethod(u"LoadScript", DISPID_GLOBAL_LOADSCRIPT, &CGlobal::LoadScript),
      DispMethod(u"RemoveScript", DISPID_GLOBAL_REMOVESCRIPT,
                 static_cast<HRESULT (CGlobal::*)(BSTR)>(&CGlobal::RemoveScript)),
      DispMethod(u"_LoadScriptPlaceHolder", DISPID_GLOBAL_LOADSCRIPTPLACEHOLDER,
                 &CGlobal::_LoadScriptPlaceHolder),
      DispMethod(u"SetApplication", DISPID_GLOBAL_SETAPPLICATION, &CGlobal::SetApplication),
      DispMethod(u"GetApplication", DISPID_GLOBAL_GETAPPLICATION, &CGlobal::GetApplication),
      DispMethod(u"Start", DISPID_GLOBAL_START, &CGlobal::Start),
      DispMethod(u"Persist", DISPID_GLOBAL_PERSIST, &CGlobal::Persist),
      DispMethod(u"UnPersist", DISPID_GLOBAL_UNPERSIST, &CGlobal::UnPersist),
      DispProp(u"BacklightController", DISPID_GLOBAL_BACKLIGHTCONTROLLER, &CGlobal::get_BacklightController),
      DispMethod(u"Calibrate", DISPID_GLOBAL_CALIBRATE, &CGlobal::Calibrate),
      DispMethod(u"Restart", DISPID_GLOBAL_RESTART, &CGlobal::Restart),
      DispMethod(u"GoToPage", DISPID_GLOBAL_GOTOPAGE, &CGlobal::GoToPage),
      DispProp(u"Version", DISPID_GLOBAL_VERSION, &CGlobal::get_Version),
      DispProp(u"DHCP", DISPID_GLOBAL_DHCP, &CGlobal::get_DHCP, &CGlobal::put_DHCP),
      DispProp(u"IPAddress", DISPID_GLOBAL_IPADDRESS, &CGlobal::get_IPAddress, &CGlobal::put_IPAddress),
      DispProp(u"Subnet", DISPID_GLOBAL_SUBNET, &CGlobal::get_Subnet, &CGlobal::put_Subnet),
      DispProp(u"Gateway", DISPID_GLOBAL_GATEWAY, &CGlobal::get_Gateway, &CGlobal::put_Gateway),
      DispProp(u"DNS1", DISPID_GLOBAL_DNS1, &CGlobal::get_DNS1, &CGlobal::put_DNS1),
      DispProp(u"DNS2", DISPID_GLOBAL_DNS2, &CGlobal::get_DNS2, &CGlobal::put_DNS2),
      DispMethod(u"SetLocalTime", DISPID_GLOBAL_SETLOCALTIME, &CGlobal::SetLocalTime),
      DispProp(u"Security", DISPID_GLOBAL_SECURITY, &CGlobal::get_Security),
      DispProp(u"document", DISPID_GLOBAL_DOCUMENT, &CGlobal::get_document),
      DispProp(u"window", DISPID_GLOBAL_WINDOW, &CGlobal::get_window),
      DispProp(u"PacketDelay", DISPID_GLOBAL_PACKETDELAY, &CGlobal::get_PacketDelay,
               &CGlobal::put_PacketDelay),
      DispMethod(u"Close", DISPID_GLOBAL_CLOSE, &CGlobal::Close),
      DispProp(u"Config", DISPID_GLOBAL_CONFIG, &CGlobal::get_Config),
      DispMethod(u"ShowKeyboard", DISPID_GLOBAL_SHOWKEYBOARD, &CGlobal::ShowKeyboard),
      DispProp(u"SerialNumber", DISPID_GLOBAL_SERIALNUMBER, &CGlobal::get_SerialNumber),
      DispProp(u"Keypad", DISPID_GLOBAL_KEYPAD, &CGlobal::get_Keypad),
      DispProp(u"Messenger", DISPID_GLOBAL_MESSENGER, &CGlobal::get_Messenger),
      DispMethod(u"CommitIPSettings", DISPID_GLOBAL_COMMITIPSETTINGS, &CGlobal::CommitIPSettings),
  };
  return kMembers;
}

// ---- The library's side ----

ComPtr<IAtrivo> CGlobal::App() const {
  // A counted copy lets the caller use the application after the lock is released; null before
  // SetApplication and after Teardown.
  std::lock_guard<std::mutex> lock(lock_);
  return app_;
}

// Null when there is no application or its GetScript fails, with any partly set pointer dropped.
ComPtr<IDispatch> CGlobal::GetScript(std::u16string_view scriptId) {
  ComPtr<IDispatch> script;
  if (ComPtr<IAtrivo> app = App()) {
    ComBSTR id(scriptId);
    if (FAILED(app->GetScript(id, &script))) script.Reset();
  }
  return script;
}

std::u16string CGlobal::ProjectFolder() const {
  std::lock_guard<std::mutex> lock(lock_);
  return folder_;
}

std::u16string CGlobal::StartPage() const {
  std::lock_guard<std::mutex> lock(lock_);
  return startPage_;
}

// Nothing is logged before SetApplication or after Teardown.
void CGlobal::Log(std::u16string_view line) {
  if (ComPtr<IAtrivo> app = App()) {
    ComBSTR text(line);
    app->Log(text);
  }
}

// Queued only, so the result is S_OK whatever the handlers later do.
HRESULT CGlobal::RaiseEvent(std::u16string_view name, IDispatchEx* parameters) {
  events_.QueueEvent(name, parameters);
  return S_OK;
}

void CGlobal::UnRegisterForEvent(ULONG handlerId) { events_.RemoveHandler(handlerId); }

void CGlobal::RemoveScript(std::u16string_view scriptId) {
  ComBSTR id(scriptId);
  RemoveScript(id.Get());
}

// Example: high 1 and low 44 give 300, which matches when BoxNumber is 300.
bool CGlobal::IsOwnAddress(BYTE high, BYTE low) {
  // A 32-bit comparison: a box number above 65535 is nobody's address.
  return static_cast<LONG>(high) * 256 + static_cast<LONG>(low) == boxNumber_.load(std::memory_order_relaxed);
}

// Uses the folder SetApplication stored, which is empty before a project was loaded.
HRESULT CGlobal::LoadLocale(const std::u16string& name) { return locale_.Set(ProjectFolder(), name); }

void CGlobal::EnableSchedulesByEvent(LONG eventNumber, bool enable) {
  for (const ref<ScheduleBase>& schedule : scheduler_->FindSchedules(eventNumber))
    schedule->SetEnable(enable);
}

// Returns how many schedules were triggered, 0 when none listens for that event number.
size_t CGlobal::RunSchedulesByEvent(LONG eventNumber) {
  const std::vector<ref<ScheduleBase>> found = scheduler_->FindSchedules(eventNumber);
  for (const ref<ScheduleBase>& schedule : found) schedule->Trigger();
  return found.size();
}

// ---- IDispatch ----

STDMETHODIMP CGlobal::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CGlobal::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Falls back to the packet members only when the table reports an unknown name and the first ID
// stayed DISPID_UNKNOWN; any other result, success or failure, is final.
STDMETHODIMP CGlobal::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  const HRESULT hr = DispatchMembers().GetIDsOfNames(riid, names, count, ids);
  if (hr != DISP_E_UNKNOWNNAME || (ids && ids[0] != DISPID_UNKNOWN)) return hr;
  return DefaultPacketsImpl::GetIDsOfNames(riid, names, count, lcid, ids);
}

STDMETHODIMP CGlobal::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  // Table DISPIDs are served here before any other path, and the failure reason is cleared first
  // so one left by an earlier call is never reported for this one.
  if (DispatchMembers().FindId(id)) {
    // A member whose failure has a reason (the application's Persist: the
    // file and why it was not written) hands it to script.
    ClearCallFailure();
    return ExceptionFromCallFailure(DispatchMembers().Invoke(this, id, riid, flags, params, result, argErr),
                                    excep);
  }
  // The flags must equal DISPATCH_PROPERTYGET exactly: a call that also sets DISPATCH_METHOD falls
  // through to the packet members. With no result slot nothing is created.
  if (flags == DISPATCH_PROPERTYGET && id >= kFirstFunctionValueId && id <= kLastFunctionValueId) {
    if (!result) return S_OK;
    ComPtr<IDispatch> function;
    RETURN_IF_FAILED(CreateDispatchFunctionObject(static_cast<IGlobal*>(this), id, &function));
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = function.Detach();
    return S_OK;
  }
  return DefaultPacketsImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

// ---- IGlobal: the owned parts ----

STDMETHODIMP CGlobal::get_Scheduler(IDispatch** scheduler) {
  RETURN_IF_FAILED(ClearOut(scheduler));
  return scheduler_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(scheduler));
}

STDMETHODIMP CGlobal::get_NetworkHandler(INetworkHandler** handler) {
  RETURN_IF_FAILED(ClearOut(handler));
  return network_->QueryInterface(IID_INetworkHandler, reinterpret_cast<void**>(handler));
}

HRESULT CGlobal::GetNetworkHandlerForScript(IDispatch** handler) {
  RETURN_IF_FAILED(ClearOut(handler));
  return network_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(handler));
}

STDMETHODIMP CGlobal::get_ReadOnly(IDispatch** view) {
  RETURN_IF_FAILED(ClearOut(view));
  // Each get makes a new data context over Global, which keeps itself alive until its Destroy;
  // callers never share one.
  return CreateDataContext(static_cast<IGlobal*>(this), view);
}

STDMETHODIMP CGlobal::CreateTimer(IDispatch* callback, LONG timeoutMs, ILvTimer** timer) {
  RETURN_IF_FAILED(ClearOut(timer));
  return CreateTimerObject(callback, timeoutMs, timer);
}

// Made as ILvTimer and handed over as the IDispatch out value, passing on the one reference
// without another AddRef.
HRESULT CGlobal::CreateTimerForScript(IDispatch* callback, LONG timeoutMs, IDispatch** timer) {
  RETURN_IF_FAILED(ClearOut(timer));
  ComPtr<ILvTimer> made;
  RETURN_IF_FAILED(CreateTimer(callback, timeoutMs, &made));
  *timer = made.Detach();
  return S_OK;
}

STDMETHODIMP CGlobal::get_BacklightController(IDispatch** controller) {
  RETURN_IF_FAILED(ClearOut(controller));
  return backlight_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(controller));
}

HRESULT CGlobal::RegisterLibraryHandler(std::u16string_view name, IDispatch* callback, ULONG* handlerId) {
  // Library handlers carry an empty parameter variant, where script registrations carry theirs.
  return events_.AddHandler(name, callback, ComVariant(), handlerId);
}

void CGlobal::UnRegisterLibraryHandler(ULONG handlerId) { events_.RemoveHandler(handlerId); }

STDMETHODIMP CGlobal::get_Security(IDispatch** security) {
  RETURN_IF_FAILED(ClearOut(security));
  return security_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(security));
}

STDMETHODIMP CGlobal::get_Config(IDispatch** config) {
  RETURN_IF_FAILED(ClearOut(config));
  return config_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(config));
}

// ---- IGlobal: events ----

STDMETHODIMP CGlobal::RegisterForEvent(BSTR name, VARIANT params, IDispatch* callback, ULONG* handlerId) {
  if (!handlerId) return E_POINTER;
  return events_.AddHandler(platform::BstrString(name), callback, params, handlerId);
}

STDMETHODIMP CGlobal::RaiseEvent(BSTR name, IDispatchEx* parameters) {
  events_.QueueEvent(platform::BstrString(name), parameters);
  return S_OK;
}

// Parameters without IDispatchEx are passed on as null rather than refused.
HRESULT CGlobal::RaiseEventForScript(BSTR name, IDispatch* parameters) {
  ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(parameters);
  return RaiseEvent(name, ex.Get());
}

STDMETHODIMP CGlobal::UnRegisterHandler(ULONG handlerId) {
  events_.RemoveHandler(handlerId);
  return S_OK;
}

STDMETHODIMP CGlobal::_RegisterPlaceholderForEvent(IUnknown* placeholder, VARIANT params, IDispatch* callback,
                                                   ULONG* handlerId) {
  if (!handlerId) return E_POINTER;
  return RegisterPlaceholderForEvent(events_, placeholder, params, callback, handlerId);
}

// ---- IGlobal: the network ----

STDMETHODIMP CGlobal::get_BoxNumber(LONG* box) {
  if (!box) return E_POINTER;
  *box = boxNumber_.load(std::memory_order_relaxed);
  return S_OK;
}

// Any LONG is stored, negatives and values above 65535 included, though IsOwnAddress can match
// none of them.
STDMETHODIMP CGlobal::put_BoxNumber(LONG box) {
  boxNumber_.store(box, std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP CGlobal::MatchLogicalAreaJoin(LONG area, LONG join, BYTE opcode, IDispatch** match) {
  RETURN_IF_FAILED(ClearOut(match));
  // join is narrowed to a byte, so 300 becomes 44.
  return CreateMatchLogicalAreaJoin(area, static_cast<BYTE>(join), opcode, match);
}

STDMETHODIMP CGlobal::MatchLogicalAreaLinkJoin(LONG baseLinkArea, LONG area, LONG join, BYTE opcode,
                                               IDispatch** match) {
  RETURN_IF_FAILED(ClearOut(match));
  return CreateMatchLogicalAreaLinkJoin(baseLinkArea, area, static_cast<BYTE>(join), opcode, match);
}

STDMETHODIMP CGlobal::get_PacketDelay(LONG* ms) {
  if (!ms) return E_POINTER;
  *ms = packetDelay_.load(std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP CGlobal::put_PacketDelay(LONG ms) {
  if (ms < 0) return E_INVALIDARG;  // a gap cannot be negative
  packetDelay_.store(ms, std::memory_order_relaxed);
  // Stored first, then applied to the packet sender as an unsigned wait.
  SetNewPacketDelay(static_cast<DWORD>(ms));
  return S_OK;
}

STDMETHODIMP CGlobal::get_SerialNumber(BSTR* serial) {
  if (!serial) return E_POINTER;
  // The incoming *serial is freed, so the caller must pass null or a BSTR it owns.
  SysFreeString(*serial);
  *serial = SysAllocString(kDesktopSerialNumber);
  return *serial ? S_OK : E_OUTOFMEMORY;
}

// ---- IGlobal: forwarded to the application ----

STDMETHODIMP CGlobal::Log(BSTR text) {
  if (ComPtr<IAtrivo> app = App()) app->Log(text);
  return S_OK;
}

// The application's own result is ignored: the call always succeeds, and loaded is 0 when no
// application is set.
STDMETHODIMP CGlobal::LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) {
  LONG made = 0;
  if (ComPtr<IAtrivo> app = App()) app->LoadScript(scriptId, fileName, &made);
  if (loaded) *loaded = made;
  return S_OK;
}

STDMETHODIMP CGlobal::RemoveScript(BSTR scriptId) {
  if (ComPtr<IAtrivo> app = App()) app->RemoveScript(scriptId);
  return S_OK;
}

// Loads the script under the placeholder's dependant coerced to text, then registers the
// placeholder with its context so that DestroyDependantObjects removes the script again.
STDMETHODIMP CGlobal::_LoadScriptPlaceHolder(IUnknown* placeholder, BSTR fileName, LONG* loaded) {
  ComPtr<IPlaceHolder> holder = ComPtr<IPlaceHolder>::QueryFrom(placeholder);
  if (!holder) return E_NOINTERFACE;
  ComVariant dependant;
  RETURN_IF_FAILED(holder->get_Dependant(&dependant));
  ComVariant id;
  RETURN_IF_FAILED(VariantChangeType(&id, &dependant, 0, VT_BSTR));
  RETURN_IF_FAILED(LoadScript(id.bstrVal, fileName, loaded));
  return holder->Register(nullptr);
}

STDMETHODIMP CGlobal::Persist(BSTR name, IDispatch* object) {
  ComPtr<IAtrivo> app = App();
  // Without an application Persist does nothing and reports success.
  return app ? app->Persist(name, object) : S_OK;
}

STDMETHODIMP CGlobal::UnPersist(BSTR name, IDispatch** object) {
  RETURN_IF_FAILED(ClearOut(object));
  ComPtr<IAtrivo> app = App();
  return app ? app->UnPersist(name, object) : S_OK;
}

STDMETHODIMP CGlobal::Calibrate() {
  ComPtr<IAtrivo> app = App();
  return app ? app->Calibrate(-1) : S_OK;
}

STDMETHODIMP CGlobal::Restart() {
  ComPtr<IAtrivo> app = App();
  return app ? app->Restart() : S_OK;
}

STDMETHODIMP CGlobal::GoToPage(BSTR page) {
  ComPtr<IAtrivo> app = App();
  return app ? app->GoToPage(page) : S_OK;
}

STDMETHODIMP CGlobal::Close() {
  ComPtr<IAtrivo> app = App();
  return app ? app->Close() : S_OK;
}

STDMETHODIMP CGlobal::ShowKeyboard(VARIANT show) {
  ComVariant flag;
  // Any value that converts to VT_BOOL is accepted, e.g. the number 1 becomes true and 0 false;
  // one that does not returns the conversion error.
  RETURN_IF_FAILED(VariantChangeType(&flag, &show, 0, VT_BOOL));
  ComPtr<IAtrivo> app = App();
  return app ? app->ShowKeyboard(flag) : S_OK;
}

STDMETHODIMP CGlobal::CommitIPSettings(LONG* applied) {
  if (!applied) return E_POINTER;
  // applied is 1 only when the application returns exactly S_OK; S_FALSE, a failure or no
  // application all give 0, while the call itself succeeds.
  ComPtr<IAtrivo> app = App();
  *applied = app && app->CommitIPSettings() == S_OK ? 1 : 0;
  return S_OK;
}

// Without an application the out value stays null and the result is S_FALSE, which callers can
// tell apart from a failure.
HRESULT CGlobal::GetAppObject(HRESULT (IAtrivo::*get)(IDispatch**), IDispatch** object) {
  RETURN_IF_FAILED(ClearOut(object));
  ComPtr<IAtrivo> app = App();
  if (!app) return S_FALSE;
  return (app.Get()->*get)(object);
}

STDMETHODIMP CGlobal::get_Version(IDispatch** version) {
  return GetAppObject(&IAtrivo::get_Version, version);
}
STDMETHODIMP CGlobal::get_document(IDispatch** document) {
  return GetAppObject(&IAtrivo::get_document, document);
}
STDMETHODIMP CGlobal::get_window(IDispatch** window) { return GetAppObject(&IAtrivo::get_window, window); }

STDMETHODIMP CGlobal::get_Keypad(IDispatch** keypad) {
  RETURN_IF_FAILED(ClearOut(keypad));
  ComPtr<IDispatch> made;
  // Any failure or missing object becomes S_FALSE with a null out; QueryInterface gives the caller
  // its own reference while made releases the first.
  if (FAILED(GetAppObject(&IAtrivo::get_Keypad, &made)) || !made) return S_FALSE;
  return made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(keypad));
}

STDMETHODIMP CGlobal::get_Messenger(IDispatch** messenger) {
  RETURN_IF_FAILED(ClearOut(messenger));
  ComPtr<IDispatch> made;
  if (FAILED(GetAppObject(&IAtrivo::get_Messenger, &made)) || !made) return S_FALSE;
  return made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(messenger));
}

HRESULT CGlobal::GetSetting(HRESULT (IAtrivo::*get)(BSTR*), BSTR* value) {
  if (!value) return E_POINTER;
  // Frees the caller's incoming string, so it must be null or owned by the caller.
  SysFreeString(*value);
  *value = nullptr;
  ComPtr<IAtrivo> app = App();
  if (!app) return S_FALSE;
  return (app.Get()->*get)(value);
}

HRESULT CGlobal::PutSetting(HRESULT (IAtrivo::*put)(BSTR), BSTR value) {
  ComPtr<IAtrivo> app = App();
  if (!app) return S_FALSE;
  return (app.Get()->*put)(value);
}

STDMETHODIMP CGlobal::put_DHCP(LONG on) {
  ComPtr<IAtrivo> app = App();
  return app ? app->put_DHCP(on) : S_FALSE;
}

STDMETHODIMP CGlobal::get_DHCP(LONG* on) {
  if (!on) return E_POINTER;
  *on = 0;
  ComPtr<IAtrivo> app = App();
  return app ? app->get_DHCP(on) : S_FALSE;
}

STDMETHODIMP CGlobal::put_IPAddress(BSTR value) { return PutSetting(&IAtrivo::put_IPAddress, value); }
STDMETHODIMP CGlobal::get_IPAddress(BSTR* value) { return GetSetting(&IAtrivo::get_IPAddress, value); }
STDMETHODIMP CGlobal::put_Subnet(BSTR value) { return PutSetting(&IAtrivo::put_Subnet, value); }
STDMETHODIMP CGlobal::get_Subnet(BSTR* value) { return GetSetting(&IAtrivo::get_Subnet, value); }
STDMETHODIMP CGlobal::put_Gateway(BSTR value) { return PutSetting(&IAtrivo::put_Gateway, value); }
STDMETHODIMP CGlobal::get_Gateway(BSTR* value) { return GetSetting(&IAtrivo::get_Gateway, value); }
STDMETHODIMP CGlobal::put_DNS1(BSTR value) { return PutSetting(&IAtrivo::put_DNS1, value); }
STDMETHODIMP CGlobal::get_DNS1(BSTR* value) { return GetSetting(&IAtrivo::get_DNS1, value); }
STDMETHODIMP CGlobal::put_DNS2(BSTR value) { return PutSetting(&IAtrivo::put_DNS2, value); }
STDMETHODIMP CGlobal::get_DNS2(BSTR* value) { return GetSetting(&IAtrivo::get_DNS2, value); }

STDMETHODIMP CGlobal::SetLocalTime(IDispatch* date) {
  ComPtr<IAtrivo> app = App();
  // Without an application the clock and the plans stay as they are; with one, plans are redone
  // even when setting the time failed, and that failure is returned.
  if (!app) return S_FALSE;
  const HRESULT hr = app->SetLocalTime(date);
  // Every plan counted from the old clock.
  scheduler_->ReplanAll();
  return hr;
}

STDMETHODIMP CGlobal::GetApplication(IUnknown** application) {
  RETURN_IF_FAILED(ClearOut(application));
  ComPtr<IAtrivo> app = App();
  // S_OK with a null out when no application is set.
  if (!app) return S_OK;
  return app->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(application));
}

// ---- Life cycle ----

STDMETHODIMP CGlobal::SetApplication(IUnknown* application) {
  // Only an application object: anything else changes nothing.
  ComPtr<IAtrivo> app = ComPtr<IAtrivo>::QueryFrom(application);
  // A failing query leaves the stored application unchanged.
  if (!app) return E_NOINTERFACE;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Stored before the folder check, so forwarding to the application works even when no project
    // is loaded.
    app_ = app;
  }

  // Without a project folder there is nothing to load.
  ComBSTR path;
  // A failed or empty project path keeps the earlier configuration, folder and schedules.
  if (FAILED(app->get_ProjectPath(&path)) || SysStringLen(path) == 0) return S_OK;
  const std::u16string folder = platform::BstrString(path);

  // The configuration, and what the library takes from it.
  config_->SetFolder(folder);
  config_->Load();
  LoadDefaults(config_.Get());
  // The default stays unless the key is set, converts to a number and fits a non-negative LONG:
  // 3000000000 keeps the default, 500 becomes the delay.
  LONG delay = kDefaultGlobalPacketDelay;
  if (!IsUnset(config_->GetValue(u"PacketDelay"))) {
    ULONG configured = 0;
    // A value that is no number, or too large for a wait, keeps the default.
    if (config_->GetLong(u"PacketDelay", &configured) && configured <= 0x7FFFFFFF) {
      delay = static_cast<LONG>(configured);
    }
  }
  ComVariant startPage = config_->GetValue(u"StartPage", VT_BSTR);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Start page and folder change together under the lock; a start page that is not text becomes
    // empty.
    startPage_ = startPage.vt == VT_BSTR ? platform::BstrString(startPage.bstrVal) : std::u16string();
    folder_ = folder;
  }

  // Users, then the locale the schedules plan with.
  security_->Load(folder);
  ComVariant localeName = config_->GetValue(u"locale", VT_BSTR);
  // An absent, empty or unloadable locale all take the same path.
  if (localeName.vt != VT_BSTR || SysStringLen(localeName.bstrVal) == 0 ||
      FAILED(locale_.Set(folder, platform::BstrString(localeName.bstrVal)))) {
    Log(std::u16string_view(kNoLocaleLine));
    // Schedules would plan against a place and zone nobody chose. The lists
    // of an earlier application go all the same.
    scheduler_->ClearAll();
  } else {
    // Holidays, then schedules: planned and queued as they are added;
    // what an earlier application loaded goes first.
    scheduler_->LoadFiles(folder, GetScript(u" hidden script").Get());
  }

  // Applied last, after the schedules, and also when the locale failed.
  packetDelay_.store(delay, std::memory_order_relaxed);
  SetNewPacketDelay(static_cast<DWORD>(delay));
  return S_OK;
}

STDMETHODIMP CGlobal::Start() {
  if (ComPtr<IAtrivo> app = App()) app->Calibrate(0);  // only when never calibrated
  // Applies the stored delay again, whether it came from SetApplication or a PacketDelay put.
  SetNewPacketDelay(static_cast<DWORD>(packetDelay_.load(std::memory_order_relaxed)));
  events_.Start();
  timers_.Start();
  // A port that cannot be opened is logged by the port; sends queue on it.
  network_->OpenPort();
  backlight_->Start();
  return S_OK;
}

// The destructor's later call to Teardown returns at once.
STDMETHODIMP CGlobal::Destroy() {
  Teardown();
  return S_OK;
}

void CGlobal::Teardown() {
  // The guard is held for the whole teardown: a second caller on any thread waits until the first
  // has finished and then returns.
  std::lock_guard<std::mutex> once(teardownLock_);
  if (tornDown_) return;
  tornDown_ = true;

  // Schedules first: they come off the schedule thread, and the scheduler
  // lets go of this Global once no plan is in flight.
  scheduler_->Stop();
  scheduler_->SetGlobal(nullptr);

  // Threads next: stop and join every thread that can reach this Global or
  // its pool: the port's (received frames), the timers', the event thread.
  // Each Stop joins, however long the thread takes to end.
  // The backlight goes first: stopping it puts the screen back to full
  // brightness and takes its timer and event handler out.
  backlight_->Stop();
  network_->ClosePort();
  timers_.Stop();
  events_.Stop();

  // Then stop being the current Global: that waits for the holds other
  // threads took on this Global, then stops and joins our pool. A newer
  // Global that already replaced this one keeps its place and its pool.
  if (ReleaseCurrentGlobal(static_cast<IGlobalLink*>(this))) ClearNewPacketDelay();

  // Last, nothing runs any more: free the tables and the parts.
  events_.ClearAll();
  scheduler_->Close();
  network_->Destroy();
  backlight_->Destroy();

  ComPtr<IAtrivo> app;
  {
    std::lock_guard<std::mutex> lock(lock_);
    app = std::move(app_);
  }
  // Released outside the lock: the application may call back.
  app.Reset();
}

// ---- IReadOnlyTest ----

STDMETHODIMP CGlobal::TestInvoke(DISPID* id, DISPPARAMS* params, WORD*) {
  // The id is rewritten to the placeholder form, which the view invokes instead. Every other
  // DISPID passes unchanged, property puts included, so views may write Global's settable
  // properties. A rewrite on a call without arguments fails, which the view reports as
  // DISP_E_MEMBERNOTFOUND.
  if (!id) return E_POINTER;
  if (*id == DISPID_GLOBAL_REGISTERFOREVENT) {
    RETURN_IF_FAILED(ReplaceFirstArgumentWithPlaceHolder(PlaceHolderKind::kEvent, params));
    *id = DISPID_GLOBAL_REGISTERPLACEHOLDERFOREVENT;
  } else if (*id == DISPID_GLOBAL_LOADSCRIPT) {
    RETURN_IF_FAILED(ReplaceFirstArgumentWithPlaceHolder(PlaceHolderKind::kScript, params));
    *id = DISPID_GLOBAL_LOADSCRIPTPLACEHOLDER;
  }
  return S_OK;
}

// These five results reach pages as the raw objects; any other object Global returns is wrapped in
// a view on the caller's context.
STDMETHODIMP CGlobal::TestResult(DISPID id) {
  switch (id) {
    case DISPID_GLOBAL_SCHEDULER:
    case DISPID_GLOBAL_UNPERSIST:
    case DISPID_GLOBAL_SECURITY:
    case DISPID_GLOBAL_DOCUMENT:
    case DISPID_GLOBAL_WINDOW:
      return E_FAIL;  // handed to pages as they are
    default:
      return S_OK;
  }
}

HRESULT RegisterGlobalClass() {
  return AddLibraryClass(LibraryClass::kGlobal, &platform::CreateInstanceOf<CGlobal>);
}
