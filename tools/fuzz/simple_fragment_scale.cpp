// How the quick fragment reading's cost grows with its input: for each kind
// of markup it takes, a 1 MB and a 4 MB fragment, the time of each and
// their ratio (about 4 when the cost is linear). Built by hand against an
// optimised build; see tools/fuzz/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/simple_fragment.h"

using namespace platform;
using namespace platform::html;

namespace {

// Appends whole copies of unit until the length reaches the target, so the result can overshoot by
// up to one unit less one; the target counts UTF-16 units, e.g. a 3-unit pattern with target 10
// gives 12 units.
std::u16string Repeat(const std::u16string& unit, size_t bytes) {
  std::u16string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// A label, matched exactly against the first argument, paired with a generator that builds markup
// of about the requested length.
struct Kind {
  const char* name;
  std::function<std::u16string(size_t)> make;
};

// Times a single ParseSimpleFragment call on the steady clock and reports through taken whether it
// returned a value, so accepted and declined input are told apart.
double Seconds(Document& doc, const std::u16string& html, bool* taken) {
  const auto start = std::chrono::steady_clock::now();
  auto nodes = detail::ParseSimpleFragment(doc, html, nullptr);
  const auto end = std::chrono::steady_clock::now();
  *taken = nodes.has_value();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // One document is reused for every parse in the run.
  ComPtr<Document> doc = ParseDocument(u"<html><body></body></html>", u"");
  const Kind kinds[] = {
      {"text", [](size_t n) { return Repeat(u"Button 17 \u00E9\U0001F600\r\n", n); }},
      {"siblings", [](size_t n) { return Repeat(u"<img src=a.gif><br/><embed a=1 >x", n); }},
      {"closed divs", [](size_t n) { return Repeat(u"<div id=a><span class='b'>t</span></div>", n); }},
      {"open divs at the bound",
       [](size_t n) {
         std::u16string out;
         // Keeps 511 elements open before the repeated part, so every later tag is read at that
         // depth.
         for (int i = 0; i < 511; ++i) out += u"<div>";
         return out + Repeat(u"<img a=b>", n);
       }},
      {"one long text in deep divs",
       [](size_t n) {
         std::u16string out;
         for (int i = 0; i < 511; ++i) out += u"<span>";
         return out + Repeat(u"abc", n);
       }},
      {"long attribute value", [](size_t n) { return u"<div a=\"" + Repeat(u"v\r\n", n) + u"\">"; }},
      {"long unquoted value", [](size_t n) { return u"<img a=" + Repeat(u"v/", n) + u">"; }},
      {"long attribute name", [](size_t n) { return u"<img " + Repeat(u"a", n) + u">"; }},
      {"64 long names, same length",
       [](size_t n) {
         std::u16string out = u"<img";
         for (int i = 0; i < 64; ++i) {
           // Every name has length n/64 and ends in a letter and digit from i, e.g. i = 23 ends in
           // "c3", so names differ only at their last two characters; n must be at least 128 to
           // leave two to overwrite.
           std::u16string name = Repeat(u"a", n / 64);
           name.back() = static_cast<char16_t>(u'0' + i % 10);
           name[name.size() - 2] = static_cast<char16_t>(u'a' + i / 10);
           out += u" " + name;
         }
         return out + u">";
       }},
      {"many attributes over many tags",
       [](size_t n) {
         std::u16string tag = u"<br";
         // Builds one tag carrying 64 distinct attributes a0 to a63, then repeats it.
         for (int i = 0; i < 64; ++i) tag += u" a" + FromUtf8(std::to_string(i));
         return Repeat(tag + u">", n);
       }},
      {"many blanks in a tag", [](size_t n) { return u"<img" + Repeat(u" \r\n\t\f", n) + u">"; }},
      {"declined at the end (text)", [](size_t n) { return Repeat(u"abc ", n) + u"&"; }},
      {"declined at the end (tags)", [](size_t n) { return Repeat(u"<div>x</div>", n) + u"<p>"; }},
  };
  for (const Kind& kind : kinds) {
    if (!only.empty() && only != kind.name) continue;
    if (argc > 2) {
      // One parse of the given size (in UTF-16 units), for a count of
      // instructions under callgrind: --toggle-collect=*ParseSimpleFragment*.
      bool taken = false;
      // The second argument gives the size in UTF-16 units.
      Seconds(*doc, kind.make(std::stoul(argv[2])), &taken);
      std::printf("%s taken %d\n", kind.name, taken);
      continue;
    }
    // SF_UNIT overrides the size; the default 524288 units is 1 MB at two bytes each.
    const size_t unit = getenv("SF_UNIT") ? std::stoul(getenv("SF_UNIT")) : 512 * 1024;
    const std::u16string one = kind.make(unit);  // 1 MB of UTF-16
    const std::u16string four = kind.make(4 * unit);
    bool taken1 = false, taken4 = false;
    // Starting high lets the first min take the measured time; the best of three rounds damps
    // noise.
    double t1 = 1e9, t4 = 1e9;
    for (int round = 0; round < 3; ++round) {
      t1 = std::min(t1, Seconds(*doc, one, &taken1));
      t4 = std::min(t4, Seconds(*doc, four, &taken4));
    }
    // A ratio near 4 means linear cost, e.g. 0.01 s and 0.04 s give 4.00; near 16 would mean
    // quadratic.
    std::printf("%-32s taken %d/%d  1MB %8.4f s  4MB %8.4f s  ratio %.2f\n", kind.name, taken1, taken4, t1,
                t4, t4 / t1);
  }
  doc->Clear();
  return 0;
}
