// What the keypad and the message box objects share: text copies, the
// conversions of their VARIANT arguments, the caller's callback, the page's
// "Init" function, and IDispatch over their dispatch tables.
//
// Threads: the UI thread, as the objects themselves.
#pragma once

#include <string_view>

#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"

namespace page_dialog {

// Exit codes of both objects.
constexpr LONG kExitCodeOK = 1;
constexpr LONG kExitCodeCancel = 2;

// A copy of `from` (null stays null). E_OUTOFMEMORY, with `to` unchanged,
// when it cannot be had.
HRESULT CopyText(BSTR from, ComBSTR& to);
HRESULT SetText(std::u16string_view text, ComBSTR& to);
// A string getter: a copy of `from`, null when it is null.
HRESULT GetText(const ComBSTR& from, BSTR* out);
// Number getters.
HRESULT GetLong(LONG value, VARIANT* out);       // VT_I4
HRESULT GetUnsigned(ULONG value, VARIANT* out);  // VT_UI4

// A script argument that was left out (VT_ERROR, DISP_E_PARAMNOTFOUND).
bool IsOmitted(const VARIANT& value);
// The object in the value (VT_DISPATCH, not null), else null.
ComPtr<IDispatch> ObjectOf(const VARIANT& value);

// The value as text. Left out, empty or null give empty text; a value
// that does not convert gives the conversion's error and leaves `text`
// unchanged.
HRESULT VariantToText(const VARIANT& value, ComBSTR& text);
// The value as a 32-bit integer (taken as it is when it is VT_I4); the
// conversion's error when it does not convert.
HRESULT VariantToLong(const VARIANT& value, LONG* number);

// Calls the callback's default member as a method, with no arguments and
// `thisObject` (may be null) as its `this` (the named argument
// DISPID_THIS); the callback's HRESULT.
HRESULT InvokeCallback(IDispatch* callback, IDispatch* thisObject);
// Calls the global function `name` of the document's page script without
// arguments; a missing document, function or a failing call are ignored.
void CallPageFunction(IHTMLDocument2* document, const OLECHAR* name);

// GetIDsOfNames over a table: every failure, an unknown name included,
// answers E_NOTIMPL.
template <typename T>
HRESULT GetIDsOfNames(const platform::DispTable<T>& table, REFIID riid, LPOLESTR* names, UINT count,
                      DISPID* ids) {
  return FAILED(table.GetIDsOfNames(riid, names, count, ids)) ? E_NOTIMPL : S_OK;
}

// Invoke over a table. A member of the table answers what the table
// answers, so a call with missing, surplus or unconvertible arguments
// reaches script as an error. Any other DISPID called as a method is an
// event of the page window's browser (the objects share their IDispatch
// with the window's event connection) and goes to `onOther`; anything else
// is DISP_E_MEMBERNOTFOUND.
template <typename T, typename Other>
HRESULT Invoke(const platform::DispTable<T>& table, T* self, DISPID id, REFIID riid, WORD flags,
               DISPPARAMS* params, VARIANT* result, UINT* argErr, Other&& onOther) {
  if (table.FindId(id)) return table.Invoke(self, id, riid, flags, params, result, argErr);
  if (flags & DISPATCH_METHOD) return onOther();
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace page_dialog
