// The packet filter engine: code that looks at one packet and may consume
// it, and the filter lists that ports and the network handler run packets
// through. The script objects that show these filters (PacketFilter, the
// match objects) are in objects/link/filter_objects.h.
//
//   FilterBase        base of every filter: enable and destroy-now flags, a
//                     name and priority for script, the byte pattern, and the
//                     decision steps (Match, then OnMatch or OnMatchFailed)
//   COMFilter         the filter behind a script PacketFilter: script
//                     functions may replace the pattern test, the decision or
//                     react to it, and callbacks hear of every match
//   CPacketFilters    a filter list (IPacketFilters): filters in the order
//                     they were added, asked one after the other until one
//                     consumes the packet
//   FilterCollectionPlaceHolder
//                     a page's addition to a list, undone when the page goes
//
// A list of filters runs on several threads at once: a port's dispatch
// thread for received frames and every sending thread. A list's lock guards
// only its vector: a run takes a copy of the vector (each entry counted) and
// calls the filters outside the lock, so a filter may add or remove filters
// of the list it runs in (the change applies to the next packet) and a
// filter removed meanwhile lives until its run ends.
//
// Script functions of a filter are held as global-interface-table
// registrations and called from the running thread through their apartment;
// the thread that runs the list waits for the page's thread meanwhile.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/dispatch_ex_impl.h"
#include "common/lock.h"
#include "common/refcounted.h"
#include "objects/base/collections.h"
#include "objects/base/data_context.h"
#include "objects/base/git_ref.h"
#include "objects/base/module_lock.h"
#include "objects/link/packet.h"
#include "platform/com/dispatch_table.h"
#include "platform/com/object.h"

class FilterBase;
class COMFilter;

constexpr DISPID DISPID_PACKETFILTER_DESTROYNOW = 0x2BD;
constexpr DISPID DISPID_PACKETFILTER_PRIORITY = 0x2BE;
constexpr DISPID DISPID_PACKETFILTER_FILTERPACKET = 0x2BF;
constexpr DISPID DISPID_PACKETFILTER_MATCHESPACKET = 0x2C0;
constexpr DISPID DISPID_PACKETFILTER_ONFILTERMATCHES = 0x2C1;
constexpr DISPID DISPID_PACKETFILTER_ONFILTERMATCHFAILED = 0x2C2;
constexpr DISPID DISPID_PACKETFILTER_NAME = 0x2C3;
constexpr DISPID DISPID_PACKETFILTER_CALLBACKS = 0x2C4;
constexpr DISPID DISPID_PACKETFILTER_PACKETTOMATCH = 0x2C5;
constexpr DISPID DISPID_PACKETFILTER_ENABLE = 0x2C6;

// A script filter. Every member answers E_FAIL once the object has been
// torn down (IDestroy) and E_POINTER for a missing out pointer.
struct IPacketFilter : IDispatchEx {
  STDMETHOD(get_DestroyNow)(LONG* value) = 0;
  STDMETHOD(put_DestroyNow)(LONG value) = 0;
  // Kept for script only: lists never order or select filters by it.
  STDMETHOD(get_Priority)(LONG* value) = 0;
  STDMETHOD(put_Priority)(LONG value) = 0;
  // The four functions. A get answers the function for the calling thread
  // (null when none is set); a put registers it for every thread, replacing
  // the previous one, and null clears it.
  STDMETHOD(get_FilterPacket)(IDispatch** function) = 0;
  STDMETHOD(put_FilterPacket)(IDispatch* function) = 0;
  STDMETHOD(get_MatchesPacket)(IDispatch** function) = 0;
  STDMETHOD(put_MatchesPacket)(IDispatch* function) = 0;
  STDMETHOD(get_OnFilterMatches)(IDispatch** function) = 0;
  STDMETHOD(put_OnFilterMatches)(IDispatch* function) = 0;
  STDMETHOD(get_OnFilterMatchFailed)(IDispatch** function) = 0;
  STDMETHOD(put_OnFilterMatchFailed)(IDispatch* function) = 0;
  // Null when none was set.
  STDMETHOD(get_Name)(BSTR* name) = 0;
  STDMETHOD(put_Name)(BSTR name) = 0;
  // The callbacks collection (it answers IGenericCollection).
  STDMETHOD(get_Callbacks)(IDispatch** collection) = 0;
  // The pattern as a VT_ARRAY | VT_VARIANT vector (VT_UI1 bytes, VT_EMPTY
  // wildcards) / from a script array (see COMFilter::SetPatternFromScript).
  STDMETHOD(get_PacketToMatch)(VARIANT* pattern) = 0;
  STDMETHOD(put_PacketToMatch)(VARIANT pattern) = 0;
  STDMETHOD(get_Enable)(LONG* value) = 0;
  STDMETHOD(put_Enable)(LONG value) = 0;
};
LV_INTERFACE_ID(IPacketFilter, 0x30F30304, 0x5C61, 0x4D22, 0xBA, 0xE3, 0x07, 0xD4, 0xEE, 0x30, 0x63, 0xB0);

constexpr DISPID DISPID_PACKETFILTERS_COUNT = 0xC9;
constexpr DISPID DISPID_PACKETFILTERS_ADD = 0xCA;
constexpr DISPID DISPID_PACKETFILTERS_REMOVE = 0xCB;

// A filter list as script sees it.
struct IPacketFilters : IDispatch {
  STDMETHOD(get_Count)(LONG* count) = 0;
  // A PacketFilter (or any object that carries a library filter), or a
  // page's placeholder for one. E_NOINTERFACE for anything else.
  STDMETHOD(Add)(VARIANT filter) = 0;
  // E_INVALIDARG for an index outside 0 to Count - 1.
  STDMETHOD(Remove)(LONG index) = 0;
};
LV_INTERFACE_ID(IPacketFilters, 0xA187A8A3, 0xE3B2, 0x4460, 0xA6, 0x32, 0x3F, 0xEC, 0x40, 0x77, 0x5F, 0x95);

// The library's way from a script object to the filter it carries. The
// query for it is counted like any other: release it. Prefer
// FilterOfScriptObject below.
struct _IInternalFilter : IUnknown {
  // The filter with one reference for the caller (an object may be torn
  // down, dropping its own, while the caller still uses the filter).
  STDMETHOD(GetFilter)(FilterBase** filter) = 0;
};
LV_INTERFACE_ID(_IInternalFilter, 0x5E3F0B7A, 0x92C4, 0x4D1B, 0x8A, 0x65, 0x1C, 0x3D, 0x7E, 0x90, 0xB2, 0x4F);

// ---- Calling script with a packet ----

// Calls `function` with `argument` (one VT_DISPATCH value) and, when
// `thisObject` is given, that object as the function's `this`. On success
// *result is true exactly when the function answered true (other results
// are converted to a boolean); on failure *result is left as it was. Any
// thread that has joined COM.
HRESULT CallScriptPredicate(IDispatch* argument, bool* result, IDispatch* function, IDispatch* thisObject);

// ---- FilterBase ----

// One pattern entry: a byte the packet must hold at that position, or any
// byte.
constexpr WORD kPatternAnyByte = 0xFFFF;

class FilterBase : public virtual RefCounted {
 public:
  FilterBase() = default;
  ~FilterBase() override = default;
  FilterBase(const FilterBase&) = delete;
  FilterBase& operator=(const FilterBase&) = delete;

  // destroy-now 0, enable 1.
  virtual void Reset();
  // Empties the pattern.
  virtual void Clear();

  // The entry point of the lists: the consumed result, 1 when the packet
  // must go no further. Base: a disabled filter consumes nothing; otherwise
  // Match, then OnMatch or OnMatchFailed decides.
  virtual LONG FilterPacket(const ref<PacketBase>& packet);
  // Base: the pattern test (a prefix test; an empty pattern never matches).
  virtual bool Match(const ref<PacketBase>& packet);
  // Base: 0.
  virtual LONG OnMatch(const ref<PacketBase>& packet);
  virtual LONG OnMatchFailed(const ref<PacketBase>& packet);
  // Called when the filter becomes enabled; base: nothing.
  virtual void OnEnabled();
  // Stores the flag; a change to 1 calls OnEnabled.
  virtual void SetEnable(LONG value);

  LONG Enable() const { return enable_.load(std::memory_order_acquire); }
  // Stores the flag without OnEnabled.
  void StoreEnable(LONG value) { enable_.store(value, std::memory_order_release); }
  // Nonzero: the filter leaves every list at that list's next clean-up.
  LONG DestroyNow() const { return destroyNow_.load(std::memory_order_acquire); }
  void SetDestroyNow(LONG value) { destroyNow_.store(value, std::memory_order_release); }
  LONG Priority() const { return priority_.load(std::memory_order_relaxed); }
  void SetPriority(LONG value) { priority_.store(value, std::memory_order_relaxed); }

  // A copy of the name; null when none was set.
  BSTR CopyName() const;
  void SetName(BSTR name);

  // ---- The pattern: each entry below 256 is the byte required at its
  // position, kPatternAnyByte any byte. Any thread. ----
  std::vector<WORD> Pattern() const;
  void SetPattern(std::vector<WORD> pattern);
  void AppendPattern(const std::vector<WORD>& entries);
  void ClearPattern();

 private:
  std::atomic<LONG> destroyNow_{0};
  std::atomic<LONG> enable_{1};
  std::atomic<LONG> priority_{0};  // never set by the library
  mutable CCriticalSectionEx patternLock_;
  std::vector<WORD> pattern_;  // guarded by patternLock_
  ComBSTR name_;               // guarded by patternLock_
};

// ---- COMFilter ----

enum class FilterFunction {
  kFilterPacket,         // replaces the whole decision
  kMatchesPacket,        // replaces the pattern test
  kOnFilterMatches,      // decides on a match whether the packet is consumed
  kOnFilterMatchFailed,  // decides when the test fails
};
constexpr size_t kFilterFunctionCount = 4;

class COMFilter : public FilterBase {
 public:
  // Enabled, no pattern, no functions, an empty callbacks collection.
  COMFilter();
  ~COMFilter() override;

  // Also lets go of the script object.
  void Reset() override;
  // Also revokes the four functions and empties the callbacks.
  void Clear() override;

  // With a FilterPacket function, that function alone decides (the enable
  // flag, the pattern and the other functions are not consulted).
  LONG FilterPacket(const ref<PacketBase>& packet) override;
  // With a MatchesPacket function, that function decides.
  bool Match(const ref<PacketBase>& packet) override;
  // The OnFilterMatches function decides (0 without one); the callbacks are
  // called in every case.
  LONG OnMatch(const ref<PacketBase>& packet) override;
  LONG OnMatchFailed(const ref<PacketBase>& packet) override;
  // Calls every callback with a packet object; results and failures are
  // ignored. Callbacks never consume.
  virtual void CallCallbacks(const ref<PacketBase>& packet);

  // Registers the function for every thread; call it on a thread where the
  // pointer is valid. Null clears it (S_OK).
  HRESULT SetFunction(FilterFunction which, IDispatch* function);
  // The function for the calling thread, counted; null (S_OK) when none.
  HRESULT GetFunction(FilterFunction which, IDispatch** function) const;
  bool HasFunction(FilterFunction which) const;

  // The script object passed as `this` to the functions (counted; it holds
  // this filter in turn, a cycle that the object's teardown breaks).
  void SetScriptObject(IPacketFilter* object);
  ComPtr<IPacketFilter> ScriptObject() const;

  // The callbacks collection; the same object for the filter's life.
  CObjectCollection* Callbacks() const { return callbacks_.Get(); }

  // PacketToMatch from a script value: an object with a "length" whose
  // elements by decimal name give the entries. Null and undefined elements
  // are wildcards, others must convert to a byte (else wildcards), elements
  // that cannot be read are left out. E_FAIL and the pattern unchanged when
  // the value gives no object or no length; E_FAIL and an empty pattern for
  // a length below 1 or above the longest frame.
  HRESULT SetPatternFromScript(const VARIANT& value);
  // VT_ARRAY | VT_VARIANT: VT_UI1 per byte, VT_EMPTY per wildcard.
  HRESULT GetPatternForScript(VARIANT* value) const;

 private:
  using Function = std::shared_ptr<const CComGITPtr2<IDispatch>>;
  Function TakeFunction(FilterFunction which) const;
  // Calls the function with a new packet object and the script object as
  // `this`; false when there is no function, no packet object could be made
  // or the call failed (then *result is untouched).
  bool CallPredicate(FilterFunction which, const ref<PacketBase>& packet, bool* result) const;

  mutable std::mutex mutex_;                  // guards the two below
  Function functions_[kFilterFunctionCount];  // shared with calls under way
  ComPtr<IPacketFilter> scriptObject_;
  const ComPtr<CObjectCollection> callbacks_;
};

// The filter that a script object carries (a counted reference), or none.
ref<FilterBase> FilterOfScriptObject(IUnknown* object);

// ---- CPacketFilters: a filter list ----

class CPacketFilters final
    : public platform::DispatchObject<CPacketFilters, IPacketFilters, IDestroy, IReadOnlyTest, IAgileObject> {
 public:
  CPacketFilters() = default;

  static platform::DispTable<CPacketFilters> DispatchMembers();

  // ---- The library's side (any thread) ----

  // Cleanup first; then appends the filter (null is ignored). Filters run
  // in the order they were added.
  void AddFilter(const ref<FilterBase>& filter);
  // Runs the filters on a copy of the list, outside the list's lock, until
  // one answers exactly 1; true when one did.
  bool RunFilters(const ref<PacketBase>& packet);
  // RunFilters, then Cleanup; 1 when a filter consumed the packet.
  LONG Process(const ref<PacketBase>& packet);
  // Removes (and empties the pattern of) every filter marked destroy-now.
  void Cleanup();
  // Removes the first entry holding that filter and empties its pattern;
  // nothing when it is not in the list.
  void RemoveFilter(const FilterBase* filter);
  // The filters now, in order.
  std::vector<ref<FilterBase>> Filters() const;
  LONG Size() const;

  // ---- IPacketFilters ----
  STDMETHODIMP get_Count(LONG* count) override;
  STDMETHODIMP Add(VARIANT filter) override;
  STDMETHODIMP Remove(LONG index) override;

  // ---- IDestroy: Clear of every filter, then the list is emptied ----
  STDMETHODIMP Destroy() override;

  // ---- IReadOnlyTest: a page's Add is tied to the page ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD* flags) override;
  STDMETHODIMP TestResult(DISPID id) override;

 private:
  ~CPacketFilters() override;
  HRESULT AddObject(IUnknown* object);

  mutable CCriticalSectionEx lock_;
  std::vector<ref<FilterBase>> filters_;  // guarded by lock_
  CModuleObjectLock moduleLock_;
};

// A new empty list (ports and the network handler own theirs).
ComPtr<CPacketFilters> CreatePacketFilters();

// ---- The placeholder of a page's filter ----

class FilterCollectionPlaceHolder final : public platform::AgileComObject<IPlaceHolder> {
 public:
  // The list the filter goes to: counted, so that a page that outlives the
  // list cannot reach a freed one (a destroyed list is empty and harmless).
  explicit FilterCollectionPlaceHolder(ComPtr<CPacketFilters> list);

  STDMETHODIMP get_Context(IDataContext** context) override;
  STDMETHODIMP put_Context(IDataContext* context) override;
  // The filter object as VT_UNKNOWN (VT_EMPTY when none).
  STDMETHODIMP get_Dependant(VARIANT* value) override;
  // Any value convertible to VT_UNKNOWN, else E_INVALIDARG.
  STDMETHODIMP put_Dependant(VARIANT value) override;
  // Enters this placeholder in its context, when it has one.
  STDMETHODIMP Register(IDispatch* callOb) override;
  // Takes the filter out of the list, tears its object down (IDestroy) and
  // lets go of everything. A second call does nothing.
  STDMETHODIMP Remove() override;

 private:
  ~FilterCollectionPlaceHolder() override;

  std::mutex mutex_;  // guards the three below; never held while calling out
  CComGITPtr2<IDataContext> context_;
  CComGITPtr2<IUnknown> dependant_;
  ComPtr<CPacketFilters> list_;
  CModuleObjectLock moduleLock_;
};
