// The bytes of the element form as the writer puts them in a file: UTF-8,
// names as they are, text content and attribute values escaped, with the
// checks that decide whether XML can hold a name or a text at all.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/xml/dom.h"

namespace objxml {

// A growing run of bytes that is written in place: room is made, filled and
// then taken, with nothing written twice (a std::string would first fill
// the room it grows by). Its room is kept when it is cleared.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // At least `bytes` writable bytes at the end; Grew(n) takes n of them.
  char* Room(size_t bytes) {
    if (capacity_ - size_ < bytes) Reserve(size_ + bytes);
    return data_.get() + size_;
  }
  void Grew(size_t bytes) { size_ += bytes; }

  Output& operator+=(std::string_view bytes) {
    if (bytes.empty()) return *this;
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
    return *this;
  }
  Output& operator+=(char c) {
    *Room(1) = c;
    ++size_;
    return *this;
  }
  void Append(size_t count, char c) {
    if (count == 0) return;
    std::memset(Room(count), c, count);
    size_ += count;
  }

  size_t size() const { return size_; }
  std::string_view View() const { return std::string_view(data_.get(), size_); }
  void Truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  void Clear() { size_ = 0; }

 private:
  void Reserve(size_t bytes);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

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
void AppendAttribute(std::string* out, std::u16string_view value);
// The same into an Output.
void AppendName(Output* out, std::u16string_view name);
void AppendAttribute(Output* out, std::u16string_view value);
// AppendContent for text that may not be XML text: false, with nothing
// appended, when it holds characters XML cannot carry.
bool AppendContentIfXml(Output* out, std::u16string_view text);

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
