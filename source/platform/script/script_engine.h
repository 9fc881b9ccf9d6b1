// Creating script engines.
//
// Every engine runs JScript-dialect script on Duktape. All engines created
// on one thread share one runtime heap, each with its own global
// environment, so script objects pass between engines (and from engine to
// C++ and back) as themselves. C++ sees script objects, arrays and functions
// as IDispatchEx; script sees C++ IDispatch objects as objects with
// properties, methods, indexed access and enumeration.
#pragma once

#include "platform/script/active_script.h"

// The class of the engine, under the ProgIDs "JScript" and "Javascript".
LV_DEFINE_GUID(CLSID_JScript, 0xF414C260, 0x6AC0, 0x11CF, 0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58);

namespace platform {

// A new engine on the calling thread, answering riid (IActiveScript,
// IActiveScriptParse).
HRESULT CreateScriptEngine(REFIID riid, void** ppv);

// Registers the engine class in the class registry, so that
// CoCreateInstance(CLSIDFromProgID("Javascript")) creates engines. Call once
// at start-up (repeated calls are harmless); a static library cannot do it
// by itself.
HRESULT RegisterScriptEngineClass();

// True when `object` is a script Date (seen from C++ as an object, since a
// callee may change it in place), with its value as a VT_DATE time. Call it
// on the thread of the engine that made the object.
bool ScriptDateValue(IUnknown* object, DATE* value);

}  // namespace platform
