// Fuzz target for page text: whatever the text, the parser makes no more
// elements than a page may hold (the formatting elements it makes again
// and clones included), and a page it cut says so. Built by hand (not part
// of the build), with clang's libFuzzer or with page_html_driver.cpp; see
// tools/fuzz/README.md.
//
// An input is either plain page text (first byte 'T': the rest, as UTF-8)
// or a program of markup pieces, so that a few bytes make the large pages
// the bound is about:
//   0x00-0x3F  a piece (kPieces; "<b class=k#>" and the like number each
//              use, so that repeats stay distinct, as hostile pages make them)
//   0xE0       marks where the next repeat begins
//   0xF0-0xFB  runs the pieces since the mark again 2^(b-0xF0) times
//   others     a letter of text
// The first byte's low bit picks a document or a fragment (innerHTML).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/parser/parser.h"

using namespace platform;
using namespace platform::html;

namespace {

const char* const kPieces[] = {
    "<b class=k#>", "<i id=#>",    "<font color=#>",
    "<a href=#>",   "<nobr>",      "<u>",
    "<s>",          "<em>",        "<strong>",
    "</b>",         "</i>",        "</font>",
    "</a>",         "</nobr>",     "</u>",
    "<div>",        "</div>",      "<p>",
    "</p>",         "<li>",        "<ul>",
    "</ul>",        "<table>",     "</table>",
    "<tr>",         "</tr>",       "<td>",
    "</td>",        "<th>",        "<caption>",
    "</caption>",   "<tbody>",     "<marquee>",
    "</marquee>",   "<object>",    "</object>",
    "<template>",   "</template>", "<select>",
    "<option>",     "</select>",   "<button>",
    "</button>",    "<h1>",        "<h2>",
    "</h1>",        "<br>",        "<img>",
    "<span>",       "</span>",     "<svg>",
    "</svg>",       "<math>",      "<dd>",
    "<dt>",         "x",           " ",
    "<!--c-->",     "<textarea>",  "</textarea>",
    "<pre>",        "<form>",      "</form>",
    "<col>",
};
constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
constexpr size_t kMostText = size_t{4} << 20;

std::string Program(const uint8_t* data, size_t size) {
  std::string text;
  std::vector<uint8_t> played;  // the pieces since the start, to repeat from the mark
  size_t mark = 0;
  size_t number = 0;
  auto play = [&](uint8_t piece) {
    for (const char* p = kPieces[piece]; *p; ++p) {
      if (*p == '#') {
        text += std::to_string(number++);
      } else {
        text += *p;
      }
    }
  };
  for (size_t i = 0; i < size && text.size() < kMostText; ++i) {
    const uint8_t b = data[i];
    if (b < 0x40) {
      const uint8_t piece = static_cast<uint8_t>(b % kPieceCount);
      play(piece);
      played.push_back(piece);
    } else if (b == 0xE0) {
      mark = played.size();
    } else if (b >= 0xF0 && b <= 0xFB) {
      const std::vector<uint8_t> group(played.begin() + static_cast<std::ptrdiff_t>(mark), played.end());
      for (size_t times = size_t{1} << (b - 0xF0); times > 0 && text.size() < kMostText; --times) {
        for (uint8_t piece : group) play(piece);
      }
    } else {
      text += static_cast<char>('a' + b % 26);
    }
  }
  return text;
}

// The elements that markup leaves implied and the bound does not count:
// <html>, <head>, <body>, and a table's body and row for each table tag.
size_t ImpliedAtMost(const std::string& text) {
  size_t tableTags = 0;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    if (at + 2 < text.size() &&
        (text[at + 1] == 't' || text[at + 1] == 'T' || text[at + 1] == 'c' || text[at + 1] == 'C'))
      ++tableTags;
  }
  return 3 + 2 * tableTags;
}

}  // namespace

size_t g_fuzzInputs = 0, g_fuzzCut = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ++g_fuzzInputs;
  const bool fragment = data[0] & 1;
  const std::string text = data[0] == 'T' ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                          : Program(data + 1, size - 1);
  const std::u16string page = FromUtf8(text);
  static bool quiet = (SetPageLog([](const std::string&) {}), true);
  (void)quiet;
  ComPtr<Document> document = ParseDocument(fragment ? std::u16string() : page, u"fuzz.html");
  if (fragment) {
    std::vector<ComPtr<Node>> nodes = ParseFragment(*document, page, nullptr);
    (void)nodes;
  }
  const size_t made = document->load().elements;
  const size_t most = kMaxPageElements + ImpliedAtMost(text);
  if (made > most) {
    std::fprintf(stderr, "%zu elements made (at most %zu) from %zu bytes of %s\n", made, most, text.size(),
                 fragment ? "fragment" : "page");
    // The text, for a look (the driver has no crash files of its own).
    if (const char* keep = std::getenv("PAGE_HTML_FAILED")) {
      if (FILE* f = std::fopen(keep, "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
    }
    std::abort();
  }
  if (!fragment && !document->refusal().empty()) ++g_fuzzCut;
  document->Clear();
  return 0;
}
