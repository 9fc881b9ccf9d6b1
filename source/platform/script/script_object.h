// A script object (plain object, array, function, the global object) seen
// from C++ as IDispatchEx.
//
// The view keeps its script value alive in a heap slot. The same script
// object has one view while that view lives, and its member DISPIDs come
// from the heap (one number per name), so they stay the same for the same
// object whoever asks. When the engine that handed the object out is closed
// (or the heap goes), the view is disconnected: its calls answer
// CO_E_OBJNOTCONNECTED and the script value is let go.
//
// Threads: call it on the heap's home thread (other threads come through the
// apartment layer's proxies; a direct call from elsewhere answers
// RPC_E_WRONG_THREAD). Release may happen on any thread: off the home thread
// the view is only queued, and the home thread frees it the next time it
// calls into the heap (or with the heap).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/script/heap.h"

// Answered only by our views, so that a script object coming back from C++
// is unwrapped to itself rather than wrapped twice.
struct IScriptObjectView : IUnknown {};
LV_INTERFACE_ID(IScriptObjectView, 0x6B1D42A0, 0x3C55, 0x4F0E, 0x9A, 0x61, 0x2E, 0x7C, 0x0B, 0x94, 0xD3,
                0x15);

namespace platform::script {

class ScriptObject final : public IDispatchEx, public IScriptObjectView {
 public:
  ScriptObject(Heap* heap, uint32_t slot, void* heapPtr, Engine* owner);
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepinfo, UINT* argErr) override;

  // IDispatchEx
  STDMETHODIMP GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepinfo, IServiceProvider* caller) override;
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD flags) override;
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override;
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override;
  STDMETHODIMP GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override;

  // Home thread only. A new reference unless the view is already being
  // released (then the caller makes a new view).
  bool TryAddRef();
  bool Connected() const { return connected_; }
  const std::shared_ptr<HeapCore>& Core() const { return core_; }
  Heap* GetHeap() const { return heap_; }
  void* HeapPtr() const { return heapPtr_; }
  uint32_t Slot() const { return slot_; }
  Engine* Owner() const { return owner_; }
  // Lets go of the script value; the view stays for its C++ holders.
  void Disconnect();
  // The value of a script Date as a VT_DATE time (on the engine's thread);
  // false for anything else.
  bool DateValue(DATE* value);

  // Pushes the script object (connected views only).
  void Push(duk_context* ctx) const { heap_->PushKept(ctx, slot_); }

 private:
  friend class Heap;
  ~ScriptObject() = default;

  // Checks common to every call; S_OK when the view may be used now.
  HRESULT Usable() const;
  HRESULT ResolveName(std::u16string_view name, DWORD flags, DISPID* id);

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<HeapCore> core_;
  Heap* heap_;
  uint32_t slot_;
  void* heapPtr_;
  Engine* owner_;
  bool connected_ = true;
  std::vector<DISPID> enumeration_;  // the members of the last GetNextDispID walk
};

}  // namespace platform::script
