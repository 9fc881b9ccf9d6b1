// The SAX writer: a content handler (QueryInterface for ISAXContentHandler)
// that turns the events fed to it into XML text, and the attribute list that
// goes with startElement.
#pragma once

#include "platform/xml/sax.h"

// Output: a string (put_output with an empty VARIANT, the default; read it
// with get_output) or a file (put_outputFile), written atomically when the
// document ends and on flush. Encoding (default "UTF-16"): its name goes into
// the XML declaration; a file is written in it ("UTF-8" or "UTF-16", little
// endian; other names are refused), with a byte-order mark unless
// byteOrderMark is false. indent puts each element on a line of its own,
// indented by tabs. Empty elements are written "<a/>". Text and attribute
// values are escaped. What would make the output unreadable is refused and
// leaves it as it was: names that are not XML names and text XML 1.0 cannot
// hold (E_INVALIDARG); an end tag that does not close the open element, a
// second root element, text other than white space outside the root
// (E_FAIL).
struct IMXWriter : IUnknown {
  STDMETHOD(put_output)(VARIANT destination) = 0;  // VT_EMPTY: to a new string
  STDMETHOD(get_output)(VARIANT* output) = 0;      // the text so far (string output)
  STDMETHOD(put_outputFile)(BSTR path) = 0;
  STDMETHOD(put_encoding)(BSTR encoding) = 0;
  STDMETHOD(get_encoding)(BSTR* encoding) = 0;
  STDMETHOD(put_byteOrderMark)(VARIANT_BOOL write) = 0;
  STDMETHOD(get_byteOrderMark)(VARIANT_BOOL* write) = 0;
  STDMETHOD(put_indent)(VARIANT_BOOL indent) = 0;
  STDMETHOD(get_indent)(VARIANT_BOOL* indent) = 0;
  STDMETHOD(put_standalone)(VARIANT_BOOL standalone) = 0;  // standalone="yes" in the declaration
  STDMETHOD(get_standalone)(VARIANT_BOOL* standalone) = 0;
  STDMETHOD(put_omitXMLDeclaration)(VARIANT_BOOL omit) = 0;
  STDMETHOD(get_omitXMLDeclaration)(VARIANT_BOOL* omit) = 0;
  STDMETHOD(flush)() = 0;
};
LV_INTERFACE_ID(IMXWriter, 0x1BAAB711, 0xE409, 0x4FEE, 0xA0, 0x48, 0x31, 0x69, 0x78, 0x20, 0x3A, 0x1D);

// An attribute list to build and pass to startElement (QueryInterface for
// ISAXAttributes). Indexes out of range give E_INVALIDARG.
struct IMXAttributes : IUnknown {
  STDMETHOD(addAttribute)(BSTR uri, BSTR localName, BSTR qName, BSTR type, BSTR value) = 0;
  STDMETHOD(clear)() = 0;
  STDMETHOD(removeAttribute)(int index) = 0;
  STDMETHOD(setValue)(int index, BSTR value) = 0;
};
LV_INTERFACE_ID(IMXAttributes, 0xBC8E74C6, 0xF339, 0x4009, 0x92, 0xB6, 0x3E, 0x0A, 0x7F, 0x7D, 0x09, 0x02);
