// Text carried inside the program: pages (the panic page), property
// descriptions and script text, found by resource type and number.
//
// The program's modules put their texts into one process-wide table at
// start-up, each under a type (a name such as "SCRIPT" or "XML", or a
// number such as RT_HTML) and a number from 0 to 65535:
//
//   static const TextResourceRegistration kPanicPage(RT_HTML, 1, kPanicPageHtml);
//
// Threads: any thread; registering and loading may overlap.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ptr.h"

// The resource type of HTML pages.
inline constexpr WORD RT_HTML = 23;

// A resource type: a name (compared without regard to letter case, as
// resource names are) or a number.
class TextResourceType {
 public:
  TextResourceType(const char16_t* name) : name_(name ? name : u"") {}  // NOLINT(google-explicit-constructor)
  TextResourceType(std::u16string_view name) : name_(name) {}           // NOLINT(google-explicit-constructor)
  TextResourceType(WORD number) : number_(number), numbered_(true) {}   // NOLINT(google-explicit-constructor)

  // The type's key in the table: the number in the "#23" form, or the name
  // in capitals.
  std::u16string Key() const;

 private:
  std::u16string name_;
  WORD number_ = 0;
  bool numbered_ = false;
};

// Adds the resource, replacing one of the same type and number. Numbers
// above 65535 are refused (false). The bytes are copied.
bool AddTextResource(const TextResourceType& type, UINT id, std::string_view bytes);
// Removes the resource; nothing happens when there is none.
void RemoveTextResource(const TextResourceType& type, UINT id);

// The resource as text: every byte widened to the UTF-16 unit of the same
// value (no code page), followed by one NUL unit that belongs to the string
// (a resource of 5 bytes gives a string of length 6). Null when the
// resource is missing or empty.
ComBSTR LoadTextResource(const TextResourceType& type, UINT id);

// Registers a resource while the program's static objects are made.
struct TextResourceRegistration {
  TextResourceRegistration(const TextResourceType& type, UINT id, std::string_view bytes) {
    AddTextResource(type, id, bytes);
  }
};
