// The message box: a pop-up page window with a message, an OK button and
// an optional cancel button, and the scriptable object (IMessenger)
// through which script shows it and learns which button ended it.
//
// Script on the runtime page calls ShowMessage with the texts and a
// callback; the message page works with the object's properties
// ("Messenger" or window.external there) and ends the dialog with Close and
// an exit code; the caller's callback then reads ExitCode. MessengerImpl
// holds the contents and runs the algorithms; the page window
// (CHTMLMessenger) derives from it and supplies the hooks.
//
// Threads: the UI thread. Show and close only post messages to the main
// window, which swaps the windows and calls the callback from its loop.
#pragma once

#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

struct IMessenger : IDispatch {
  // Constants (VT_I4).
  STDMETHOD(get_exitCodeCancel)(VARIANT* value) = 0;  // 2
  STDMETHOD(get_exitCodeOK)(VARIANT* value) = 0;      // 1
  STDMETHOD(get_Message)(BSTR* message) = 0;
  STDMETHOD(put_Message)(BSTR message) = 0;
  STDMETHOD(get_ButtonOK)(BSTR* text) = 0;
  STDMETHOD(put_ButtonOK)(BSTR text) = 0;
  STDMETHOD(get_ButtonCancel)(BSTR* text) = 0;
  STDMETHOD(put_ButtonCancel)(BSTR text) = 0;
  STDMETHOD(get_ExitCode)(VARIANT* code) = 0;  // VT_UI4
  STDMETHOD(ShowMessage)
  (BSTR bstrMessage, BSTR buttonText, VARIANT cancelButtonText, VARIANT callbackFn, VARIANT vThis) = 0;
  STDMETHOD(Close)(VARIANT vFlags) = 0;
  STDMETHOD(Reset)() = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

LV_INTERFACE_ID(IMessenger, 0xFB87CE1E, 0xC4BE, 0x4DCA, 0x9B, 0xBB, 0xAB, 0xA8, 0xDA, 0xBF, 0xEA, 0x88);

// DISPIDs of IMessenger.
constexpr DISPID DISPID_MESSENGER_EXITCODECANCEL = 0x60020000;
constexpr DISPID DISPID_MESSENGER_EXITCODEOK = 0x60020001;
constexpr DISPID DISPID_MESSENGER_MESSAGE = 0x60020002;
constexpr DISPID DISPID_MESSENGER_BUTTONOK = 0x60020004;
constexpr DISPID DISPID_MESSENGER_BUTTONCANCEL = 0x60020006;
constexpr DISPID DISPID_MESSENGER_EXITCODE = 0x60020008;
constexpr DISPID DISPID_MESSENGER_SHOWMESSAGE = 0x60020009;
constexpr DISPID DISPID_MESSENGER_CLOSE = 0x6002000A;
constexpr DISPID DISPID_MESSENGER_RESET = 0x6002000B;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// IMessenger with its contents; IUnknown is the deriving class's (see
// KeypadImpl). Getters and failures as the keypad's: E_POINTER without an
// output, null for a string not held, and an argument that does not convert
// fails the call and changes nothing.
class MessengerImpl : public IMessenger {
 public:
  MessengerImpl() = default;
  MessengerImpl(const MessengerImpl&) = delete;
  MessengerImpl& operator=(const MessengerImpl&) = delete;

  static platform::DispTable<MessengerImpl> DispatchMembers();

  // ---- IDispatch ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

  // ---- IMessenger ----
  STDMETHODIMP get_exitCodeCancel(VARIANT* value) override;
  STDMETHODIMP get_exitCodeOK(VARIANT* value) override;
  STDMETHODIMP get_Message(BSTR* message) override;
  STDMETHODIMP put_Message(BSTR message) override;
  STDMETHODIMP get_ButtonOK(BSTR* text) override;
  STDMETHODIMP put_ButtonOK(BSTR text) override;
  STDMETHODIMP get_ButtonCancel(BSTR* text) override;
  STDMETHODIMP put_ButtonCancel(BSTR text) override;
  // 0 until the first ShowMessage or Close.
  STDMETHODIMP get_ExitCode(VARIANT* code) override;
  // New texts (no cancel button unless a text is given), exit code 2
  // (cancel), the callback and this-object of this show only; the page's
  // "Init" runs, then OnShow.
  STDMETHODIMP ShowMessage(BSTR bstrMessage, BSTR buttonText, VARIANT cancelButtonText, VARIANT callbackFn,
                           VARIANT vThis) override;
  // Sets the exit code and closes, whether or not the box is showing.
  STDMETHODIMP Close(VARIANT vFlags) override;
  // Empty message, buttons "Ok" and "Cancel", no callback; the exit code
  // and the this-object stay, and a showing box stays shown.
  STDMETHODIMP Reset() override;

  virtual ~MessengerImpl();

  // ---- Hooks of the page window (as KeypadImpl's) ----
  virtual HRESULT GetDocument(IHTMLDocument2** document) = 0;
  virtual platform::HWND GetWindowHandle() = 0;
  virtual bool PreTranslateMessage(platform::MSG* msg) = 0;
  virtual HRESULT OnShow();
  virtual HRESULT OnClose();
  virtual HRESULT OnReset();
  virtual void CallPageFunction(const OLECHAR* name);
  virtual HRESULT InvokeCallback(IDispatch* document);
  virtual void SetPosition(const RECT& rect);
  virtual void DestroyFrame();
  virtual HRESULT OnBrowserEvent(DISPID id, DISPPARAMS* params);

 private:
  ComBSTR message_;
  ComBSTR okText_;
  ComBSTR cancelText_;
  ULONG exitCode_ = 0;
  ComPtr<IDispatch> callback_;
  ComPtr<IDispatch> thisObject_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

template <>
struct InterfaceId<MessengerImpl> {
  static constexpr const IID& value = IID_IMessenger;
};
