#include "platform/html/parser/parser.h"

#include <gumbo.h>

#include <memory>

#include "platform/base/strings.h"
#include "platform/html/parser/preparse.h"
#include "platform/html/parser/tree_builder.h"

namespace platform::html {

namespace {

// One Gumbo parse, freed with the options it was made with.
class GumboParse {
 public:
  explicit GumboParse(std::u16string_view text, GumboTag context = GUMBO_TAG_LAST) : source_(ToUtf8(text)) {
    std::string guarded;
    if (detail::Preparse(source_, &guarded)) source_.swap(guarded);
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

GumboTag ContextTag(const Element* context) {
  if (!context) return GUMBO_TAG_BODY;
  // A namespace element (lumivane:button) is no HTML element of its local
  // name: it takes content as any unknown element does.
  if (!context->prefix().empty()) return GUMBO_TAG_UNKNOWN;
  std::string name = ToUtf8(context->localName());
  return gumbo_tagn_enum(name.data(), static_cast<unsigned int>(name.size()));
}

size_t DepthOf(const Node* node) {
  size_t depth = 0;
  for (; node && !node->IsDocumentNode(); node = node->parent()) ++depth;
  return depth;
}

}  // namespace

ComPtr<Document> ParseDocument(std::u16string_view text, std::u16string url) {
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);  // a byte-order mark is no content
  ComPtr<Document> document = Document::Create();
  document->SetUrl(std::move(url));
  GumboParse parse(text);
  if (parse.output()) detail::BuildDocumentTree(*parse.output(), parse.source(), *document);
  return document;
}

std::vector<ComPtr<Node>> ParseFragment(Document& document, std::u16string_view html,
                                        const Element* context) {
  GumboParse parse(html, ContextTag(context));
  if (!parse.output()) return {};
  ObserverPause pause(document);
  return detail::BuildFragmentNodes(*parse.output(), parse.source(), document, DepthOf(context));
}

}  // namespace platform::html
