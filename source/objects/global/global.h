// The Global root object: the one door between the objects library and the
// host application.
//
// The application creates Global ("Lumivane.Global"), hands it its IAtrivo
// with SetApplication (configuration, users and locale are loaded from the
// project folder), calls Start (calibration check, event thread, timers,
// network port) and gives pages the read-only view (ReadOnly). Global owns
// the library's long-lived parts, raises and routes events, sends the
// standard frames (its DefaultPacketsImpl base) and forwards to the
// application what only the application can do.
//
//   ComPtr<IGlobal> global;  // CoCreateInstance(CLSID of Global) or MakeComObject<CGlobal>()
//   global->SetApplication(app);
//   global->Start();
//   ...
//   ComPtr<IDestroy>::QueryFrom(global.Get())->Destroy();  // joins every thread
//
// The newest Global is the current one (objects/events/global_link.h): library
// code reaches it through a GlobalHold and finds the link interfaces below
// on it by dynamic_cast.
//
// Threads: free-threaded. SetApplication, Start and Destroy on the host's
// thread (one at a time); every other member from any thread. The
// application is called on whichever thread calls a forwarding member,
// never while Global holds its lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/atrivo.h"
#include "objects/base/data_context.h"
#include "objects/events/events.h"
#include "objects/events/global_link.h"
#include "objects/events/read_only_view.h"
#include "objects/link/decoders.h"
#include "objects/link/network_handler.h"
#include "objects/link/standard_frames.h"
#include "objects/panel/backlight.h"
#include "objects/scheduler/locale.h"
#include "objects/scheduler/schedule.h"
#include "objects/scheduler/scheduler.h"
#include "objects/security/security.h"
#include "objects/timers/schedule_thread.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

class CConfigOb;
struct ILvTimer;

// The DISPIDs script sees.
constexpr DISPID DISPID_GLOBAL_SCHEDULER = 1;
constexpr DISPID DISPID_GLOBAL_NETWORKHANDLER = 2;
constexpr DISPID DISPID_GLOBAL_READONLY = 3;
constexpr DISPID DISPID_GLOBAL_CREATETIMER = 4;
constexpr DISPID DISPID_GLOBAL_REGISTERFOREVENT = 5;
constexpr DISPID DISPID_GLOBAL_RAISEEVENT = 6;
constexpr DISPID DISPID_GLOBAL_UNREGISTERFOREVENT = 7;
constexpr DISPID DISPID_GLOBAL_REGISTERPLACEHOLDERFOREVENT = 8;
constexpr DISPID DISPID_GLOBAL_BOXNUMBER = 9;
constexpr DISPID DISPID_GLOBAL_MATCHLOGICALAREAJOIN = 10;
constexpr DISPID DISPID_GLOBAL_MATCHLOGICALAREALINKJOIN = 11;
constexpr DISPID DISPID_GLOBAL_LOG = 12;
constexpr DISPID DISPID_GLOBAL_LOADSCRIPT = 13;
constexpr DISPID DISPID_GLOBAL_REMOVESCRIPT = 14;
constexpr DISPID DISPID_GLOBAL_LOADSCRIPTPLACEHOLDER = 15;
constexpr DISPID DISPID_GLOBAL_SETAPPLICATION = 16;
constexpr DISPID DISPID_GLOBAL_GETAPPLICATION = 17;
constexpr DISPID DISPID_GLOBAL_START = 0x60020012;
constexpr DISPID DISPID_GLOBAL_PERSIST = 19;
constexpr DISPID DISPID_GLOBAL_UNPERSIST = 20;
constexpr DISPID DISPID_GLOBAL_BACKLIGHTCONTROLLER = 21;
constexpr DISPID DISPID_GLOBAL_CALIBRATE = 22;
constexpr DISPID DISPID_GLOBAL_RESTART = 23;
constexpr DISPID DISPID_GLOBAL_GOTOPAGE = 0x60020018;
constexpr DISPID DISPID_GLOBAL_VERSION = 25;
constexpr DISPID DISPID_GLOBAL_DHCP = 26;
constexpr DISPID DISPID_GLOBAL_IPADDRESS = 27;
constexpr DISPID DISPID_GLOBAL_SUBNET = 28;
constexpr DISPID DISPID_GLOBAL_GATEWAY = 29;
constexpr DISPID DISPID_GLOBAL_DNS1 = 30;
constexpr DISPID DISPID_GLOBAL_DNS2 = 31;
constexpr DISPID DISPID_GLOBAL_SETLOCALTIME = 32;
constexpr DISPID DISPID_GLOBAL_SECURITY = 33;
constexpr DISPID DISPID_GLOBAL_DOCUMENT = 34;
constexpr DISPID DISPID_GLOBAL_WINDOW = 35;
constexpr DISPID DISPID_GLOBAL_PACKETDELAY = 36;
constexpr DISPID DISPID_GLOBAL_CLOSE = 37;
constexpr DISPID DISPID_GLOBAL_CONFIG = 38;
constexpr DISPID DISPID_GLOBAL_SHOWKEYBOARD = 39;
constexpr DISPID DISPID_GLOBAL_SERIALNUMBER = 40;
constexpr DISPID DISPID_GLOBAL_KEYPAD = 41;
constexpr DISPID DISPID_GLOBAL_MESSENGER = 42;
constexpr DISPID DISPID_GLOBAL_COMMITIPSETTINGS = 43;

// Members that forward to the application answer S_OK (actions) or S_FALSE
// (values, network settings) while no application is set.
struct IGlobal : IDispatch {
  STDMETHOD(get_Scheduler)(IDispatch** scheduler) = 0;
  STDMETHOD(get_NetworkHandler)(INetworkHandler** handler) = 0;
  STDMETHOD(get_ReadOnly)(IDispatch** view) = 0;
  STDMETHOD(CreateTimer)(IDispatch* callback, LONG timeoutMs, ILvTimer** timer) = 0;
  STDMETHOD(RegisterForEvent)(BSTR name, VARIANT params, IDispatch* callback, ULONG* handlerId) = 0;
  STDMETHOD(RaiseEvent)(BSTR name, IDispatchEx* parameters) = 0;
  // Script's "UnRegisterForEvent" (the C++ name keeps clear of
  // IGlobalPageLink's member of the same signature).
  STDMETHOD(UnRegisterHandler)(ULONG handlerId) = 0;
  STDMETHOD(_RegisterPlaceholderForEvent)
  (IUnknown* placeholder, VARIANT params, IDispatch* callback, ULONG* handlerId) = 0;
  STDMETHOD(get_BoxNumber)(LONG* box) = 0;
  STDMETHOD(put_BoxNumber)(LONG box) = 0;
  STDMETHOD(MatchLogicalAreaJoin)(LONG area, LONG join, BYTE opcode, IDispatch** match) = 0;
  STDMETHOD(MatchLogicalAreaLinkJoin)
  (LONG baseLinkArea, LONG area, LONG join, BYTE opcode, IDispatch** match) = 0;
  STDMETHOD(Log)(BSTR text) = 0;
  STDMETHOD(LoadScript)(BSTR scriptId, BSTR fileName, LONG* loaded) = 0;
  STDMETHOD(RemoveScript)(BSTR scriptId) = 0;
  STDMETHOD(_LoadScriptPlaceHolder)(IUnknown* placeholder, BSTR fileName, LONG* loaded) = 0;
  STDMETHOD(SetApplication)(IUnknown* application) = 0;
  STDMETHOD(GetApplication)(IUnknown** application) = 0;
  STDMETHOD(Start)() = 0;
  STDMETHOD(Persist)(BSTR name, IDispatch* object) = 0;
  STDMETHOD(UnPersist)(BSTR name, IDispatch** object) = 0;
  STDMETHOD(get_BacklightController)(IDispatch** controller) = 0;
  STDMETHOD(Calibrate)() = 0;
  STDMETHOD(Restart)() = 0;
  STDMETHOD(GoToPage)(BSTR page) = 0;
  STDMETHOD(get_Version)(IDispatch** version) = 0;
  STDMETHOD(put_DHCP)(LONG on) = 0;
  STDMETHOD(get_DHCP)(LONG* on) = 0;
  STDMETHOD(put_IPAddress)(BSTR value) = 0;
  STDMETHOD(get_IPAddress)(BSTR* value) = 0;
  STDMETHOD(put_Subnet)(BSTR value) = 0;
  STDMETHOD(get_Subnet)(BSTR* value) = 0;
  STDMETHOD(put_Gateway)(BSTR value) = 0;
  STDMETHOD(get_Gateway)(BSTR* value) = 0;
  STDMETHOD(put_DNS1)(BSTR value) = 0;
  STDMETHOD(get_DNS1)(BSTR* value) = 0;
  STDMETHOD(put_DNS2)(BSTR value) = 0;
  STDMETHOD(get_DNS2)(BSTR* value) = 0;
  STDMETHOD(SetLocalTime)(IDispatch* date) = 0;
  STDMETHOD(get_Security)(IDispatch** security) = 0;
  STDMETHOD(get_document)(IDispatch** document) = 0;
  STDMETHOD(get_window)(IDispatch** window) = 0;
  STDMETHOD(get_PacketDelay)(LONG* ms) = 0;
  STDMETHOD(put_PacketDelay)(LONG ms) = 0;
  STDMETHOD(Close)() = 0;
  STDMETHOD(get_Config)(IDispatch** config) = 0;
  STDMETHOD(ShowKeyboard)(VARIANT show) = 0;
  STDMETHOD(get_SerialNumber)(BSTR* serial) = 0;
  STDMETHOD(get_Keypad)(IDispatch** keypad) = 0;
  STDMETHOD(get_Messenger)(IDispatch** messenger) = 0;
  STDMETHOD(CommitIPSettings)(LONG* applied) = 0;
};
LV_INTERFACE_ID(IGlobal, 0xE25D3070, 0x3CF9, 0x4DCD, 0xB6, 0x47, 0xC6, 0x8A, 0xC5, 0x94, 0xAE, 0x7C);

// Packet delay (ms) until the configuration names one.
constexpr LONG kDefaultGlobalPacketDelay = 50;

class CGlobal final
    : public platform::ComObject<IGlobal, DefaultPacketsImpl, IDestroy, IReadOnlyTest, IAgileObject>,
      public IGlobalLink,
      public IGlobalPageLink,
      public IGlobalDecoderLink,
      public IGlobalSchedulerLink,
      public IGlobalScheduleLink,
      public IGlobalNetworkLink,
      public IGlobalSecurityLink,
      public IGlobalBacklightLink,
      public ISchedulerOwner {
 public:
  // Builds the owned parts and becomes the current Global (a
  // Global that was current loses that place and its thread pool first).
  CGlobal();

  static platform::DispTable<CGlobal> DispatchMembers();

  // ---- The library's side ----
  CScheduler* Scheduler() const { return scheduler_.Get(); }
  // The application's script engine `scriptId` (its global object); null
  // without an application or such an engine.
  ComPtr<IDispatch> GetScript(std::u16string_view scriptId);
  CConfigOb* ConfigObject() const { return config_.Get(); }
  std::u16string StartPage() const;
  EventThread& Events() { return events_; }

  // ---- IGlobalLink ----
  void Log(std::u16string_view line) override;
  HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) override;
  // ---- IGlobalPageLink ----
  void UnRegisterForEvent(ULONG handlerId) override;
  void RemoveScript(std::u16string_view scriptId) override;
  // ---- IGlobalDecoderLink ----
  bool IsOwnAddress(BYTE high, BYTE low) override;
  void EnableSchedulesByEvent(LONG eventNumber, bool enable) override;
  size_t RunSchedulesByEvent(LONG eventNumber) override;
  // ---- IGlobalSchedulerLink, IGlobalNetworkLink, IGlobalSecurityLink,
  // ISchedulerOwner ----
  ITimerScheduler* TimerScheduler() override { return &timers_; }
  // ---- IGlobalScheduleLink ----
  IScheduleServices* ScheduleServices() override { return scheduler_.Get(); }
  CNetworkHandler* NetworkHandler() override { return network_.Get(); }
  CSecurityOb* Security() override { return security_.Get(); }
  // ---- IGlobalBacklightLink ----
  CConfigOb* BacklightConfig() override { return config_.Get(); }
  HRESULT RegisterLibraryHandler(std::u16string_view name, IDispatch* callback, ULONG* handlerId) override;
  void UnRegisterLibraryHandler(ULONG handlerId) override;
  // ---- ISchedulerOwner ----
  const CLocale& Locale() const override { return locale_; }
  HRESULT LoadLocale(const std::u16string& name) override;
  std::u16string ProjectFolder() const override;

  // ---- IDispatch: IGlobal's table, then IDefaultPackets' ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

  // ---- IGlobal ----
  STDMETHODIMP get_Scheduler(IDispatch** scheduler) override;
  STDMETHODIMP get_NetworkHandler(INetworkHandler** handler) override;
  STDMETHODIMP get_ReadOnly(IDispatch** view) override;
  STDMETHODIMP CreateTimer(IDispatch* callback, LONG timeoutMs, ILvTimer** timer) override;
  STDMETHODIMP RegisterForEvent(BSTR name, VARIANT params, IDispatch* callback, ULONG* handlerId) override;
  STDMETHODIMP RaiseEvent(BSTR name, IDispatchEx* parameters) override;
  STDMETHODIMP UnRegisterHandler(ULONG handlerId) override;
  STDMETHODIMP _RegisterPlaceholderForEvent(IUnknown* placeholder, VARIANT params, IDispatch* callback,
                                            ULONG* handlerId) override;
  STDMETHODIMP get_BoxNumber(LONG* box) override;
  STDMETHODIMP put_BoxNumber(LONG box) override;
  STDMETHODIMP MatchLogicalAreaJoin(LONG area, LONG join, BYTE opcode, IDispatch** match) override;
  STDMETHODIMP MatchLogicalAreaLinkJoin(LONG baseLinkArea, LONG area, LONG join, BYTE opcode,
                                        IDispatch** match) override;
  STDMETHODIMP Log(BSTR text) override;
  STDMETHODIMP LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) override;
  STDMETHODIMP RemoveScript(BSTR scriptId) override;
  STDMETHODIMP _LoadScriptPlaceHolder(IUnknown* placeholder, BSTR fileName, LONG* loaded) override;
  STDMETHODIMP SetApplication(IUnknown* application) override;
  STDMETHODIMP GetApplication(IUnknown** application) override;
  STDMETHODIMP Start() override;
  STDMETHODIMP Persist(BSTR name, IDispatch* object) override;
  STDMETHODIMP UnPersist(BSTR name, IDispatch** object) override;
  STDMETHODIMP get_BacklightController(IDispatch** controller) override;
  STDMETHODIMP Calibrate() override;
  STDMETHODIMP Restart() override;
  STDMETHODIMP GoToPage(BSTR page) override;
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
  STDMETHODIMP get_Security(IDispatch** security) override;
  STDMETHODIMP get_document(IDispatch** document) override;
  STDMETHODIMP get_window(IDispatch** window) override;
  STDMETHODIMP get_PacketDelay(LONG* ms) override;
  STDMETHODIMP put_PacketDelay(LONG ms) override;
  STDMETHODIMP Close() override;
  STDMETHODIMP get_Config(IDispatch** config) override;
  STDMETHODIMP ShowKeyboard(VARIANT show) override;
  STDMETHODIMP get_SerialNumber(BSTR* serial) override;
  STDMETHODIMP get_Keypad(IDispatch** keypad) override;
  STDMETHODIMP get_Messenger(IDispatch** messenger) override;
  STDMETHODIMP CommitIPSettings(LONG* applied) override;

  // ---- IDestroy: stops and joins every thread of this Global, then lets
  // go of the application. A second call does nothing. ----
  STDMETHODIMP Destroy() override;

  // ---- IReadOnlyTest ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

 private:
  ~CGlobal() override;

  // Config and locale errors go to the application's log.
  class AppLog : public CLogBase {
   public:
    explicit AppLog(CGlobal& owner) : owner_(owner) {}
    void Log(const std::u16string& line) override { owner_.Log(std::u16string_view(line)); }

   private:
    CGlobal& owner_;
  };

  ComPtr<IAtrivo> App() const;
  // The forms of members whose C++ types the table does not carry.
  HRESULT GetNetworkHandlerForScript(IDispatch** handler);
  HRESULT CreateTimerForScript(IDispatch* callback, LONG timeoutMs, IDispatch** timer);
  HRESULT RaiseEventForScript(BSTR name, IDispatch* parameters);
  // A network-setting getter: S_FALSE and null without an application.
  HRESULT GetSetting(HRESULT (IAtrivo::*get)(BSTR*), BSTR* value);
  HRESULT PutSetting(HRESULT (IAtrivo::*put)(BSTR), BSTR value);
  HRESULT GetAppObject(HRESULT (IAtrivo::*get)(IDispatch**), IDispatch** object);
  void Teardown();

  CModuleObjectLock moduleLock_;
  AppLog appLog_{*this};
  CLocale locale_{&appLog_};
  // Declared before the parts whose threads post to it, so it outlives them.
  EventThread events_;
  CTimerScheduler timers_;
  // Plans on timers_; torn down before it.
  const ComPtr<CScheduler> scheduler_;
  const ComPtr<CConfigOb> config_;
  const ComPtr<CSecurityOb> security_;
  const ComPtr<CNetworkHandler> network_;
  const ComPtr<CBacklightController> backlight_;

  mutable std::mutex lock_;  // guards app_, folder_, startPage_
  ComPtr<IAtrivo> app_;
  std::u16string folder_;
  std::u16string startPage_;

  std::atomic<LONG> boxNumber_{1};
  std::atomic<LONG> packetDelay_{kDefaultGlobalPacketDelay};
  std::mutex teardownLock_;  // one teardown at a time
  bool tornDown_ = false;    // guarded by teardownLock_
};

// Makes Global creatable ("Lumivane.Global"; objects/base/class_registration.h).
HRESULT RegisterGlobalClass();
