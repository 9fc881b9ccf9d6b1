// The event-driven XML reader: the parser reads a document and calls the
// content handler for its elements and text and the error handler for its
// faults. Strings arrive as (pointer, length) pairs of UTF-16 that are valid
// only during the call; they are also NUL-terminated.
#pragma once

#include "platform/com/com.h"

// Where the parser is: line and column (both from 1) of the current event,
// or of the fault during an error report.
struct ISAXLocator : IUnknown {
  STDMETHOD(getColumnNumber)(int* column) = 0;
  STDMETHOD(getLineNumber)(int* line) = 0;
  STDMETHOD(getPublicId)(const WCHAR** publicId) = 0;
  STDMETHOD(getSystemId)(const WCHAR** systemId) = 0;  // the URL being parsed
};
LV_INTERFACE_ID(ISAXLocator, 0xCF0B26B7, 0x3A24, 0x4035, 0xB1, 0xA6, 0x56, 0xE1, 0x53, 0x47, 0xDA, 0x53);

// The attributes of one element, in document order. Names match exactly (XML
// names are case-sensitive); a name that is not there gives E_INVALIDARG and
// an index out of range E_INVALIDARG. Namespace declarations (xmlns) are not
// attributes here; they arrive as prefix mappings.
struct ISAXAttributes : IUnknown {
  STDMETHOD(getLength)(int* length) = 0;
  STDMETHOD(getURI)(int index, const WCHAR** uri, int* uriLength) = 0;
  STDMETHOD(getLocalName)(int index, const WCHAR** localName, int* localNameLength) = 0;
  STDMETHOD(getQName)(int index, const WCHAR** qName, int* qNameLength) = 0;
  STDMETHOD(getName)
  (int index, const WCHAR** uri, int* uriLength, const WCHAR** localName, int* localNameLength,
   const WCHAR** qName, int* qNameLength) = 0;
  STDMETHOD(getIndexFromName)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, int* index) = 0;
  STDMETHOD(getIndexFromQName)(const WCHAR* qName, int qNameLength, int* index) = 0;
  STDMETHOD(getValue)(int index, const WCHAR** value, int* valueLength) = 0;
  STDMETHOD(getValueFromName)
  (const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength, const WCHAR** value,
   int* valueLength) = 0;
  STDMETHOD(getValueFromQName)
  (const WCHAR* qName, int qNameLength, const WCHAR** value, int* valueLength) = 0;
};
LV_INTERFACE_ID(ISAXAttributes, 0xF3059AE3, 0xDA1E, 0x460C, 0xA1, 0x21, 0x88, 0x3D, 0x54, 0x85, 0x94, 0x0B);

// A method that answers a failure stops the parse; parse then returns that
// failure (after passing it to the error handler's fatalError).
struct ISAXContentHandler : IUnknown {
  STDMETHOD(putDocumentLocator)(ISAXLocator* locator) = 0;
  STDMETHOD(startDocument)() = 0;
  STDMETHOD(endDocument)() = 0;
  STDMETHOD(startPrefixMapping)(const WCHAR* prefix, int prefixLength, const WCHAR* uri, int uriLength) = 0;
  STDMETHOD(endPrefixMapping)(const WCHAR* prefix, int prefixLength) = 0;
  STDMETHOD(startElement)
  (const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName, int localNameLength,
   const WCHAR* qName, int qNameLength, ISAXAttributes* attributes) = 0;
  STDMETHOD(endElement)
  (const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName, int localNameLength,
   const WCHAR* qName, int qNameLength) = 0;
  // Text may arrive in several runs (split at references and buffer ends).
  STDMETHOD(characters)(const WCHAR* chars, int length) = 0;
  STDMETHOD(ignorableWhitespace)(const WCHAR* chars, int length) = 0;
  STDMETHOD(processingInstruction)
  (const WCHAR* target, int targetLength, const WCHAR* data, int dataLength) = 0;
  // An entity reference that is not expanded: external entities never are.
  STDMETHOD(skippedEntity)(const WCHAR* name, int nameLength) = 0;
};
LV_INTERFACE_ID(ISAXContentHandler, 0x4697D4E4, 0x4AB1, 0x4324, 0x90, 0xDB, 0xF7, 0x43, 0x20, 0xAD, 0xB4,
                0xBB);

// A content handler that takes the document's elements and text as the
// parser holds them, in UTF-8, without their UTF-16 copies: a reader whose
// content handler answers this interface calls these three methods in
// place of ISAXContentHandler's startElement, endElement and characters
// (and of characters for CDATA sections); every other event still goes
// through ISAXContentHandler. Names, values and text are (pointer, length)
// pairs valid only during the call. Namespace URIs are not given; elements
// come with their local and qualified names, attributes with their
// qualified names ("prefix:local" or "local") and their values, references
// expanded.
struct SaxUtf8Attribute {
  const char* qName;
  int qNameLength;
  const char* value;
  int valueLength;
};
struct ISAXContentHandlerUtf8 : IUnknown {
  STDMETHOD(startElementUtf8)
  (const char* localName, int localNameLength, const char* qName, int qNameLength,
   const SaxUtf8Attribute* attributes, int attributeCount) = 0;
  STDMETHOD(endElementUtf8)
  (const char* localName, int localNameLength, const char* qName, int qNameLength) = 0;
  STDMETHOD(charactersUtf8)(const char* chars, int length) = 0;
};
LV_INTERFACE_ID(ISAXContentHandlerUtf8, 0x2E8C41B5, 0x7D0A, 0x4F63, 0x9B, 0x17, 0xC4, 0x58, 0x0E, 0x93, 0xA2,
                0x6D);

// `error`: a recoverable fault (the parse goes on unless the handler answers
// a failure); `fatalError`: the document is not well-formed and the parse
// stops; `ignorableWarning`: for information. `code` is the parse failure's
// HRESULT (xml.h).
struct ISAXErrorHandler : IUnknown {
  STDMETHOD(error)(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
  STDMETHOD(fatalError)(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
  STDMETHOD(ignorableWarning)(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
};
LV_INTERFACE_ID(ISAXErrorHandler, 0x76A1752F, 0x5129, 0x4F62, 0xAC, 0x89, 0xE2, 0x7F, 0xA9, 0x7F, 0x0E, 0x81);

// Declared for the handler bases that implement it; the reader takes none.
struct ISAXDTDHandler : IUnknown {
  STDMETHOD(notationDecl)
  (const WCHAR* name, int nameLength, const WCHAR* publicId, int publicIdLength, const WCHAR* systemId,
   int systemIdLength) = 0;
  STDMETHOD(unparsedEntityDecl)
  (const WCHAR* name, int nameLength, const WCHAR* publicId, int publicIdLength, const WCHAR* systemId,
   int systemIdLength, const WCHAR* notation, int notationLength) = 0;
};
LV_INTERFACE_ID(ISAXDTDHandler, 0xEFA23966, 0x7E66, 0x4113, 0x83, 0x97, 0xA0, 0x2C, 0x17, 0x63, 0xDC, 0x76);

// The reader. It never loads external entities or DTDs and never touches the
// network.
struct ISAXXMLReader : IUnknown {
  STDMETHOD(putContentHandler)(ISAXContentHandler* handler) = 0;
  STDMETHOD(getContentHandler)(ISAXContentHandler** handler) = 0;
  STDMETHOD(putErrorHandler)(ISAXErrorHandler* handler) = 0;
  STDMETHOD(getErrorHandler)(ISAXErrorHandler** handler) = 0;
  // Parses XML text given as a VT_BSTR.
  STDMETHOD(parse)(VARIANT source) = 0;
  // Parses a file: a path or "file:" URL in any form platform/files accepts
  // (backslashes, any letter case). A missing file gives
  // INET_E_OBJECT_NOT_FOUND. The encoding is read from the byte-order mark
  // or the XML declaration (UTF-8 without either).
  STDMETHOD(parseURL)(const WCHAR* url) = 0;
};
LV_INTERFACE_ID(ISAXXMLReader, 0x6336DFD5, 0x0C8D, 0x407C, 0x92, 0xB5, 0x98, 0xBC, 0x17, 0x4C, 0x7F, 0x51);
