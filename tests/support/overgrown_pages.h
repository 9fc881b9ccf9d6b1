// Small pages that make the page engine do far more work than their size
// says, for the tests that run a real program on them: a pile of
// formatting elements left open that the parser would make again for each
// later text (600 distinct <b class=kN> in a <div>, then 1,000 <div>x</div>:
// 601,604 elements unbounded), the same markup through innerHTML, and
// selectors that would retry every ancestor or earlier sibling for each
// combinator (60 nested divs under an eight-compound descendant rule, 200
// under a four-compound one, 2,000 siblings under a "~" chain).
//
// The pages follow one another: the start page ("Start.html", the pile)
// goes on to "Inner.html", which goes on to "Selectors.html". Each, once the program
// has given it its objects, saves what it made through RazurOduzi.Persist
// (Pile.xml, Inner.xml, Selectors.xml in the project) and logs a line
// ("pile made N", "inner made N", "selectors matched W"); a page that held
// the program up never gets there.
#pragma once

#include <fstream>
#include <string>

namespace test_support {

namespace overgrown_detail {

// Runs `then` once RazurOduzi is there (after the page's own load).
inline std::string WhenReady(const std::string& then) {
  return "<script>function whenReady() {\n"
         "  if (typeof RazurOduzi == 'undefined') { setTimeout(whenReady, 10); return; }\n  " +
         then + "\n}\nwhenReady();</script>\n";
}

}  // namespace overgrown_detail

// The markup of the pile: 600 distinct formatting elements left open, then
// 1,000 blocks with text.
inline std::string FormattingPile() {
  std::string markup = "<div>";
  for (int i = 0; i < 600; ++i) markup += "<b class=k" + std::to_string(i) + ">";
  for (int i = 0; i < 1000; ++i) markup += "<div>x</div>";
  return markup;
}

// Writes the three pages into `project`, the pile as its start page
// "Start.html"; false when a file could not be written.
inline bool WriteOvergrownPages(const std::string& project) {
  using overgrown_detail::WhenReady;
  {
    std::ofstream page(project + "/Start.html", std::ios::trunc);
    // The script comes first: a page cut where it passes the bound keeps
    // what came before.
    page << "<html><head>"
         << WhenReady(
                "var n = document.getElementsByTagName('*').length;\n"
                "  RazurOduzi.Persist('Pile', {elements: String(n)});\n"
                "  RazurOduzi.Log('pile made ' + n);\n"
                "  location.href = 'Inner.html';")
         << "</head><body>" << FormattingPile() << "</div></body></html>\n";
    if (!page) return false;
  }
  {
    std::ofstream page(project + "/Inner.html", std::ios::trunc);
    page << "<html><body><div id=host></div>"
         << WhenReady(
                "var m = '<div>';\n"
                "  for (var i = 0; i < 600; ++i) m += '<b class=k' + i + '>';\n"
                "  for (var i = 0; i < 1000; ++i) m += '<div>x</div>';\n"
                "  var host = document.getElementById('host');\n"
                "  try { host.innerHTML = m + '</div>'; } catch (e) {}\n"
                "  var n = host.getElementsByTagName('*').length;\n"
                "  RazurOduzi.Persist('Inner', {elements: String(n)});\n"
                "  RazurOduzi.Log('inner made ' + n);\n"
                "  location.href = 'Selectors.html';")
         << "</body></html>\n";
    if (!page) return false;
  }
  {
    std::string deep;
    for (int i = 0; i < 60; ++i) deep += "<div>";
    deep += "<div id=deep>deep</div>";
    for (int i = 0; i < 60; ++i) deep += "</div>";
    std::string deeper;
    for (int i = 0; i < 200; ++i) deeper += "<div>";
    deeper += "x";
    for (int i = 0; i < 200; ++i) deeper += "</div>";
    std::string siblings = "<div>";
    for (int i = 0; i < 2000; ++i) siblings += "<div>s</div>";
    siblings += "</div>";
    std::ofstream page(project + "/Selectors.html", std::ios::trunc);
    page << "<html><head><style>\n"
            ".nomatch div div div div div div div div {color:red}\n"
            ".nomatch div div div div {color:blue}\n"
            ".nomatch ~ div ~ div ~ div ~ div {color:green}\n"
            "</style></head><body>"
         << deep << deeper << siblings
         << WhenReady(
                "var w = document.getElementById('deep').offsetWidth;\n"
                "  RazurOduzi.Persist('Selectors', {width: String(w)});\n"
                "  RazurOduzi.Log('selectors matched ' + w);")
         << "</body></html>\n";
    if (!page) return false;
  }
  return true;
}

// The text of element `name` in a file that Persist saved (UTF-8 on the
// desktop, UTF-16 on the panel; read for its ASCII); empty when it is not
// there.
inline std::string PersistedValue(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (xml.size() >= 2 && xml[0] == '\xFF' && xml[1] == '\xFE') {
    std::string ascii;
    for (size_t i = 2; i + 1 < xml.size(); i += 2) ascii.push_back(xml[i]);
    xml = ascii;
  }
  const size_t open = xml.find("<" + name);
  if (open == std::string::npos) return std::string();
  const size_t from = xml.find('>', open);
  const size_t to = xml.find("</" + name + ">", open);
  if (from == std::string::npos || to == std::string::npos || to < from) return std::string();
  return xml.substr(from + 1, to - from - 1);
}

}  // namespace test_support
