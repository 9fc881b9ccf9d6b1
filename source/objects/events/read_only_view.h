// The read-only view through which pages reach the library, the data
// context that records what pages set up, and Global's two placeholders.
//
// A view forwards calls to its real object (the target), which steers it
// through IReadOnlyTest: it may refuse a call, rewrite it (a page's
// RegisterForEvent becomes its placeholder form), and decide whether an
// object it returns goes back to the page as a new view bound to the same
// context. Targets without IReadOnlyTest may be read and called but not
// written. Arguments reach the target as copies with references resolved:
// nothing is written back into the page's variables.
//
// The data context is the view of Global itself. It holds itself (its
// context is itself) until IDestroy::Destroy, and keeps the placeholders
// that DestroyDependantObjects undoes when the pages unload.
//
// Threads: views, contexts and placeholders are free-threaded; the
// dependant list is guarded, and placeholders are undone outside its lock.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "objects/base/data_context.h"
#include "platform/com/object.h"

// The part of Global that the placeholders call when the pages go; Global
// implements it beside IGlobalLink and is found through the current Global
// (objects/events/global_link.h) by dynamic_cast.
class IGlobalPageLink {
 public:
  // Queues the removal of an event handler (never waits for delivery).
  virtual void UnRegisterForEvent(ULONG handlerId) = 0;
  // Removes a script the pages loaded (the application's RemoveScript).
  virtual void RemoveScript(std::u16string_view scriptId) = 0;

 protected:
  ~IGlobalPageLink() = default;
};

class CReadOnlyView : public platform::AgileComObject<IDispatch, IDestroy> {
 public:
  CReadOnlyView() = default;

  // Stores both (counted), replacing earlier ones.
  void Init(IDispatch* target, IDataContext* context);

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  // The target's names; E_FAIL without one.
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

  // Lets go of the target and the context.
  STDMETHODIMP Destroy() override;

 protected:
  ~CReadOnlyView() override = default;

 private:
  mutable std::mutex mutex_;
  ComPtr<IDataContext> context_;  // guarded by mutex_
  ComPtr<IDispatch> target_;      // guarded by mutex_
};

class CDataContext : public platform::AgileComObject<IDataContext, IDestroy> {
 public:
  CDataContext() = default;

  // The target is Global; the context is this object itself.
  void Init(IDispatch* global);

  // ---- IDispatch: the context's own members, everything else as a view
  // call on Global ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

  // ---- IDataContext ----
  STDMETHODIMP DestroyDependantObjects() override;
  STDMETHODIMP AddDependantObject(IPlaceHolder* placeholder) override;
  STDMETHODIMP RemoveDependantObject(IPlaceHolder* placeholder) override;
  STDMETHODIMP _Breakout(IDispatch** global) override;

  // ---- IDestroy: breaks the cycle through its own context ----
  STDMETHODIMP Destroy() override;

  size_t DependantCount() const;

 protected:
  // Undoes the placeholders still listed.
  ~CDataContext() override;

 private:
  mutable std::mutex mutex_;
  ComPtr<IDispatch> target_;                      // guarded by mutex_
  ComPtr<IDataContext> self_;                     // guarded by mutex_
  std::vector<ComPtr<IPlaceHolder>> dependants_;  // guarded by mutex_
};

// A new data context over `global`, as IDispatch (Global's ReadOnly).
HRESULT CreateDataContext(IDispatch* global, IDispatch** out);

// A view of `target` bound to `context`, as IDispatch.
HRESULT CreateReadOnlyView(IDispatch* target, IDataContext* context, IDispatch** out);

enum class PlaceHolderKind {
  kEvent,   // Dependant: the event name, then the handler ID
  kScript,  // Dependant: the script ID
};

// A new placeholder carrying `dependant`.
HRESULT CreatePlaceHolder(PlaceHolderKind kind, const VARIANT& dependant, IPlaceHolder** out);

// Global's rewrite of a page's registration call (in its TestInvoke): the
// call's first argument goes into a new placeholder, which takes its place
// in the arguments (VT_UNKNOWN). DISP_E_BADPARAMCOUNT when the call has no
// arguments.
HRESULT ReplaceFirstArgumentWithPlaceHolder(PlaceHolderKind kind, DISPPARAMS* params);
