// Small XML documents through the DOM: a document set up for XPath, loaded
// from text; walking (or building) a path of elements; attributes read and
// written as typed values; GUIDs as text; a text file written as UTF-8.
//
// Attributes are converted with the VARIANT conversions (VariantChangeType,
// no flags), so numbers are read and written with "." whatever the locale.
// Getters answer false and leave their out value as it was when the node is
// no element, the attribute is missing or its text does not convert.
//
// Threads: documents belong to the thread that made them; these functions
// run on that thread and keep no state.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ptr.h"
#include "platform/xml/dom.h"

// A new empty document: synchronous loads, no validation, no external
// resources, white space preserved, XPath selection. Null when the document
// cannot be made.
ComPtr<IXMLDOMDocument2> CreateXmlDocument();
// A new document holding the text. A text that does not parse gives an
// empty document (no document element), not null; its parseError says why.
ComPtr<IXMLDOMDocument2> LoadXmlDocumentFromText(std::u16string_view text);

// Appends a new element called `name` to `node` (an element or a document).
// Null when the name is no element name or the node cannot hold it.
ComPtr<IXMLDOMNode> AppendChildElement(IXMLDOMNode* node, std::u16string_view name);

enum class XmlPathMode {
  kFind,    // a missing step ends the walk with null
  kCreate,  // a missing step is made as a new element
};

// Walks a path from `start`. Steps are separated by "/"; a leading "/"
// starts at the start node's document; ".." is the parent, "." the node
// itself; any other step is an XPath step (it may carry a predicate) whose
// first match is taken. An empty step before a "/" ends the walk there. Null
// for an empty path, a missing step (kFind) or a parent that is not there.
ComPtr<IXMLDOMNode> FindXmlPath(IXMLDOMNode* start, std::u16string_view path,
                                XmlPathMode mode = XmlPathMode::kFind);
inline ComPtr<IXMLDOMNode> FindOrCreateXmlPath(IXMLDOMNode* start, std::u16string_view path) {
  return FindXmlPath(start, path, XmlPathMode::kCreate);
}

// The attribute's value: VT_BSTR, or VT_NULL (and true) when the element has
// no such attribute. False when the node is no element or the call fails.
bool GetXmlAttribute(IXMLDOMNode* node, std::u16string_view name, VARIANT* value);
bool GetXmlAttributeInt(IXMLDOMNode* node, std::u16string_view name, LONG* value);
bool GetXmlAttributeByte(IXMLDOMNode* node, std::u16string_view name, BYTE* value);
bool GetXmlAttributeUShort(IXMLDOMNode* node, std::u16string_view name, USHORT* value);
bool GetXmlAttributeUInt(IXMLDOMNode* node, std::u16string_view name, ULONG* value);
// True exactly when the converted value is VARIANT_TRUE ("true", "1", ...).
bool GetXmlAttributeBool(IXMLDOMNode* node, std::u16string_view name, bool* value);
bool GetXmlAttributeDouble(IXMLDOMNode* node, std::u16string_view name, double* value);
bool GetXmlAttributeString(IXMLDOMNode* node, std::u16string_view name, std::u16string* value);
// The attribute's text read by ParseGuidText.
bool GetXmlAttributeGuid(IXMLDOMNode* node, std::u16string_view name, GUID* value);

// Sets (or adds) the attribute, its value converted to text. False when the
// node is no element or the document refuses the name or the value (text
// that XML cannot hold); the document is then unchanged.
bool SetXmlAttribute(IXMLDOMNode* node, std::u16string_view name, const VARIANT& value);
bool SetXmlAttributeString(IXMLDOMNode* node, std::u16string_view name, std::u16string_view value);
bool SetXmlAttributeInt(IXMLDOMNode* node, std::u16string_view name, LONG value);
bool SetXmlAttributeByte(IXMLDOMNode* node, std::u16string_view name, BYTE value);
bool SetXmlAttributeUShort(IXMLDOMNode* node, std::u16string_view name, USHORT value);
bool SetXmlAttributeUInt(IXMLDOMNode* node, std::u16string_view name, ULONG value);
// The shortest text that reads back as the same number.
bool SetXmlAttributeDouble(IXMLDOMNode* node, std::u16string_view name, double value);

// GUID text without braces, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX": white
// space may precede a field and a field may be shorter than its width (so
// "1-2-3-0405-060708090A0B" reads), but each field holds only hexadecimal
// digits and never more than its width; text after the last field is
// ignored. False, with `value` unchanged, unless all eleven fields are read.
bool ParseGuidText(std::u16string_view text, GUID* value);
// The same layout, upper case, every field at full width.
bool FormatGuidText(const GUID& value, std::u16string* text);

// Replaces the file's content with the text as UTF-8, through a temporary
// file in the same folder renamed over the old one, so a failed write leaves
// the old file whole. False when the file cannot be written or the text is
// 2^30 characters or longer (nothing is written then).
bool WriteNarrowTextFile(const char* fileName, std::u16string_view text);
