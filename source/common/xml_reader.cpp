#include "common/xml_reader.h"

#include "common/object_xml_format.h"
#include "common/xml_read_helper.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/xml/xml.h"

using platform::EqualsNoCase;

namespace {

std::u16string_view Text(const WCHAR* text, int length) {
  return text && length > 0 ? std::u16string_view(text, static_cast<size_t>(length)) : std::u16string_view();
}

// White space that the element form drops from the start of a scalar's
// text: every character Unicode counts as white space, not only ASCII's
// (what the C library's iswspace answers depends on the process's locale).
bool IsLeadingSpace(char16_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Error lines are kept to the length the application's log takes.
constexpr size_t kMaxReportLength = 1024;

}  // namespace

// ---- CXMLReader ----

CXMLReader::CXMLReader(std::u16string folder) : folder_(std::move(folder)) {}

CXMLReader::~CXMLReader() = default;

STDMETHODIMP CXMLReader::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_ISAXContentHandler) {
    *ppv = static_cast<ISAXContentHandler*>(this);
  } else if (riid == IID_ISAXErrorHandler) {
    *ppv = static_cast<ISAXErrorHandler*>(this);
  } else {
    return E_NOINTERFACE;
  }
  return S_OK;
}

void CXMLReader::Load(const std::u16string& name, CXMLReadHelperBase* builder) {
  if (!builder) return;
  builder_ = builder;
  builder->Begin();

  ComPtr<ISAXXMLReader> parser;
  HRESULT created = platform::CreateSaxXmlReader(parser.AddressOf());
  builder->SetResult(E_FAIL);
  if (FAILED(created) || !parser || name.empty()) {
    builder->End();
    builder_ = nullptr;
    return;
  }

  parser->putContentHandler(this);
  parser->putErrorHandler(this);
  url_ = u"file:\\\\" + ObjectXmlFilePath(folder_, name);
  HRESULT hr = parser->parseURL(url_.c_str());
  builder->SetResult(hr == INET_E_OBJECT_NOT_FOUND ? 1 : hr);
  parser->putContentHandler(nullptr);
  parser->putErrorHandler(nullptr);
  builder->End();
  builder_ = nullptr;  // the caller's builder may go now
}

void CXMLReader::ReadAttributes(ISAXAttributes* attributes, AttributeMap* map) {
  map->clear();
  int count = 0;
  if (!attributes || FAILED(attributes->getLength(&count))) return;
  for (int i = 0; i < count; ++i) {
    const WCHAR* qName = nullptr;
    const WCHAR* value = nullptr;
    int qNameLength = 0, valueLength = 0;
    if (FAILED(attributes->getQName(i, &qName, &qNameLength)) ||
        FAILED(attributes->getValue(i, &value, &valueLength))) {
      continue;
    }
    // The first of two names that differ only in case wins.
    map->emplace(std::u16string(Text(qName, qNameLength)), std::u16string(Text(value, valueLength)));
  }
}

void CXMLReader::FindAttribute(ISAXAttributes* attributes, std::u16string_view name,
                               std::u16string_view* value) {
  *value = {};
  int count = 0;
  if (!attributes || FAILED(attributes->getLength(&count))) return;
  for (int i = 0; i < count; ++i) {
    const WCHAR* qName = nullptr;
    int qNameLength = 0;
    if (FAILED(attributes->getQName(i, &qName, &qNameLength))) continue;
    const std::u16string_view found = Text(qName, qNameLength);
    if (found.size() != name.size() || !EqualsNoCase(found, name)) continue;
    const WCHAR* text = nullptr;
    int textLength = 0;
    if (FAILED(attributes->getValue(i, &text, &textLength))) continue;
    // The first of two names that differ only in case wins.
    *value = Text(text, textLength);
    return;
  }
}

std::u16string CXMLReader::AttributeOr(const AttributeMap& map, std::u16string_view name,
                                       std::u16string_view absent) {
  auto it = map.find(name);
  return std::u16string(it != map.end() ? std::u16string_view(it->second) : absent);
}

void CXMLReader::StartAttributeFormElement(std::u16string_view localName, ISAXAttributes* attributes) {
  if (EqualsNoCase(localName, u"OB")) {
    ReadAttributes(attributes, &attributes_);
    builder_->StartObject(AttributeOr(attributes_, kObjectXmlNameAttr, u""),
                          AttributeOr(attributes_, kObjectXmlTypeAttr, kObjectXmlObject));
  } else if (EqualsNoCase(localName, u"PROP")) {
    ReadAttributes(attributes, &attributes_);
    builder_->SetValue(AttributeOr(attributes_, kObjectXmlNameAttr, u""),
                       AttributeOr(attributes_, kObjectXmlValueAttr, u""),
                       AttributeOr(attributes_, kObjectXmlTypeAttr, u""));
  } else {
    builder_->OtherElement();
  }
}

STDMETHODIMP CXMLReader::startElement(const WCHAR*, int, const WCHAR* localName, int localNameLength,
                                      const WCHAR*, int, ISAXAttributes* attributes) {
  if (builder_) StartAttributeFormElement(Text(localName, localNameLength), attributes);
  return S_OK;
}

STDMETHODIMP CXMLReader::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) {
  if (builder_) builder_->EndElement();
  return S_OK;
}

HRESULT CXMLReader::Report(const char16_t* kind, ISAXLocator* locator, const WCHAR* message, HRESULT code) {
  int line = 0;
  if (locator) locator->getLineNumber(&line);
  std::u16string text = platform::FormatW(u"%s %s: %8.8X %s - Line %d", url_.c_str(), kind,
                                          static_cast<unsigned>(code), message ? message : u"", line);
  if (text.size() > kMaxReportLength) text.resize(kMaxReportLength);
  if (builder_ && builder_->Log()) builder_->Log()->Log(text);
  return S_OK;
}

STDMETHODIMP CXMLReader::error(ISAXLocator* locator, const WCHAR* message, HRESULT code) {
  return Report(u"Error", locator, message, code);
}

STDMETHODIMP CXMLReader::fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT code) {
  return Report(u"FatalError", locator, message, code);
}

STDMETHODIMP CXMLReader::ignorableWarning(ISAXLocator* locator, const WCHAR* message, HRESULT code) {
  return Report(u"Warning", locator, message, code);
}

// ---- CDOMReader ----

CDOMReader::CDOMReader(std::u16string folder) : CXMLReader(std::move(folder)) {}

CDOMReader::~CDOMReader() = default;

STDMETHODIMP CDOMReader::startDocument() {
  collecting_ = false;
  formDecided_ = false;
  attributeForm_ = false;
  nestedInScalar_ = 0;
  return S_OK;
}

STDMETHODIMP CDOMReader::startElement(const WCHAR*, int, const WCHAR* localNameText, int localNameLength,
                                      const WCHAR*, int, ISAXAttributes* attributes) {
  CXMLReadHelperBase* builder = Builder();
  if (!builder) return S_OK;
  const std::u16string_view localName = Text(localNameText, localNameLength);

  // Until an element names a root, elements contribute nothing.
  if (!formDecided_) {
    constexpr std::u16string_view kRoot = kObjectXmlRoot;
    if (EqualsNoCase(localName, u"ob")) {
      attributeForm_ = true;
      formDecided_ = true;
    } else if (localName.size() >= kRoot.size() && EqualsNoCase(localName.substr(0, kRoot.size()), kRoot)) {
      attributeForm_ = false;
      formDecided_ = true;
    } else {
      return S_OK;
    }
  }

  // The attribute form.
  if (attributeForm_) {
    StartAttributeFormElement(localName, attributes);
    return S_OK;
  }

  // A scalar holds text only: elements inside it are passed over without
  // a word to the builder, start or end, so builders that count depth
  // stay balanced.
  if (collecting_) {
    ++nestedInScalar_;
    return S_OK;
  }

  // The element form: the element's name is the member's, unless it has
  // an Index; no Type is a string.
  std::u16string_view type, index;
  FindAttribute(attributes, kObjectXmlTypeAttr, &type);
  FindAttribute(attributes, kObjectXmlIndexAttr, &index);
  pendingName_.assign(index.empty() ? localName : index);
  pendingType_.assign(type.empty() ? std::u16string_view(kObjectXmlString) : type);

  if (builder->IsContainerType(pendingType_)) {
    builder->StartObject(pendingName_, pendingType_);
    return S_OK;
  }

  // A scalar: its value comes with its end tag.
  collecting_ = true;
  skipLeadingSpace_ = true;
  text_.clear();
  return S_OK;
}

STDMETHODIMP CDOMReader::characters(const WCHAR* chars, int length) {
  if (!collecting_ || nestedInScalar_ > 0) return S_OK;
  std::u16string_view chunk = Text(chars, length);
  if (skipLeadingSpace_) {
    size_t start = 0;
    while (start < chunk.size() && IsLeadingSpace(chunk[start])) ++start;
    chunk.remove_prefix(start);
    if (!chunk.empty()) skipLeadingSpace_ = false;
  }
  text_.append(chunk);
  return S_OK;
}

STDMETHODIMP CDOMReader::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) {
  CXMLReadHelperBase* builder = Builder();
  if (!builder) return S_OK;
  if (collecting_ && nestedInScalar_ > 0) {
    --nestedInScalar_;
    return S_OK;
  }
  if (collecting_) {
    // The scalar's own end tag (the parser matches tags; nothing else can
    // end while it is open).
    collecting_ = false;
    builder->SetValue(pendingName_, text_, pendingType_);
  }
  builder->EndElement();
  return S_OK;
}
