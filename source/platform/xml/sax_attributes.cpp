/*
 * Keeps an element's attributes in a vector whose first length_ entries are the list, so refilling
 * reuses earlier slots and their strings. The IMXAttributes methods add and edit entries, and the
 * ISAXAttributes methods read them. The readers hand out pointers into the stored strings rather
 * than copies. Every lookup by index goes through At, which bounds the index by length_, not by
 * the vector's size.
 */
#include "platform/xml/sax_attributes.h"

#include "platform/xml/xml_util.h"

namespace platform::xml {
namespace {

// Hands out the string's buffer and length, valid only while that string is neither changed nor
// destroyed.
HRESULT Give(const std::u16string& text, const WCHAR** out, int* length) {
  if (!out || !length) return E_POINTER;
  *out = text.c_str();
  *length = static_cast<int>(text.size());
  return S_OK;
}

}  // namespace

const SaxAttributeList::Attribute* SaxAttributeList::At(int index) const {
  // Negative indexes and those at or past length_ give null, so spare slots beyond the list are
  // never reached.
  return index >= 0 && static_cast<size_t>(index) < length_ ? &items_[static_cast<size_t>(index)] : nullptr;
}

STDMETHODIMP SaxAttributeList::addAttribute(BSTR uri, BSTR localName, BSTR qName, BSTR /*type*/, BSTR value) {
  // A spare slot is reused when one is left: after clear on three items, the next add takes
  // items_[0] without growing the vector.
  if (items_.size() == length_) items_.emplace_back();
  Attribute& added = items_[length_++];
  // A reused slot may still refer to names the reader filled in; clearing the pointers makes the
  // accessors read the strings set below.
  added.uriOf = added.localNameOf = added.qNameOf = nullptr;
  added.uri = View(uri);
  added.localName = View(localName);
  added.qName = View(qName);
  added.value = View(value);
  return S_OK;
}

STDMETHODIMP SaxAttributeList::clear() {
  length_ = 0;
  return S_OK;
}

STDMETHODIMP SaxAttributeList::removeAttribute(int index) {
  if (!At(index)) return E_INVALIDARG;
  // Later slots, spare ones included, shift down, so the vector stays at least length_ long.
  items_.erase(items_.begin() + index);
  --length_;
  return S_OK;
}

STDMETHODIMP SaxAttributeList::setValue(int index, BSTR value) {
  if (!At(index)) return E_INVALIDARG;
  // A value is always the attribute's own string, so only it changes; the names keep whatever they
  // referred to.
  items_[static_cast<size_t>(index)].value = std::u16string(View(value));
  return S_OK;
}

STDMETHODIMP SaxAttributeList::getLength(int* length) {
  if (!length) return E_POINTER;
  *length = static_cast<int>(length_);
  return S_OK;
}

STDMETHODIMP SaxAttributeList::getURI(int index, const WCHAR** uri, int* uriLength) {
  const Attribute* a = At(index);
  return a ? Give(a->Uri(), uri, uriLength) : E_INVALIDARG;
}

STDMETHODIMP SaxAttributeList::getLocalName(int index, const WCHAR** localName, int* localNameLength) {
  const Attribute* a = At(index);
  return a ? Give(a->LocalName(), localName, localNameLength) : E_INVALIDARG;
}

STDMETHODIMP SaxAttributeList::getQName(int index, const WCHAR** qName, int* qNameLength) {
  const Attribute* a = At(index);
  return a ? Give(a->QName(), qName, qNameLength) : E_INVALIDARG;
}

STDMETHODIMP SaxAttributeList::getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName,
                                       int* localNameLength, const WCHAR** qName, int* qNameLength) {
  const Attribute* a = At(index);
  if (!a) return E_INVALIDARG;
  // A null output pair stops here, after the earlier parts have been written.
  RETURN_IF_FAILED(Give(a->Uri(), uri, uriLength));
  RETURN_IF_FAILED(Give(a->LocalName(), localName, localNameLength));
  return Give(a->QName(), qName, qNameLength);
}

STDMETHODIMP SaxAttributeList::getIndexFromName(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                                int localNameLength, int* index) {
  if (!index) return E_POINTER;
  // With duplicate names the first match wins.
  for (size_t i = 0; i < length_; ++i) {
    if (items_[i].Uri() == Arg(uri, uriLength) && items_[i].LocalName() == Arg(localName, localNameLength)) {
      *index = static_cast<int>(i);
      return S_OK;
    }
  }
  *index = -1;
  return E_INVALIDARG;
}

STDMETHODIMP SaxAttributeList::getIndexFromQName(const WCHAR* qName, int qNameLength, int* index) {
  if (!index) return E_POINTER;
  for (size_t i = 0; i < length_; ++i) {
    if (items_[i].QName() == Arg(qName, qNameLength)) {
      *index = static_cast<int>(i);
      return S_OK;
    }
  }
  *index = -1;
  return E_INVALIDARG;
}

STDMETHODIMP SaxAttributeList::getValue(int index, const WCHAR** value, int* valueLength) {
  const Attribute* a = At(index);
  return a ? Give(a->value, value, valueLength) : E_INVALIDARG;
}

STDMETHODIMP SaxAttributeList::getValueFromName(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                                int localNameLength, const WCHAR** value, int* valueLength) {
  int index = -1;
  // A failed lookup is returned as is, with the value outputs untouched.
  RETURN_IF_FAILED(getIndexFromName(uri, uriLength, localName, localNameLength, &index));
  return getValue(index, value, valueLength);
}

STDMETHODIMP SaxAttributeList::getValueFromQName(const WCHAR* qName, int qNameLength, const WCHAR** value,
                                                 int* valueLength) {
  int index = -1;
  RETURN_IF_FAILED(getIndexFromQName(qName, qNameLength, &index));
  return getValue(index, value, valueLength);
}

}  // namespace platform::xml
