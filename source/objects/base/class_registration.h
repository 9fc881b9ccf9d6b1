// The objects library's creatable classes: their table (name, CLSID,
// threading model), the creation function each class has added, and their
// entries in the class registry (platform/com/class_registry.h), which is
// how CoCreateInstance and script's `new ActiveXObject(...)` find them.
//
// Ten classes are creatable, each under "Lumivane.<Name>.1" and
// "Lumivane.<Name>". The unit that implements a class adds its creation
// function with AddLibraryClass (in its RegisterXxxClass function); the
// module (objects/global/module.h) calls those when the library loads and
// hands out class factories over this table. This unit knows none of the
// classes themselves, so every part of the library can make its class
// creatable without reaching up to the module.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>

#include "platform/com/class_registry.h"

// ---- The creatable classes ----

enum class LibraryClass {
  kPacket,
  kPacketFilter,
  kPacketWithResponse,
  kGlobal,
  kSchedule,
  kPublicHoliday,
  kTimer,
  kTaskRunner,
  kAudioSwitching,
  kRelay,
};
inline constexpr size_t kLibraryClassCount = 10;

// The packet script object's class ("Lumivane.Packet").
LV_DEFINE_GUID(CLSID_Packet, 0x3BF92681, 0x12B4, 0x4BD2, 0x89, 0xF2, 0xCE, 0x1F, 0x66, 0xB5, 0x17, 0xBF);

struct LibraryClassInfo {
  LibraryClass id;
  const char16_t* name;  // "Packet": the ProgIDs are "Lumivane.Packet.1" and "Lumivane.Packet"
  CLSID clsid;
  platform::ThreadingModel threading;
  // Saved in object XML files under its ProgID, so that files may create it.
  bool objectXml;
};

const LibraryClassInfo& GetLibraryClassInfo(LibraryClass id);
// The table, in the order of LibraryClass.
const LibraryClassInfo* LibraryClasses();
// The class with this CLSID; null for another CLSID.
const LibraryClassInfo* FindLibraryClass(REFCLSID clsid);

enum class ProgIdForm { kVersioned, kVersionIndependent };
std::u16string LibraryProgId(LibraryClass id, ProgIdForm form);

// Creates an instance answering riid; the shape of
// platform::CreateInstanceOf<T>. `outer` is an aggregating object.
using LibraryClassCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// The one call by which a class is made creatable: the creation function is
// kept and the class registered at once (and again on every
// RegisterLibraryClasses). A null creator withdraws the class.
HRESULT AddLibraryClass(LibraryClass id, LibraryClassCreator create);

// The creation function kept for a class; null while the class is not
// creatable.
LibraryClassCreator LibraryClassCreatorOf(LibraryClass id);

// Registers every class that has a creation function with the class
// registry; the first failure is answered.
HRESULT RegisterLibraryClasses();
// Withdraws every class of the library from the class registry, whether it
// was registered or not.
void UnregisterLibraryClasses();
