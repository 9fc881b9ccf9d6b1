/*
 * Keeps the engine's default style sheet as text and hands out one parsed copy of it, made on the
 * first call. The sheet gives HTML elements their display roles (block, list item, table parts),
 * hides head content, scripts and hidden inputs, and sets default margins, heading sizes, fonts
 * and text decorations; the a:link rule colours and underlines only links.
 */
#include "platform/html/style/user_agent_sheet.h"

namespace platform::html {

namespace {

// The defaults of the browser control the pages were written for where they
// show (the body's margins), CSS 2.1's sample sheet elsewhere.
constexpr char16_t kSheet[] =
    uR"(
html, address, blockquote, body, center, dd, dir, div, dl, dt, fieldset, form, frame, frameset,
h1, h2, h3, h4, h5, h6, hr, listing, menu, noframes, ol, p, plaintext, pre, ul, xmp { display: block }
li { display: list-item }
head, script, style, link, meta, title, base, basefont, param, area, map, noscript, noembed, template,
input[type=hidden] { display: none }
table { display: table; border-spacing: 2px }
caption { display: table-caption; text-align: center }
thead { display: table-header-group; vertical-align: middle }
tbody { display: table-row-group; vertical-align: middle }
tfoot { display: table-footer-group; vertical-align: middle }
tr { display: table-row; vertical-align: inherit }
col { display: table-column }
colgroup { display: table-column-group }
td, th { display: table-cell; vertical-align: middle; padding: 1px }
th { font-weight: bold; text-align: center }
body { margin: 15px 10px }
h1 { font-size: 2em; margin: .67em 0 }
h2 { font-size: 1.5em; margin: .83em 0 }
h3 { font-size: 1.17em; margin: 1em 0 }
h4 { margin: 1.33em 0 }
h5 { font-size: .83em; margin: 1.67em 0 }
h6 { font-size: .67em; margin: 2.33em 0 }
h1, h2, h3, h4, h5, h6, b, strong { font-weight: bold }
p, blockquote, ul, ol, dl, dir, menu { margin: 1em 0 }
form { margin: 0 0 1em }
blockquote { margin-left: 40px; margin-right: 40px }
ol, ul, dir, menu { padding-left: 40px }
ol { list-style-type: decimal }
dd { margin-left: 40px }
i, em, cite, var, dfn, address { font-style: italic }
u, ins { text-decoration: underline }
s, strike, del { text-decoration: line-through }
center { text-align: center }
pre, xmp, listing, plaintext { white-space: pre; font-family: monospace }
tt, code, kbd, samp { font-family: monospace }
big { font-size: larger }
small { font-size: smaller }
sub { vertical-align: sub; font-size: smaller }
sup { vertical-align: super; font-size: smaller }
nobr { white-space: nowrap }
hr { border: 1px inset; margin: .5em 0 }
a:link { color: #0000ff; text-decoration: underline; cursor: pointer }
)";

}  // namespace

// Every caller gets a reference to the same parsed sheet, so the rules found in it stay at the
// same addresses for the life of the process.
const css::StyleSheet& UserAgentSheet() {
  // A function-local static is initialised once even when threads race to the first call;
  // allocating with new and never deleting keeps the sheet alive through static destruction at
  // exit, when other code may still read it.
  static const auto* sheet = new css::StyleSheet(css::StyleSheet::Parse(kSheet));
  return *sheet;
}

}  // namespace platform::html
