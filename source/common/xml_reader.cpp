#include "common/xml_reader.h"

#include <cstring>

#include "common/object_xml_format.h"
#include "common/xml_read_helper.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/files/paths.h"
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
  // The file's path, as the reader's URL: a "%" in a folder's or the file's
  // name is no escape ("%2e%2e" read the file above the folder).
  url_ = platform::FileUrlOfPath(ObjectXmlFilePath(folder_, name));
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

std::u16string CXMLReader::AttributeOr(const AttributeMap& map, std::u16string_view name,
                                       std::u16string_view absent) {
  auto it = map.find(name);
  return std::u16string(it != map.end() ? std::u16string_view(it->second) : absent);
}

void CXMLReader::StartAttributeFormElement(std::u16string_view localName, ISAXAttributes* attributes) {
  const bool ob = EqualsNoCase(localName, u"OB");
  if (!ob && !EqualsNoCase(localName, u"PROP")) {
    builder_->OtherElement();
    return;
  }
  ReadAttributes(attributes, &attributes_);
  StartAttributeFormMember(ob, attributes_);
}

void CXMLReader::StartAttributeFormMember(bool ob, const AttributeMap& attributes) {
  if (ob) {
    builder_->StartObject(AttributeOr(attributes, kObjectXmlNameAttr, u""),
                          AttributeOr(attributes, kObjectXmlTypeAttr, kObjectXmlObject));
  } else {
    builder_->SetValue(AttributeOr(attributes, kObjectXmlNameAttr, u""),
                       AttributeOr(attributes, kObjectXmlValueAttr, u""),
                       AttributeOr(attributes, kObjectXmlTypeAttr, u""));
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

namespace {

std::string_view Utf8(const char* text, int length) {
  return text && length > 0 ? std::string_view(text, static_cast<size_t>(length)) : std::string_view();
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// `text` equals `lower` (ASCII in lower case) without regard to case, as
// EqualsNoCase compares: names past ASCII are compared in UTF-16.
bool EqualsNoCaseUtf8(std::string_view text, std::string_view lower) {
  // A name past ASCII has more bytes than characters, but never fewer: a
  // name shorter than `lower` cannot match.
  if (text.size() < lower.size()) return false;
  if (!IsAscii(text)) {
    return EqualsNoCase(platform::FromUtf8(text), std::u16string(lower.begin(), lower.end()));
  }
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// The first characters of `text` are `lower`, without regard to case.
bool StartsWithNoCaseUtf8(std::string_view text, std::string_view lower) {
  if (!IsAscii(text)) {
    return platform::StartsWithNoCase(platform::FromUtf8(text), std::u16string(lower.begin(), lower.end()));
  }
  return text.size() >= lower.size() && EqualsNoCaseUtf8(text.substr(0, lower.size()), lower);
}

// The length of the white space that the element form drops at the start
// of `chunk` (whole characters; libxml2 never splits one between chunks).
size_t LeadingSpaceUtf8(std::string_view chunk) {
  size_t i = 0;
  while (i < chunk.size()) {
    const auto b = static_cast<unsigned char>(chunk[i]);
    if (b < 0x80) {
      // Nearly every text starts with a printable ASCII character.
      if (b > 0x20 || !IsLeadingSpace(b)) break;
      ++i;
      continue;
    }
    // The spaces past ASCII are all in the first plane: two or three bytes.
    size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + length > chunk.size()) break;
    uint32_t cp = b & (length == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(chunk[i + k]) & 0x3F);
    if (!IsLeadingSpace(static_cast<char16_t>(cp))) break;
    i += length;
  }
  return i;
}

// What the type name stands for, and the name as the writer spells it
// when `type` is spelled so (a static string, which outlives the parser's),
// empty otherwise. The writer's spellings are told apart by their length
// and bytes alone; any other name is classified the general way.
ObjectXmlKind ClassifyWriterType(std::string_view type, std::string_view* spelling) {
  // Whether the type is `name`, of the type's length; if so, that is its
  // spelling.
  auto is = [&](const char* name, size_t length) {
    if (std::memcmp(type.data(), name, length) != 0) return false;
    *spelling = std::string_view(name, length);
    return true;
  };
  *spelling = {};
  switch (type.size()) {
    case 4:
      if (is("Bool", 4)) return ObjectXmlKind::kBool;
      break;
    case 5:
      if (is("Float", 5)) return ObjectXmlKind::kFloat;
      if (is("Array", 5)) return ObjectXmlKind::kArray;
      break;
    case 6:
      if (is("string", 6)) return ObjectXmlKind::kString;
      if (is("Object", 6)) return ObjectXmlKind::kObject;
      if (is("Number", 6)) return ObjectXmlKind::kFloat;
      break;
    case 7:
      if (is("Integer", 7)) return ObjectXmlKind::kInteger;
      break;
    case 8:
      if (is("UInteger", 8)) return ObjectXmlKind::kUInteger;
      break;
    default:
      break;
  }
  return ClassifyObjectXmlType(type);
}

// The element form's attributes, by name without regard to case: the
// value of the first of each, empty when there is none.
void FindTypeAndIndexUtf8(const SaxUtf8Attribute* attributes, int count, std::string_view* type,
                          std::string_view* index) {
  *type = {};
  *index = {};
  bool typeFound = false, indexFound = false;
  for (int i = 0; i < count && !(typeFound && indexFound); ++i) {
    const std::string_view name = Utf8(attributes[i].qName, attributes[i].qNameLength);
    // The writer's spellings at once; any other through the comparison.
    bool isType = false, isIndex = false;
    if (name.size() == 4 && std::memcmp(name.data(), "Type", 4) == 0) {
      isType = true;
    } else if (name.size() == 5 && std::memcmp(name.data(), "Index", 5) == 0) {
      isIndex = true;
    } else if (name.size() >= 4) {
      isType = EqualsNoCaseUtf8(name, "type");
      isIndex = !isType && EqualsNoCaseUtf8(name, "index");
    }
    if (isType && !typeFound) {
      typeFound = true;
      *type = Utf8(attributes[i].value, attributes[i].valueLength);
    } else if (isIndex && !indexFound) {
      indexFound = true;
      *index = Utf8(attributes[i].value, attributes[i].valueLength);
    }
  }
}

}  // namespace

CDOMReader::CDOMReader(std::u16string folder) : CXMLReader(std::move(folder)) {}

CDOMReader::~CDOMReader() = default;

STDMETHODIMP CDOMReader::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ISAXContentHandlerUtf8) {
    *ppv = static_cast<ISAXContentHandlerUtf8*>(this);
    return S_OK;
  }
  return CXMLReader::QueryInterface(riid, ppv);
}

STDMETHODIMP CDOMReader::startDocument() {
  collecting_ = false;
  formDecided_ = false;
  attributeForm_ = false;
  nestedInScalar_ = 0;
  return S_OK;
}

STDMETHODIMP CDOMReader::startElement(const WCHAR*, int, const WCHAR* localName, int localNameLength,
                                      const WCHAR* qName, int qNameLength, ISAXAttributes* attributes) {
  // The same element in UTF-8.
  int count = 0;
  if (!attributes || FAILED(attributes->getLength(&count))) count = 0;
  attributeStrings_.resize(2 * static_cast<size_t>(count));
  attributes8_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const WCHAR* text = nullptr;
    int length = 0;
    std::string& name = attributeStrings_[2 * static_cast<size_t>(i)];
    std::string& value = attributeStrings_[2 * static_cast<size_t>(i) + 1];
    name = SUCCEEDED(attributes->getQName(i, &text, &length)) ? platform::ToUtf8(Text(text, length)) : "";
    value = SUCCEEDED(attributes->getValue(i, &text, &length)) ? platform::ToUtf8(Text(text, length)) : "";
    attributes8_[static_cast<size_t>(i)] = SaxUtf8Attribute{name.data(), static_cast<int>(name.size()),
                                                            value.data(), static_cast<int>(value.size())};
  }
  name8_ = platform::ToUtf8(Text(localName, localNameLength));
  const std::string qName8 = platform::ToUtf8(Text(qName, qNameLength));
  return startElementUtf8(name8_.data(), static_cast<int>(name8_.size()), qName8.data(),
                          static_cast<int>(qName8.size()), attributes8_.data(), count);
}

STDMETHODIMP CDOMReader::endElement(const WCHAR*, int, const WCHAR* localName, int localNameLength,
                                    const WCHAR* qName, int qNameLength) {
  name8_ = platform::ToUtf8(Text(localName, localNameLength));
  const std::string qName8 = platform::ToUtf8(Text(qName, qNameLength));
  return endElementUtf8(name8_.data(), static_cast<int>(name8_.size()), qName8.data(),
                        static_cast<int>(qName8.size()));
}

STDMETHODIMP CDOMReader::characters(const WCHAR* chars, int length) {
  if (!collecting_ || nestedInScalar_ > 0) return S_OK;
  text8_ = platform::ToUtf8(Text(chars, length));
  return charactersUtf8(text8_.data(), static_cast<int>(text8_.size()));
}

void CDOMReader::StartAttributeFormElementUtf8(std::string_view localName, const SaxUtf8Attribute* attributes,
                                               int count) {
  const bool ob = EqualsNoCaseUtf8(localName, "ob");
  if (!ob && !EqualsNoCaseUtf8(localName, "prop")) {
    Builder()->OtherElement();
    return;
  }
  // The attribute form is rare and small: its attributes in UTF-16, by name
  // without regard to case, the first of two names that differ only in case
  // winning.
  AttributeMap map;
  for (int i = 0; i < count; ++i) {
    map.emplace(platform::FromUtf8(Utf8(attributes[i].qName, attributes[i].qNameLength)),
                platform::FromUtf8(Utf8(attributes[i].value, attributes[i].valueLength)));
  }
  StartAttributeFormMember(ob, map);
}

STDMETHODIMP CDOMReader::startElementUtf8(const char* localNameText, int localNameLength, const char*, int,
                                          const SaxUtf8Attribute* attributes, int attributeCount) {
  // Inside a scalar nothing is looked at: elements there are passed over
  // without a word to the builder, start or end, so builders that count
  // depth stay balanced.
  if (collecting_) {
    ++nestedInScalar_;
    return S_OK;
  }
  CXMLReadHelperBase* builder = Builder();
  if (!builder) return S_OK;
  const std::string_view localName = Utf8(localNameText, localNameLength);

  // Until an element names a root, elements contribute nothing.
  if (!formDecided_) {
    if (EqualsNoCaseUtf8(localName, "ob")) {
      attributeForm_ = true;
      formDecided_ = true;
    } else if (StartsWithNoCaseUtf8(localName, "root_object")) {
      attributeForm_ = false;
      formDecided_ = true;
    } else {
      return S_OK;
    }
  }

  // The attribute form.
  if (attributeForm_) {
    StartAttributeFormElementUtf8(localName, attributes, attributeCount);
    return S_OK;
  }

  // The element form: the element's name is the member's, unless it has
  // an Index; no Type is a string. What the type stands for is worked out
  // here, once; the builder is told it with the type.
  std::string_view type, index, spelling;
  FindTypeAndIndexUtf8(attributes, attributeCount, &type, &index);
  const std::string_view name = index.empty() ? localName : index;
  ObjectXmlKind kind;
  if (type.empty()) {
    type = spelling = "string";
    kind = ObjectXmlKind::kString;
  } else {
    kind = ClassifyWriterType(type, &spelling);
  }
  if (builder->IsContainerTypeUtf8(type, kind)) {
    builder->StartObjectUtf8(name, type, kind);
    return S_OK;
  }

  // A scalar: its value comes with its end tag. Its name and type are kept
  // till then (the parser's strings last only for the call); a type the
  // writer spells as it does is kept as that spelling, without a copy.
  pendingName_.Assign(name);
  pendingKind_ = kind;
  pendingType_ = spelling;
  if (pendingType_.empty()) {
    pendingTypeText_.assign(type);
    pendingType_ = pendingTypeText_;
  }
  collecting_ = true;
  skipLeadingSpace_ = true;
  text_.Clear();
  return S_OK;
}

STDMETHODIMP CDOMReader::charactersUtf8(const char* chars, int length) {
  if (!collecting_ || nestedInScalar_ > 0) return S_OK;
  std::string_view chunk = Utf8(chars, length);
  if (skipLeadingSpace_) {
    chunk.remove_prefix(LeadingSpaceUtf8(chunk));
    if (!chunk.empty()) skipLeadingSpace_ = false;
  }
  text_.Append(chunk);
  return S_OK;
}

STDMETHODIMP CDOMReader::endElementUtf8(const char*, int, const char*, int) {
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
    builder->SetValueUtf8(pendingName_.View(), text_.View(), pendingType_, pendingKind_);
  }
  builder->EndElement();
  return S_OK;
}
