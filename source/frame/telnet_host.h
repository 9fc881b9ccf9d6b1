// The frame's side of the console's services, as functions over the objects
// library's objects, so that the frame's ITelnetHost is a few lines and the
// rules live here once.
//
// Threads: the UI thread (the objects are used on the thread of the frame's
// apartment).
#pragma once

#include <string>

#include "frame/telnet_console.h"
#include "objects/global/global.h"
#include "platform/com/automation.h"

// The console's login: 1 when `password` is the pass code of the user
// "admin" of `security` (asked through ITPSecurity2::CheckPassword), else 0;
// 0 as well without a security object or when it lacks the interface.
LONG CheckConsolePassword(IUnknown* security, const std::u16string& password);
// The same on the Global object's Security; 0 without a Global object.
LONG CheckConsolePassword(IGlobal* global, const std::u16string& password);

// A typed line evaluated by the engine's global "eval" (arguments: the line
// and "unsafe"): kText with the result when it is text or converts to text,
// kNoText when it does not, kNothing without an engine or when the call
// fails (a script error is reported to the engine's site, not here).
TelnetLineResult EvaluateConsoleLine(IDispatch* engineGlobal, const std::u16string& line);

// CMainFrame::GetConfigValue: the member `name` of the configuration object
// read as a property; converted in place to `type` unless `type` is
// VT_VARIANT or the value is empty or has that type already (a failed
// conversion keeps the value as read). Empty without an object or when the
// member cannot be read.
ComVariant ReadConfigValue(IDispatch* config, const std::u16string& name, VARTYPE type);
// The same on the Global object's Config; empty without a Global object.
ComVariant ReadConfigValue(IGlobal* global, const std::u16string& name, VARTYPE type);
