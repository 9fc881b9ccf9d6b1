/*
 * Creates and loads XML DOM documents with fixed parse settings, walks or builds element paths,
 * reads and writes element attributes as typed values, converts GUIDs to and from text, and writes
 * text files as UTF-8. Each typed attribute getter reads through GetXmlAttribute and converts with
 * VariantChangeType, either directly or, for GUIDs, through the string getter. Each setter builds
 * a typed VARIANT and hands it to SetXmlAttribute, which updates an existing attribute node or
 * adds a new attribute. FindXmlPath calls AppendChildElement when it is asked to create missing
 * steps. A BSTR that cannot be allocated raises std::bad_alloc rather than reaching the DOM as
 * null.
 */
#include "common/dom_helpers.h"

#include <array>
#include <cstdio>
#include <new>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/xml/xml.h"

namespace {

// A null copy is taken as an allocation failure, so no DOM call ever receives a null name or text
// from this helper.
ComBSTR MakeBstr(std::u16string_view text) {
  ComBSTR copy(text);
  if (!copy.Get()) throw std::bad_alloc();
  return copy;
}

// Only elements carry attributes; the attribute functions check this result for null and fail
// without touching the node.
ComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node) { return ComPtr<IXMLDOMElement>::QueryFrom(node); }

bool IsDocument(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  return node && SUCCEEDED(node->get_nodeType(&type)) && type == NODE_DOCUMENT;
}

// The document a node belongs to; a document is its own.
ComPtr<IXMLDOMDocument> DocumentOf(IXMLDOMNode* node) {
  // A document's ownerDocument is null in the DOM, so a document has to be recognised and queried
  // for itself.
  if (IsDocument(node)) return ComPtr<IXMLDOMDocument>::QueryFrom(node);
  ComPtr<IXMLDOMDocument> document;
  if (node) node->get_ownerDocument(document.AddressOf());
  return document;
}

// The attribute converted to `type`; false when missing or not convertible.
bool GetConverted(IXMLDOMNode* node, std::u16string_view name, VARTYPE type, ComVariant* converted) {
  ComVariant text;
  // getAttribute reports a missing attribute as success with VT_NULL, so the absence is caught
  // here rather than being converted.
  if (!GetXmlAttribute(node, name, &text) || text.vt == VT_NULL) return false;
  // Flags 0 use the default conversion rules: text "12" becomes 12 as VT_UI1, while "300"
  // overflows VT_UI1 and the call answers false.
  return SUCCEEDED(VariantChangeType(converted, &text, 0, type));
}

template <typename T>
bool SetNumber(IXMLDOMNode* node, std::u16string_view name, VARTYPE type, T value) {
  ComVariant v;
  v.vt = type;
  // The callers pass only VT_I4, VT_UI1, VT_UI2, VT_UI4 or VT_R8, so the default branch stores
  // doubles under VT_R8.
  switch (type) {
    case VT_I4:
      v.lVal = static_cast<LONG>(value);
      break;
    case VT_UI1:
      v.bVal = static_cast<BYTE>(value);
      break;
    case VT_UI2:
      v.uiVal = static_cast<USHORT>(value);
      break;
    case VT_UI4:
      v.ulVal = static_cast<ULONG>(value);
      break;
    default:
      v.dblVal = static_cast<double>(value);
      break;
  }
  return SetXmlAttribute(node, name, v);
}

// Space, and tab through carriage return (tab, line feed, vertical tab, form feed, carriage
// return).
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// -1 marks a non-digit, which ends the digit loop in ParseGuidText.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// ---- Documents ----

ComPtr<IXMLDOMDocument2> CreateXmlDocument() {
  ComPtr<IXMLDOMDocument2> document;
  // Synchronous loading makes loadXML finish before it returns; validation and external resolution
  // are off, whitespace is kept, and XPath drives selectSingleNode in FindXmlPath.
  if (FAILED(platform::CreateDomDocument(document.AddressOf())) || !document) return nullptr;
  document->put_async(VARIANT_FALSE);
  document->put_validateOnParse(VARIANT_FALSE);
  document->put_resolveExternals(VARIANT_FALSE);
  document->put_preserveWhiteSpace(VARIANT_TRUE);
  ComVariant xpath(u"XPath");
  document->setProperty(MakeBstr(u"SelectionLanguage"), xpath);
  return document;
}

ComPtr<IXMLDOMDocument2> LoadXmlDocumentFromText(std::u16string_view text) {
  ComPtr<IXMLDOMDocument2> document = CreateXmlDocument();
  if (!document) return nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  document->loadXML(MakeBstr(text), &ok);
  return document;
}

ComPtr<IXMLDOMNode> AppendChildElement(IXMLDOMNode* node, std::u16string_view name) {
  ComPtr<IXMLDOMDocument> document = DocumentOf(node);
  if (!document) return nullptr;
  // createNode takes the node type as a VARIANT; the null namespace URI makes an element without a
  // namespace.
  ComVariant elementType(static_cast<LONG>(NODE_ELEMENT));
  ComPtr<IXMLDOMNode> made;
  if (FAILED(document->createNode(elementType, MakeBstr(name), nullptr, made.AddressOf())) || !made)
    return nullptr;
  ComPtr<IXMLDOMNode> appended;
  // The node as inserted is returned, not the one createNode made.
  if (FAILED(node->appendChild(made, appended.AddressOf())) || !appended) return nullptr;
  return appended;
}

ComPtr<IXMLDOMNode> FindXmlPath(IXMLDOMNode* start, std::u16string_view path, XmlPathMode mode) {
  // A null start or an empty path gives null, not the start node.
  if (!start || path.empty()) return nullptr;
  ComPtr<IXMLDOMNode> current(start);
  // An absolute path starts at the document (a document is its own).
  if (path.front() == u'/') {
    ComPtr<IXMLDOMDocument> document = DocumentOf(start);
    if (!document) return nullptr;
    current = document.Get();
    // So "/" alone answers the document, and "/root/x" first looks up root from the document.
    path.remove_prefix(1);
  }
  // One step per segment.
  while (!path.empty()) {
    size_t slash = path.find(u'/');
    std::u16string_view segment = path.substr(0, slash);
    // For "a/b" the first pass takes segment "a" and leaves "b"; the second takes "b" and leaves
    // nothing.
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
    if (segment.empty()) break;  // "a//b" ends at a
    if (segment == u"..") {
      ComPtr<IXMLDOMNode> parent;
      // ".." from the document has no parent, so the walk fails.
      if (FAILED(current->get_parentNode(parent.AddressOf())) || !parent) return nullptr;
      current = parent;
    } else if (segment != u".") {
      ComPtr<IXMLDOMNode> next;
      // A malformed step matches nothing.
      current->selectSingleNode(MakeBstr(segment), next.AddressOf());
      if (!next) {
        // In create mode the whole segment text becomes the new element's name; a step the DOM
        // will not take as a name makes AppendChildElement fail, which ends the walk with null.
        if (mode != XmlPathMode::kCreate) return nullptr;
        next = AppendChildElement(current, segment);
        if (!next) return nullptr;
      }
      current = next;
    }
  }
  // Where the last step led.
  return current;
}

// ---- Attributes ----

bool GetXmlAttribute(IXMLDOMNode* node, std::u16string_view name, VARIANT* value) {
  ComPtr<IXMLDOMElement> element = AsElement(node);
  if (!element || !value) return false;
  ComVariant read;
  if (FAILED(element->getAttribute(MakeBstr(name), &read))) return false;
  // The caller's old value is cleared before the read one is moved in, so a value it held is not
  // leaked.
  VariantClear(value);
  read.Detach(value);
  return true;
}

bool GetXmlAttributeInt(IXMLDOMNode* node, std::u16string_view name, LONG* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_I4, &v)) return false;
  *value = v.lVal;
  return true;
}

bool GetXmlAttributeByte(IXMLDOMNode* node, std::u16string_view name, BYTE* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_UI1, &v)) return false;
  *value = v.bVal;
  return true;
}

bool GetXmlAttributeUShort(IXMLDOMNode* node, std::u16string_view name, USHORT* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_UI2, &v)) return false;
  *value = v.uiVal;
  return true;
}

bool GetXmlAttributeUInt(IXMLDOMNode* node, std::u16string_view name, ULONG* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_UI4, &v)) return false;
  *value = v.ulVal;
  return true;
}

bool GetXmlAttributeBool(IXMLDOMNode* node, std::u16string_view name, bool* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_BOOL, &v)) return false;
  *value = v.boolVal == VARIANT_TRUE;
  return true;
}

bool GetXmlAttributeDouble(IXMLDOMNode* node, std::u16string_view name, double* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_R8, &v)) return false;
  *value = v.dblVal;
  return true;
}

bool GetXmlAttributeString(IXMLDOMNode* node, std::u16string_view name, std::u16string* value) {
  ComVariant v;
  if (!value || !GetConverted(node, name, VT_BSTR, &v)) return false;
  // A null bstrVal has length 0 from SysStringLen, so it yields an empty string.
  value->assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
  return true;
}

bool GetXmlAttributeGuid(IXMLDOMNode* node, std::u16string_view name, GUID* value) {
  std::u16string text;
  // Success means the attribute read as text and parsed as a GUID.
  return value && GetXmlAttributeString(node, name, &text) && ParseGuidText(text, value);
}

bool SetXmlAttribute(IXMLDOMNode* node, std::u16string_view name, const VARIANT& value) {
  ComPtr<IXMLDOMElement> element = AsElement(node);
  if (!element) return false;
  ComBSTR attributeName = MakeBstr(name);
  ComPtr<IXMLDOMAttribute> existing;
  // getAttributeNode answers S_FALSE when there is no such attribute, so only S_OK with a node
  // updates in place; otherwise setAttribute adds the attribute.
  if (element->getAttributeNode(attributeName, existing.AddressOf()) == S_OK && existing) {
    return SUCCEEDED(existing->put_value(value));
  }
  return SUCCEEDED(element->setAttribute(attributeName, value));
}

bool SetXmlAttributeString(IXMLDOMNode* node, std::u16string_view name, std::u16string_view value) {
  ComVariant text(value);
  // A null BSTR here means the text could not be copied.
  if (!text.bstrVal) throw std::bad_alloc();
  return SetXmlAttribute(node, name, text);
}

bool SetXmlAttributeInt(IXMLDOMNode* node, std::u16string_view name, LONG value) {
  return SetNumber(node, name, VT_I4, value);
}

bool SetXmlAttributeByte(IXMLDOMNode* node, std::u16string_view name, BYTE value) {
  return SetNumber(node, name, VT_UI1, value);
}

bool SetXmlAttributeUShort(IXMLDOMNode* node, std::u16string_view name, USHORT value) {
  return SetNumber(node, name, VT_UI2, value);
}

bool SetXmlAttributeUInt(IXMLDOMNode* node, std::u16string_view name, ULONG value) {
  return SetNumber(node, name, VT_UI4, value);
}

bool SetXmlAttributeDouble(IXMLDOMNode* node, std::u16string_view name, double value) {
  return SetNumber(node, name, VT_R8, value);
}

// ---- GUID text ----

bool ParseGuidText(std::u16string_view text, GUID* value) {
  if (!value) return false;
  // Field widths in hexadecimal digits, and whether a "-" comes before each.
  static constexpr std::array<int, 11> kWidth = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  static constexpr std::array<bool, 11> kDashBefore = {false, true,  true,  true,  false, true,
                                                       false, false, false, false, false};
  // "12345678-9ABC-DEF0-1234-56789ABCDEF0" fills the fields with 12345678, 9ABC, DEF0, then 12 and
  // 34, then 56, 78, 9A, BC, DE and F0 in turn; braces are not accepted.
  std::array<std::uint32_t, 11> fields{};
  size_t pos = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (kDashBefore[i]) {
      if (pos >= text.size() || text[pos] != u'-') return false;
      ++pos;
    }
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    int digits = 0;
    std::uint32_t field = 0;
    while (digits < kWidth[i] && pos < text.size() && HexValue(text[pos]) >= 0) {
      field = field << 4 | static_cast<std::uint32_t>(HexValue(text[pos]));
      ++digits;
      ++pos;
    }
    // A field needs at least one digit, but fewer digits than its width are accepted, and any text
    // after the last field is not checked.
    if (digits == 0) return false;
    fields[i] = field;
  }
  GUID parsed;
  parsed.Data1 = fields[0];
  parsed.Data2 = static_cast<std::uint16_t>(fields[1]);
  parsed.Data3 = static_cast<std::uint16_t>(fields[2]);
  for (size_t i = 0; i < 8; ++i) parsed.Data4[i] = static_cast<std::uint8_t>(fields[3 + i]);
  *value = parsed;
  return true;
}

bool FormatGuidText(const GUID& value, std::u16string* text) {
  if (!text) return false;
  char buffer[40];
  // Uppercase hexadecimal, 36 characters plus the terminator, well within the 40-byte buffer.
  std::snprintf(buffer, sizeof buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(value.Data1), static_cast<unsigned>(value.Data2),
                static_cast<unsigned>(value.Data3), value.Data4[0], value.Data4[1], value.Data4[2],
                value.Data4[3], value.Data4[4], value.Data4[5], value.Data4[6], value.Data4[7]);
  *text = platform::FromUtf8(buffer);
  return true;
}

// ---- Text files ----

bool WriteNarrowTextFile(const char* fileName, std::u16string_view text) {
  constexpr size_t kLimit = size_t{1} << 30;
  // Text of 2^30 UTF-16 units or more is refused before it is converted.
  if (!fileName || text.size() >= kLimit) return false;
  // Failures come back as a std::error_code; the message is printed to stderr and the call answers
  // false.
  std::error_code error = platform::AtomicWriteFile(std::string_view(fileName), platform::ToUtf8(text));
  if (error) {
    std::fprintf(stderr, "could not write %s: %s\n", fileName, error.message().c_str());
    return false;
  }
  return true;
}
