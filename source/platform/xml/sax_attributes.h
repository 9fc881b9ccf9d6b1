// The attribute list behind ISAXAttributes: filled by the reader for each
// element, or by the system through IMXAttributes for the writer.
#pragma once

#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/xml/mx_writer.h"

namespace platform::xml {

class SaxAttributeList : public ComObject<IMXAttributes, ISAXAttributes> {
 public:
  struct Attribute {
    std::u16string uri, localName, qName, type, value;
  };

  std::vector<Attribute>& items() { return items_; }

  // IMXAttributes
  STDMETHODIMP addAttribute(BSTR uri, BSTR localName, BSTR qName, BSTR type, BSTR value) override;
  STDMETHODIMP clear() override;
  STDMETHODIMP removeAttribute(int index) override;
  STDMETHODIMP setValue(int index, BSTR value) override;

  // ISAXAttributes
  STDMETHODIMP getLength(int* length) override;
  STDMETHODIMP getURI(int index, const WCHAR** uri, int* uriLength) override;
  STDMETHODIMP getLocalName(int index, const WCHAR** localName, int* localNameLength) override;
  STDMETHODIMP getQName(int index, const WCHAR** qName, int* qNameLength) override;
  STDMETHODIMP getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName,
                       int* localNameLength, const WCHAR** qName, int* qNameLength) override;
  STDMETHODIMP getIndexFromName(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                                int* index) override;
  STDMETHODIMP getIndexFromQName(const WCHAR* qName, int qNameLength, int* index) override;
  STDMETHODIMP getValue(int index, const WCHAR** value, int* valueLength) override;
  STDMETHODIMP getValueFromName(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                                const WCHAR** value, int* valueLength) override;
  STDMETHODIMP getValueFromQName(const WCHAR* qName, int qNameLength, const WCHAR** value,
                                 int* valueLength) override;

 private:
  const Attribute* At(int index) const;
  std::vector<Attribute> items_;
};

}  // namespace platform::xml
