#include "objects/link/filters.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/base/class_registration.h"
#include "objects/link/frames.h"
#include "objects/base/git_ref.h"
#include "objects/link/packet_object.h"
#include "platform/base/strings.h"

namespace {

size_t IndexOf(FilterFunction which) { return static_cast<size_t>(which); }

}  // namespace

// ---- Calling script with a packet ----

HRESULT CallScriptPredicate(IDispatch* argument, bool* result, IDispatch* function, IDispatch* thisObject) {
  if (!result) return E_POINTER;
  if (!function) return E_FAIL;
  ComVariant packet(argument);
  ComVariant answer(false);
  const HRESULT hr = thisObject ? CallFunctionWithThis(function, packet, &answer, thisObject)
                                : CallScriptCallback(function, packet, &answer);
  if (FAILED(hr)) return hr;
  if (answer.vt != VT_BOOL) {
    ComVariant converted;
    if (FAILED(VariantChangeType(&converted, &answer, 0, VT_BOOL))) {
      *result = false;
      return hr;
    }
    answer = std::move(converted);
  }
  *result = answer.boolVal == VARIANT_TRUE;
  return hr;
}

// ---- FilterBase ----

void FilterBase::Reset() {
  SetDestroyNow(0);
  StoreEnable(1);
}

void FilterBase::Clear() { ClearPattern(); }

LONG FilterBase::FilterPacket(const ref<PacketBase>& packet) {
  if (Enable() == 0) return 0;
  return Match(packet) ? OnMatch(packet) : OnMatchFailed(packet);
}

bool FilterBase::Match(const ref<PacketBase>& packet) {
  if (!packet) return false;
  BYTE bytes[kMaxFrameLength];
  const size_t count = packet->GetBytes(bytes, sizeof bytes);
  CLockGuard guard(&patternLock_);
  if (pattern_.empty()) return false;
  // A prefix test: bytes beyond the pattern are not looked at, and wildcards
  // beyond the packet's end pass.
  for (size_t i = 0; i < pattern_.size(); ++i) {
    const WORD entry = pattern_[i];
    if (entry >= 256) continue;
    if (i >= count || bytes[i] != entry) return false;
  }
  return true;
}

LONG FilterBase::OnMatch(const ref<PacketBase>&) { return 0; }

LONG FilterBase::OnMatchFailed(const ref<PacketBase>&) { return 0; }

void FilterBase::OnEnabled() {}

void FilterBase::SetEnable(LONG value) {
  const LONG old = enable_.exchange(value, std::memory_order_acq_rel);
  if (old != value && value == 1) OnEnabled();
}

BSTR FilterBase::CopyName() const {
  CLockGuard guard(&patternLock_);
  return name_.Copy();
}

void FilterBase::SetName(BSTR name) {
  ComBSTR copy = name ? ComBSTR::Adopt(SysAllocStringLen(name, SysStringLen(name))) : ComBSTR();
  if (name && !copy.Get()) throw std::bad_alloc();
  CLockGuard guard(&patternLock_);
  std::swap(name_, copy);
}

std::vector<WORD> FilterBase::Pattern() const {
  CLockGuard guard(&patternLock_);
  return pattern_;
}

void FilterBase::SetPattern(std::vector<WORD> pattern) {
  CLockGuard guard(&patternLock_);
  pattern_.swap(pattern);
}

void FilterBase::AppendPattern(const std::vector<WORD>& entries) {
  CLockGuard guard(&patternLock_);
  pattern_.insert(pattern_.end(), entries.begin(), entries.end());
}

void FilterBase::ClearPattern() {
  std::vector<WORD> old;
  CLockGuard guard(&patternLock_);
  pattern_.swap(old);
}

// ---- COMFilter ----

COMFilter::COMFilter() : callbacks_(platform::MakeComObject<STLObjectCollection<IDispatch>>()) {}

COMFilter::~COMFilter() {
  // Script may still hold the collection; it reads empty from now on.
  callbacks_->Close();
}

void COMFilter::Reset() {
  FilterBase::Reset();
  SetScriptObject(nullptr);
}

void COMFilter::Clear() {
  FilterBase::Clear();
  Function old[kFilterFunctionCount];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kFilterFunctionCount; ++i) old[i] = std::move(functions_[i]);
  }
  callbacks_->Clear();
  // The registrations are revoked here, after the lock, once no call under
  // way shares them any more.
}

COMFilter::Function COMFilter::TakeFunction(FilterFunction which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return functions_[IndexOf(which)];
}

HRESULT COMFilter::SetFunction(FilterFunction which, IDispatch* function) {
  Function fresh;
  if (function) {
    auto registration = std::make_shared<CComGITPtr2<IDispatch>>();
    RETURN_IF_FAILED(registration->Attach(function));
    fresh = std::move(registration);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(functions_[IndexOf(which)], fresh);
  }
  return S_OK;  // the old registration goes with `fresh`
}

HRESULT COMFilter::GetFunction(FilterFunction which, IDispatch** function) const {
  if (!function) return E_POINTER;
  *function = nullptr;
  Function held = TakeFunction(which);
  if (!held) return S_OK;
  return held->GetDispatch(function);
}

bool COMFilter::HasFunction(FilterFunction which) const { return TakeFunction(which) != nullptr; }

void COMFilter::SetScriptObject(IPacketFilter* object) {
  ComPtr<IPacketFilter> fresh(object);
  std::lock_guard<std::mutex> lock(mutex_);
  scriptObject_.Swap(fresh);
  // The old object is let go after the lock, with `fresh`.
}

ComPtr<IPacketFilter> COMFilter::ScriptObject() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scriptObject_;
}

bool COMFilter::CallPredicate(FilterFunction which, const ref<PacketBase>& packet, bool* result) const {
  Function held = TakeFunction(which);
  if (!held) return false;
  ComPtr<IDispatch> object = MakePacketObject(packet);
  if (!object) return false;
  ComPtr<IDispatch> function;
  if (FAILED(held->GetDispatch(&function))) return false;
  ComPtr<IPacketFilter> self = ScriptObject();
  return SUCCEEDED(CallScriptPredicate(object.Get(), result, function.Get(), self.Get()));
}

LONG COMFilter::FilterPacket(const ref<PacketBase>& packet) {
  if (!HasFunction(FilterFunction::kFilterPacket)) return FilterBase::FilterPacket(packet);
  bool consumed = false;
  CallPredicate(FilterFunction::kFilterPacket, packet, &consumed);
  return consumed ? 1 : 0;
}

bool COMFilter::Match(const ref<PacketBase>& packet) {
  Function held = TakeFunction(FilterFunction::kMatchesPacket);
  if (!held) return FilterBase::Match(packet);
  ComPtr<IDispatch> object = MakePacketObject(packet);
  // Without a packet object the function cannot be asked, and the filter
  // counts as matched, as it was before the test.
  if (!object) return true;
  bool matched = false;
  ComPtr<IDispatch> function;
  if (FAILED(held->GetDispatch(&function))) return false;
  ComPtr<IPacketFilter> self = ScriptObject();
  CallScriptPredicate(object.Get(), &matched, function.Get(), self.Get());
  return matched;
}

LONG COMFilter::OnMatch(const ref<PacketBase>& packet) {
  bool consumed = false;
  CallPredicate(FilterFunction::kOnFilterMatches, packet, &consumed);
  CallCallbacks(packet);
  return consumed ? 1 : 0;
}

LONG COMFilter::OnMatchFailed(const ref<PacketBase>& packet) {
  bool consumed = false;
  CallPredicate(FilterFunction::kOnFilterMatchFailed, packet, &consumed);
  return consumed ? 1 : 0;
}

void COMFilter::CallCallbacks(const ref<PacketBase>& packet) {
  const std::vector<CollectionElement> callbacks = callbacks_->Elements();
  if (callbacks.empty()) return;
  ComPtr<IDispatch> object = MakePacketObject(packet);
  if (!object) return;
  const ComVariant argument(object.Get());
  for (const CollectionElement& element : callbacks) {
    ComPtr<IDispatch> function = ComPtr<IDispatch>::QueryFrom(CObjectCollection::Resolve(*element).Get());
    if (function) CallScriptCallback(function.Get(), argument, nullptr);
  }
}

HRESULT COMFilter::SetPatternFromScript(const VARIANT& value) {
  ComPtr<IDispatch> object = DispatchFromVariant(value);
  if (!object) return E_FAIL;
  LONG length = 0;
  if (!GetIntPropertyByName(object.Get(), u"length", &length)) return E_FAIL;
  // No frame is longer than kMaxFrameLength; a longer "length" would only
  // make the read below run on for nothing.
  if (length < 1 || static_cast<size_t>(length) > kMaxFrameLength) {
    ClearPattern();
    return E_FAIL;
  }
  std::vector<WORD> pattern;
  pattern.reserve(static_cast<size_t>(length));
  for (LONG i = 0; i < length; ++i) {
    ComVariant element;
    if (!GetPropertyByIndexName(object.Get(), i, &element)) continue;
    if (element.vt == VT_EMPTY || element.vt == VT_NULL) {
      pattern.push_back(kPatternAnyByte);
      continue;
    }
    ComVariant byte;
    pattern.push_back(SUCCEEDED(VariantChangeType(&byte, &element, 0, VT_UI1)) ? byte.bVal : kPatternAnyByte);
  }
  SetPattern(std::move(pattern));
  return S_OK;
}

HRESULT COMFilter::GetPatternForScript(VARIANT* value) const {
  if (!value) return E_POINTER;
  const std::vector<WORD> pattern = Pattern();
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(pattern.size()));
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < pattern.size(); ++i) {
    ComVariant entry;
    if (pattern[i] < 256) {
      entry.vt = VT_UI1;
      entry.bVal = static_cast<BYTE>(pattern[i]);
    }
    LONG index = static_cast<LONG>(i);
    const HRESULT hr = SafeArrayPutElement(array, &index, &entry);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  VariantInit(value);
  value->vt = VT_ARRAY | VT_VARIANT;
  value->parray = array;
  return S_OK;
}

// ---- The IPacketFilter members over a filter ----

namespace packet_filter_members {

HRESULT GetDestroyNow(COMFilter* filter, LONG* value) {
  if (!value) return E_POINTER;
  if (!filter) return E_FAIL;
  *value = filter->DestroyNow();
  return S_OK;
}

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

HRESULT GetFunction(COMFilter* filter, FilterFunction which, IDispatch** function) {
  if (!function) return E_POINTER;
  *function = nullptr;
  if (!filter) return E_FAIL;
  return filter->GetFunction(which, function);
}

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

HRESULT PutName(COMFilter* filter, BSTR name) {
  if (!filter) return E_FAIL;
  return ComGuard([&] {
    filter->SetName(name);
    return S_OK;
  });
}

HRESULT GetCallbacks(COMFilter* filter, IDispatch** collection) {
  if (!collection) return E_POINTER;
  *collection = nullptr;
  if (!filter) return E_FAIL;
  return filter->Callbacks()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(collection));
}

HRESULT GetPacketToMatch(COMFilter* filter, VARIANT* pattern) {
  if (!pattern) return E_POINTER;
  if (!filter) return E_FAIL;
  return ComGuard([&] { return filter->GetPatternForScript(pattern); });
}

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

CPacketFilter::CPacketFilter() : filter_(new COMFilter) {
  filter_->Reset();
  filter_->SetScriptObject(this);
}

CPacketFilter::~CPacketFilter() = default;

platform::DispTable<CPacketFilter> CPacketFilter::DispatchMembers() {
  using C = CPacketFilter;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"DestroyNow", DISPID_PACKETFILTER_DESTROYNOW, &C::get_DestroyNow,
                         &C::put_DestroyNow),
      platform::DispProp(u"Priority", DISPID_PACKETFILTER_PRIORITY, &C::get_Priority, &C::put_Priority),
      platform::DispProp(u"FilterPacket", DISPID_PACKETFILTER_FILTERPACKET, &C::get_FilterPacket,
                         &C::put_FilterPacket),
      platform::DispProp(u"MatchesPacket", DISPID_PACKETFILTER_MATCHESPACKET, &C::get_MatchesPacket,
                         &C::put_MatchesPacket),
      platform::DispProp(u"OnFilterMatches", DISPID_PACKETFILTER_ONFILTERMATCHES, &C::get_OnFilterMatches,
                         &C::put_OnFilterMatches),
      platform::DispProp(u"OnFilterMatchFailed", DISPID_PACKETFILTER_ONFILTERMATCHFAILED,
                         &C::get_OnFilterMatchFailed, &C::put_OnFilterMatchFailed),
      platform::DispProp(u"Name", DISPID_PACKETFILTER_NAME, &C::get_Name, &C::put_Name),
      platform::DispProp(u"Callbacks", DISPID_PACKETFILTER_CALLBACKS, &C::get_Callbacks),
      platform::DispProp(u"PacketToMatch", DISPID_PACKETFILTER_PACKETTOMATCH, &C::get_PacketToMatch,
                         &C::put_PacketToMatch),
      platform::DispProp(u"Enable", DISPID_PACKETFILTER_ENABLE, &C::get_Enable, &C::put_Enable),
  };
  return kMembers;
}

ref<COMFilter> CPacketFilter::Filter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return filter_;
}

STDMETHODIMP CPacketFilter::get_DestroyNow(LONG* value) {
  return packet_filter_members::GetDestroyNow(Filter().Get(), value);
}
STDMETHODIMP CPacketFilter::put_DestroyNow(LONG value) {
  return packet_filter_members::PutDestroyNow(Filter().Get(), value);
}
STDMETHODIMP CPacketFilter::get_Priority(LONG* value) {
  return packet_filter_members::GetPriority(Filter().Get(), value);
}
STDMETHODIMP CPacketFilter::put_Priority(LONG value) {
  return packet_filter_members::PutPriority(Filter().Get(), value);
}
STDMETHODIMP CPacketFilter::get_FilterPacket(IDispatch** function) {
  return packet_filter_members::GetFunction(Filter().Get(), FilterFunction::kFilterPacket, function);
}
STDMETHODIMP CPacketFilter::put_FilterPacket(IDispatch* function) {
  return packet_filter_members::PutFunction(Filter().Get(), FilterFunction::kFilterPacket, function);
}
STDMETHODIMP CPacketFilter::get_MatchesPacket(IDispatch** function) {
  return packet_filter_members::GetFunction(Filter().Get(), FilterFunction::kMatchesPacket, function);
}
STDMETHODIMP CPacketFilter::put_MatchesPacket(IDispatch* function) {
  return packet_filter_members::PutFunction(Filter().Get(), FilterFunction::kMatchesPacket, function);
}
STDMETHODIMP CPacketFilter::get_OnFilterMatches(IDispatch** function) {
  return packet_filter_members::GetFunction(Filter().Get(), FilterFunction::kOnFilterMatches, function);
}
STDMETHODIMP CPacketFilter::put_OnFilterMatches(IDispatch* function) {
  return packet_filter_members::PutFunction(Filter().Get(), FilterFunction::kOnFilterMatches, function);
}
STDMETHODIMP CPacketFilter::get_OnFilterMatchFailed(IDispatch** function) {
  return packet_filter_members::GetFunction(Filter().Get(), FilterFunction::kOnFilterMatchFailed, function);
}
STDMETHODIMP CPacketFilter::put_OnFilterMatchFailed(IDispatch* function) {
  return packet_filter_members::PutFunction(Filter().Get(), FilterFunction::kOnFilterMatchFailed, function);
}
STDMETHODIMP CPacketFilter::get_Name(BSTR* name) {
  return packet_filter_members::GetName(Filter().Get(), name);
}
STDMETHODIMP CPacketFilter::put_Name(BSTR name) {
  return packet_filter_members::PutName(Filter().Get(), name);
}
STDMETHODIMP CPacketFilter::get_Callbacks(IDispatch** collection) {
  return packet_filter_members::GetCallbacks(Filter().Get(), collection);
}
STDMETHODIMP CPacketFilter::get_PacketToMatch(VARIANT* pattern) {
  return packet_filter_members::GetPacketToMatch(Filter().Get(), pattern);
}
STDMETHODIMP CPacketFilter::put_PacketToMatch(VARIANT pattern) {
  return packet_filter_members::PutPacketToMatch(Filter().Get(), pattern);
}
STDMETHODIMP CPacketFilter::get_Enable(LONG* value) {
  return packet_filter_members::GetEnable(Filter().Get(), value);
}
STDMETHODIMP CPacketFilter::put_Enable(LONG value) {
  return packet_filter_members::PutEnable(Filter().Get(), value);
}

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

STDMETHODIMP CPacketFilter::GetFilter(FilterBase** filter) {
  if (!filter) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *filter = filter_.Get();
  if (!*filter) return E_FAIL;
  (*filter)->AddRef();
  return S_OK;
}

ref<FilterBase> FilterOfScriptObject(IUnknown* object) {
  ComPtr<_IInternalFilter> internal = ComPtr<_IInternalFilter>::QueryFrom(object);
  if (!internal) return nullptr;
  FilterBase* filter = nullptr;
  if (FAILED(internal->GetFilter(&filter)) || !filter) return nullptr;
  ref<FilterBase> held(filter);
  filter->Release();  // the reference GetFilter gave is now the ref's
  return held;
}

// ---- CPacketFilters ----

ComPtr<CPacketFilters> CreatePacketFilters() { return platform::MakeComObject<CPacketFilters>(); }

CPacketFilters::~CPacketFilters() { Destroy(); }

platform::DispTable<CPacketFilters> CPacketFilters::DispatchMembers() {
  using C = CPacketFilters;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"Count", DISPID_PACKETFILTERS_COUNT, &C::get_Count),
      platform::DispMethod(u"Add", DISPID_PACKETFILTERS_ADD, &C::Add),
      platform::DispMethod(u"Remove", DISPID_PACKETFILTERS_REMOVE, &C::Remove),
  };
  return kMembers;
}

void CPacketFilters::AddFilter(const ref<FilterBase>& filter) {
  Cleanup();
  if (!filter) return;
  CLockGuard guard(&lock_);
  filters_.push_back(filter);
}

std::vector<ref<FilterBase>> CPacketFilters::Filters() const {
  CLockGuard guard(&lock_);
  return filters_;
}

LONG CPacketFilters::Size() const {
  CLockGuard guard(&lock_);
  return static_cast<LONG>(filters_.size());
}

bool CPacketFilters::RunFilters(const ref<PacketBase>& packet) {
  // The copy holds every filter for the run, so a filter removed meanwhile
  // (or a change the filters themselves make) affects the next packet only.
  const std::vector<ref<FilterBase>> filters = Filters();
  for (const ref<FilterBase>& filter : filters) {
    LONG consumed = 0;
    try {
      consumed = filter->FilterPacket(packet);
    } catch (const std::exception&) {
      // A filter that fails (out of memory making a script object or a
      // value) counts as one that did not consume; the packet goes on.
      consumed = 0;
    }
    if (consumed == 1) return true;
  }
  return false;
}

LONG CPacketFilters::Process(const ref<PacketBase>& packet) {
  const bool consumed = RunFilters(packet);
  Cleanup();
  return consumed ? 1 : 0;
}

void CPacketFilters::Cleanup() {
  std::vector<ref<FilterBase>> removed;  // let go after the lock
  CLockGuard guard(&lock_);
  auto keep = std::stable_partition(filters_.begin(), filters_.end(),
                                    [](const ref<FilterBase>& filter) { return filter->DestroyNow() == 0; });
  for (auto it = keep; it != filters_.end(); ++it) {
    (*it)->ClearPattern();
    removed.push_back(std::move(*it));
  }
  filters_.erase(keep, filters_.end());
  guard.Release();
}

void CPacketFilters::RemoveFilter(const FilterBase* filter) {
  ref<FilterBase> removed;  // let go after the lock
  CLockGuard guard(&lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [filter](const ref<FilterBase>& held) { return held.Get() == filter; });
  if (it == filters_.end()) return;
  (*it)->ClearPattern();
  removed = std::move(*it);
  filters_.erase(it);
  guard.Release();
}

STDMETHODIMP CPacketFilters::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = Size();
  return S_OK;
}

HRESULT CPacketFilters::AddObject(IUnknown* object) {
  ref<FilterBase> filter = FilterOfScriptObject(object);
  if (!filter) return E_NOINTERFACE;
  AddFilter(filter);
  return S_OK;
}

STDMETHODIMP CPacketFilters::Add(VARIANT filter) {
  return ComGuard([&]() -> HRESULT {
    if (filter.vt == VT_UNKNOWN) {
      // A page's addition, made through its view: the placeholder carries
      // the filter and enters itself in the page's context once added.
      ComPtr<IPlaceHolder> placeholder = ComPtr<IPlaceHolder>::QueryFrom(filter.punkVal);
      if (!placeholder) return E_NOINTERFACE;
      ComVariant dependant;
      if (FAILED(placeholder->get_Dependant(&dependant))) return E_NOINTERFACE;
      if (dependant.vt != VT_UNKNOWN && dependant.vt != VT_DISPATCH) return E_NOINTERFACE;
      RETURN_IF_FAILED(AddObject(dependant.punkVal));
      placeholder->Register(nullptr);
      return S_OK;
    }
    ComPtr<IDispatch> object = DispatchFromVariant(filter);
    if (!object) return E_NOINTERFACE;
    return AddObject(object.Get());
  });
}

STDMETHODIMP CPacketFilters::Remove(LONG index) {
  ref<FilterBase> removed;  // let go after the lock
  CLockGuard guard(&lock_);
  if (index < 0 || static_cast<size_t>(index) >= filters_.size()) return E_INVALIDARG;
  auto it = filters_.begin() + index;
  (*it)->ClearPattern();
  removed = std::move(*it);
  filters_.erase(it);
  guard.Release();
  return S_OK;
}

STDMETHODIMP CPacketFilters::Destroy() {
  std::vector<ref<FilterBase>> filters;
  {
    CLockGuard guard(&lock_);
    filters.swap(filters_);
  }
  // Cleared outside the lock: clearing revokes script functions, which may
  // have to reach the page's thread.
  for (const ref<FilterBase>& filter : filters) filter->Clear();
  return S_OK;
}

STDMETHODIMP CPacketFilters::TestInvoke(DISPID* id, DISPPARAMS* params, WORD*) {
  if (!id) return E_POINTER;
  if (*id == DISPID_PACKETFILTERS_REMOVE) return S_OK;
  if (*id != DISPID_PACKETFILTERS_ADD) return S_FALSE;
  if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  return ComGuard([&]() -> HRESULT {
    VARIANT& argument = params->rgvarg[0];
    ComPtr<IDispatch> object = DispatchFromVariant(argument);
    if (!object) return S_FALSE;  // Add answers for itself
    ComPtr<IPacketFilter> filter = ComPtr<IPacketFilter>::QueryFrom(object.Get());
    if (!filter) return E_NOINTERFACE;
    ComPtr<FilterCollectionPlaceHolder> placeholder =
        platform::MakeComObject<FilterCollectionPlaceHolder>(ComPtr<CPacketFilters>(this));
    RETURN_IF_FAILED(placeholder->put_Dependant(ComVariant(static_cast<IUnknown*>(filter.Get()))));
    VariantClear(&argument);
    argument.vt = VT_UNKNOWN;
    argument.punkVal = placeholder->Identity();
    argument.punkVal->AddRef();
    return S_OK;
  });
}

STDMETHODIMP CPacketFilters::TestResult(DISPID) { return S_OK; }

// ---- FilterCollectionPlaceHolder ----

FilterCollectionPlaceHolder::FilterCollectionPlaceHolder(ComPtr<CPacketFilters> list)
    : list_(std::move(list)) {}

FilterCollectionPlaceHolder::~FilterCollectionPlaceHolder() { Remove(); }

STDMETHODIMP FilterCollectionPlaceHolder::get_Context(IDataContext** context) {
  if (!context) return E_POINTER;
  *context = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (context_.IsEmpty()) return S_OK;
  return context_.CopyTo(context);
}

STDMETHODIMP FilterCollectionPlaceHolder::put_Context(IDataContext* context) {
  return ComGuard([&] {
    CComGITPtr2<IDataContext> fresh;
    if (context) RETURN_IF_FAILED(fresh.Attach(context));
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(context_, fresh);  // the old registration goes with `fresh`
    return S_OK;
  });
}

STDMETHODIMP FilterCollectionPlaceHolder::get_Dependant(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  ComPtr<IUnknown> object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dependant_.IsEmpty()) return S_OK;
    RETURN_IF_FAILED(dependant_.CopyTo(object.AddressOf()));
  }
  value->vt = VT_UNKNOWN;
  value->punkVal = object.Detach();
  return S_OK;
}

STDMETHODIMP FilterCollectionPlaceHolder::put_Dependant(VARIANT value) {
  return ComGuard([&] {
    ComVariant object;
    if (FAILED(VariantChangeType(&object, &value, 0, VT_UNKNOWN))) return E_INVALIDARG;
    CComGITPtr2<IUnknown> fresh;
    if (object.punkVal) RETURN_IF_FAILED(fresh.AttachUnknown(object.punkVal));
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(dependant_, fresh);
    return S_OK;
  });
}

STDMETHODIMP FilterCollectionPlaceHolder::Register(IDispatch*) {
  ComPtr<IDataContext> context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (context_.IsEmpty()) return S_OK;
    RETURN_IF_FAILED(context_.CopyTo(context.AddressOf()));
  }
  return context->AddDependantObject(this);
}

STDMETHODIMP FilterCollectionPlaceHolder::Remove() {
  CComGITPtr2<IDataContext> context;
  CComGITPtr2<IUnknown> dependant;
  ComPtr<CPacketFilters> list;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(context, context_);
    std::swap(dependant, dependant_);
    std::swap(list, list_);
  }
  if (dependant.IsEmpty()) return S_OK;
  ComPtr<IUnknown> object;
  if (FAILED(dependant.CopyTo(object.AddressOf()))) return S_OK;
  if (list) {
    ref<FilterBase> filter = FilterOfScriptObject(object.Get());
    if (filter) list->RemoveFilter(filter.Get());
  }
  if (ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object.Get())) destroy->Destroy();
  return S_OK;
}

// ---- Match objects ----

namespace {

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
    if (!params || (params->cArgs > 0 && !params->rgvarg)) return E_INVALIDARG;
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      if (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[i] != DISPID_THIS)
        return DISP_E_NONAMEDARGS;
    }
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

HRESULT CreateMatchLogicalAreaJoin(LONG area, BYTE join, BYTE opcode, IDispatch** match) {
  return MakeMatch(false, 0, area, join, opcode, match);
}

HRESULT CreateMatchLogicalAreaLinkJoin(LONG baseLinkArea, LONG area, BYTE join, BYTE opcode,
                                       IDispatch** match) {
  return MakeMatch(true, baseLinkArea, area, join, opcode, match);
}
