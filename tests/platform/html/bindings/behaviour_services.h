// The client site's services of a page host, for the tests of element
// behaviours: the "lumivane" namespace with the behaviour factory in every
// document the page loads (found as the page host finds it: the document's
// namespace table service, then the namespace), and the factory itself for
// addBehavior. Factory is the factory's class (an IElementBehaviorFactory).
//
// Free of GoogleTest, so the benchmarks use it too.
#pragma once

#include <memory>
#include <utility>

#include "platform/com/object.h"
#include "platform/html/bindings/page.h"
#include "platform/html/interfaces.h"

namespace page_test {

template <typename Factory>
class BehaviourServices : public platform::ComObject<IServiceProvider, IHostBehaviorInit> {
 public:
  // `page` is the slot of the host's page, which the services outlive.
  BehaviourServices(std::unique_ptr<platform::html::Page>& page, ComPtr<Factory> factory)
      : page_(page), factory_(std::move(factory)) {}

  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (service == IID_IHostBehaviorInit) return QueryInterface(riid, ppv);
    if (service == SID_SElementBehaviorFactory) return factory_->QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }
  STDMETHODIMP PopulateNamespaceTable() override {
    ComPtr<IHTMLDocument2> document = page_->DocumentObject();
    auto services = ComPtr<IServiceProvider>::QueryFrom(document.Get());
    ComPtr<IElementNamespaceTable> table;
    if (!services || FAILED(services->QueryService(IID_IElementNamespaceTable, IID_IElementNamespaceTable,
                                                   reinterpret_cast<void**>(table.AddressOf()))))
      return S_OK;
    ComVariant factory(static_cast<IUnknown*>(static_cast<IElementBehaviorFactory*>(factory_.Get())));
    table->AddNamespace(ComBSTR(u"lumivane"), nullptr, ELEMENTNAMESPACEFLAGS_QUERYFORUNKNOWNTAGS, &factory);
    return S_OK;
  }

  Factory* factory() const { return factory_.Get(); }

 private:
  std::unique_ptr<platform::html::Page>& page_;
  ComPtr<Factory> factory_;
};

}  // namespace page_test
