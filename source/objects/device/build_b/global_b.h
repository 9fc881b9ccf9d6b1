// Build B's Global: the library's Global with the members that reach the
// board. It holds a library Global (which does everything else and is the
// current Global the library's parts find) and answers as that object
// would, except:
//
//   SerialNumber   the board's serial number, ten digits, zero padded
//                  ("0000000042"); "0000000000" without a board driver
//   BoxNumber      read from the board on every get (0 without a driver);
//                  a put goes to the board and to the box number the
//                  decoders use
//   at creation    the box number is the board's (0 without a driver), the
//                  network port is the local-machine "Port0" (5 when
//                  missing), the port gets build B's reset filter, and the
//                  screen's and the codec's power devices are powered up
//   ReadOnly       the pages' view onto this object, so pages see these
//                  members too
//
// Threads: as the library's Global (free-threaded).
#pragma once

#include <memory>

#include "objects/device/build_b/build_b.h"
#include "objects/global/global.h"

// The network port's number without a "Port0" setting.
inline constexpr DWORD kBuildBDefaultPortNumber = 5;

class CGlobalB final
    : public platform::ComObject<IGlobal, IDefaultPackets, IDestroy, IReadOnlyTest, IAgileObject> {
 public:
  CGlobalB();

  // The library Global inside.
  CGlobal& Inner() const { return *inner_.Get(); }

  // ---- IDispatch: this object's members, then the inner Global's ----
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

  // ---- IDefaultPackets ----
  STDMETHODIMP SendPreset(VARIANT area, VARIANT join, VARIANT preset, VARIANT fade) override;
  STDMETHODIMP RequestCurrentPreset(VARIANT area, VARIANT join, VARIANT retryDelay) override;
  STDMETHODIMP SetLogicalLevel(VARIANT area, VARIANT join, VARIANT fade, VARIANT channel,
                               VARIANT value) override;
  STDMETHODIMP RequestLogicalLevel(VARIANT area, VARIANT join, VARIANT channel, VARIANT retryDelay) override;
  STDMETHODIMP SetPhysicalLevel(VARIANT dc, VARIANT bn, VARIANT fade, VARIANT channel,
                                VARIANT value) override;
  STDMETHODIMP RequestPhysicalLevel(VARIANT dc, VARIANT bn, VARIANT channel) override;

  // ---- IDestroy, IReadOnlyTest: the inner Global's ----
  STDMETHODIMP Destroy() override;
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

  static platform::DispTable<CGlobalB> DispatchMembers();

 private:
  ~CGlobalB() override;

  CModuleObjectLock moduleLock_;
  const std::shared_ptr<const build_b::Services> services_;
  const ComPtr<CGlobal> inner_;
};

// Makes it creatable in place of the library's Global.
HRESULT RegisterGlobalBClass();
