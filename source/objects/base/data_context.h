// The interfaces of page-bound registrations.
//
// Pages never reach the library's objects directly: they see read-only
// views bound to a data context, the record of what the pages have set up
// (event handlers, loaded scripts, members of collections and filter
// lists). Each such registration is a placeholder; when the pages go, the
// host empties the context and every placeholder undoes its registration.
//
//   IReadOnlyTest  how a real object steers the view, call by call
//   IPlaceHolder   one page-bound registration
//   IDataContext   the context that collects them
//   IDestroy       tear-down before the last release (breaks the cycles
//                  between objects and their script objects)
//
// The view and the data context themselves belong to the Global object.
#pragma once

#include "platform/com/automation.h"

struct IDataContext;

// A real object that pages may reach answers this so that its view knows
// what to allow and what to wrap.
struct IReadOnlyTest : IUnknown {
  // A call made through a view, before it reaches the object. A failure
  // refuses the call; the object may rewrite the DISPID and the arguments
  // in place (to turn a page's registration into its placeholder form).
  STDMETHOD(TestInvoke)(DISPID* id, DISPPARAMS* params, WORD* flags) = 0;
  // Success: an object that member `id` returns goes back to the page as a
  // new view bound to the same context; failure: as it is.
  STDMETHOD(TestResult)(DISPID id) = 0;
};
LV_INTERFACE_ID(IReadOnlyTest, 0x9FED594E, 0xC163, 0x49FC, 0x8D, 0xD8, 0x2E, 0x87, 0x1A, 0xED, 0xB3, 0xE7);

// One registration that must not outlive the pages that made it.
struct IPlaceHolder : IUnknown {
  // The context the placeholder belongs to; null when none.
  STDMETHOD(get_Context)(IDataContext** context) = 0;
  STDMETHOD(put_Context)(IDataContext* context) = 0;
  // What the placeholder carries (the registered object, an event name or
  // handler id, a script id).
  STDMETHOD(get_Dependant)(VARIANT* value) = 0;
  STDMETHOD(put_Dependant)(VARIANT value) = 0;
  // Enters the placeholder into its context (AddDependantObject); without a
  // context it does nothing. `callOb` is what undoes the registration, for
  // the placeholders that need one.
  STDMETHOD(Register)(IDispatch* callOb) = 0;
  // Undoes the registration and lets the context go.
  STDMETHOD(Remove)() = 0;
};
LV_INTERFACE_ID(IPlaceHolder, 0x9FED594C, 0xC163, 0x49FC, 0x8D, 0xD8, 0x2E, 0x87, 0x1A, 0xED, 0xB3, 0xE7);

// DISPIDs of the context's own members.
constexpr DISPID DISPID_DATACONTEXT_DESTROYDEPENDANTS = 130;
constexpr DISPID DISPID_DATACONTEXT_ADDDEPENDANT = 131;
constexpr DISPID DISPID_DATACONTEXT_REMOVEDEPENDANT = 132;
constexpr DISPID DISPID_DATACONTEXT_BREAKOUT = 133;

struct IDataContext : IDispatch {
  // Remove of every placeholder in the list, in order; the list is emptied.
  STDMETHOD(DestroyDependantObjects)() = 0;
  // Appends the placeholder (counted).
  STDMETHOD(AddDependantObject)(IPlaceHolder* placeholder) = 0;
  // Remove of that placeholder; it stays listed until
  // DestroyDependantObjects.
  STDMETHOD(RemoveDependantObject)(IPlaceHolder* placeholder) = 0;
  // The real Global object behind the view.
  STDMETHOD(_Breakout)(IDispatch** global) = 0;
};
LV_INTERFACE_ID(IDataContext, 0x9FED594F, 0xC163, 0x49FC, 0x8D, 0xD8, 0x2E, 0x87, 0x1A, 0xED, 0xB3, 0xE7);

struct IDestroy : IUnknown {
  // Lets go of everything the object holds, as its final release would.
  STDMETHOD(Destroy)() = 0;
};
LV_INTERFACE_ID(IDestroy, 0x7899133F, 0x71E0, 0x4D5E, 0x92, 0x99, 0x41, 0x8E, 0x5D, 0xA3, 0xF7, 0xF3);
