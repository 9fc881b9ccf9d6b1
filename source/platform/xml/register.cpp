/*
 * Registers the DOM document, SAX reader, SAX writer and attribute-list classes under their 3.0
 * class IDs. Every class is built through one wrapper that checks and clears the out pointer and
 * refuses aggregation; the document is made with CreateDomDocument and then asked for the
 * requested interface. Registration stops at the first failure.
 */
#include "platform/com/class_registry.h"
#include "platform/xml/xml.h"

namespace platform::xml {
HRESULT CreateSaxXmlReaderObject(REFIID riid, void** ppv);
HRESULT CreateMxXmlWriterObject(REFIID riid, void** ppv);
HRESULT CreateSaxAttributesObject(REFIID riid, void** ppv);
}  // namespace platform::xml

namespace platform {

HRESULT RegisterXmlClasses() {
  auto entry = [](const CLSID& clsid, HRESULT (*make)(REFIID, void**)) {
    ClassEntry e;
    e.clsid = clsid;
    // Each object is used on the thread that made it, whatever its apartment.
    e.threading = ThreadingModel::Both;
    e.create = [make](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      // *ppv was already nulled, so it stays null when aggregation is refused.
      return outer ? CLASS_E_NOAGGREGATION : make(riid, ppv);
    };
    return e;
  };
  auto document = [](REFIID riid, void** ppv) -> HRESULT {
    ComPtr<IXMLDOMDocument2> made;
    RETURN_IF_FAILED(CreateDomDocument(&made));
    return made->QueryInterface(riid, ppv);
  };
  RETURN_IF_FAILED(RegisterClass(entry(CLSID_DOMDocument30, document)));
  RETURN_IF_FAILED(RegisterClass(entry(CLSID_SAXXMLReader30, xml::CreateSaxXmlReaderObject)));
  RETURN_IF_FAILED(RegisterClass(entry(CLSID_MXXMLWriter30, xml::CreateMxXmlWriterObject)));
  return RegisterClass(entry(CLSID_SAXAttributes30, xml::CreateSaxAttributesObject));
}

}  // namespace platform
