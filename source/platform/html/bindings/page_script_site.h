// The site of the page's script engine: it names the window to the engine
// (whose members become page script's globals) and takes the engine's
// errors to the page, which reports them to the host.
//
// Threads: the page's UI thread.
#pragma once

#include "platform/com/object.h"
#include "platform/script/active_script.h"

namespace platform::html {

class PageCore;

class PageScriptSite final : public ComObject<IActiveScriptSite> {
 public:
  explicit PageScriptSite(PageCore& page) : page_(&page) {}
  // The page closes its engine: later calls find no page.
  void Disconnect() { page_ = nullptr; }

  STDMETHODIMP GetLCID(LCID* lcid) override;
  STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) override;
  STDMETHODIMP GetDocVersionString(BSTR* version) override;
  STDMETHODIMP OnScriptTerminate(const VARIANT* result, const EXCEPINFO* excepinfo) override;
  STDMETHODIMP OnStateChange(SCRIPTSTATE state) override;
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override;
  STDMETHODIMP OnEnterScript() override;
  STDMETHODIMP OnLeaveScript() override;

 private:
  PageCore* page_;
};

}  // namespace platform::html
