/*
 * Registers each of the application's window message names, and then the "HTML Format" clipboard
 * format, through the platform layer during static initialisation, and keeps each returned number
 * in a const global. ApplicationRegisteredMessages pairs every message name with the address of
 * its variable, so a caller can walk names and numbers together. ApplicationBusMessageNames lists
 * the three names taken from the local bus. Both lists are function-local statics, built on the
 * first call and handed out by reference, so every caller shares one unchanging copy.
 */
#include "frame/registered_messages.h"

#include "platform/kernel/registered_messages.h"

// Defined in the table's order: within one file, static initialisation runs
// in the order of definition, so this is the order of registration.
const UINT WM_GETMULTIPROPVALUE = platform::RegisterWindowMessage(u"WM_GETMULTIPROPVALUE");
// Each string passed here must stay identical to its name in ApplicationRegisteredMessages below.
// The table repeats the text rather than deriving it from the variable, so a spelling changed in
// only one place makes the table report a name that was never registered under that variable.
const UINT WM_SETMULTIPROPVALUE = platform::RegisterWindowMessage(u"WM_SETMULTIPROPVALUE");
const UINT WM_InternalConnect = platform::RegisterWindowMessage(u"WM_InternalConnect");
const UINT WM_InternalQuery = platform::RegisterWindowMessage(u"WM_InternalQuery");
const UINT WM_InternalRegCreateKey = platform::RegisterWindowMessage(u"WM_InternalRegCreateKey");
const UINT WM_InternalRegDeleteValue = platform::RegisterWindowMessage(u"WM_InternalRegDeleteValue");
const UINT WM_InternalRegSetValue = platform::RegisterWindowMessage(u"WM_InternalRegSetValue");
const UINT WM_InternalRegClose = platform::RegisterWindowMessage(u"WM_InternalRegClose");
const UINT WM_InternalDeleteFile = platform::RegisterWindowMessage(u"WM_InternalDeleteFile");
const UINT WM_InternalReadRemoteDate = platform::RegisterWindowMessage(u"WM_InternalReadRemoteDate");
const UINT WM_InternalCopy = platform::RegisterWindowMessage(u"WM_InternalCopy");
const UINT WM_InternalInvoke = platform::RegisterWindowMessage(u"WM_InternalInvoke");
const UINT WM_InternalFreeMem = platform::RegisterWindowMessage(u"WM_InternalFreeMem");
const UINT WM_InternalStartExe = platform::RegisterWindowMessage(u"WM_InternalStartExe");
const UINT WM_InternalGetFileVersion = platform::RegisterWindowMessage(u"WM_InternalGetFileVersion");
const UINT WM_InternalSetDate = platform::RegisterWindowMessage(u"WM_InternalSetDate");
const UINT WM_DEPLOY_CONNECTED = platform::RegisterWindowMessage(u"WM_DEPLOY_CONNECTED");
const UINT WM_DEPLOY_DEVICE_QUERY_COMPLETED =
    platform::RegisterWindowMessage(u"WM_DEPLOY_DEVICE_QUERY_COMPLETED");
const UINT WM_DEPLOY_FILE_COPY_COMPLETED = platform::RegisterWindowMessage(u"WM_DEPLOY_FILE_COPY_COMPLETED");
const UINT WM_DEPLOY_FILE_COPY_PROGRESS = platform::RegisterWindowMessage(u"WM_DEPLOY_FILE_COPY_PROGRESS");
const UINT WM_DEPLOY_FILE_DATE = platform::RegisterWindowMessage(u"WM_DEPLOY_FILE_DATE");
const UINT WM_DEPLOY_INVOKE_COMPLETE = platform::RegisterWindowMessage(u"WM_DEPLOY_INVOKE_COMPLETE");
const UINT WM_DEPLOY_REG_CREATE = platform::RegisterWindowMessage(u"WM_DEPLOY_REG_CREATE");
const UINT WM_DEPLOY_REG_DEL_VAL = platform::RegisterWindowMessage(u"WM_DEPLOY_REG_DEL_VAL");
const UINT WM_DEPLOY_REG_SET_VAL = platform::RegisterWindowMessage(u"WM_DEPLOY_REG_SET_VAL");
const UINT WM_DEPLOY_FILE_DELETED = platform::RegisterWindowMessage(u"WM_DEPLOY_FILE_DELETED");
const UINT WM_DEPLOY_REG_CLOSE = platform::RegisterWindowMessage(u"WM_DEPLOY_REG_CLOSE");
const UINT WM_DEPLOY_EXE_STARTED = platform::RegisterWindowMessage(u"WM_DEPLOY_EXE_STARTED");
const UINT WM_DEPLOY_SETDATE_COMPLETE = platform::RegisterWindowMessage(u"WM_DEPLOY_SETDATE_COMPLETE");
const UINT CHECKBOX_CHANGED = platform::RegisterWindowMessage(u"CHECKBOX_CHANGED");
const UINT LUMIVANE_ELEMENTSELECTED = platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTSELECTED");
const UINT LUMIVANE_ELEMENTADDED = platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTADDED");
const UINT LUMIVANE_ELEMENTMOVED = platform::RegisterWindowMessage(u"LUMIVANE_ELEMENTMOVED");
const UINT LUMIVANE_MOVETONEXTELEMENT = platform::RegisterWindowMessage(u"LUMIVANE_MOVETONEXTELEMENT");
const UINT LUMIVANE_MOVELEMENT = platform::RegisterWindowMessage(u"LUMIVANE_MOVELEMENT");
const UINT LUMIVANE_RELOADPAGE = platform::RegisterWindowMessage(u"LUMIVANE_RELOADPAGE");
const UINT Lumivane_Mouse_Moved = platform::RegisterWindowMessage(u"Lumivane_Mouse_Moved");
const UINT WM_KeypadClose = platform::RegisterWindowMessage(u"WM_KeypadClose");
const UINT WM_MessengerClose = platform::RegisterWindowMessage(u"WM_MessengerClose");
const UINT WM_KeypadShow = platform::RegisterWindowMessage(u"WM_KeypadShow");
const UINT WM_MessengerShow = platform::RegisterWindowMessage(u"WM_MessengerShow");
const UINT WM_UserActivity = platform::RegisterWindowMessage(u"WM_UserActivity");
const UINT Lumivane_EDIT_COMPLETE = platform::RegisterWindowMessage(u"Lumivane_EDIT_COMPLETE");
const UINT Lumivane_GetItemID = platform::RegisterWindowMessage(u"Lumivane_GetItemID");
const UINT Lumivane_SpinSpun = platform::RegisterWindowMessage(u"Lumivane_SpinSpun");
// These three strings are written out again in ApplicationBusMessageNames. Renaming one here
// without changing it there leaves the bus list naming a message that this file no longer
// registers.
const UINT Lumivane_Restart_App = platform::RegisterWindowMessage(u"Lumivane_Restart_App");
const UINT Lumivane_Shutdown_Nicely = platform::RegisterWindowMessage(u"Lumivane_Shutdown_Nicely");
const UINT Lumivane_KillApp = platform::RegisterWindowMessage(u"Lumivane_KillApp");

// Registered after every message, through the clipboard call rather than the message call. It has
// no entry in ApplicationRegisteredMessages, so a walk over that table never meets it.
const UINT CF_HTML = platform::RegisterClipboardFormat(u"HTML Format");

// Entries hold the variables' addresses, not their values, so the table copies no number. For
// example, reading *table[0].number yields whatever was stored in WM_GETMULTIPROPVALUE during
// static initialisation; a call made before that initialisation would read through the pointer too
// early.
const std::vector<RegisteredMessageEntry>& ApplicationRegisteredMessages() {
  // C++ initialises a function-local static once, even when several threads make the first call
  // together, so the vector is built a single time. Its 49 entries follow the 49 message
  // definitions above, in the same order.
  static const std::vector<RegisteredMessageEntry> table = {
      {u"WM_GETMULTIPROPVALUE", &WM_GETMULTIPROPVALUE},
      {u"WM_SETMULTIPROPVALUE", &WM_SETMULTIPROPVALUE},
      {u"WM_InternalConnect", &WM_InternalConnect},
      {u"WM_InternalQuery", &WM_InternalQuery},
      {u"WM_InternalRegCreateKey", &WM_InternalRegCreateKey},
      {u"WM_InternalRegDeleteValue", &WM_InternalRegDeleteValue},
      {u"WM_InternalRegSetValue", &WM_InternalRegSetValue},
      {u"WM_InternalRegClose", &WM_InternalRegClose},
      {u"WM_InternalDeleteFile", &WM_InternalDeleteFile},
      {u"WM_InternalReadRemoteDate", &WM_InternalReadRemoteDate},
      {u"WM_InternalCopy", &WM_InternalCopy},
      {u"WM_InternalInvoke", &WM_InternalInvoke},
      {u"WM_InternalFreeMem", &WM_InternalFreeMem},
      {u"WM_InternalStartExe", &WM_InternalStartExe},
      {u"WM_InternalGetFileVersion", &WM_InternalGetFileVersion},
      {u"WM_InternalSetDate", &WM_InternalSetDate},
      {u"WM_DEPLOY_CONNECTED", &WM_DEPLOY_CONNECTED},
      {u"WM_DEPLOY_DEVICE_QUERY_COMPLETED", &WM_DEPLOY_DEVICE_QUERY_COMPLETED},
      {u"WM_DEPLOY_FILE_COPY_COMPLETED", &WM_DEPLOY_FILE_COPY_COMPLETED},
      {u"WM_DEPLOY_FILE_COPY_PROGRESS", &WM_DEPLOY_FILE_COPY_PROGRESS},
      {u"WM_DEPLOY_FILE_DATE", &WM_DEPLOY_FILE_DATE},
      {u"WM_DEPLOY_INVOKE_COMPLETE", &WM_DEPLOY_INVOKE_COMPLETE},
      {u"WM_DEPLOY_REG_CREATE", &WM_DEPLOY_REG_CREATE},
      {u"WM_DEPLOY_REG_DEL_VAL", &WM_DEPLOY_REG_DEL_VAL},
      {u"WM_DEPLOY_REG_SET_VAL", &WM_DEPLOY_REG_SET_VAL},
      {u"WM_DEPLOY_FILE_DELETED", &WM_DEPLOY_FILE_DELETED},
      {u"WM_DEPLOY_REG_CLOSE", &WM_DEPLOY_REG_CLOSE},
      {u"WM_DEPLOY_EXE_STARTED", &WM_DEPLOY_EXE_STARTED},
      {u"WM_DEPLOY_SETDATE_COMPLETE", &WM_DEPLOY_SETDATE_COMPLETE},
      {u"CHECKBOX_CHANGED", &CHECKBOX_CHANGED},
      {u"LUMIVANE_ELEMENTSELECTED", &LUMIVANE_ELEMENTSELECTED},
      {u"LUMIVANE_ELEMENTADDED", &LUMIVANE_ELEMENTADDED},
      {u"LUMIVANE_ELEMENTMOVED", &LUMIVANE_ELEMENTMOVED},
      {u"LUMIVANE_MOVETONEXTELEMENT", &LUMIVANE_MOVETONEXTELEMENT},
      {u"LUMIVANE_MOVELEMENT", &LUMIVANE_MOVELEMENT},
      {u"LUMIVANE_RELOADPAGE", &LUMIVANE_RELOADPAGE},
      {u"Lumivane_Mouse_Moved", &Lumivane_Mouse_Moved},
      {u"WM_KeypadClose", &WM_KeypadClose},
      {u"WM_MessengerClose", &WM_MessengerClose},
      {u"WM_KeypadShow", &WM_KeypadShow},
      {u"WM_MessengerShow", &WM_MessengerShow},
      {u"WM_UserActivity", &WM_UserActivity},
      {u"Lumivane_EDIT_COMPLETE", &Lumivane_EDIT_COMPLETE},
      {u"Lumivane_GetItemID", &Lumivane_GetItemID},
      {u"Lumivane_SpinSpun", &Lumivane_SpinSpun},
      {u"Lumivane_Restart_App", &Lumivane_Restart_App},
      {u"Lumivane_Shutdown_Nicely", &Lumivane_Shutdown_Nicely},
      {u"Lumivane_KillApp", &Lumivane_KillApp},
  };
  // The reference stays valid until the program ends because the vector has static storage;
  // callers may keep it and need not copy it.
  return table;
}

// Holds names rather than numbers, so matching against it depends only on the text and not on the
// values registration handed out. The three names are in the order of their definitions above:
// restart, close nicely, quit at once.
const std::vector<std::u16string>& ApplicationBusMessageNames() {
  // Built on the first call under the same one-time initialisation as the table, and kept for the
  // program's lifetime.
  static const std::vector<std::u16string> names = {u"Lumivane_Restart_App", u"Lumivane_Shutdown_Nicely",
                                                    u"Lumivane_KillApp"};
  return names;
}
