/*
 * Runs packets through ordered lists of filters. FilterBase matches a packet by a byte-pattern
 * prefix with wildcards, and FilterPacket picks OnMatch or OnMatchFailed. COMFilter lets script
 * replace FilterPacket, Match, OnMatch and OnMatchFailed with functions held through CComGITPtr2,
 * and calls its callbacks collection after a match. CPacketFilters is the list script sees:
 * Process runs a snapshot of the filters until one answers 1, then drops filters marked
 * DestroyNow. When a page adds a filter, TestInvoke swaps the argument for a
 * FilterCollectionPlaceHolder that Add unwraps; removing or destroying the placeholder takes the
 * filter out of the list and destroys its script object.
 */
#include "objects/link/filters.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "common/dispatch_helpers.h"
#include "objects/base/git_ref.h"
#include "objects/link/frames.h"
#include "objects/link/packet_object.h"

namespace {

// The FilterFunction values index functions_ directly, so their order fixes the slots of the
// kFilterFunctionCount array.
size_t IndexOf(FilterFunction which) { return static_cast<size_t>(which); }

}  // namespace

// ---- Calling script with a packet ----

HRESULT CallScriptPredicate(IDispatch* argument, bool* result, IDispatch* function, IDispatch* thisObject) {
  if (!result) return E_POINTER;
  if (!function) return E_FAIL;
  // `answer` starts as false; the packet object is passed as the single argument.
  ComVariant packet(argument);
  ComVariant answer(false);
  // With a `this` object (the filter's script object) the function is called with it as `this`;
  // otherwise it is called as a plain callback.
  const HRESULT hr = thisObject ? CallFunctionWithThis(function, packet, &answer, thisObject)
                                : CallScriptCallback(function, packet, &answer);
  if (FAILED(hr)) return hr;
  // A result that is not boolean is converted: for example, 1 becomes VARIANT_TRUE and 0 becomes
  // false. A result that cannot be converted, such as an object, counts as false, and the call
  // still answers the function's success code.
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
  // After a reset the filter is enabled and not marked for removal.
  SetDestroyNow(0);
  StoreEnable(1);
}

// Only the pattern is dropped here; COMFilter::Clear also drops its functions and callbacks.
void FilterBase::Clear() { ClearPattern(); }

LONG FilterBase::FilterPacket(const ref<PacketBase>& packet) {
  // A disabled filter answers 0 without matching, so neither OnMatch nor OnMatchFailed runs.
  if (Enable() == 0) return 0;
  return Match(packet) ? OnMatch(packet) : OnMatchFailed(packet);
}

bool FilterBase::Match(const ref<PacketBase>& packet) {
  if (!packet) return false;
  // The bytes are read before the pattern lock is taken; count is at most kMaxFrameLength.
  BYTE bytes[kMaxFrameLength];
  const size_t count = packet->GetBytes(bytes, sizeof bytes);
  CLockGuard guard(&patternLock_);
  // An empty pattern never matches, so a filter with no pattern and no script Match only ever
  // reaches OnMatchFailed.
  if (pattern_.empty()) return false;
  // A prefix test: bytes beyond the pattern are not looked at, and wildcards
  // beyond the packet's end pass.
  for (size_t i = 0; i < pattern_.size(); ++i) {
    const WORD entry = pattern_[i];
    // For example, the pattern {0x1C, wildcard, 0x05} matches 1C 02 05 07 but fails on the
    // two-byte packet 1C 02, because the concrete entry at index 2 lies past the packet's end.
    if (entry >= 256) continue;
    if (i >= count || bytes[i] != entry) return false;
  }
  return true;
}

// By default a match consumes nothing, and neither does a failed match.
LONG FilterBase::OnMatch(const ref<PacketBase>&) { return 0; }

LONG FilterBase::OnMatchFailed(const ref<PacketBase>&) { return 0; }

void FilterBase::OnEnabled() {}

void FilterBase::SetEnable(LONG value) {
  // The exchange makes the change test atomic: 0 to 1 calls OnEnabled, while 1 to 1 and 0 to 2 do
  // not, and of two threads setting 1 at once only one sees the change.
  const LONG old = enable_.exchange(value, std::memory_order_acq_rel);
  if (old != value && value == 1) OnEnabled();
}

BSTR FilterBase::CopyName() const {
  CLockGuard guard(&patternLock_);
  return name_.Copy();
}

void FilterBase::SetName(BSTR name) {
  // The copy is made before the lock, keeping allocation out of it; SysStringLen keeps any
  // embedded nulls, and a null name stores an empty string.
  ComBSTR copy = name ? ComBSTR::Adopt(SysAllocStringLen(name, SysStringLen(name))) : ComBSTR();
  if (name && !copy.Get()) throw std::bad_alloc();
  CLockGuard guard(&patternLock_);
  // The old name, now in `copy`, is freed after the guard releases, since `copy` was declared
  // first.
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
  // `old` is declared before the guard, so the old pattern's memory is freed after the lock is
  // released.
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

// A reset also drops the link to the script object.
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

// A shared copy is returned, so the registration outlives a SetFunction that replaces it while a
// call is using it.
COMFilter::Function COMFilter::TakeFunction(FilterFunction which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return functions_[IndexOf(which)];
}

// Registration happens before the lock; if it fails, the old function stays in place.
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

// The answer is false when there is no function, no packet object could be made, or the call
// fails; callers set *result to false beforehand, so a failure reads as not consumed.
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

// A script FilterPacket replaces the whole Enable, Match and OnMatch path: Enable is not checked
// and neither the pattern nor the callbacks run.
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
  // A failed call leaves `matched` false, so the packet counts as not matched.
  CallScriptPredicate(object.Get(), &matched, function.Get(), self.Get());
  return matched;
}

LONG COMFilter::OnMatch(const ref<PacketBase>& packet) {
  bool consumed = false;
  // The callbacks run after OnFilterMatches whatever it answered, and only its answer decides
  // whether the packet is consumed.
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
  // The elements are read as a snapshot; an element that is not a dispatch object is skipped, and
  // the callbacks' results are not used.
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
    // An invalid length also clears the existing pattern, so the filter stops matching until a new
    // pattern is set.
    ClearPattern();
    return E_FAIL;
  }
  std::vector<WORD> pattern;
  pattern.reserve(static_cast<size_t>(length));
  for (LONG i = 0; i < length; ++i) {
    ComVariant element;
    // An element that cannot be read is skipped, which shortens the pattern and moves every later
    // entry one position forward.
    if (!GetPropertyByIndexName(object.Get(), i, &element)) continue;
    if (element.vt == VT_EMPTY || element.vt == VT_NULL) {
      pattern.push_back(kPatternAnyByte);
      continue;
    }
    ComVariant byte;
    // For example, [0x1C, null, 300] gives {0x1C, wildcard, wildcard}, because 300 does not fit in
    // a byte; the string "5" becomes 5.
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
  // `value` is written only on success, so a failure leaves the caller's VARIANT as it was.
  VariantInit(value);
  value->vt = VT_ARRAY | VT_VARIANT;
  value->parray = array;
  return S_OK;
}

// ---- The filter a script object carries ----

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

// Destroying the list clears every filter it still holds.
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
  // Filters marked DestroyNow are dropped before the new one is added. A null filter is ignored,
  // and the same filter added twice runs twice.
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
    // Only std::exception is caught here.
    try {
      consumed = filter->FilterPacket(packet);
    } catch (const std::exception&) {
      // A filter that fails (out of memory making a script object or a
      // value) counts as one that did not consume; the packet goes on.
      consumed = 0;
    }
    // Only exactly 1 counts as consumed. Filters run in the order they were added, and the first
    // one that consumes ends the run, so later filters never see the packet.
    if (consumed == 1) return true;
  }
  return false;
}

LONG CPacketFilters::Process(const ref<PacketBase>& packet) {
  const bool consumed = RunFilters(packet);
  // Filters marked for removal during this run are dropped after it ends.
  Cleanup();
  return consumed ? 1 : 0;
}

void CPacketFilters::Cleanup() {
  std::vector<ref<FilterBase>> removed;  // let go after the lock
  CLockGuard guard(&lock_);
  // stable_partition keeps the surviving filters in their order. Each dropped filter's pattern is
  // cleared, so it matches nothing if still held elsewhere, and the filter is released after the
  // lock through `removed`.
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
  // Only the first entry holding this filter is removed; a filter that is not in the list is left
  // alone.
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
  // Only objects that give a filter through _IInternalFilter can be added; anything else answers
  // E_NOINTERFACE.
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
      // The placeholder enters itself in its context, if it has one; the result of that step is
      // not checked.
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
  // The index is zero-based in the current order, so a valid index runs from 0 to Count minus 1.
  if (index < 0 || static_cast<size_t>(index) >= filters_.size()) return E_INVALIDARG;
  auto it = filters_.begin() + index;
  (*it)->ClearPattern();
  removed = std::move(*it);
  filters_.erase(it);
  guard.Release();
  return S_OK;
}

// Afterwards the list is empty and Process runs no filter; each filter loses its pattern,
// functions and callbacks.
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
  // Remove is let through unchanged, and members other than Add and Remove answer S_FALSE.
  if (*id == DISPID_PACKETFILTERS_REMOVE) return S_OK;
  if (*id != DISPID_PACKETFILTERS_ADD) return S_FALSE;
  if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  return ComGuard([&]() -> HRESULT {
    // The argument is replaced in place, so the Add that follows receives the placeholder through
    // its VT_UNKNOWN path.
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
    // VariantClear released the original argument, and the AddRef below gives the argument its own
    // reference to the placeholder.
    argument.punkVal = placeholder->Identity();
    argument.punkVal->AddRef();
    return S_OK;
  });
}

STDMETHODIMP CPacketFilters::TestResult(DISPID) { return S_OK; }

// ---- FilterCollectionPlaceHolder ----

FilterCollectionPlaceHolder::FilterCollectionPlaceHolder(ComPtr<CPacketFilters> list)
    : list_(std::move(list)) {}

// When a page's placeholder goes away, its filter leaves the list through Remove.
FilterCollectionPlaceHolder::~FilterCollectionPlaceHolder() { Remove(); }

STDMETHODIMP FilterCollectionPlaceHolder::get_Context(IDataContext** context) {
  if (!context) return E_POINTER;
  *context = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // With no context the answer is S_OK with a null context.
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
    // A null object leaves `fresh` empty, which clears the dependant.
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
    // With no context this does nothing and answers S_OK.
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
    // All three are taken out under the lock, so a second Remove, such as the destructor's after
    // an explicit call, finds the dependant empty and stops.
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
  // For a PacketFilter, Destroy unlinks it from its COMFilter, which breaks the reference cycle
  // between them.
  if (ComPtr<IDestroy> destroy = ComPtr<IDestroy>::QueryFrom(object.Get())) destroy->Destroy();
  return S_OK;
}
