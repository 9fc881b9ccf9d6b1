// The HTML clipboard format: a header of byte offsets followed by an HTML
// document in which the copied fragment is marked by those offsets.
//
//   Version:1.0\r\n
//   StartHTML:00000157\r\n      first byte of the HTML part
//   EndHTML:00000290\r\n        just past it
//   StartFragment:00000191\r\n  first byte of the fragment
//   EndFragment:00000254\r\n    just past it
//   StartSelection:00000191\r\n
//   EndSelection:00000254\r\n
//   SourceURL:file:///p.html\r\n
//   <html><body><!--StartFragment-->...<!--EndFragment--></body></html>
//
// The text is 8-bit and kept byte for byte; offsets count bytes from its
// first byte. CClipboard takes such a text apart into the HTML before the
// fragment, the fragment and what follows it, and writes a record back with
// every offset worked out anew, so that a fragment that grew or shrank in
// between moves the end offsets with it. Every offset read from the text is
// checked against the text before it is used.
//
// Threads: a record belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CClipboard {
 public:
  virtual ~CClipboard() = default;

  // Takes the text apart; false (the record unchanged) when it has no
  // usable "Version" line or its offsets do not fit the text.
  bool Parse(std::string_view text);

  // The clipboard text for the record. Its offset fields are updated to the
  // written text (the three end fields then hold offsets, not distances:
  // a record is written once).
  std::string Write();

  int32_t minorVersion = 0;
  int32_t majorVersion = 0;
  int32_t startHtml = 0;
  int32_t endHtmlFromEnd = 0;
  int32_t startFragment = 0;
  int32_t endFragmentFromEnd = 0;
  int32_t startSelection = 0;
  int32_t endSelectionFromEnd = 0;
  std::string sourceUrl;
  std::string beforeText;    // the HTML part up to the fragment
  std::string afterText;     // from the end of the fragment to the end of the text
  std::string fragmentText;  // the fragment
};

// The value of header line `name` ("StartHTML"): the bytes between its ":"
// and the next CR or LF, as they stand; empty when there is no such line.
std::string GetHeaderValue(std::string_view text, std::string_view name);
