// Object safety: the promise an object makes to the page engine that
// untrusted page script may call it and hand it untrusted data. The
// behaviour factory and the element behaviours answer it with fixed
// options, so that pages use them without asking the user.
#pragma once

#include "platform/com/automation.h"

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x00000001;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x00000002;

struct IObjectSafety : IUnknown {
  // `supported` the options the object can promise, `enabled` those it
  // promises now, for the interface `riid`.
  STDMETHOD(GetInterfaceSafetyOptions)(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
  // Changes the options under `mask` to those of `enabled`.
  STDMETHOD(SetInterfaceSafetyOptions)(REFIID riid, DWORD mask, DWORD enabled) = 0;
};

LV_INTERFACE_ID(IObjectSafety, 0x24938D60, 0x41C1, 0x4FFD, 0xA6, 0xDD, 0xCA, 0x08, 0x5D, 0x96, 0x28, 0x52);

// IObjectSafety with one set of options for every interface of the object:
//
//   class CFoo : public platform::ComObject<MyIObjectSafetyImpl<CFoo, 3, 3>, IFoo> { ... };
//
// Only the options in `Supported` can ever be enabled; the object starts
// with `Initial`. The page engine asks on the UI thread; the options are
// not guarded.
template <typename T, DWORD Supported, DWORD Initial>
class MyIObjectSafetyImpl : public IObjectSafety {
 public:
  STDMETHODIMP GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) override {
    if (!supported || !enabled) return E_POINTER;
    *supported = Supported;
    *enabled = options_;
    return S_OK;
  }
  STDMETHODIMP SetInterfaceSafetyOptions(REFIID, DWORD mask, DWORD enabled) override {
    const DWORD changing = mask & Supported;
    options_ = (options_ & ~changing) | (enabled & changing);
    return S_OK;
  }

  DWORD SafetyOptions() const { return options_; }

 private:
  DWORD options_ = Initial & Supported;
};

// A class deriving from the template answers IObjectSafety through it.
template <typename T, DWORD Supported, DWORD Initial>
struct InterfaceId<MyIObjectSafetyImpl<T, Supported, Initial>> {
  static constexpr const IID& value = IID_IObjectSafety;
};
