// Differential fuzzer for the quick fragment reading: every fragment it
// takes must give, node for node, what the full parser gives. Built by hand
// (not part of the build), with clang's libFuzzer; see tools/fuzz/README.md.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"
#include "platform/html/parser/simple_fragment.h"

using namespace platform;
using namespace platform::html;

namespace {

std::string Esc(std::u16string_view text) {
  std::string out;
  char buf[16];
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Appends to `out`, so that a deep tree costs no more than its size.
void Dump(const Node& node, std::string& out) {
  // Writes elements with their attributes, marking bare ones, then their children, and closes each
  // with "</>". The names need not match to show nesting. Text goes in braces, and comments carry
  // their form's number, so two trees differ in the string exactly where they differ as nodes.
  switch (node.type()) {
    case NodeType::kElement: {
      const Element& element = *node.AsElement();
      out += "<" + Esc(element.qualifiedName());
      for (const Attribute& a : element.attributes()) {
        out += " " + Esc(a.name) + (a.bare ? "(bare)" : "") + "=\"" + Esc(a.value) + "\"";
      }
      out += ">";
      for (const auto& child : node.children()) Dump(*child, out);
      out += "</>";
      return;
    }
    case NodeType::kText:
      out += "{" + Esc(static_cast<const Text&>(node).data()) + "}";
      return;
    case NodeType::kComment:
      out += "<!" + std::to_string(static_cast<int>(static_cast<const Comment&>(node).form())) +
             Esc(static_cast<const Comment&>(node).data()) + ">";
      return;
    // A document node adds nothing.
    case NodeType::kDocument:
      break;
  }
}

// Gives the dump of every node, then a line of their serialized markup. A node still attached to a
// parent is marked, so a result left in a tree compares unequal to a detached one.
std::string Dump(const std::vector<ComPtr<Node>>& nodes) {
  std::string tree, markup;
  for (const auto& node : nodes) {
    Dump(*node, tree);
    markup += Esc(SerializeNode(*node));
    if (node->parent()) tree += "(has a parent)";
  }
  return tree + "\n" + markup;
}

// Holds one document, parsed once, and the elements that serve as fragment contexts. names[i]
// labels contexts[i] in failure reports.
struct World {
  ComPtr<Document> doc;
  std::vector<const Element*> contexts;  // [0] is null: a body
  std::vector<std::string> names;
  std::vector<ComPtr<Element>> keep;

  World() {
    doc = ParseDocument(
        u"<html><body><div id=d><span id=s></span><p id=p></p><foo id=f></foo><table><tr><td id=td></td>"
        u"</tr></table><pre id=pre></pre><textarea id=ta></textarea></div></body></html>",
        u"");
    contexts.push_back(nullptr);
    names.push_back("(none)");
    for (const char16_t* id : {u"d", u"s", u"p", u"f", u"td", u"pre", u"ta"}) {
      contexts.push_back(doc->GetElementById(id));
      names.push_back(ToUtf8(id));
    }
    // Created elements with names in other case, with a prefix, or of kinds such as template, svg,
    // math and plaintext. Each is appended to the body and also held in keep.
    for (const char16_t* name : {u"lumivane:button", u"DIV", u"P", u"x:div", u"html", u"body", u"template",
                                 u"svg", u"math", u"noscript", u"plaintext", u"a", u"li", u"option"}) {
      ComPtr<Element> e = doc->CreateElement(name);
      doc->body()->AppendChild(e);
      keep.push_back(e);
      contexts.push_back(e.Get());
      names.push_back(ToUtf8(name));
    }
    // Contexts near the tree's depth bound.
    Element* at = doc->body();
    // Nests divs one inside another. Each div whose depth is 508 or more is recorded as a context,
    // and the loop ends once a div reaches 516.
    while (detail::FragmentContextDepth(at) < 516) {
      ComPtr<Element> child = doc->CreateElement(u"div");
      at->AppendChild(child);
      at = child.Get();
      const size_t depth = detail::FragmentContextDepth(at);
      if (depth >= 508) {
        contexts.push_back(at);
        names.push_back("depth " + std::to_string(depth));
      }
    }
  }
};

// Built on first use and never destroyed, so every input shares this document and its contexts.
World& TheWorld() {
  static World* world = new World;
  return *world;
}

// Structured pieces picked by the input's bytes.
const char16_t* const kPieces[] = {
    u"<div",        u"<DIV",        u"<span",      u"<sPaN",      u"<img",       u"<embed",     u"<br",
    u"<Br",         u"</div>",      u"</span>",    u"</DIV",      u"</span",     u">",          u"/>",
    u"/",           u" ",           u"\t",         u"\n",         u"\r",         u"\r\n",       u"\f",
    u"=",           u"\"",          u"'",          u"`",          u"&",          u"&amp;",      u"&#13;",
    u"&#10;",       u"<",           u"a",          u"A",          u"id",         u"ID",         u"x:y",
    u"-",           u"_",           u".",          u"1",          u"<p",         u"<b",         u"</p>",
    u"</b>",        u"<!--",        u"-->",        u"<!",         u"<?",         u"</",         u"<image",
    u"<svg",        u"<math",       u"<table",     u"<td",        u"<pre>",      u"<textarea>", u"<script>",
    u"<plaintext>", u"<lumivane:x", u"</br>",      u"</img>",     u"\u00A0",     u"\u00E9",     u"\uFFFD",
    u"\uFEFF",      u"\uFFFE",      u"\u0085",     u"\u007F",     u"\u0001",     u"\u000B",     u"\u2028",
    u"\uFDD0",      u"\U0001F600",  u"\U0001FFFE", u"\U0010FFFF", u"\U0010FFFD",
};

// Turns bytes into text. A byte below the piece count adds that piece, and any other byte below
// 0xF0 adds a letter. 0xF0 adds a NUL, and 0xF1 and 0xF2 add a lone surrogate that varies with
// position. 0xF3 to 0xF6 use the next bytes; without those bytes, they and any higher byte add a
// space. For example, F4 02 03 adds 2*16+1 = 33 'd's.
std::u16string Structured(const uint8_t* data, size_t size) {
  std::u16string out;
  const size_t n = sizeof(kPieces) / sizeof(kPieces[0]);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < n) {
      out += kPieces[b];
    } else if (b < 0xF0) {
      out += static_cast<char16_t>(u'a' + (b % 26));
    } else if (b == 0xF0) {
      out += char16_t(0);
    } else if (b == 0xF1) {
      out += char16_t(0xD800 + (i % 0x400));
    } else if (b == 0xF2) {
      out += char16_t(0xDC00 + (i % 0x400));
    } else if (b == 0xF3 && i + 2 < size) {
      // The two bytes are read low first: 41 00 gives 'A'.
      out += static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8));
      i += 2;
    } else if (b == 0xF4 && i + 2 < size) {
      // a run of a character
      out.append(data[i + 1] * 16u + 1, static_cast<char16_t>(u'a' + data[i + 2] % 26));
      i += 2;
    } else if (b == 0xF5 && i + 1 < size) {
      // many attributes
      for (unsigned k = 0; k < data[i + 1]; ++k) out += u" a" + FromUtf8(std::to_string(k)) + u"=x";
      i += 1;
    } else if (b == 0xF6 && i + 1 < size) {
      // deep nesting
      for (unsigned k = 0; k < data[i + 1] * 4u; ++k) out += u"<div>";
      i += 1;
    } else {
      out += u' ';
    }
  }
  return out;
}

}  // namespace

size_t g_fuzzInputs = 0, g_fuzzTaken = 0;  // read by random_driver.cpp

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& world = TheWorld();
  // The first byte picks the context by remainder. From 0xC0 up, it also switches to raw mode. The
  // byte is then dropped from the input.
  const size_t which = data[0] % world.contexts.size();
  const bool raw = data[0] >= 0xC0;  // a few inputs as plain UTF-16
  ++data;
  --size;
  std::u16string html;
  if (raw) {
    // Pairs bytes low first and drops an odd last byte.
    for (size_t i = 0; i + 1 < size; i += 2) html += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  } else {
    html = Structured(data, size);
  }
  const Element* context = world.contexts[which];
  Document& doc = *world.doc;
  // The full parse is the reference. ParseFragment must give exactly the same dump, or the run
  // aborts so the fuzzer keeps the input.
  const std::string full = Dump(detail::ParseFragmentFully(doc, html, context));
  const std::string viaApi = Dump(ParseFragment(doc, html, context));
  if (viaApi != full) {
    std::fprintf(stderr, "ParseFragment differs\ncontext %s\ninput %s\nfull  %s\napi   %s\n",
                 world.names[which].c_str(), Esc(html).c_str(), full.c_str(), viaApi.c_str());
    std::abort();
  }
  // Counts only inputs whose ParseFragment result matched.
  ++g_fuzzInputs;
  // The quick reading may decline an input. When it accepts one, its nodes must match the full
  // parse too.
  if (auto quick = detail::ParseSimpleFragment(doc, html, context)) {
    ++g_fuzzTaken;
    const std::string q = Dump(*quick);
    if (q != full) {
      std::fprintf(stderr, "quick reading differs\ncontext %s\ninput %s\nfull  %s\nquick %s\n",
                   world.names[which].c_str(), Esc(html).c_str(), full.c_str(), q.c_str());
      std::abort();
    }
  }
  return 0;
}
