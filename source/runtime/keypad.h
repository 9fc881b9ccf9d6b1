// The keypad: a pop-up page window for text or number entry, and the
// scriptable object (IKeypadController) through which script shows it and
// reads what the user entered.
//
// Script on the runtime page shows the keypad (Show or ShowThis, with flags,
// a message, an initial text and a callback); the keypad's own page works
// with the object's properties ("Keypad" or window.external there) and ends
// the dialog with Close and an exit code; the caller's callback then reads
// the results from the object. KeypadImpl holds the contents and runs the
// algorithms; the page window (CHTMLKeypad) derives from it and supplies
// the hooks: the page's document and window, and what showing and closing
// do to the windows.
//
// Threads: the UI thread. Show and close only post messages to the main
// window, which swaps the windows and calls the callback from its loop.
#pragma once

#include "platform/com/dispatch_table.h"
#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "runtime/keypad_messenger.h"

struct IKeypadController : IDispatch {
  // Constants (VT_I4).
  STDMETHOD(get_flagAlpha)(VARIANT* value) = 0;       // 1
  STDMETHOD(get_flagNumeric)(VARIANT* value) = 0;     // 2
  STDMETHOD(get_flagUpper)(VARIANT* value) = 0;       // 16
  STDMETHOD(get_flagLower)(VARIANT* value) = 0;       // 8
  STDMETHOD(get_flagPassword)(VARIANT* value) = 0;    // 4
  STDMETHOD(get_exitCodeCancel)(VARIANT* value) = 0;  // 2
  STDMETHOD(get_exitCodeOK)(VARIANT* value) = 0;      // 1
  // The entered text.
  STDMETHOD(get_Text)(BSTR* text) = 0;
  STDMETHOD(put_Text)(BSTR text) = 0;
  // The text as shown: one asterisk per character with flagPassword.
  STDMETHOD(get_DisplayText)(BSTR* text) = 0;
  STDMETHOD(get_Message)(BSTR* message) = 0;
  STDMETHOD(put_Message)(BSTR message) = 0;
  STDMETHOD(get_ExitCode)(VARIANT* code) = 0;  // VT_UI4
  STDMETHOD(get_Flags)(VARIANT* flags) = 0;    // VT_UI4
  // ShowThis without vThis: the callback's `this` is the runtime page's
  // document.
  STDMETHOD(Show)(VARIANT flags, VARIANT vMessage, VARIANT vInitialVal, VARIANT vCallback) = 0;
  STDMETHOD(Close)(VARIANT vExitcode) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(ShowThis)
  (VARIANT flags, VARIANT vMessage, VARIANT vInitialVal, VARIANT vCallback, VARIANT vThis) = 0;
};

LV_INTERFACE_ID(IKeypadController, 0x11F4EF11, 0xBF47, 0x4D8F, 0x9F, 0xCE, 0xE0, 0x9C, 0xAD, 0x09, 0x6F,
                0xA3);

// DISPIDs of IKeypadController.
constexpr DISPID DISPID_KEYPAD_FLAGALPHA = 0x60020000;
constexpr DISPID DISPID_KEYPAD_FLAGNUMERIC = 0x60020001;
constexpr DISPID DISPID_KEYPAD_FLAGUPPER = 0x60020002;
constexpr DISPID DISPID_KEYPAD_FLAGLOWER = 0x60020003;
constexpr DISPID DISPID_KEYPAD_FLAGPASSWORD = 0x60020004;
constexpr DISPID DISPID_KEYPAD_EXITCODECANCEL = 0x60020005;
constexpr DISPID DISPID_KEYPAD_EXITCODEOK = 0x60020006;
constexpr DISPID DISPID_KEYPAD_TEXT = 0x60020007;
constexpr DISPID DISPID_KEYPAD_DISPLAYTEXT = 0x60020009;
constexpr DISPID DISPID_KEYPAD_MESSAGE = 0x6002000A;
constexpr DISPID DISPID_KEYPAD_EXITCODE = 0x6002000C;
constexpr DISPID DISPID_KEYPAD_FLAGS = 0x6002000D;
constexpr DISPID DISPID_KEYPAD_SHOW = 0x6002000E;
constexpr DISPID DISPID_KEYPAD_CLOSE = 0x6002000F;
constexpr DISPID DISPID_KEYPAD_RESET = 0x60020010;
constexpr DISPID DISPID_KEYPAD_SHOWTHIS = 0x60020011;

// The keypad's flags. Of them the object itself reads only
// KEYPAD_FLAG_PASSWORD; the others tell the keypad page which keys to offer.
constexpr ULONG KEYPAD_FLAG_ALPHA = 1;
constexpr ULONG KEYPAD_FLAG_NUMERIC = 2;
constexpr ULONG KEYPAD_FLAG_PASSWORD = 4;
constexpr ULONG KEYPAD_FLAG_LOWER = 8;
constexpr ULONG KEYPAD_FLAG_UPPER = 16;

// IKeypadController with its contents; IDispatch, the callback and the
// hooks of the page window come from page_dialog::DialogObject. IUnknown is
// the deriving class's (which answers IKeypadController and IDispatch
// through this part):
//
//   class CHTMLKeypad : public platform::ComObject<..., KeypadImpl> { ... };
//
// Every getter answers E_POINTER without an output and S_OK otherwise; a
// string getter gives null when nothing is held. Arguments that do not
// convert (a message or text that is no text, flags or an exit code that
// are no number) fail the call with the conversion's error and change
// nothing.
class KeypadImpl : public page_dialog::DialogObject<IKeypadController, KeypadImpl> {
 public:
  static platform::DispTable<KeypadImpl> DispatchMembers();

  // ---- IKeypadController ----
  STDMETHODIMP get_flagAlpha(VARIANT* value) override;
  STDMETHODIMP get_flagNumeric(VARIANT* value) override;
  STDMETHODIMP get_flagUpper(VARIANT* value) override;
  STDMETHODIMP get_flagLower(VARIANT* value) override;
  STDMETHODIMP get_flagPassword(VARIANT* value) override;
  STDMETHODIMP get_Text(BSTR* text) override;
  STDMETHODIMP put_Text(BSTR text) override;
  STDMETHODIMP get_DisplayText(BSTR* text) override;
  STDMETHODIMP get_Flags(VARIANT* flags) override;
  STDMETHODIMP Show(VARIANT flags, VARIANT vMessage, VARIANT vInitialVal, VARIANT vCallback) override;
  // Empty contents, flags 19, exit code 2, no callback; the this-object
  // stays, and a showing keypad stays shown.
  STDMETHODIMP Reset() override;
  // New contents, the callback (an earlier one stays when none is given)
  // and the this-object; the page's "Init" runs, then OnShow.
  STDMETHODIMP ShowThis(VARIANT flags, VARIANT vMessage, VARIANT vInitialVal, VARIANT vCallback,
                        VARIANT vThis) override;

 private:
  ComBSTR text_;
  ComBSTR displayText_;
  bool textChanged_ = false;
  ULONG flags_ = 0;
};

// A class deriving from KeypadImpl answers IKeypadController through it.
template <>
struct InterfaceId<KeypadImpl> {
  static constexpr const IID& value = IID_IKeypadController;
};
