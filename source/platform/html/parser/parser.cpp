#include "platform/html/parser/parser.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/strings.h"
#include "platform/html/parser/preparse.h"
#include "platform/html/parser/simple_fragment.h"
#include "platform/html/parser/tree_builder.h"

namespace platform::html {

namespace {

std::mutex g_pageLogMutex;
PageLogFunction& PageLogSlot() {
  static PageLogFunction log;
  return log;
}

// The page text as Gumbo takes it: UTF-8, guarded against hostile markup
// (see preparse.h) and cut where the elements it makes pass
// kMaxPageElements. `counts` (may be null) gets what it holds.
std::string PreparedSource(std::u16string_view text, detail::PageCounts* counts = nullptr) {
  std::string source = ToUtf8(text);
  std::string guarded;
  if (detail::Preparse(source, &guarded, counts, kMaxPageElements)) source.swap(guarded);
  return source;
}

// Why the text is cut, for the document's refusal (the editor saves no cut
// page over its file).
std::string CutReason() {
  return "it makes more than the " + std::to_string(kMaxPageElements) +
         " elements allowed (formatting elements left open are made again for each later text)";
}

void LogCut(const std::u16string& url, std::string_view what) {
  LogPageLine(
      "The " + std::string(what) + " " + ToUtf8(url) + " makes more elements than the engine takes (" +
      std::to_string(kMaxPageElements) +
      "): formatting elements left open are made again for each later text; it is shown up to where it "
      "passes them");
}

// Why the page is more than the engine takes, for the log; nothing when it
// is not.
std::optional<std::string> OverLimit(const detail::PageCounts& counts) {
  auto over = [](size_t count, const char* what, size_t limit) {
    return "it has " + std::to_string(count) + " " + what + ", more than the " + std::to_string(limit) +
           " allowed";
  };
  if (counts.startTags > kMaxPageElements) return over(counts.startTags, "elements", kMaxPageElements);
  if (counts.words > kMaxPageWords) return over(counts.words, "words of text", kMaxPageWords);
  return std::nullopt;
}

// One Gumbo parse of prepared text, freed with the options it was made with.
class GumboParse {
 public:
  explicit GumboParse(std::string source, GumboTag context = GUMBO_TAG_LAST) : source_(std::move(source)) {
    options_ = kGumboDefaultOptions;
    // Parse errors are not used; recording them costs a copy of the open
    // elements for each one.
    options_.max_errors = 0;
    options_.fragment_context = context;
    output_ = gumbo_parse_with_options(&options_, source_.data(), source_.size());
  }
  ~GumboParse() {
    if (output_) gumbo_destroy_output(&options_, output_);
  }
  GumboParse(const GumboParse&) = delete;
  GumboParse& operator=(const GumboParse&) = delete;

  const GumboOutput* output() const { return output_; }
  std::string_view source() const { return source_; }

 private:
  std::string source_;  // Gumbo's nodes point into it
  GumboOptions options_;
  GumboOutput* output_ = nullptr;
};

// Fragment nodes are in no tree until the caller inserts them, which is
// when the document's observer hears of them.
class ObserverPause {
 public:
  explicit ObserverPause(Document& document) : document_(document), observer_(document.observer()) {
    document_.SetObserver(nullptr);
  }
  ~ObserverPause() { document_.SetObserver(observer_); }
  ObserverPause(const ObserverPause&) = delete;
  ObserverPause& operator=(const ObserverPause&) = delete;

 private:
  Document& document_;
  MutationObserver* observer_;
};

}  // namespace

ComPtr<Document> ParseDocument(std::u16string_view text, std::u16string url) {
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);  // a byte-order mark is no content
  ComPtr<Document> document = Document::Create();
  detail::PageCounts counts;
  std::string source = PreparedSource(text, &counts);
  if (const std::optional<std::string> why = OverLimit(counts)) {
    LogPageLine("The page " + ToUtf8(url) + " is too large to show: " + *why + "; it is shown empty");
    document->SetRefusal(FromUtf8(*why));
    source.clear();
  } else if (counts.cutAt != std::string::npos) {
    LogCut(url, "page");
    document->SetRefusal(FromUtf8(CutReason()));
  }
  document->SetUrl(std::move(url));
  GumboParse parse(std::move(source));
  if (parse.output()) detail::BuildDocumentTree(*parse.output(), parse.source(), *document);
  return document;
}

std::u16string PageRefusal(std::u16string_view text) {
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
  detail::PageCounts counts;
  PreparedSource(text, &counts);
  if (const std::optional<std::string> why = OverLimit(counts)) return FromUtf8(*why);
  return counts.cutAt != std::string::npos ? FromUtf8(CutReason()) : std::u16string();
}

void LogPageLine(const std::string& line) {
  PageLogFunction log;
  {
    std::lock_guard<std::mutex> guard(g_pageLogMutex);
    log = PageLogSlot();
  }
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void SetPageLog(PageLogFunction log) {
  std::lock_guard<std::mutex> guard(g_pageLogMutex);
  PageLogSlot() = std::move(log);
}

DocumentLoad MarkupLoad(std::u16string_view html) {
  // The elements the parser makes, formatting elements made again
  // included: many more than the start tags where markup leaves them open.
  detail::PageCounts counts;
  PreparedSource(html, &counts);
  DocumentLoad load;
  load.characters = html.size();
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  bool inTag = false;
  bool inWord = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char16_t c = html[i];
    if (inTag) {
      if (c == u'>') inTag = false;
      continue;
    }
    if (c == u'<') {
      inTag = true;
      inWord = false;
      if (i + 1 < html.size() && letter(html[i + 1])) ++load.elements;
      continue;
    }
    const bool blank = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
    if (!blank && !inWord) ++load.words;
    inWord = !blank;
  }
  load.elements = std::max(load.elements, counts.elementsMade);
  return load;
}

std::vector<ComPtr<Node>> ParseFragment(Document& document, std::u16string_view html,
                                        const Element* context) {
  if (html.empty()) return {};  // (innerHTML = ""), which needs no parse
  ObserverPause pause(document);
  // Markup that needs none of the full parse's repairs (each button's
  // cells) is read directly into the same nodes.
  if (std::optional<std::vector<ComPtr<Node>>> nodes = detail::ParseSimpleFragment(document, html, context)) {
    return std::move(*nodes);
  }
  return detail::ParseFragmentFully(document, html, context);
}

namespace detail {

std::vector<ComPtr<Node>> ParseFragmentFully(Document& document, std::u16string_view html,
                                             const Element* context) {
  if (html.empty()) return {};
  detail::PageCounts counts;
  GumboParse parse(PreparedSource(html, &counts), FragmentContextTag(context));
  if (counts.cutAt != std::string::npos) LogCut(document.url(), "markup put into the page");
  if (!parse.output()) return {};
  ObserverPause pause(document);
  return BuildFragmentNodes(*parse.output(), parse.source(), document, FragmentContextDepth(context));
}

}  // namespace detail

}  // namespace platform::html
