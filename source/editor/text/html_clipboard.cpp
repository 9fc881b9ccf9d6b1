#include "editor/text/html_clipboard.h"

#include <cstdio>
#include <limits>
#include <optional>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A header number: leading blanks and a sign allowed, reading stops at the
// first other byte; nothing when the value has no digits or does not fit.
std::optional<int64_t> ReadHeaderNumber(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i >= value.size() || !IsDigit(value[i])) return std::nullopt;
  int64_t number = 0;
  for (; i < value.size() && IsDigit(value[i]); ++i) {
    number = number * 10 + (value[i] - '0');
    if (number > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return negative ? -number : number;
}

// Where the header ends: just past its last "Name:value" line before `limit`.
size_t HeaderEnd(std::string_view text, size_t limit) {
  size_t at = 0;
  while (at < limit) {
    size_t colon = at;
    while (colon < text.size() &&
           ((text[colon] >= 'A' && text[colon] <= 'Z') || (text[colon] >= 'a' && text[colon] <= 'z'))) {
      ++colon;
    }
    if (colon == at || colon >= text.size() || text[colon] != ':') break;
    size_t lineEnd = text.find_first_of("\r\n", colon);
    if (lineEnd == std::string_view::npos) return text.size() < limit ? text.size() : limit;
    if (text[lineEnd] == '\r' && lineEnd + 1 < text.size() && text[lineEnd + 1] == '\n') ++lineEnd;
    at = lineEnd + 1;
  }
  return at < limit ? at : limit;
}

std::string Header(int32_t major, int32_t minor, int32_t startHtml, int32_t endHtml, int32_t startFragment,
                   int32_t endFragment, int32_t startSelection, int32_t endSelection,
                   const std::string& url) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer,
                "Version:%1d.%1d\r\nStartHTML:%8.8d\r\nEndHTML:%8.8d\r\nStartFragment:%8.8d\r\n"
                "EndFragment:%8.8d\r\nStartSelection:%8.8d\r\nEndSelection:%8.8d\r\nSourceURL:",
                static_cast<int>(major), static_cast<int>(minor), static_cast<int>(startHtml),
                static_cast<int>(endHtml), static_cast<int>(startFragment), static_cast<int>(endFragment),
                static_cast<int>(startSelection), static_cast<int>(endSelection));
  return std::string(buffer) + url + "\r\n";
}

}  // namespace

std::string GetHeaderValue(std::string_view text, std::string_view name) {
  if (name.empty()) return {};
  // The header line: the first occurrence of the name that starts a line and
  // is followed by ":".
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (at != 0 && text[at - 1] != '\r' && text[at - 1] != '\n') continue;
    const size_t colon = at + name.size();
    if (colon >= text.size() || text[colon] != ':') continue;
    const size_t lineEnd = text.find_first_of("\r\n", colon + 1);
    if (lineEnd == std::string_view::npos) return {};
    return std::string(text.substr(colon + 1, lineEnd - colon - 1));
  }
  return {};
}

bool CClipboard::Parse(std::string_view text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const int64_t length = static_cast<int64_t>(text.size());

  // 1. The version: a digit, a separator, a digit.
  const std::string version = GetHeaderValue(text, "Version");
  if (version.size() < 3 || !IsDigit(version[0]) || !IsDigit(version[2])) return false;

  // 2. The fragment must lie inside the text, the right way round.
  const std::optional<int64_t> fragmentStart = ReadHeaderNumber(GetHeaderValue(text, "StartFragment"));
  const std::optional<int64_t> fragmentEnd = ReadHeaderNumber(GetHeaderValue(text, "EndFragment"));
  if (!fragmentStart || !fragmentEnd || *fragmentStart < 0 || *fragmentStart > *fragmentEnd ||
      *fragmentEnd > length) {
    return false;
  }
  const size_t headerEnd = HeaderEnd(text, static_cast<size_t>(*fragmentStart));

  // 3. The HTML part: as the header says when that fits (a producer without
  //    an HTML part writes -1), else from the end of the header to the end.
  std::optional<int64_t> htmlStart = ReadHeaderNumber(GetHeaderValue(text, "StartHTML"));
  if (!htmlStart || *htmlStart < 0 || *htmlStart > *fragmentStart)
    htmlStart = static_cast<int64_t>(headerEnd);
  std::optional<int64_t> htmlEnd = ReadHeaderNumber(GetHeaderValue(text, "EndHTML"));
  if (!htmlEnd || *htmlEnd < *fragmentEnd || *htmlEnd > length) htmlEnd = length;

  // 4. The selection, when it has one inside the HTML part; else the fragment.
  std::optional<int64_t> selectionStart = ReadHeaderNumber(GetHeaderValue(text, "StartSelection"));
  std::optional<int64_t> selectionEnd = ReadHeaderNumber(GetHeaderValue(text, "EndSelection"));
  if (!selectionStart || !selectionEnd || *selectionStart < *htmlStart || *selectionStart > *selectionEnd ||
      *selectionEnd > *htmlEnd) {
    selectionStart = fragmentStart;
    selectionEnd = fragmentEnd;
  }

  majorVersion = version[0] - '0';
  minorVersion = version[2] - '0';
  startHtml = static_cast<int32_t>(*htmlStart);
  endHtmlFromEnd = static_cast<int32_t>(length - *htmlEnd);
  startFragment = static_cast<int32_t>(*fragmentStart);
  endFragmentFromEnd = static_cast<int32_t>(length - *fragmentEnd);
  startSelection = static_cast<int32_t>(*selectionStart);
  endSelectionFromEnd = static_cast<int32_t>(length - *selectionEnd);
  sourceUrl = GetHeaderValue(text, "SourceURL");
  beforeText.assign(
      text.substr(static_cast<size_t>(*htmlStart), static_cast<size_t>(*fragmentStart - *htmlStart)));
  fragmentText.assign(
      text.substr(static_cast<size_t>(*fragmentStart), static_cast<size_t>(*fragmentEnd - *fragmentStart)));
  afterText.assign(text.substr(static_cast<size_t>(*fragmentEnd)));
  return true;
}

std::string CClipboard::Write() {
  // The offsets are written with at least eight digits, so the header's
  // length is known before its numbers are; a number past eight digits
  // lengthens it, which the second round takes in.
  std::string header = Header(majorVersion, minorVersion, 0, 0, 0, 0, 0, 0, sourceUrl);
  const int64_t body = static_cast<int64_t>(beforeText.size()) + static_cast<int64_t>(fragmentText.size()) +
                       static_cast<int64_t>(afterText.size());
  int32_t html = 0, htmlEnd = 0, fragment = 0, fragmentEnd = 0, selection = 0, selectionEnd = 0;
  for (int round = 0; round < 3; ++round) {
    const int64_t headerLength = static_cast<int64_t>(header.size());
    const int64_t total = headerLength + body;
    auto clamp = [&](int64_t value) {
      return static_cast<int32_t>(value < headerLength ? headerLength : value > total ? total : value);
    };
    html = clamp(headerLength);
    fragment = clamp(headerLength + static_cast<int64_t>(beforeText.size()));
    selection = clamp(static_cast<int64_t>(startSelection) - startHtml + headerLength);
    htmlEnd = clamp(total - endHtmlFromEnd);
    fragmentEnd = clamp(total - endFragmentFromEnd);
    selectionEnd = clamp(total - endSelectionFromEnd);
    std::string next = Header(majorVersion, minorVersion, html, htmlEnd, fragment, fragmentEnd, selection,
                              selectionEnd, sourceUrl);
    const bool settled = next.size() == header.size();
    header = std::move(next);
    if (settled) break;
  }
  startHtml = html;
  endHtmlFromEnd = htmlEnd;
  startFragment = fragment;
  endFragmentFromEnd = fragmentEnd;
  startSelection = selection;
  endSelectionFromEnd = selectionEnd;
  return header + beforeText + fragmentText + afterText;
}
