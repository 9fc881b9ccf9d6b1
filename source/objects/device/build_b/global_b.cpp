/*
 * Build B's Global wraps a library Global that it creates in its constructor, and keeps the
 * build's services as they stand at that moment. The constructor copies the board's box number
 * into the inner Global, sets the network port's number, adds the reset filter and powers up the
 * devices. Three members are answered here, on the board: SerialNumber, BoxNumber and ReadOnly.
 * Every other member, and every dispatch id outside the local table, goes to the inner Global
 * unchanged. Registration makes this class the one created for the library's Global.
 */
#include "objects/device/build_b/global_b.h"

#include <cstdio>

#include "objects/base/class_registration.h"
#include "objects/device/build_b/registry_values.h"
#include "objects/device/build_b/reset_filter.h"

namespace {

// Read below the local-machine settings key; when the value is missing, kBuildBDefaultPortNumber
// (5) is used.
constexpr char16_t kPortNumberValue[] = u"Port0";

}  // namespace

// services_ is a snapshot: a later build_b::Start with new services does not reach a Global
// already made, which keeps using the board and timers it was created with.
CGlobalB::CGlobalB() : services_(build_b::CurrentServices()), inner_(platform::MakeComObject<CGlobal>()) {
  // The box number the decoders compare with: the board's, or 0 when the
  // board does not answer (the library's Global starts at 1).
  std::uint32_t box = 0;
  if (services_->board) box = services_->board->ReadBoxNumber().value_or(0);
  // The box number goes straight to the inner Global, not through this object's put_BoxNumber, so
  // the number just read is not written back to the board.
  inner_->put_BoxNumber(static_cast<LONG>(box));
  // The one network port, not opened yet, and the reset actions on what
  // it receives.
  if (CNetworkHandler* network = inner_->NetworkHandler()) {
    if (CPort* port = network->Port()) {
      // Set before the port is opened, so the first open already uses the configured number.
      port->put_PortNumber(build_b::ReadMachineDword(kPortNumberValue).value_or(kBuildBDefaultPortNumber));
      // The filter gets the same services snapshot as this Global, so its reset actions use the
      // same broadcast and reboot service.
      port->AddFilter(ref<FilterBase>(new build_b::ResetFilter(services_)));
    }
  }
  // The backlight is made with the Global: its power devices come on now.
  if (services_->powerUpDevices) services_->powerUpDevices();
}

// Members go in reverse order of declaration: the inner Global, then the services, then the module
// lock last.
CGlobalB::~CGlobalB() = default;

platform::DispTable<CGlobalB> CGlobalB::DispatchMembers() {
  // Built once, on the first call. The ids are the library's DISPID_GLOBAL constants, so an id the
  // inner Global gave out for one of these three names lands here.
  static const platform::DispMember<CGlobalB> kMembers[] = {
      platform::DispProp(u"BoxNumber", DISPID_GLOBAL_BOXNUMBER, &CGlobalB::get_BoxNumber,
                         &CGlobalB::put_BoxNumber),
      platform::DispProp(u"SerialNumber", DISPID_GLOBAL_SERIALNUMBER, &CGlobalB::get_SerialNumber),
      platform::DispProp(u"ReadOnly", DISPID_GLOBAL_READONLY, &CGlobalB::get_ReadOnly),
  };
  return kMembers;
}

// ---- IDispatch ----

STDMETHODIMP CGlobalB::GetTypeInfoCount(UINT* count) { return inner_->GetTypeInfoCount(count); }

// Type information comes from the inner Global, so a script sees the library's member list, this
// object's three included.
STDMETHODIMP CGlobalB::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return inner_->GetTypeInfo(index, lcid, info);
}

// Names resolve through the inner Global. Invoke then decides by id whether the member is answered
// here or by the inner Global.
STDMETHODIMP CGlobalB::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return inner_->GetIDsOfNames(riid, names, count, lcid, ids);
}

STDMETHODIMP CGlobalB::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  // For example, DISPID_GLOBAL_SERIALNUMBER is found in the table and runs get_SerialNumber here,
  // while the id of Log is not and goes to the inner Global's Invoke. The table's Invoke takes
  // neither the locale nor the exception info.
  if (DispatchMembers().FindId(id))
    return DispatchMembers().Invoke(this, id, riid, flags, params, result, argErr);
  return inner_->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

// ---- The members on the board ----

STDMETHODIMP CGlobalB::get_SerialNumber(BSTR* serial) {
  if (!serial) return E_POINTER;
  // Whatever *serial holds is freed first, so the caller must pass null or a BSTR this call may
  // free.
  SysFreeString(*serial);
  *serial = nullptr;
  // Without a driver, or when the board does not answer, the number is 0 and the text is
  // "0000000000".
  std::uint32_t number = 0;
  if (services_->board) number = services_->board->ReadSerialNumber().value_or(0);
  // Ten digits, zero padded; the driver's number is unsigned.
  char text[16];
  // For example, 42 gives "0000000042". The largest 32-bit value, 4294967295, is also ten digits,
  // so the 16-character buffer is never cut short.
  std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(number));
  *serial = SysAllocString(platform::FromUtf8(text).c_str());
  // When the allocation fails, *serial stays null.
  return *serial ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CGlobalB::get_BoxNumber(LONG* box) {
  // There is no cache: each get asks the driver again, and the inner Global's box number is not
  // consulted.
  if (!box) return E_POINTER;
  std::uint32_t number = 0;
  if (services_->board) number = services_->board->ReadBoxNumber().value_or(0);
  *box = static_cast<LONG>(number);
  return S_OK;
}

STDMETHODIMP CGlobalB::put_BoxNumber(LONG box) {
  // The board write's result is not checked. The answer is the inner Global's, so without a driver
  // a put still changes the box number the decoders compare with.
  if (services_->board) services_->board->WriteBoxNumber(static_cast<std::uint32_t>(box));
  return inner_->put_BoxNumber(box);
}

STDMETHODIMP CGlobalB::get_ReadOnly(IDispatch** view) {
  // Returns at once when the out pointer cannot be cleared.
  RETURN_IF_FAILED(ClearOut(view));
  // The view is made on this object, not on the inner Global, so pages reading through it reach
  // the board members above.
  return CreateDataContext(static_cast<IGlobal*>(this), view);
}

// ---- Everything else: the library Global's ----

STDMETHODIMP CGlobalB::get_Scheduler(IDispatch** scheduler) { return inner_->get_Scheduler(scheduler); }
// This and every member below hand their arguments and result unchanged to the inner Global. Its
// scheduler, network handler, scripts and events are the ones the library's parts share.
STDMETHODIMP CGlobalB::get_NetworkHandler(INetworkHandler** handler) {
  return inner_->get_NetworkHandler(handler);
}
STDMETHODIMP CGlobalB::CreateTimer(IDispatch* callback, LONG timeoutMs, ILvTimer** timer) {
  return inner_->CreateTimer(callback, timeoutMs, timer);
}
STDMETHODIMP CGlobalB::RegisterForEvent(BSTR name, VARIANT params, IDispatch* callback, ULONG* handlerId) {
  return inner_->RegisterForEvent(name, params, callback, handlerId);
}
STDMETHODIMP CGlobalB::RaiseEvent(BSTR name, IDispatchEx* parameters) {
  return inner_->RaiseEvent(name, parameters);
}
STDMETHODIMP CGlobalB::UnRegisterHandler(ULONG handlerId) { return inner_->UnRegisterHandler(handlerId); }
STDMETHODIMP CGlobalB::_RegisterPlaceholderForEvent(IUnknown* placeholder, VARIANT params,
                                                    IDispatch* callback, ULONG* handlerId) {
  return inner_->_RegisterPlaceholderForEvent(placeholder, params, callback, handlerId);
}
STDMETHODIMP CGlobalB::MatchLogicalAreaJoin(LONG area, LONG join, BYTE opcode, IDispatch** match) {
  return inner_->MatchLogicalAreaJoin(area, join, opcode, match);
}
STDMETHODIMP CGlobalB::MatchLogicalAreaLinkJoin(LONG baseLinkArea, LONG area, LONG join, BYTE opcode,
                                                IDispatch** match) {
  return inner_->MatchLogicalAreaLinkJoin(baseLinkArea, area, join, opcode, match);
}
STDMETHODIMP CGlobalB::Log(BSTR text) { return inner_->Log(text); }
STDMETHODIMP CGlobalB::LoadScript(BSTR scriptId, BSTR fileName, LONG* loaded) {
  return inner_->LoadScript(scriptId, fileName, loaded);
}
STDMETHODIMP CGlobalB::RemoveScript(BSTR scriptId) { return inner_->RemoveScript(scriptId); }
STDMETHODIMP CGlobalB::_LoadScriptPlaceHolder(IUnknown* placeholder, BSTR fileName, LONG* loaded) {
  return inner_->_LoadScriptPlaceHolder(placeholder, fileName, loaded);
}
// The application is stored in the inner Global only.
STDMETHODIMP CGlobalB::SetApplication(IUnknown* application) { return inner_->SetApplication(application); }
STDMETHODIMP CGlobalB::GetApplication(IUnknown** application) { return inner_->GetApplication(application); }
STDMETHODIMP CGlobalB::Start() { return inner_->Start(); }
STDMETHODIMP CGlobalB::Persist(BSTR name, IDispatch* object) { return inner_->Persist(name, object); }
STDMETHODIMP CGlobalB::UnPersist(BSTR name, IDispatch** object) { return inner_->UnPersist(name, object); }
STDMETHODIMP CGlobalB::get_BacklightController(IDispatch** controller) {
  return inner_->get_BacklightController(controller);
}
STDMETHODIMP CGlobalB::Calibrate() { return inner_->Calibrate(); }
// Restart and Close act on the inner Global. The board and the services are not touched.
STDMETHODIMP CGlobalB::Restart() { return inner_->Restart(); }
STDMETHODIMP CGlobalB::GoToPage(BSTR page) { return inner_->GoToPage(page); }
STDMETHODIMP CGlobalB::get_Version(IDispatch** version) { return inner_->get_Version(version); }
STDMETHODIMP CGlobalB::put_DHCP(LONG on) { return inner_->put_DHCP(on); }
STDMETHODIMP CGlobalB::get_DHCP(LONG* on) { return inner_->get_DHCP(on); }
STDMETHODIMP CGlobalB::put_IPAddress(BSTR value) { return inner_->put_IPAddress(value); }
STDMETHODIMP CGlobalB::get_IPAddress(BSTR* value) { return inner_->get_IPAddress(value); }
STDMETHODIMP CGlobalB::put_Subnet(BSTR value) { return inner_->put_Subnet(value); }
STDMETHODIMP CGlobalB::get_Subnet(BSTR* value) { return inner_->get_Subnet(value); }
STDMETHODIMP CGlobalB::put_Gateway(BSTR value) { return inner_->put_Gateway(value); }
STDMETHODIMP CGlobalB::get_Gateway(BSTR* value) { return inner_->get_Gateway(value); }
STDMETHODIMP CGlobalB::put_DNS1(BSTR value) { return inner_->put_DNS1(value); }
STDMETHODIMP CGlobalB::get_DNS1(BSTR* value) { return inner_->get_DNS1(value); }
STDMETHODIMP CGlobalB::put_DNS2(BSTR value) { return inner_->put_DNS2(value); }
STDMETHODIMP CGlobalB::get_DNS2(BSTR* value) { return inner_->get_DNS2(value); }
STDMETHODIMP CGlobalB::SetLocalTime(IDispatch* date) { return inner_->SetLocalTime(date); }
STDMETHODIMP CGlobalB::get_Security(IDispatch** security) { return inner_->get_Security(security); }
STDMETHODIMP CGlobalB::get_document(IDispatch** document) { return inner_->get_document(document); }
STDMETHODIMP CGlobalB::get_window(IDispatch** window) { return inner_->get_window(window); }
STDMETHODIMP CGlobalB::get_PacketDelay(LONG* ms) { return inner_->get_PacketDelay(ms); }
STDMETHODIMP CGlobalB::put_PacketDelay(LONG ms) { return inner_->put_PacketDelay(ms); }
STDMETHODIMP CGlobalB::Close() { return inner_->Close(); }
STDMETHODIMP CGlobalB::get_Config(IDispatch** config) { return inner_->get_Config(config); }
STDMETHODIMP CGlobalB::ShowKeyboard(VARIANT show) { return inner_->ShowKeyboard(show); }
STDMETHODIMP CGlobalB::get_Keypad(IDispatch** keypad) { return inner_->get_Keypad(keypad); }
STDMETHODIMP CGlobalB::get_Messenger(IDispatch** messenger) { return inner_->get_Messenger(messenger); }
STDMETHODIMP CGlobalB::CommitIPSettings(LONG* applied) { return inner_->CommitIPSettings(applied); }

// Packet members go out through the inner Global's network handler, on the port whose number and
// filter the constructor set.
STDMETHODIMP CGlobalB::SendPreset(VARIANT area, VARIANT join, VARIANT preset, VARIANT fade) {
  return inner_->SendPreset(area, join, preset, fade);
}
STDMETHODIMP CGlobalB::RequestCurrentPreset(VARIANT area, VARIANT join, VARIANT retryDelay) {
  return inner_->RequestCurrentPreset(area, join, retryDelay);
}
STDMETHODIMP CGlobalB::SetLogicalLevel(VARIANT area, VARIANT join, VARIANT fade, VARIANT channel,
                                       VARIANT value) {
  return inner_->SetLogicalLevel(area, join, fade, channel, value);
}
STDMETHODIMP CGlobalB::RequestLogicalLevel(VARIANT area, VARIANT join, VARIANT channel, VARIANT retryDelay) {
  return inner_->RequestLogicalLevel(area, join, channel, retryDelay);
}
STDMETHODIMP CGlobalB::SetPhysicalLevel(VARIANT dc, VARIANT bn, VARIANT fade, VARIANT channel,
                                        VARIANT value) {
  return inner_->SetPhysicalLevel(dc, bn, fade, channel, value);
}
STDMETHODIMP CGlobalB::RequestPhysicalLevel(VARIANT dc, VARIANT bn, VARIANT channel) {
  return inner_->RequestPhysicalLevel(dc, bn, channel);
}

// Only the inner Global is destroyed. This object keeps its services until its last reference is
// released.
STDMETHODIMP CGlobalB::Destroy() { return inner_->Destroy(); }
STDMETHODIMP CGlobalB::TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) {
  return inner_->TestInvoke(id, params, flags);
}
STDMETHODIMP CGlobalB::TestResult(DISPID id) { return inner_->TestResult(id); }

HRESULT RegisterGlobalBClass() {
  // Called from build_b::Start. From then on, each Global the library creates is a CGlobalB.
  return AddLibraryClass(LibraryClass::kGlobal, &platform::CreateInstanceOf<CGlobalB>);
}
