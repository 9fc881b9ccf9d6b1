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
#include "runtime/keypad_messenger.h"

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

// IMessenger with its contents; IDispatch, the callback and the hooks of
// the page window come from page_dialog::DialogObject, and IUnknown is the
// deriving class's (see KeypadImpl). Getters and failures as the keypad's:
// E_POINTER without an output, null for a string not held, and an argument
// that does not convert fails the call and changes nothing.
class MessengerImpl : public page_dialog::DialogObject<IMessenger, MessengerImpl> {
 public:
  static platform::DispTable<MessengerImpl> DispatchMembers();

  // ---- IMessenger (the exit code reads 0 until the first ShowMessage or Close) ----
  STDMETHODIMP get_ButtonOK(BSTR* text) override;
  STDMETHODIMP put_ButtonOK(BSTR text) override;
  STDMETHODIMP get_ButtonCancel(BSTR* text) override;
  STDMETHODIMP put_ButtonCancel(BSTR text) override;
  // New texts (no cancel button unless a text is given), exit code 2
  // (cancel), the callback and this-object of this show only; the page's
  // "Init" runs, then OnShow.
  STDMETHODIMP ShowMessage(BSTR bstrMessage, BSTR buttonText, VARIANT cancelButtonText, VARIANT callbackFn,
                           VARIANT vThis) override;
  // Empty message, buttons "Ok" and "Cancel", no callback; the exit code
  // and the this-object stay, and a showing box stays shown.
  STDMETHODIMP Reset() override;
  // The first Close after a ShowMessage is the box's answer: it sets the
  // exit code and has the callback called (once, by the main window's
  // hand). A later Close before the next ShowMessage hides the window and
  // changes nothing else, so a page that closes its box twice answers
  // once. Before the first ShowMessage a Close sets the exit code.
  STDMETHODIMP Close(VARIANT code) override;
  // Calls the callback of the answered show, once, with the answer (the
  // exit code, as ExitCode gives it) as its one argument and the
  // this-object, or `document`, as `this`; S_FALSE when there is no answer
  // to give or no callback.
  HRESULT InvokeCallback(IDispatch* document) override;

 private:
  // Where the box is between a show and its answer.
  enum class Answer { kNone, kAwaited, kGiven };
  Answer answer_ = Answer::kNone;
  // An answer not yet handed to the callback.
  bool answerPending_ = false;
  ComBSTR okText_;
  ComBSTR cancelText_;
};

template <>
struct InterfaceId<MessengerImpl> {
  static constexpr const IID& value = IID_IMessenger;
};
