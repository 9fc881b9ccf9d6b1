// What the keypad and the message box objects share: text copies, the
// conversions of their VARIANT arguments, the caller's callback, the page's
// "Init" function, IDispatch over their dispatch tables, and the hooks of
// the page window that shows them (DialogObject, the base of both).
//
// Threads: the UI thread, as the objects themselves.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "platform/kernel/message_queue.h"

namespace page_dialog {

// Exit codes of both objects.
constexpr LONG kExitCodeOK = 1;
constexpr LONG kExitCodeCancel = 2;

// A copy of `from` (null stays null). E_OUTOFMEMORY, with `to` unchanged,
// when it cannot be had.
HRESULT CopyText(BSTR from, ComBSTR& to);
// The most characters of a text that a dialog's page shows (its message,
// its buttons' texts), as an alert shows no more.
constexpr size_t kMaxShownText = 4096;
// As CopyText for a text the page shows: a longer one is cut to its start,
// kMaxShownText characters (never inside a surrogate pair), marked "…". A
// page lays out the whole text it is given, at more than linear cost: a
// message of four million characters held the program for seconds, deaf
// to its close.
HRESULT CopyShownText(BSTR from, ComBSTR& to);
HRESULT SetText(std::u16string_view text, ComBSTR& to);
// A string getter: a copy of `from`, null when it is null.
HRESULT GetText(const ComBSTR& from, BSTR* out);
// Number getters.
HRESULT GetLong(LONG value, VARIANT* out);       // VT_I4
HRESULT GetUnsigned(ULONG value, VARIANT* out);  // VT_UI4

// A script argument that was left out (VT_ERROR, DISP_E_PARAMNOTFOUND).
using platform::IsOmitted;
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

// The scriptable object of a page dialog, as far as the keypad and the
// message box are alike: Interface (IKeypadController or IMessenger) with
// IDispatch over Impl's dispatch table, the members both interfaces have
// (the exit codes, the message, Close), the caller's callback and
// this-object, and the hooks through which the page window
// (CHTMLPageDialog) that derives from Impl shows and closes it. IUnknown is
// the deriving class's.
template <typename Interface, typename Impl>
class DialogObject : public Interface {
 public:
  DialogObject() = default;
  DialogObject(const DialogObject&) = delete;
  DialogObject& operator=(const DialogObject&) = delete;
  virtual ~DialogObject() = default;

  // ---- IDispatch ----
  // No type information exists: the dispatch table stands for it.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  // E_NOTIMPL for every name the interface does not declare.
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return page_dialog::GetIDsOfNames(Impl::DispatchMembers(), riid, names, count, ids);
  }
  // Members answer what the call gives (an error for wrong arguments);
  // other DISPIDs called as methods go to OnBrowserEvent.
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT* argErr) override {
    return page_dialog::Invoke(Impl::DispatchMembers(), static_cast<Impl*>(this), id, riid, flags, params,
                               result, argErr, [&] { return OnBrowserEvent(id, params); });
  }

  // ---- The members both interfaces have ----
  STDMETHODIMP get_exitCodeCancel(VARIANT* value) override { return GetLong(kExitCodeCancel, value); }
  STDMETHODIMP get_exitCodeOK(VARIANT* value) override { return GetLong(kExitCodeOK, value); }
  STDMETHODIMP get_Message(BSTR* message) override { return GetText(message_, message); }
  STDMETHODIMP put_Message(BSTR message) override { return CopyShownText(message, message_); }
  STDMETHODIMP get_ExitCode(VARIANT* code) override { return GetUnsigned(exitCode_, code); }
  // Sets the exit code and closes, whether or not the dialog is showing.
  STDMETHODIMP Close(VARIANT code) override {
    LONG value = 0;
    RETURN_IF_FAILED(VariantToLong(code, &value));
    exitCode_ = static_cast<ULONG>(value);
    return OnClose();
  }

  // ---- Hooks of the page window ----

  // The dialog page's document (counted; null when none).
  virtual HRESULT GetDocument(IHTMLDocument2** document) = 0;
  virtual platform::HWND GetWindowHandle() = 0;
  // True when the message was consumed.
  virtual bool PreTranslateMessage(platform::MSG* msg) = 0;
  // Show the window (by the main window's hand); 0.
  virtual HRESULT OnShow() { return S_OK; }
  // Hide the window and have the main window call the callback; 0.
  virtual HRESULT OnClose() { return S_OK; }
  virtual HRESULT OnReset() { return S_OK; }
  // Calls the dialog page's global function `name` without arguments;
  // failures are ignored.
  virtual void CallPageFunction(const OLECHAR* name) {
    ComPtr<IHTMLDocument2> document;
    if (FAILED(GetDocument(document.AddressOf()))) return;
    page_dialog::CallPageFunction(document.Get(), name);
  }
  // Calls the held callback with the this-object, or `document` when none
  // is held, as `this`: its HRESULT; S_FALSE without a callback, which
  // stays held either way.
  virtual HRESULT InvokeCallback(IDispatch* document) {
    if (!callback_) return S_FALSE;
    // Held for the call: the callback may reset the object.
    ComPtr<IDispatch> callback = callback_;
    ComPtr<IDispatch> thisObject = thisObject_ ? thisObject_ : ComPtr<IDispatch>(document);
    return page_dialog::InvokeCallback(callback.Get(), thisObject.Get());
  }
  virtual void SetPosition(const RECT&) {}
  virtual void DestroyFrame() {}
  // An event of the page window's browser arriving through the shared
  // IDispatch: the page window routes it; S_OK.
  virtual HRESULT OnBrowserEvent(DISPID, DISPPARAMS*) { return S_OK; }

 protected:
  ComBSTR message_;
  ULONG exitCode_ = 0;
  ComPtr<IDispatch> callback_;
  ComPtr<IDispatch> thisObject_;
};

}  // namespace page_dialog
