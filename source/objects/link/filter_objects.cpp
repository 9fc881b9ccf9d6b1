/*
 * Implements the IPacketFilter members as free functions over a COMFilter, the PacketFilter script
 * object that owns one COMFilter, and the match objects that Global hands to script for use as a
 * MatchesPacket function. Each member checks its out pointer, then the filter, then passes the
 * call on to the filter. PutFunction, PutName and the pattern members do their work inside
 * ComGuard. A CPacketFilter and its COMFilter hold counted references to each other: the
 * constructor links the filter back to the object, and Destroy drops both links. A match object
 * reads Count, Logical, Area, Join and Opcode from the packet object and compares them with the
 * values fixed when it was made.
 */
#include "objects/link/filter_objects.h"

#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/base/class_registration.h"
#include "objects/link/packet_object.h"
#include "platform/base/strings.h"

// ---- The IPacketFilter members over a filter ----

namespace packet_filter_members {

HRESULT GetDestroyNow(COMFilter* filter, LONG* value) {
  if (!value) return E_POINTER;
  if (!filter) return E_FAIL;
  *value = filter->DestroyNow();
  return S_OK;
}

// The value is only stored; CPacketFilters::Cleanup removes a filter whose DestroyNow is nonzero
// on the list's next Add or Process.
HRESULT PutDestroyNow(COMFilter* filter, LONG value) {
  if (!filter) return E_FAIL;
  filter->SetDestroyNow(value);
  return S_OK;
}

HRESULT GetPriority(COMFilter* filter, LONG* value) {
  if (!value) return E_POINTER;
  if (!filter) return E_FAIL;
  *value = filter->Priority();
  return S_OK;
}

HRESULT PutPriority(COMFilter* filter, LONG value) {
  if (!filter) return E_FAIL;
  filter->SetPriority(value);
  return S_OK;
}

// When no function is set, the filter answers S_OK and leaves *function null.
HRESULT GetFunction(COMFilter* filter, FilterFunction which, IDispatch** function) {
  if (!function) return E_POINTER;
  *function = nullptr;
  if (!filter) return E_FAIL;
  return filter->GetFunction(which, function);
}

// A null function empties the slot; a registration that fails leaves the old function in place.
HRESULT PutFunction(COMFilter* filter, FilterFunction which, IDispatch* function) {
  if (!filter) return E_FAIL;
  return ComGuard([&] { return filter->SetFunction(which, function); });
}

HRESULT GetName(COMFilter* filter, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!filter) return E_FAIL;
  *name = filter->CopyName();
  return S_OK;
}

// The filter copies the BSTR and throws std::bad_alloc when the copy fails, which is why the call
// runs inside ComGuard.
HRESULT PutName(COMFilter* filter, BSTR name) {
  if (!filter) return E_FAIL;
  return ComGuard([&] {
    filter->SetName(name);
    return S_OK;
  });
}

// The filter owns the collection for its whole life; QueryInterface gives the caller its own
// reference.
HRESULT GetCallbacks(COMFilter* filter, IDispatch** collection) {
  if (!collection) return E_POINTER;
  *collection = nullptr;
  if (!filter) return E_FAIL;
  return filter->Callbacks()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(collection));
}

// The answer is a zero-based VARIANT array in which a wildcard entry is left VT_EMPTY.
HRESULT GetPacketToMatch(COMFilter* filter, VARIANT* pattern) {
  if (!pattern) return E_POINTER;
  if (!filter) return E_FAIL;
  return ComGuard([&] { return filter->GetPatternForScript(pattern); });
}

// `pattern` must be an object with a "length"; a length outside 1 to kMaxFrameLength clears the
// old pattern and fails.
HRESULT PutPacketToMatch(COMFilter* filter, VARIANT pattern) {
  if (!filter) return E_FAIL;
  return ComGuard([&] { return filter->SetPatternFromScript(pattern); });
}

HRESULT GetEnable(COMFilter* filter, LONG* value) {
  if (!value) return E_POINTER;
  if (!filter) return E_FAIL;
  *value = filter->Enable();
  return S_OK;
}

// FilterPacket skips only a filter whose Enable is 0, so any nonzero value enables it; OnEnabled
// runs only on a change to exactly 1.
HRESULT PutEnable(COMFilter* filter, LONG value) {
  if (!filter) return E_FAIL;
  filter->SetEnable(value);
  return S_OK;
}

}  // namespace packet_filter_members

// ---- CPacketFilter ----

namespace {

HRESULT CreatePacketFilterObject(IUnknown* outer, REFIID riid, void** ppv) {
  return platform::CreateInstanceOf<CPacketFilter>(outer, riid, ppv);
}

}  // namespace

HRESULT RegisterPacketFilterClass() {
  return AddLibraryClass(LibraryClass::kPacketFilter, &CreatePacketFilterObject);
}

// Reset leaves DestroyNow 0 and Enable 1 and clears any script link; the link is set back to this
// object afterwards, which makes the reference cycle that Destroy breaks.
CPacketFilter::CPacketFilter() : filter_(new COMFilter) {
  filter_->Reset();
  filter_->SetScriptObject(this);
}

CPacketFilter::~CPacketFilter() = default;

platform::DispTable<CPacketFilter> CPacketFilter::DispatchMembers() {
  static const platform::DispMember<CPacketFilter> kMembers[] = {
      LV_PACKET_FILTER_DISPATCH_ROWS(CPacketFilter),
  };
  return kMembers;
}

// A counted copy is taken under the lock, so each member keeps the filter alive for its call even
// if Destroy runs on another thread.
ref<COMFilter> CPacketFilter::Filter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return filter_;
}

// After this, Filter answers null and every member answers E_FAIL; a second Destroy finds nothing
// and answers S_OK.
STDMETHODIMP CPacketFilter::Destroy() {
  ref<COMFilter> filter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    filter = std::move(filter_);
  }
  if (!filter) return S_OK;
  // The filter's link to this object is the other half of the cycle; it is
  // cleared only when it still points here (a filter may have been given
  // to another object since).
  IPacketFilter* self = this;
  if (filter->ScriptObject().Get() == self) filter->SetScriptObject(nullptr);
  return S_OK;
}

STDMETHODIMP CPacketFilter::TestInvoke(DISPID*, DISPPARAMS*, WORD*) { return S_OK; }

STDMETHODIMP CPacketFilter::TestResult(DISPID) { return E_FAIL; }

// The caller receives its own reference; FilterOfScriptObject adopts that reference and does not
// add another.
STDMETHODIMP CPacketFilter::GetFilter(FilterBase** filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *filter = filter_.Get();
  if (!*filter) return E_FAIL;
  (*filter)->AddRef();
  return S_OK;
}

// ---- Match objects ----

namespace {

// A dispatch object whose only name, "Match", maps to DISPID_VALUE, so script can call the object
// itself as a function.
class CMatchFunction final : public platform::AgileComObject<_IMatchPacket> {
 public:
  CMatchFunction(bool withLink, LONG baseLinkArea, LONG area, BYTE join, BYTE opcode)
      : withLink_(withLink), baseLinkArea_(baseLinkArea), area_(area), join_(join), opcode_(opcode) {}

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    if (count != 1) return DISP_E_UNKNOWNNAME;
    if (!platform::EqualsNoCase(names[0], u"Match")) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = DISPID_VALUE;
    return S_OK;
  }

  // Called as a function: the packet is the one positional argument; a
  // named DISPID_THIS (the filter) is accepted and not used.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    // In DISPPARAMS the named arguments come first and the positional ones follow in reverse
    // order, so the first positional argument is the last element.
    if (!params || (params->cArgs > 0 && !params->rgvarg)) return E_INVALIDARG;
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      if (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[i] != DISPID_THIS)
        return DISP_E_NONAMEDARGS;
    }
    // For example, cArgs 2 with one named DISPID_THIS leaves the packet at rgvarg[1]; cArgs 1 with
    // one named argument has no packet at all.
    if (params->cArgs <= params->cNamedArgs) return DISP_E_BADPARAMCOUNT;
    ComPtr<IDispatch> packet = DispatchFromVariant(params->rgvarg[params->cArgs - 1]);
    LONG matched = 0;
    RETURN_IF_FAILED(Match(packet.Get(), nullptr, &matched));
    if (result) {
      VariantClear(result);
      result->vt = VT_I4;
      result->lVal = matched;
    }
    return S_OK;
  }

  STDMETHODIMP Match(IDispatch* packet, IDispatch*, LONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    // An argument that is not a packet answers 0 with S_OK, not an error.
    ComPtr<IPacket> object = ComPtr<IPacket>::QueryFrom(packet);
    if (!object) return S_OK;
    LONG count = 0;
    if (FAILED(object->get_Count(&count)) || count < 7) return S_OK;
    LONG logical = 0;
    if (FAILED(object->get_Logical(&logical)) || logical == 0) return S_OK;
    // A field that cannot be read (not valid in the packet) matches nothing.
    LONG area = 0;
    BYTE join = 0;
    BYTE opcode = 0;
    if (FAILED(object->get_Area(&area)) || FAILED(object->get_Join(&join)) ||
        FAILED(object->get_Opcode(&opcode))) {
      return S_OK;
    }
    // For example, with area 5, join 0x01 and base link area 3, a packet for area 0, 5 or (only
    // with the link) 3 that has join 0x81 and the same opcode matches; join 0x02 does not.
    const bool areaMatches = area == area_ || area == 0 || (withLink_ && area == baseLinkArea_);
    if (opcode == opcode_ && areaMatches && (join & join_) != 0) *result = 1;
    return S_OK;
  }

 private:
  const bool withLink_;
  const LONG baseLinkArea_;
  const LONG area_;
  const BYTE join_;
  const BYTE opcode_;
  CModuleObjectLock moduleLock_;
};

// The object is made inside ComGuard, and QueryInterface gives *match the caller's reference.
HRESULT MakeMatch(bool withLink, LONG baseLinkArea, LONG area, BYTE join, BYTE opcode, IDispatch** match) {
  if (!match) return E_POINTER;
  *match = nullptr;
  return ComGuard([&] {
    ComPtr<CMatchFunction> object =
        platform::MakeComObject<CMatchFunction>(withLink, baseLinkArea, area, join, opcode);
    return object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(match));
  });
}

}  // namespace

// Without the link, baseLinkArea is never compared, so the 0 passed here has no effect.
HRESULT CreateMatchLogicalAreaJoin(LONG area, BYTE join, BYTE opcode, IDispatch** match) {
  return MakeMatch(false, 0, area, join, opcode, match);
}

HRESULT CreateMatchLogicalAreaLinkJoin(LONG baseLinkArea, LONG area, BYTE join, BYTE opcode,
                                       IDispatch** match) {
  return MakeMatch(true, baseLinkArea, area, join, opcode, match);
}
