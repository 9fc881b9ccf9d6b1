// The bytes of the element form as the writer puts them in a file: UTF-8,
// names as they are, text content and attribute values escaped, with the
// checks that decide whether XML can hold a name or a text at all.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/xml/dom.h"

namespace objxml {

// Text that an XML 1.0 document can hold: no control characters but TAB,
// LF and CR, no unpaired surrogates, no U+FFFE or U+FFFF.
bool IsXmlText(std::u16string_view text);

// The text in UTF-8. Text content escapes & < > and CR (as "&#13;", so that
// it reads back as itself rather than as a line feed); attribute values
// also escape the double quote, TAB and LF. Text of white space alone that
// holds a CR is written as it is, as the layout between elements is. The
// text must be XML text (IsXmlText).
void AppendName(std::string* out, std::u16string_view name);
void AppendContent(std::string* out, std::u16string_view text);
// AppendContent for text that may not be XML text: false, with nothing
// appended, when it holds characters XML cannot carry.
bool AppendContentIfXml(std::string* out, std::u16string_view text);
void AppendAttribute(std::string* out, std::u16string_view value);

// Whether a name can be an element's name (an XML Name). Names of ASCII
// letters, digits and punctuation are decided here; the rare name with
// other characters is asked of the platform's XML layer once and
// remembered, so that the writer takes exactly the names that XML takes.
class ElementNames {
 public:
  ElementNames();
  ~ElementNames();
  ElementNames(const ElementNames&) = delete;
  ElementNames& operator=(const ElementNames&) = delete;

  bool IsName(std::u16string_view name);

 private:
  ComPtr<IXMLDOMDocument2> document_;  // made on the first name past ASCII
  std::unordered_map<std::u16string, bool> answers_;
};

}  // namespace objxml
