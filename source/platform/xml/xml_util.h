// Helpers shared by the XML objects: text conversions at the libxml2 edge,
// XML character checks, escaping and error codes. Internal to platform/xml.
#pragma once

#include <libxml/xmlerror.h>
#include <libxml/xmlstring.h>

#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace platform::xml {

// libxml2's global set-up, once per process, before any other call into it.
void EnsureLibxml();

std::u16string FromXml(const xmlChar* text);
std::u16string FromXml(const xmlChar* text, size_t length);
// The same into *out, whose room is reused (null is empty).
void AssignFromXml(const xmlChar* text, size_t length, std::u16string* out);
std::string ToXml(std::u16string_view text);  // UTF-8, NUL-free when IsXmlText holds
inline const xmlChar* X(const std::string& utf8) { return reinterpret_cast<const xmlChar*>(utf8.c_str()); }

// Text that an XML 1.0 document can hold.
bool IsXmlText(std::u16string_view text);

// The text of a BSTR (null is empty).
inline std::u16string_view View(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}
HRESULT ReturnString(std::u16string_view text, BSTR* out);

// A counted SAX text argument (null or a length of 0 or less is empty).
inline std::u16string_view Arg(const WCHAR* text, int length) {
  if (!text || length <= 0) return {};
  return std::u16string_view(text, static_cast<size_t>(length));
}

// The HRESULT of a parse fault.
HRESULT ParseFailure(int libxmlCode);

// libxml2's message without its trailing line break.
std::u16string ErrorMessage(const xmlError* error);

// A VARIANT as text (VariantChangeType to VT_BSTR).
HRESULT VariantText(const VARIANT& value, std::u16string* text);

}  // namespace platform::xml
