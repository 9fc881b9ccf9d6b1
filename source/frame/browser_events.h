// The main frame's sink for its runtime view's browser events: the page
// the view is about to leave (BeforeNavigate2) and the page that has
// loaded (DocumentComplete) go to the frame; NavigateComplete2 and
// DownloadComplete are received and ignored.
//
// Threads: the UI thread, where the browser fires its events.
#pragma once

#include <string>

#include "platform/com/object.h"
#include "platform/html/interfaces.h"

class CMainFrame;

class CBrowserEvents : public platform::ComObject<IDispatch> {
 public:
  // `frame` is not held: the frame unadvises the sink and calls Forget
  // before it goes.
  explicit CBrowserEvents(CMainFrame* frame) : frame_(frame) {}
  void Forget() { frame_ = nullptr; }

  // The URL argument of a browser event (by reference or as text).
  static std::u16string UrlArgument(const VARIANT& argument);

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* argErr) override;

 protected:
  ~CBrowserEvents() override = default;

 private:
  CMainFrame* frame_;
};
