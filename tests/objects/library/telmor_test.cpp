// The shared object loads, attaches its module and hands out working class
// factories through its exported entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "objects/link/packet_object.h"
#include "platform/com/com.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();

TEST(TelmorLibrary, LoadsAndCreatesPacketsThroughItsEntryPoints) {
  void* library = dlopen(TELMOR_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);
  for (const char* name : {"DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }

  {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_Packet, IID_IClassFactory, reinterpret_cast<void**>(factory.AddressOf())),
              S_OK);
    ComPtr<IDispatch> packet;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(packet.AddressOf())),
              S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);  // a packet of the library is alive

    // Its members answer through IDispatch.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Count")};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(packet->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);

    GUID unknownClass = CLSID_Packet;
    unknownClass.Data1 ^= 1;
    ComPtr<IClassFactory> none;
    EXPECT_EQ(getClassObject(unknownClass, IID_IClassFactory, reinterpret_cast<void**>(none.AddressOf())),
              CLASS_E_CLASSNOTAVAILABLE);
  }
  EXPECT_EQ(canUnload(), S_OK);
  // Hosts keep an in-process server loaded for the life of the process (the
  // library's process-wide state lives as long), so the test does too.
}

}  // namespace
