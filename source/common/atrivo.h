// The application interface through which the objects library calls the
// desktop (and panel) application back, and the application's text log.
//
// IAtrivo has no dispatch and no type library. Every operation returns an
// HRESULT; outputs are plain [out] parameters (the caller passes them
// empty). The application's frame implements it; the objects library keeps
// one counted reference from SetApplication until its teardown.
//
// Threads: the library calls it from its worker threads as well as from the
// user-interface thread. The cross-apartment proxies carry only IDispatch
// and IDispatchEx, so an implementation is handed out directly to every
// thread: it must be free-threaded (platform::AgileComObject) and pass work
// that belongs to its own thread there itself.
#pragma once

#include <string>

#include "platform/com/automation.h"

// The operations in slot order.
struct IAtrivo : IUnknown {
  // One line for the application's log outputs, line ends included where the
  // line has them.
  STDMETHOD(Log)(BSTR text) = 0;
  // Loads the script file (relative to the project's script folder) as the
  // engine `scriptId` and runs its "Main"; `loaded` is 1 when an engine was
  // made, else 0.
  STDMETHOD(LoadScript)(BSTR scriptId, BSTR fileName, LONG* loaded) = 0;
  STDMETHOD(RemoveScript)(BSTR scriptId) = 0;
  // Tears the running project down and loads it again from its start page.
  STDMETHOD(Restart)() = 0;
  // Writes the script object as an object XML file under `name`.
  STDMETHOD(Persist)(BSTR name, IDispatch* object) = 0;
  // Reads what Persist stored under `name` into a new script object.
  STDMETHOD(UnPersist)(BSTR name, IDispatch** object) = 0;
  // Shows a page of the project; an empty name does nothing.
  STDMETHOD(GoToPage)(BSTR page) = 0;
  // The global object of the engine `scriptId`, or null when there is none.
  STDMETHOD(GetScript)(BSTR scriptId, IDispatch** script) = 0;
  // Touch-screen calibration: -1 now, 0 only when never calibrated.
  STDMETHOD(Calibrate)(LONG mode) = 0;
  // A new script object with the version strings.
  STDMETHOD(get_Version)(IDispatch** version) = 0;
  // The panel's network settings.
  STDMETHOD(put_DHCP)(LONG on) = 0;
  STDMETHOD(get_DHCP)(LONG* on) = 0;
  STDMETHOD(put_IPAddress)(BSTR value) = 0;
  STDMETHOD(get_IPAddress)(BSTR* value) = 0;
  STDMETHOD(put_Subnet)(BSTR value) = 0;
  STDMETHOD(get_Subnet)(BSTR* value) = 0;
  STDMETHOD(put_Gateway)(BSTR value) = 0;
  STDMETHOD(get_Gateway)(BSTR* value) = 0;
  STDMETHOD(put_DNS1)(BSTR value) = 0;
  STDMETHOD(get_DNS1)(BSTR* value) = 0;
  STDMETHOD(put_DNS2)(BSTR value) = 0;
  STDMETHOD(get_DNS2)(BSTR* value) = 0;
  // Sets the panel's clock from a script Date; S_FALSE for a null one.
  STDMETHOD(SetLocalTime)(IDispatch* date) = 0;
  // The project folder the library loads its files from.
  STDMETHOD(get_ProjectPath)(BSTR* folder) = 0;
  // The shown page's document and window as script objects.
  STDMETHOD(get_document)(IDispatch** document) = 0;
  STDMETHOD(get_window)(IDispatch** window) = 0;
  // Stops the backlight controller and closes the main window.
  STDMETHOD(Close)() = 0;
  // Shows (boolean true) or hides the on-screen keyboard.
  STDMETHOD(ShowKeyboard)(VARIANT show) = 0;
  // The keypad and message windows' script objects, made on first use.
  STDMETHOD(get_Keypad)(IDispatch** keypad) = 0;
  STDMETHOD(get_Messenger)(IDispatch** messenger) = 0;
  // Applies the network settings.
  STDMETHOD(CommitIPSettings)() = 0;
};
LV_INTERFACE_ID(IAtrivo, 0x2CCD6F83, 0x6EAE, 0x4C47, 0xBF, 0x67, 0xC7, 0x0D, 0x13, 0xF7, 0xAC, 0xE0);

// The application's text log. The object XML reader's value builders hold
// one (not owned, may be null) and pass it each parser message.
class CLogBase {
 public:
  virtual ~CLogBase() = default;
  // One line of text; the base drops it.
  virtual void Log(const std::u16string& line) {}
};
