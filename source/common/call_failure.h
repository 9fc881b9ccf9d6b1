// Why a call failed, where its HRESULT alone cannot say: the callee that
// failed leaves the reason for its dispatch caller on the same thread, which
// hands it to script as the error's description, as COM's error
// information goes from an object to the automation that called it.
//
//   // the callee (the application's Persist)
//   if (FAILED(hr)) SetCallFailure(hr, u"/srv/p/d.xml was not written: Is a directory");
//   // the dispatch caller (Global's Invoke)
//   ClearCallFailure();
//   return ExceptionFromCallFailure(members.Invoke(...), excep);
//
// Threads: each thread has its own reason; any thread.
#pragma once

#include <string>

#include "platform/com/automation.h"

// Leaves `why` as the reason of the failure `hr` of the call under way.
void SetCallFailure(HRESULT hr, std::u16string why);
// Forgets the thread's reason, before a call whose failure may leave one.
void ClearCallFailure();
// The reason left for `hr`, taken; empty when none was left for it (a
// reason left for another failure is forgotten too).
std::u16string TakeCallFailure(HRESULT hr);
// A failed `hr` that has a reason becomes DISP_E_EXCEPTION with `excep`
// holding the reason as its description and `hr` as its scode, so that
// script gets both; any other result, or no `excep`, is `hr` as it is.
HRESULT ExceptionFromCallFailure(HRESULT hr, EXCEPINFO* excep);
