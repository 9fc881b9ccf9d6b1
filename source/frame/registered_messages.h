// The application's registered window messages and its clipboard format.
//
// Every name of the table is registered, in the table's order, by the
// static initialisation of registered_messages.cpp, before the entry point
// runs; each variable below holds the number of the message of the same
// name and is only read afterwards, from any thread. Registered numbers are
// not constants, so a handler tests them one after the other after the
// fixed messages. (Static initialisers of other files must not read them:
// C++ fixes no order between files.)
//
// Three of them are shared with other programs: "Lumivane_Restart_App",
// "Lumivane_Shutdown_Nicely" and "Lumivane_KillApp". Other programs post
// them on the local bus (platform/kernel/local_bus.h); the main frame's
// listener accepts exactly ApplicationBusMessageNames() there.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

// Registered only; nobody sends them.
extern const UINT WM_GETMULTIPROPVALUE;
extern const UINT WM_SETMULTIPROPVALUE;

// Requests queued to the deploy thread, one per remote operation.
extern const UINT WM_InternalConnect;
extern const UINT WM_InternalQuery;
extern const UINT WM_InternalRegCreateKey;
extern const UINT WM_InternalRegDeleteValue;
extern const UINT WM_InternalRegSetValue;
extern const UINT WM_InternalRegClose;
extern const UINT WM_InternalDeleteFile;
extern const UINT WM_InternalReadRemoteDate;
extern const UINT WM_InternalCopy;
extern const UINT WM_InternalInvoke;
extern const UINT WM_InternalFreeMem;
extern const UINT WM_InternalStartExe;
extern const UINT WM_InternalGetFileVersion;  // registered, not used
extern const UINT WM_InternalSetDate;

// The deploy thread's notifications to the deploy dialog and the silent deploy.
extern const UINT WM_DEPLOY_CONNECTED;
extern const UINT WM_DEPLOY_DEVICE_QUERY_COMPLETED;
extern const UINT WM_DEPLOY_FILE_COPY_COMPLETED;
extern const UINT WM_DEPLOY_FILE_COPY_PROGRESS;
extern const UINT WM_DEPLOY_FILE_DATE;
extern const UINT WM_DEPLOY_INVOKE_COMPLETE;
extern const UINT WM_DEPLOY_REG_CREATE;
extern const UINT WM_DEPLOY_REG_DEL_VAL;
extern const UINT WM_DEPLOY_REG_SET_VAL;
extern const UINT WM_DEPLOY_FILE_DELETED;
extern const UINT WM_DEPLOY_REG_CLOSE;
extern const UINT WM_DEPLOY_EXE_STARTED;
extern const UINT WM_DEPLOY_SETDATE_COMPLETE;  // registered, not used

// From the deploy dialog's controls to the dialog.
extern const UINT CHECKBOX_CHANGED;

// From the page editor and its edit designers to the main frame's command map.
extern const UINT LUMIVANE_ELEMENTSELECTED;
extern const UINT LUMIVANE_ELEMENTADDED;
extern const UINT LUMIVANE_ELEMENTMOVED;
extern const UINT LUMIVANE_MOVETONEXTELEMENT;
extern const UINT LUMIVANE_MOVELEMENT;
extern const UINT LUMIVANE_RELOADPAGE;

// User activity in the running project's pages and behaviours.
extern const UINT Lumivane_Mouse_Moved;

// From the keypad and message box objects: hide or show their window.
extern const UINT WM_KeypadClose;
extern const UINT WM_MessengerClose;
extern const UINT WM_KeypadShow;
extern const UINT WM_MessengerShow;

// From the user-activity hooks and the event sinks to the main frame.
extern const UINT WM_UserActivity;

// From the property list's in-place editors to the property list.
extern const UINT Lumivane_EDIT_COMPLETE;
extern const UINT Lumivane_GetItemID;
extern const UINT Lumivane_SpinSpun;

// Shared with other programs (wParam 0, lParam 0; the answer is 0):
// restart the project; close nicely; quit at once with exit code 1.
extern const UINT Lumivane_Restart_App;
extern const UINT Lumivane_Shutdown_Nicely;
extern const UINT Lumivane_KillApp;

// The clipboard format "HTML Format" of the page editor.
extern const UINT CF_HTML;

struct RegisteredMessageEntry {
  const char16_t* name;  // as registered
  const UINT* number;
};

// The table, in the order of registration.
const std::vector<RegisteredMessageEntry>& ApplicationRegisteredMessages();

// The shared messages that the application takes from other programs on
// the local bus; anything else arriving there is dropped.
const std::vector<std::u16string>& ApplicationBusMessageNames();
