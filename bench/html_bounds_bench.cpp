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
//
// The counters: elements (of the parsed page), steps_per_element (compound
// selectors compared per element styled).
#include <benchmark/benchmark.h>

#include <string>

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

void Match(benchmark::State& state, const std::u16string& page) {
  ComPtr<Document> document = ParseDocument(page, u"bench.html");
  const std::vector<Element*> elements = document->AllElements();
  uint64_t steps = 0;
  for (auto _ : state) {
    platform::html::StyleResolver styles(document);
    const uint64_t before = ThreadWorkCounts().compoundsMatched;
    for (const Element* e : elements) benchmark::DoNotOptimize(&styles.Style(*e));
    steps = ThreadWorkCounts().compoundsMatched - before;
  }
  document->Clear();
  state.counters["elements"] = static_cast<double>(elements.size());
  state.counters["steps_per_element"] = static_cast<double>(steps) / static_cast<double>(elements.size());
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

}  // namespace
