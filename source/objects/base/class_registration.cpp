/*
 * Keeps the library's fixed table of creatable classes, one stored creation function per class,
 * and their entries in the platform class registry. AddLibraryClass stores a function under a
 * mutex and then registers an entry built from that class's table row, with versioned and
 * version-independent ProgIDs. A null function clears the slot and unregisters the CLSID instead.
 * RegisterLibraryClasses registers again every class that has a stored function, and
 * UnregisterLibraryClasses withdraws every CLSID but keeps the stored functions.
 */
#include "objects/base/class_registration.h"

#include <mutex>
#include <new>

#include "platform/com/hresult.h"
#include "platform/com/object.h"

namespace {

using platform::ThreadingModel;

// ClassIndex indexes this table by enum value, so rows must stay in LibraryClass order: kSchedule
// is value 4 and must be the fifth row.
constexpr LibraryClassInfo kClasses[kLibraryClassCount] = {
    {LibraryClass::kPacket, u"Packet", CLSID_Packet, ThreadingModel::Both, false},
    {LibraryClass::kPacketFilter,
     u"PacketFilter",
     {0x3CC55A5D, 0x6C41, 0x43E6, {0x89, 0x10, 0x30, 0x45, 0x7C, 0xE0, 0x96, 0x51}},
     ThreadingModel::Both,
     false},
    {LibraryClass::kPacketWithResponse,
     u"PacketWithResponse",
     {0x7B598515, 0xA136, 0x4FD4, {0xA7, 0xEA, 0x95, 0x5F, 0x13, 0x64, 0xCD, 0x5B}},
     ThreadingModel::Both,
     false},
    {LibraryClass::kGlobal,
     u"Global",
     {0x1BB21CE2, 0xADA3, 0x4643, {0xBF, 0xDD, 0xF9, 0xEA, 0x70, 0xFD, 0x1C, 0x43}},
     ThreadingModel::Both,
     false},
    {LibraryClass::kSchedule,
     u"Schedule",
     {0x4EEDB487, 0x4E9D, 0x45ED, {0x91, 0x06, 0x94, 0x3C, 0x65, 0x8B, 0x9E, 0xD4}},
     ThreadingModel::Both,
     true},
    {LibraryClass::kPublicHoliday,
     u"PublicHoliday",
     {0x8473B32C, 0xCBC6, 0x4298, {0xB6, 0x9C, 0x1D, 0x92, 0x55, 0x55, 0x8B, 0xB8}},
     ThreadingModel::Both,
     true},
    {LibraryClass::kTimer,
     u"Timer",
     {0x06070956, 0xBD9F, 0x4F1C, {0xB9, 0x24, 0x60, 0x8D, 0xFD, 0x2F, 0xDD, 0xC6}},
     ThreadingModel::Both,
     false},
    {LibraryClass::kTaskRunner,
     u"TaskRunner",
     {0xCA1F5339, 0xC31C, 0x4699, {0x8D, 0x3B, 0x56, 0xE5, 0x33, 0x50, 0x5A, 0x9A}},
     ThreadingModel::Both,
     false},
    {LibraryClass::kAudioSwitching,
     u"AudioSwitching",
     {0x648094D2, 0xC6C1, 0x4EDA, {0xA7, 0xE0, 0xA4, 0xF7, 0x4D, 0x3F, 0x00, 0xB9}},
     ThreadingModel::Apartment,
     false},
    {LibraryClass::kRelay,
     u"Relay",
     {0x032D4A69, 0x217B, 0x4298, {0xBC, 0xCC, 0x09, 0xD4, 0xD4, 0x50, 0x33, 0x48}},
     ThreadingModel::Apartment,
     false},
};

size_t ClassIndex(LibraryClass id) { return static_cast<size_t>(id); }

// The creation functions, built on first use and never destroyed (threads
// may still create objects while the process ends).
struct ClassCreators {
  std::mutex mutex;  // guards creators
  // One slot per table row, null until AddLibraryClass stores a function.
  LibraryClassCreator creators[kLibraryClassCount] = {};
};

ClassCreators& Creators() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static ClassCreators* creators = new ClassCreators;
  return *creators;
}

// Both ProgIDs come from LibraryProgId, so the registry names always match the table's name field.
HRESULT RegisterClassEntry(const LibraryClassInfo& info, LibraryClassCreator create) {
  return platform::CallGuarded([&] {
    platform::ClassEntry entry;
    entry.clsid = info.clsid;
    entry.progId = LibraryProgId(info.id, ProgIdForm::kVersioned);
    entry.versionIndependentProgId = LibraryProgId(info.id, ProgIdForm::kVersionIndependent);
    entry.threading = info.threading;
    entry.create = create;
    return platform::RegisterClass(std::move(entry));
  });
}

}  // namespace

const LibraryClassInfo& GetLibraryClassInfo(LibraryClass id) { return kClasses[ClassIndex(id)]; }

const LibraryClassInfo* LibraryClasses() { return kClasses; }

// A linear scan of the table rows; the first row whose CLSID matches is returned.
const LibraryClassInfo* FindLibraryClass(REFCLSID clsid) {
  for (const auto& info : kClasses) {
    if (info.clsid == clsid) return &info;
  }
  return nullptr;
}

// For kSchedule this gives "Lumivane.Schedule.1" in the versioned form and "Lumivane.Schedule" in
// the version-independent form.
std::u16string LibraryProgId(LibraryClass id, ProgIdForm form) {
  std::u16string progId = u"Lumivane.";
  progId += GetLibraryClassInfo(id).name;
  if (form == ProgIdForm::kVersioned) progId += u".1";
  return progId;
}

HRESULT AddLibraryClass(LibraryClass id, LibraryClassCreator create) {
  const size_t index = ClassIndex(id);
  if (index >= kLibraryClassCount) return E_INVALIDARG;
  ClassCreators& all = Creators();
  {
    // The slot is written under the lock, and the lock is released before the registry is called,
    // so registration never runs while the mutex is held.
    std::lock_guard<std::mutex> lock(all.mutex);
    all.creators[index] = create;
  }
  // A null creator withdraws the CLSID and returns S_OK whether or not the class had been
  // registered.
  if (!create) {
    platform::UnregisterClass(kClasses[index].clsid);
    return S_OK;
  }
  return RegisterClassEntry(kClasses[index], create);
}

LibraryClassCreator LibraryClassCreatorOf(LibraryClass id) {
  const size_t index = ClassIndex(id);
  if (index >= kLibraryClassCount) return nullptr;
  ClassCreators& all = Creators();
  std::lock_guard<std::mutex> lock(all.mutex);
  return all.creators[index];
}

HRESULT RegisterLibraryClasses() {
  for (const auto& info : kClasses) {
    // Each creator is read under the lock in turn, and classes without one are skipped. The first
    // failed registration ends the loop and leaves the classes before it registered.
    LibraryClassCreator create = LibraryClassCreatorOf(info.id);
    if (create) RETURN_IF_FAILED(RegisterClassEntry(info, create));
  }
  return S_OK;
}

void UnregisterLibraryClasses() {
  // The stored creators stay, so a later RegisterLibraryClasses registers these classes again.
  for (const auto& info : kClasses) platform::UnregisterClass(info.clsid);
}
