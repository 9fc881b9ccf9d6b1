/*
 * Converts text and errors at the libxml2 boundary. Text moves between libxml2's UTF-8 xmlChar
 * buffers and the UTF-16 strings and BSTRs of the COM-style objects. IsXmlText checks text against
 * the XML 1.0 character range. ParseFailure and ErrorMessage turn libxml2 faults into HRESULTs and
 * readable messages. EnsureLibxml must run before any other libxml2 call.
 */
#include "platform/xml/xml_util.h"

#include <libxml/parser.h>

#include <mutex>

#include "platform/base/strings.h"
#include "platform/xml/xml.h"

namespace platform::xml {

void EnsureLibxml() {
  static std::once_flag once;
  // std::call_once makes concurrent first callers wait until xmlInitParser has finished, and makes
  // later calls cost nothing.
  std::call_once(once, [] { xmlInitParser(); });
}

std::u16string FromXml(const xmlChar* text) {
  return text ? FromUtf8(reinterpret_cast<const char*>(text)) : std::u16string();
}

std::u16string FromXml(const xmlChar* text, size_t length) {
  return text ? FromUtf8(std::string_view(reinterpret_cast<const char*>(text), length)) : std::u16string();
}

void AssignFromXml(const xmlChar* text, size_t length, std::u16string* out) {
  if (!text) {
    out->clear();
    return;
  }
  // ASCII, nearly all of what the system's files hold, a unit a byte.
  out->resize(length);
  char16_t* units = out->data();
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= 0x80) {
      *out = FromUtf8(std::string_view(reinterpret_cast<const char*>(text), length));
      return;
    }
    units[i] = text[i];
  }
}

std::string ToXml(std::u16string_view text) { return ToUtf8(text); }

bool IsXmlText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // Of the control characters only tab, line feed and carriage return are allowed, so for
    // example u"a\x01" gives false.
    if (c < 0x20) {
      if (c != u'\t' && c != u'\n' && c != u'\r') return false;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      return false;
    }
  }
  return true;
}

HRESULT ReturnString(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ParseFailure(int libxmlCode) {
  // Only the low 12 bits of the code are kept. Code 4 gives 0xC00CE004, and 0x1005 also gives
  // 0xC00CE005.
  return XML_E_PARSE_BASE | static_cast<HRESULT>(static_cast<unsigned>(libxmlCode) & 0xFFFu);
}

std::u16string ErrorMessage(const xmlError* error) {
  std::u16string message = error && error->message ? FromUtf8(error->message) : std::u16string(u"XML error");
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) message.pop_back();
  return message;
}

HRESULT VariantText(const VARIANT& value, std::u16string* text) {
  if (value.vt == VT_BSTR) {
    *text = std::u16string(View(value.bstrVal));
    return S_OK;
  }
  ComVariant converted;
  // On failure the HRESULT is returned and *text is left unchanged.
  HRESULT hr = VariantChangeType(&converted, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  *text = std::u16string(View(converted.bstrVal));
  return S_OK;
}

}  // namespace platform::xml
