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
  // An attribute's names are its own strings, or (as the reader fills the
  // list for one element) strings of the parse that outlive the element's
  // events, referred to. The type is always "CDATA".
  struct Attribute {
    std::u16string uri, localName, qName, value;
    const std::u16string* uriOf = nullptr;
    const std::u16string* localNameOf = nullptr;
    const std::u16string* qNameOf = nullptr;

    const std::u16string& Uri() const { return uriOf ? *uriOf : uri; }
    const std::u16string& LocalName() const { return localNameOf ? *localNameOf : localName; }
    const std::u16string& QName() const { return qNameOf ? *qNameOf : qName; }
  };

  // The reader's way to fill the list: `length` attributes, each filled
  // through Item. The attributes' strings keep their room from one element
  // to the next.
  void SetLength(size_t length) {
    if (items_.size() < length) items_.resize(length);
    length_ = length;
  }
  Attribute& Item(size_t index) { return items_[index]; }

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
  std::vector<Attribute> items_;  // the first length_ are the list's
  size_t length_ = 0;
};

}  // namespace platform::xml
