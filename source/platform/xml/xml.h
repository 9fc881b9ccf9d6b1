// The XML layer: the SAX reader, the DOM document and the SAX writer, on
// libxml2. Every object is used on the thread that made it. None of them
// ever loads an external entity or a DTD or touches the network.
#pragma once

#include "platform/xml/dom.h"
#include "platform/xml/mx_writer.h"
#include "platform/xml/sax.h"

// The class ids under which RegisterXmlClasses makes the objects available
// to CoCreateInstance (they have no ProgIDs).
LV_DEFINE_GUID(CLSID_DOMDocument30, 0xF5078F32, 0xC551, 0x11D3, 0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2,
               0x21);
LV_DEFINE_GUID(CLSID_SAXXMLReader30, 0x079AA557, 0x4A18, 0x424A, 0x8E, 0xEE, 0xE3, 0x9F, 0x0A, 0x8D, 0x41,
               0xB9);
LV_DEFINE_GUID(CLSID_MXXMLWriter30, 0xFC220AD8, 0xA72A, 0x4EE8, 0x92, 0x6E, 0x0B, 0x7A, 0xD1, 0x52, 0xA0,
               0x20);
LV_DEFINE_GUID(CLSID_SAXAttributes30, 0x4DD441AD, 0x526D, 0x4A77, 0x9F, 0x1B, 0x98, 0x41, 0xED, 0x80, 0x2F,
               0xB0);

// A file that does not exist (SAX parseURL, DOM load).
constexpr HRESULT INET_E_OBJECT_NOT_FOUND = LV_HR(0x800C0006);
// Documents that are not well-formed: 0xC00CE000 plus libxml2's error
// number (xmlParserErrors) below 0x1000, so logs tell the faults apart.
constexpr HRESULT XML_E_PARSE_BASE = LV_HR(0xC00CE000);

namespace platform {

HRESULT CreateSaxXmlReader(ISAXXMLReader** reader);
HRESULT CreateDomDocument(IXMLDOMDocument2** document);
HRESULT CreateMxXmlWriter(IMXWriter** writer);
HRESULT CreateSaxAttributes(IMXAttributes** attributes);

// Registers the four classes with the class registry (class_registry.h).
// Programs call it once at start-up, before the first CoCreateInstance.
HRESULT RegisterXmlClasses();

}  // namespace platform
