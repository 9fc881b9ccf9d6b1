// Apartments and cross-thread references.
//
// A thread joins an apartment with CoInitializeEx. A single-threaded
// apartment (STA) is a thread that pumps its message queue: calls from other
// threads into objects that live there are posted to that queue and run
// there while the caller waits. Every blocking wait made on an STA thread
// keeps serving those calls (see platform/kernel/wait_pump.h), so a worker
// that calls into the apartment while the apartment waits for the worker
// cannot deadlock it. The multithreaded apartment (MTA) is shared by every
// thread that joins it; its objects are called directly.
#pragma once

#include <memory>

#include "platform/com/automation.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

HRESULT CoInitializeEx(void* reserved, DWORD coinit);
inline HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
void CoUninitialize();

// Objects that may be called from any thread without a proxy (the objects
// library's free-threaded objects) answer this interface.
struct IAgileObject : IUnknown {};
LV_INTERFACE_ID(IAgileObject, 0x94EA2B94, 0xE9CC, 0x49E0, 0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90);

// A one-shot marshalled reference travels in a stream.
struct IStream : IUnknown {};
LV_INTERFACE_ID(IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IGlobalInterfaceTable : IUnknown {
  STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* unk, REFIID riid, DWORD* cookie) = 0;
  STDMETHOD(RevokeInterfaceFromGlobal)(DWORD cookie) = 0;
  STDMETHOD(GetInterfaceFromGlobal)(DWORD cookie, REFIID riid, void** ppv) = 0;
};
LV_INTERFACE_ID(IGlobalInterfaceTable, 0x00000146, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46);

LV_DEFINE_GUID(CLSID_StdGlobalInterfaceTable, 0x00000323, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x46);

// The process-wide global interface table (also reachable through
// CoCreateInstance(CLSID_StdGlobalInterfaceTable)). Adds a reference.
HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** git);

// One-shot marshalling: the stream carries a reference that one later call
// of CoGetInterfaceAndReleaseStream (on any thread) turns into a pointer
// usable on that thread, and releases the stream.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream);
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** ppv);

namespace platform {

class QueueTask;

// The thread of the single-threaded apartment that calls made through
// `object` on the calling thread run in: the home of a proxy whose
// apartment has not shut down. 0 for everything that is called directly
// (agile objects, objects of the multithreaded apartment, the calling
// thread's own objects, disconnected proxies). Any thread.
DWORD ApartmentThreadOf(IUnknown* object);

// Hands `task` to that apartment without waiting for it: it runs on the
// apartment's thread in the order of everything posted there (calls of
// other threads included), before any message the thread gets later. A
// task that arrives once the apartment has begun to shut down is abandoned
// instead. False, with the task abandoned on the calling thread, when
// `object` has no such apartment or it no longer runs. Any thread.
bool PostToApartmentOf(IUnknown* object, std::unique_ptr<QueueTask> task);

}  // namespace platform
