// A device build of the objects library as a shared object, loaded in
// process by the panel application, whose copy of the library (and of the
// platform layer beneath it) the build's code uses: the library's module
// attaches and the build's start-up runs when the object is loaded, which
// puts the build's classes in place of the library's in the process's one
// class registry. The four entry points forward to that module.
#include "objects/global/module.h"

#if defined(OBRIX_BUILD_A)
#include "objects/device/build_a/build_a.h"
#elif defined(OBRIX_BUILD_B)
#include "objects/device/build_b/build_b.h"
#else
#error "a device build names its build: OBRIX_BUILD_A or OBRIX_BUILD_B"
#endif

#define OBRIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct LibraryLifetime {
  LibraryLifetime() {
    CMyComModule::Instance().Attach();
    // The build's classes and services replace the library's where the
    // build differs.
#if defined(OBRIX_BUILD_A)
    ObrixBuildAStart();
#else
    StartObjectsBuildB();
#endif
  }
  // The build's state is left to the end of the process: the object is
  // never unloaded before it, and by the time this runs the static state
  // that the build's teardown would touch may already be gone (taking build
  // A down here freed its services twice).
  ~LibraryLifetime() { CMyComModule::Instance().Detach(); }
};
const LibraryLifetime g_lifetime;

}  // namespace

OBRIX_EXPORT HRESULT DllCanUnloadNow() { return CMyComModule::Instance().DllCanUnloadNow(); }

OBRIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return CMyComModule::Instance().DllGetClassObject(clsid, riid, ppv);
}

OBRIX_EXPORT HRESULT DllRegisterServer() { return CMyComModule::Instance().DllRegisterServer(); }

OBRIX_EXPORT HRESULT DllUnregisterServer() { return CMyComModule::Instance().DllUnregisterServer(); }
