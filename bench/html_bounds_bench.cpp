// Parsing and selector matching against page size and nesting depth, on
// pages made to cost the most: both grow in proportion to the page.
//
//   ParseBlocks/N       N small blocks side by side ("<div class=a><b>x</b>
//                       </div>"): parse time per element stays flat
//   ParseNested/N       N divs each inside the last (the parser flattens
//                       what lies past its depth bound)
//   ParseReopened/N     N distinct formatting elements left open, then N
//                       blocks of text: the parser would make each of them
//                       again in every block (N * N elements); the page is
//                       cut at the element bound, so the time levels off
//   MatchNested/N       N nested divs styled with ".nomatch div div div div
//                       div div div div": compounds compared per element
//                       (steps_per_element) grow with the depth, not with
//                       the ways the divs could match
//   MatchSiblings/N     N sibling divs styled with ".nomatch ~ div ~ div ~
//                       div ~ div": likewise with the siblings before
//   MatchManyRules/R    R rules ".cN div p, div.cN ~ p" (2R selectors that
//                       look up through the ancestors and back through the
//                       siblings) on 3,000 paragraphs inside 30 divs: the
//                       name filters reject them without a walk, so the
//                       time per element grows with the rules by a few
//                       nanoseconds each
//   MatchPageSize/N     a page of N blocks (14N elements) of buttons,
//                       lists, tables and texts, styled by a sheet of
//                       rules of every combinator (some matching): time
//                       per element stays flat
//   MatchDepth/D        the same blocks nested D deep (each inside the
//                       last, with its siblings): time per element grows
//                       with the depth only where a rule passes the filter
//                       and walks up
//   MatchExample        the example project's pages with its style sheet
//
// The counters: elements (of the parsed page), steps_per_element (compound
// selectors compared per element styled).
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/dom/work_counts.h"
#include "platform/html/parser/parser.h"
#include "platform/html/style/style_resolver.h"

namespace {

using ::ComPtr;
using platform::html::Document;
using platform::html::Element;
using platform::html::ParseDocument;
using platform::html::ThreadWorkCounts;

std::u16string Repeat(const std::u16string& unit, int64_t n) {
  std::u16string text;
  text.reserve(unit.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) text += unit;
  return text;
}

void Parse(benchmark::State& state, const std::u16string& page) {
  size_t elements = 0;
  platform::html::SetPageLog([](const std::string&) {});  // the cut page's line
  for (auto _ : state) {
    ComPtr<Document> document = ParseDocument(page, u"bench.html");
    elements = document->load().elements;
    document->Clear();
  }
  platform::html::SetPageLog(nullptr);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["us_per_element"] =
      benchmark::Counter(static_cast<double>(elements) * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(page.size() * 2) * state.iterations());
}

void ParseBlocks(benchmark::State& state) {
  Parse(state, u"<html><body>" + Repeat(u"<div class=a><b>x</b></div>", state.range(0)) + u"</body></html>");
}
BENCHMARK(ParseBlocks)->RangeMultiplier(4)->Range(1000, 16000)->Unit(benchmark::kMillisecond);

void ParseNested(benchmark::State& state) {
  Parse(state, u"<html><body>" + Repeat(u"<div>x", state.range(0)) + u"</body></html>");
}
BENCHMARK(ParseNested)->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond);

void ParseReopened(benchmark::State& state) {
  std::u16string page = u"<html><body><div>";
  for (int64_t i = 0; i < state.range(0); ++i)
    page += u"<b class=k" + platform::FromUtf8(std::to_string(i)) + u">";
  page += u"</div>" + Repeat(u"<div>x</div>", state.range(0)) + u"</body></html>";
  Parse(state, page);
}
BENCHMARK(ParseReopened)->RangeMultiplier(2)->Range(100, 1600)->Unit(benchmark::kMillisecond);

void Match(benchmark::State& state, const std::u16string& page,
           const platform::html::StyleResolver::SheetLoader& loader = {}) {
  ComPtr<Document> document = ParseDocument(page, u"bench.html");
  const std::vector<Element*> elements = document->AllElements();
  uint64_t steps = 0;
  for (auto _ : state) {
    platform::html::StyleResolver styles(document, loader);
    const uint64_t before = ThreadWorkCounts().compoundsMatched;
    for (const Element* e : elements) benchmark::DoNotOptimize(&styles.Style(*e));
    steps = ThreadWorkCounts().compoundsMatched - before;
  }
  document->Clear();
  state.counters["elements"] = static_cast<double>(elements.size());
  state.counters["steps_per_element"] = static_cast<double>(steps) / static_cast<double>(elements.size());
  state.counters["us_per_element"] =
      benchmark::Counter(static_cast<double>(elements.size()) * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void MatchNested(benchmark::State& state) {
  Match(state,
        u"<html><head><style>.nomatch div div div div div div div div { color: red }</style></head><body>" +
            Repeat(u"<div>", state.range(0)) + u"</body></html>");
}
BENCHMARK(MatchNested)->RangeMultiplier(2)->Range(25, 400)->Unit(benchmark::kMillisecond);

void MatchSiblings(benchmark::State& state) {
  Match(state, u"<html><head><style>.nomatch ~ div ~ div ~ div ~ div { color: red }</style></head><body>" +
                   Repeat(u"<div></div>", state.range(0)) + u"</body></html>");
}
BENCHMARK(MatchSiblings)->RangeMultiplier(4)->Range(125, 32000)->Unit(benchmark::kMillisecond);

void MatchManyRules(benchmark::State& state) {
  std::u16string page = u"<html><head><style>";
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::u16string n = platform::FromUtf8(std::to_string(i));
    page += u".c" + n + u" div p, div.c" + n + u" ~ p { color: red }\n";
  }
  page += u"</style></head><body>" + Repeat(u"<div>", 30) + Repeat(u"<p>x</p>", 3000) + u"</body></html>";
  Match(state, page);
}
BENCHMARK(MatchManyRules)->RangeMultiplier(4)->Range(1250, 20000)->Unit(benchmark::kMillisecond);

// Rules of every kind, as a themed page has them: by class, id and type,
// descendants, children, siblings; some match, most do not.
constexpr char16_t kTypicalSheet[] =
    u"body { margin: 0; font-family: DejaVu Sans } .panel { position: relative } "
    u".panel .btn { width: 70px; height: 40px } .panel > .title { font-weight: bold } "
    u"ul li { margin-left: 4px } ul.menu > li.active a { color: yellow } "
    u"table.grid td { padding: 2px } table.grid tr:first-child td { font-weight: bold } "
    u".btn + .btn { margin-left: 2px } .title ~ p { color: gray } #main .panel span.note { font-size: 11px } "
    u".dialog .btn.ok { color: green } .sidebar ul li a:hover { color: red } "
    u"div div div .deep { color: blue } .nomatch div p span { color: red } .nomatch ~ div ~ p { color: red }";

// One block: a panel of buttons, a list, a small table and texts (14
// elements).
constexpr char16_t kTypicalBlock[] =
    u"<div class=panel><span class=title>T</span><p>text <span class=note>n</span></p>"
    u"<div class=btn>a</div><div class=btn>b</div><ul class=menu><li class=active><a href=x>x</a></li>"
    u"<li>y</li></ul><table class=grid><tr><td>1</td></tr></table></div>";

std::u16string TypicalPage(int64_t blocks, int64_t depth) {
  std::u16string page =
      std::u16string(u"<html><head><style>") + kTypicalSheet + u"</style></head><body><div id=main>";
  // Nested: each block but the last `depth` ones side by side, those each
  // inside the last.
  for (int64_t i = 0; i < blocks; ++i) {
    std::u16string block = kTypicalBlock;
    if (blocks - i <= depth) block.erase(block.size() - 6);  // left open: the next goes inside
    page += block;
  }
  return page + u"</body></html>";
}

void MatchPageSize(benchmark::State& state) { Match(state, TypicalPage(state.range(0), 0)); }
// (3,500 blocks stay below the page's element bound.)
BENCHMARK(MatchPageSize)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(3500)->Unit(benchmark::kMillisecond);

void MatchDepth(benchmark::State& state) { Match(state, TypicalPage(1000, state.range(0))); }
BENCHMARK(MatchDepth)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond);

std::u16string ReadExample(const std::string& name) {
  std::ifstream in(std::string(LV_EXAMPLES_DIR) + "/demo/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return platform::FromUtf8(text.str());
}

void MatchExample(benchmark::State& state) {
  static const char* const kPages[] = {"Start.html",  "Template.html", "Message.html",
                                       "Camera.html", "Keypad.html",   "Safe.html"};
  const std::u16string sheet = ReadExample("style.css");
  auto loader = [&sheet](const Element&, const std::u16string&) -> std::optional<std::u16string> {
    return sheet;
  };
  Match(state, ReadExample(kPages[state.range(0)]), loader);
  state.SetLabel(kPages[state.range(0)]);
}
BENCHMARK(MatchExample)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
