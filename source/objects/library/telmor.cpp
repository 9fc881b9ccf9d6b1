// The objects library as a shared object, loaded in process by the desktop
// application: the module attaches when the object is loaded and detaches
// when it is unloaded, and the four entry points forward to it.
#include "objects/global/module.h"

#define TELMOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct LibraryLifetime {
  LibraryLifetime() { CMyComModule::Instance().Attach(); }
  ~LibraryLifetime() { CMyComModule::Instance().Detach(); }
};
const LibraryLifetime g_lifetime;

}  // namespace

TELMOR_EXPORT HRESULT DllCanUnloadNow() { return CMyComModule::Instance().DllCanUnloadNow(); }

TELMOR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return CMyComModule::Instance().DllGetClassObject(clsid, riid, ppv);
}

TELMOR_EXPORT HRESULT DllRegisterServer() { return CMyComModule::Instance().DllRegisterServer(); }

TELMOR_EXPORT HRESULT DllUnregisterServer() { return CMyComModule::Instance().DllUnregisterServer(); }
