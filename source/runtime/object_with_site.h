// The container's side of an object it hosts (IObjectWithSite), and the
// implementation the element behaviours share: they keep the site they are
// given and answer for it, nothing more.
//
//   class CFoo : public platform::DispatchObject<CFoo, IFoo, ObjectWithSiteImpl, ...> { ... };
//
// Threads: the page's UI thread, as the behaviours themselves.
#pragma once

#include "platform/com/automation.h"
#include "platform/com/ptr.h"

// SetSite gives the object the container, GetSite asks the held container
// for an interface.
struct IObjectWithSite : IUnknown {
  STDMETHOD(SetSite)(IUnknown* site) = 0;
  // E_FAIL (and null) when no site is held.
  STDMETHOD(GetSite)(REFIID riid, void** site) = 0;
};

class ObjectWithSiteImpl : public IObjectWithSite {
 public:
  STDMETHODIMP SetSite(IUnknown* site) override {
    objectSite_ = site;
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID riid, void** site) override {
    if (!site) return E_POINTER;
    *site = nullptr;
    if (!objectSite_) return E_FAIL;
    return objectSite_->QueryInterface(riid, site);
  }

 private:
  ComPtr<IUnknown> objectSite_;
};

LV_INTERFACE_ID(IObjectWithSite, 0x6E3EAFFD, 0x935F, 0x4C9A, 0x8F, 0x40, 0x0D, 0xFC, 0x5D, 0x12, 0x1D, 0x3C);

// A class deriving from ObjectWithSiteImpl answers IObjectWithSite through it.
template <>
struct InterfaceId<ObjectWithSiteImpl> {
  static constexpr const IID& value = IID_IObjectWithSite;
};
