// The page's document and window as script objects.
//
// The document answers IHTMLDocument2 and IHTMLDocument3 (page script and
// the runtime), IOleObject and IServiceProvider (the host finds the
// document's namespace table through them: QueryService with
// IID_IElementNamespaceTable) and IMarkupServices (undo units; the runtime
// only ends them).
//
// The window is page script's global object as C++ sees it: its own members
// (document, event, external, setTimeout, clearTimeout, alert, location,
// attachEvent, ...) are globals of page script, and every other name is a
// global variable of the page's engine, so window.foo and a global foo are
// one variable. document.Script answers the window: a host puts an object
// there by name (GetDispID with fdexNameEnsure, then a property put) and
// page script sees it as a global; page functions are called through it by
// name.
//
// Threads: the page's UI thread.
#pragma once

#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/scriptable.h"
#include "platform/html/interfaces.h"

namespace platform::html {

class PageCore;

class DocumentObject final
    : public ScriptableObject<DocumentObject, IHTMLDocument2, IHTMLDocument3, IOleObject, IServiceProvider,
                              IMarkupServices, INodeObject> {
 public:
  DocumentObject(PageCore& page, ComPtr<Document> document);
  static platform::DispTable<DocumentObject> DispatchMembers();
  Node* GetNode() override { return document_.Get(); }
  // The page goes: later calls find no page.
  void Disconnect() { page_ = nullptr; }

  // IHTMLDocument2
  STDMETHODIMP get_readyState(BSTR* state) override;
  STDMETHODIMP get_parentWindow(IHTMLWindow2** window) override;
  STDMETHODIMP get_body(IHTMLElement** body) override;
  STDMETHODIMP get_all(IHTMLElementCollection** all) override;
  STDMETHODIMP get_designMode(BSTR* mode) override;
  STDMETHODIMP put_designMode(BSTR mode) override;
  STDMETHODIMP get_styleSheets(IHTMLStyleSheetsCollection** sheets) override;
  STDMETHODIMP createElement(BSTR tag, IHTMLElement** element) override;
  STDMETHODIMP get_Script(IDispatch** script) override;
  STDMETHODIMP get_URL(BSTR* url) override;
  STDMETHODIMP write(SAFEARRAY* texts) override;

  // IHTMLDocument3
  STDMETHODIMP getElementById(BSTR id, IHTMLElement** element) override;
  STDMETHODIMP get_documentElement(IHTMLElement** element) override;
  STDMETHODIMP attachEvent(BSTR event, IDispatch* handler, VARIANT_BOOL* result) override;
  STDMETHODIMP detachEvent(BSTR event, IDispatch* handler) override;

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* site) override;
  STDMETHODIMP GetClientSite(IOleClientSite** site) override;

  // IServiceProvider
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override;

  // IMarkupServices
  STDMETHODIMP BeginUndoUnit(BSTR title) override;
  STDMETHODIMP EndUndoUnit() override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  HRESULT DeleteMember(DISPID id) override;
  bool MemberName(DISPID id, std::u16string* name) override;

 private:
  HRESULT ScriptParentWindow(IDispatch** out);
  HRESULT ScriptBody(IDispatch** out);
  HRESULT ScriptAll(IDispatch** out);
  HRESULT ScriptStyleSheets(IDispatch** out);
  HRESULT ScriptCreateElement(BSTR tag, IDispatch** out);
  HRESULT ScriptCreateTextNode(BSTR text, IDispatch** out);
  HRESULT ScriptGetElementById(BSTR id, IDispatch** out);
  HRESULT ScriptDocumentElement(IDispatch** out);
  HRESULT ScriptGetElementsByTagName(BSTR tag, IDispatch** out);
  HRESULT ScriptLocation(IDispatch** out);
  HRESULT ScriptPutLocation(VARIANT url);
  HRESULT get_nodeType(LONG* type);
  HRESULT ScriptWrite(VARIANT markup);
  // The written page takes the place of the shown one.
  HRESULT WriteMarkup(std::u16string_view markup);

  PageCore* page_;
  ComPtr<Document> document_;
  ComPtr<IOleClientSite> clientSite_;
  DynamicNames names_;
  int undoDepth_ = 0;
};

class WindowObject final : public ScriptableObject<WindowObject, IHTMLWindow2, IHTMLWindow3> {
 public:
  explicit WindowObject(PageCore& page) : page_(&page) {}
  static platform::DispTable<WindowObject> DispatchMembers();
  void Disconnect() { page_ = nullptr; }

  // IHTMLWindow2
  STDMETHODIMP get_document(IHTMLDocument2** document) override;
  STDMETHODIMP get_event(IHTMLEventObj** event) override;
  STDMETHODIMP setTimeout(VARIANT* expression, LONG msec, VARIANT* language, LONG* timerId) override;
  STDMETHODIMP clearTimeout(LONG timerId) override;
  STDMETHODIMP alert(BSTR message) override;
  STDMETHODIMP get_external(IDispatch** external) override;
  STDMETHODIMP navigate(BSTR url) override;

  // IHTMLWindow3
  STDMETHODIMP attachEvent(BSTR event, IDispatch* handler, VARIANT_BOOL* result) override;
  STDMETHODIMP detachEvent(BSTR event, IDispatch* handler) override;

 protected:
  // Every other name is a global of page script.
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  HRESULT DeleteMember(DISPID id) override;
  bool MemberName(DISPID id, std::u16string* name) override;

 private:
  HRESULT ScriptDocument(IDispatch** out);
  HRESULT ScriptEvent(IDispatch** out);
  HRESULT ScriptSetTimeout(VARIANT expression, VARIANT msec, VARIANT language, LONG* timerId);
  HRESULT ScriptAlert(VARIANT message);
  HRESULT ScriptLocation(IDispatch** out);
  HRESULT ScriptPutLocation(VARIANT url);
  HRESULT GlobalId(const std::u16string& name, DWORD fdex, DISPID* id);

  PageCore* page_;
  DynamicNames names_;
};

}  // namespace platform::html
