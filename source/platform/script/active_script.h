// The script engine interfaces: an engine runs script text for a host (its
// site), sees the objects the host names, and reports script errors to it.
// Shapes, flag values and identifiers are those of the platform's scripting
// interfaces, so the system's host code reads as it was written.
//
// Threads: an engine lives on the thread that created it (the UI thread, a
// single-threaded apartment) and is called there; other threads reach it
// through the apartment layer. InterruptScriptThread, GetScriptState and
// GetScriptThreadState may also be called directly from any thread: they are
// how another thread stops a script that does not end.
#pragma once

#include "platform/com/automation.h"

using SCRIPTTHREADID = DWORD;

enum SCRIPTSTATE : int {
  SCRIPTSTATE_UNINITIALIZED = 0,
  SCRIPTSTATE_STARTED = 1,
  SCRIPTSTATE_CONNECTED = 2,
  SCRIPTSTATE_DISCONNECTED = 3,
  SCRIPTSTATE_CLOSED = 4,
  SCRIPTSTATE_INITIALIZED = 5,
};

enum SCRIPTTHREADSTATE : int {
  SCRIPTTHREADSTATE_NOTINSCRIPT = 0,
  SCRIPTTHREADSTATE_RUNNING = 1,
};

// AddNamedItem flags.
constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x00000002;
constexpr DWORD SCRIPTITEM_ISSOURCE = 0x00000004;
constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x00000008;
constexpr DWORD SCRIPTITEM_ISPERSISTENT = 0x00000040;
constexpr DWORD SCRIPTITEM_CODEONLY = 0x00000200;
constexpr DWORD SCRIPTITEM_NOCODE = 0x00000400;

// ParseScriptText flags.
constexpr DWORD SCRIPTTEXT_DELAYEXECUTION = 0x00000001;
constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x00000002;
constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x00000020;
constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x00000040;
constexpr DWORD SCRIPTTEXT_HOSTMANAGESSOURCE = 0x00000080;

// GetItemInfo return mask.
constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x00000001;
constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x00000002;

// Script thread identifiers.
constexpr SCRIPTTHREADID SCRIPTTHREADID_CURRENT = static_cast<SCRIPTTHREADID>(-1);
constexpr SCRIPTTHREADID SCRIPTTHREADID_BASE = static_cast<SCRIPTTHREADID>(-2);
constexpr SCRIPTTHREADID SCRIPTTHREADID_ALL = static_cast<SCRIPTTHREADID>(-3);

// InterruptScriptThread flags.
constexpr DWORD SCRIPTINTERRUPT_DEBUG = 0x00000001;
constexpr DWORD SCRIPTINTERRUPT_RAISEEXCEPTION = 0x00000002;

// A script error as the engine reports it to its site.
struct IActiveScriptError : IUnknown {
  // scode, description and source of the error.
  STDMETHOD(GetExceptionInfo)(EXCEPINFO* excepinfo) = 0;
  // The source context cookie given with the text, the line (counted from 0
  // as the platform does: the starting line given with the text plus the
  // line within it) and the character position in that line (0 when the
  // engine cannot tell).
  STDMETHOD(GetSourcePosition)(DWORD* sourceContext, ULONG* lineNumber, LONG* charPosition) = 0;
  // The text of that line; E_FAIL when the engine has none.
  STDMETHOD(GetSourceLineText)(BSTR* sourceLine) = 0;
};
LV_INTERFACE_ID(IActiveScriptError, 0xEAE1BA61, 0xA4ED, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0,
                0x64);

// What the host provides to its engines.
struct IActiveScriptSite : IUnknown {
  STDMETHOD(GetLCID)(LCID* lcid) = 0;
  // The object (and, never on this platform, the type information) of a
  // named item.
  STDMETHOD(GetItemInfo)(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) = 0;
  STDMETHOD(GetDocVersionString)(BSTR* version) = 0;
  STDMETHOD(OnScriptTerminate)(const VARIANT* result, const EXCEPINFO* excepinfo) = 0;
  STDMETHOD(OnStateChange)(SCRIPTSTATE state) = 0;
  STDMETHOD(OnScriptError)(IActiveScriptError* error) = 0;
  STDMETHOD(OnEnterScript)() = 0;
  STDMETHOD(OnLeaveScript)() = 0;
};
LV_INTERFACE_ID(IActiveScriptSite, 0xDB01A1E3, 0xA42B, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0,
                0x64);

struct IActiveScript : IUnknown {
  STDMETHOD(SetScriptSite)(IActiveScriptSite* site) = 0;
  STDMETHOD(GetScriptSite)(REFIID riid, void** ppv) = 0;
  STDMETHOD(SetScriptState)(SCRIPTSTATE state) = 0;
  STDMETHOD(GetScriptState)(SCRIPTSTATE* state) = 0;
  STDMETHOD(Close)() = 0;
  STDMETHOD(AddNamedItem)(LPCOLESTR name, DWORD flags) = 0;
  STDMETHOD(AddTypeLib)(REFGUID typeLib, DWORD major, DWORD minor, DWORD flags) = 0;
  // The engine's global object for a null or empty item name.
  STDMETHOD(GetScriptDispatch)(LPCOLESTR itemName, IDispatch** dispatch) = 0;
  STDMETHOD(GetCurrentScriptThreadID)(SCRIPTTHREADID* id) = 0;
  STDMETHOD(GetScriptThreadID)(DWORD osThreadId, SCRIPTTHREADID* id) = 0;
  STDMETHOD(GetScriptThreadState)(SCRIPTTHREADID id, SCRIPTTHREADSTATE* state) = 0;
  STDMETHOD(InterruptScriptThread)(SCRIPTTHREADID id, const EXCEPINFO* excepinfo, DWORD flags) = 0;
  STDMETHOD(Clone)(IActiveScript** clone) = 0;
};
LV_INTERFACE_ID(IActiveScript, 0xBB1A2AE1, 0xA4F9, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);

// Script text for an engine (the form with 32-bit source context cookies).
struct IActiveScriptParse : IUnknown {
  STDMETHOD(InitNew)() = 0;
  STDMETHOD(AddScriptlet)
  (LPCOLESTR defaultName, LPCOLESTR code, LPCOLESTR itemName, LPCOLESTR subItemName, LPCOLESTR eventName,
   LPCOLESTR delimiter, DWORD sourceContextCookie, ULONG startingLineNumber, DWORD flags, BSTR* name,
   EXCEPINFO* excepinfo) = 0;
  // Text given before the engine is started waits for the start; text given
  // later (and expressions) run at once. startingLineNumber is where the
  // text begins in the host's source, counted from 0.
  STDMETHOD(ParseScriptText)
  (LPCOLESTR code, LPCOLESTR itemName, IUnknown* context, LPCOLESTR delimiter, DWORD sourceContextCookie,
   ULONG startingLineNumber, DWORD flags, VARIANT* result, EXCEPINFO* excepinfo) = 0;
};
LV_INTERFACE_ID(IActiveScriptParse, 0xBB1A2AE2, 0xA4F9, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0,
                0x64);
using IActiveScriptParse32 = IActiveScriptParse;
inline constexpr const IID& IID_IActiveScriptParse32 = IID_IActiveScriptParse;
