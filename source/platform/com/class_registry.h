// The class registry: CLSID and ProgID to a factory, filled by each module at
// load (in place of the system registry's class keys).
#pragma once

#include <functional>
#include <string>

#include "platform/com/automation.h"

// Class contexts accepted by CoCreateInstance (only in-process classes exist).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD CLSCTX_INPROC = 0x3;

namespace platform {

enum class ThreadingModel { Apartment, Free, Both };

struct ClassEntry {
  CLSID clsid;
  std::u16string progId;                    // "Lumivane.Timer.1"
  std::u16string versionIndependentProgId;  // "Lumivane.Timer"
  ThreadingModel threading = ThreadingModel::Both;
  // Creates a new instance and answers the requested interface.
  std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)> create;
};

// Adds or replaces the entry for entry.clsid. Thread-safe.
HRESULT RegisterClass(ClassEntry entry);
HRESULT UnregisterClass(REFCLSID clsid);

}  // namespace platform

// ProgIDs match without regard to case, as the system registry's keys do.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // caller frees with CoTaskMemFree
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);      // "{...}" text or a ProgID
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID riid, void** ppv);
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);
