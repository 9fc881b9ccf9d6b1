// The page's document tree: the one source of truth for page script, the
// element behaviours, style, layout and (later) the page editor.
//
// Nodes are counted (ComPtr<Node> holds them, as it holds COM references):
// a parent holds its children, and whoever else keeps a node (script, a
// behaviour, a layout pass) holds a reference of its own, so a node taken
// out of the tree stays valid for its holders. Every node holds its
// document; the document breaks the cycle when its page is torn down
// (Document::Clear).
//
// Threads: a document and its nodes live on the UI thread that made them.
//
// Names: an element keeps its name as the page wrote it ("lumivane:button",
// "DIV"), so that serialising the tree gives the page back. Lookups of tag
// names and attribute names ignore ASCII case, as HTML does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/ptr.h"

namespace platform::html {

// How deep a tree may nest (an element right below the document is at
// depth 1). Every walk over the tree recurses per level, so the parser
// places deeper elements beside each other and script may not insert a
// node where it would nest deeper (NestsWithin).
constexpr size_t kMaxTreeDepth = 512;

class CharacterData;
class Document;
class Element;
class Node;

enum class NodeType { kElement = 1, kText = 3, kComment = 8, kDocument = 9 };

// What a change to the tree touched; reported to the document's observer.
enum class Change {
  kChildren,   // nodes inserted into or removed from the node
  kAttribute,  // an attribute of the element ("style", "class" and "id" included)
  kText,       // the data of a text or comment node
};

// The page (style, layout, painting, bindings) learns of every change here.
class MutationObserver {
 public:
  virtual ~MutationObserver() = default;
  // `name` is the attribute's name for kAttribute, empty otherwise.
  virtual void NodeChanged(Node& node, Change what, std::u16string_view name) = 0;
};

// The page editor's undo recording: told of each change before it is made,
// with the part of the node that is about to change, so that it can keep the
// old state. Restore* put a kept state back (they report the change to the
// observer but not to the recorder).
class ChangeRecorder {
 public:
  virtual ~ChangeRecorder() = default;
  // The node's children list is about to change.
  virtual void ChildrenWillChange(Node& parent) = 0;
  // The element's attributes (names, values or order) are about to change.
  virtual void AttributesWillChange(Element& element) = 0;
  // The text or comment node's data is about to change.
  virtual void TextWillChange(CharacterData& node) = 0;
};

// What a document's nodes hold, counted as nodes are made, changed and
// freed (in the tree or not): what the page engine's memory and the work of
// style and layout grow with. Document::Admits holds what script adds to
// a bound.
struct DocumentLoad {
  size_t elements = 0;
  // Of text nodes: runs of characters between blanks, each of which layout
  // keeps as a piece of its own.
  size_t words = 0;
  // Of text and comment nodes and of attributes (names and values), in
  // UTF-16 units.
  size_t characters = 0;
};

// The runs of non-blank characters in `text` (blanks: space, tab, line
// feed, carriage return, form feed).
size_t CountWords(std::u16string_view text);

// Data that a higher layer keeps per node (script wrappers, listeners,
// behaviours). Owned by the node and destroyed with it.
class NodeData {
 public:
  virtual ~NodeData() = default;
};

class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  ULONG AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release();

  NodeType type() const { return type_; }
  bool IsElement() const { return type_ == NodeType::kElement; }
  bool IsText() const { return type_ == NodeType::kText; }
  bool IsDocumentNode() const { return type_ == NodeType::kDocument; }
  Element* AsElement();
  const Element* AsElement() const;

  // The document the node belongs to (for the document itself: itself).
  Document& document() const { return *document_; }

  // Tree. The parent is not counted: a parent outlives its children's
  // membership, and a removed node's parent is null.
  Node* parent() const { return parent_; }
  Element* parentElement() const;
  const std::vector<ComPtr<Node>>& children() const { return children_; }
  Node* firstChild() const { return children_.empty() ? nullptr : children_.front().Get(); }
  Node* lastChild() const { return children_.empty() ? nullptr : children_.back().Get(); }
  Node* previousSibling() const;
  Node* nextSibling() const;
  size_t IndexInParent() const;            // SIZE_MAX without a parent
  bool Contains(const Node* other) const;  // other is this node or below it
  // Whether `child` and everything below it, put among this node's
  // children, would nest no deeper than kMaxTreeDepth (counted from the
  // root of this node's tree). Costs at most the nodes below `child`.
  bool NestsWithin(const Node& child) const;
  // The same for each of `children`, this node's depth found once.
  bool NestsWithin(const std::vector<ComPtr<Node>>& children) const;

  // Moves `child` (out of its current place, if any) to the end of this
  // node's children, or before `before` (which must be a child of this
  // node; null means at the end). A node from another document, the node
  // itself or one of its ancestors is refused (false).
  bool AppendChild(Node* child) { return InsertBefore(child, nullptr); }
  bool InsertBefore(Node* child, Node* before);
  bool RemoveChild(Node* child);
  // Inserts `nodes` in their order before `before` (null: at the end), as
  // one change of this node's children: what is told of the change (style,
  // layout) is told once, not once a node. Refused (false, nothing moved)
  // as InsertBefore refuses any of them, or when `before` is among them.
  bool InsertChildrenBefore(const std::vector<ComPtr<Node>>& nodes, Node* before);
  // Replaces all children by `nodes` (which leave wherever they were).
  void ReplaceChildren(const std::vector<ComPtr<Node>>& nodes);
  void RemoveAllChildren() { ReplaceChildren({}); }

  // The text of the node and everything below it, in tree order (the
  // data of text nodes; comments give nothing).
  std::u16string TextContent() const;

  // Depth-first walk in tree order over this node and everything below it;
  // the visitor answers false to stop. The tree must not change meanwhile.
  bool Walk(const std::function<bool(Node&)>& visit);

  NodeData* data() const { return data_.get(); }
  void SetData(std::unique_ptr<NodeData> data) { data_ = std::move(data); }

  // Exchanges the children list with `children` (for the undo recording):
  // the nodes of the new list leave wherever they are; those of the old
  // list that no longer have this node as parent get none.
  void SwapChildrenForUndo(std::vector<ComPtr<Node>>& children);

  // In its document's tree (the document itself always is).
  bool IsConnected() const { return connected_; }

 protected:
  Node(NodeType type, Document* document);
  virtual ~Node();
  void Notify(Change what, std::u16string_view name = {});
  ChangeRecorder* recorder() const;

 private:
  friend class Document;
  void DetachFromParent();

  std::atomic<ULONG> refs_{0};
  NodeType type_;
  bool connected_ = false;
  // Where the node was last found among its parent's children (checked
  // before it is trusted): a walk along siblings finds each at once.
  mutable uint32_t indexHint_ = 0;
  Document* document_;  // counted by every node but the document itself
  Node* parent_ = nullptr;
  std::vector<ComPtr<Node>> children_;
  std::unique_ptr<NodeData> data_;
};

// Text and comments.
class CharacterData : public Node {
 public:
  const std::u16string& data() const { return data_; }
  void SetData(std::u16string data);
  // Exchanges the data with `data` (for the undo recording).
  void SwapDataForUndo(std::u16string& data);
  // What the data counts for in the document's load.
  DocumentLoad DataLoad() const;
  // Tells this data from any other this node or another of its document
  // has held: a new count whenever the data is set, never given out twice
  // in a document. Two equal counts of one node mean the same data, so a
  // holder can keep the count rather than a copy of the text.
  uint64_t dataVersion() const { return dataVersion_; }

 protected:
  CharacterData(NodeType type, Document* document, std::u16string data);
  ~CharacterData() override;

 private:
  std::u16string data_;
  uint64_t dataVersion_;
};

class Text final : public CharacterData {
 private:
  friend class Document;
  Text(Document* document, std::u16string data) : CharacterData(NodeType::kText, document, std::move(data)) {}
};

// How a comment was written. HTML parsing reads "<?import ...?>" as a
// comment holding "?import ...?"; the page gets it back in its own form.
enum class CommentForm {
  kComment,                // <!--data-->
  kProcessingInstruction,  // <data>, the data beginning with "?"
};

class Comment final : public CharacterData {
 public:
  CommentForm form() const { return form_; }

 private:
  friend class Document;
  Comment(Document* document, std::u16string data, CommentForm form)
      : CharacterData(NodeType::kComment, document, std::move(data)), form_(form) {}

  CommentForm form_;
};

struct Attribute {
  std::u16string name;  // as written
  std::u16string value;
  // Written as a name alone ("<html xmlns:lumivane>"); kept in that form
  // while the value stays empty.
  bool bare = false;
};

// An element's name in its three forms. A document keeps each name its
// elements use once, and its elements share it.
struct ElementName {
  std::u16string qualified;
  std::u16string prefix;
  std::u16string local;
};

class Element final : public Node {
 public:
  // The name as written ("lumivane:button", "DIV", "img").
  const std::u16string& qualifiedName() const { return name_->qualified; }
  // The part before the colon, lower case ("lumivane"; empty for plain HTML).
  const std::u16string& prefix() const { return name_->prefix; }
  // The part after the colon, lower case ("button", "div").
  const std::u16string& localName() const { return name_->local; }
  // The local name in capitals, as page script sees tagName ("DIV", "BUTTON").
  std::u16string tagName() const;
  bool Is(std::u16string_view localName) const;  // plain HTML element of that name (ASCII case ignored)

  // Attributes in the order the page wrote them (new ones at the end).
  const std::vector<Attribute>& attributes() const { return attributes_; }
  const Attribute* FindAttribute(std::u16string_view name) const;  // ASCII case ignored
  bool HasAttribute(std::u16string_view name) const { return FindAttribute(name) != nullptr; }
  // The value, or empty when the attribute is missing.
  std::u16string GetAttribute(std::u16string_view name) const;
  // Sets the value; a missing attribute is added at the end under `name` as
  // given. Notifies only when the value changes.
  void SetAttribute(std::u16string_view name, std::u16string_view value);
  bool RemoveAttribute(std::u16string_view name);
  // Adds an attribute at the end as the page text gave it, without looking
  // for one of the same name and without notifying: for the parser, which
  // builds nodes that nobody sees yet and has already dropped repeated names.
  void AppendParsedAttribute(Attribute attribute);
  // Makes room for `count` attributes in all, so that a parser that knows
  // how many an element has gives it no spare room.
  void ReserveAttributes(size_t count) { attributes_.reserve(count); }
  // Exchanges the attribute list with `attributes` (for the undo recording).
  void SwapAttributesForUndo(std::vector<Attribute>& attributes);

  // What the style layer read the "style" attribute as (its declarations),
  // kept with the element while the attribute keeps its text: dropped when
  // the attribute is set, added, removed or put back by undo. Null when
  // nothing is kept.
  const std::shared_ptr<const void>& keptStyle() const { return keptStyle_; }
  void KeepStyle(std::shared_ptr<const void> style) const { keptStyle_ = std::move(style); }

  std::u16string id() const { return GetAttribute(u"id"); }
  std::u16string className() const { return GetAttribute(u"class"); }
  // Class names of the class attribute, split at white space.
  std::vector<std::u16string> classList() const;
  bool HasClass(std::u16string_view name) const;  // ASCII case ignored, as quirks-mode pages match classes

  // Replaces the children by one text node holding `text` (none for empty text).
  void SetTextContent(std::u16string_view text);

 private:
  friend class Document;
  Element(Document* document, std::u16string_view qualifiedName);
  ~Element() override;
  // Counts an attribute into the document's load (or out of it, -1).
  void CountAttribute(const Attribute& attribute, int sign);

  const ElementName* name_;  // kept by the document
  std::vector<Attribute> attributes_;
  mutable std::shared_ptr<const void> keptStyle_;
};

class Document final : public Node {
 public:
  // A new, empty document (no children at all).
  static ComPtr<Document> Create();

  ComPtr<Element> CreateElement(std::u16string_view qualifiedName);
  ComPtr<Text> CreateTextNode(std::u16string_view data);
  ComPtr<Comment> CreateComment(std::u16string_view data, CommentForm form = CommentForm::kComment);

  // The first element child of the document (the <html> element), and its
  // <head> and <body> children; null when missing.
  Element* documentElement() const;
  Element* head() const;
  Element* body() const;

  // The first element in tree order whose id is exactly `id`; null when none.
  // Looked up in an index the document keeps of the ids and names of its
  // elements, so that a lookup costs nothing like a walk of the tree.
  Element* GetElementById(std::u16string_view id) const;
  // The elements whose id or whose name attribute is exactly `name`, in
  // tree order (as the all collection names them), from the same index.
  std::vector<Element*> ElementsNamed(std::u16string_view name) const;
  // Counts every change that can change the document's style sheets: a
  // <style> or <link> element that comes into the tree or leaves it, a
  // change of one's attributes, of a <style> element's text or of its
  // children. Equal counts mean the same sheets.
  uint64_t styleSheetOwnersVersion() const { return sheetOwnersVersion_; }
  // Every element in tree order.
  std::vector<Element*> AllElements() const;

  // The address the page was loaded from (a Linux path or "about:blank").
  const std::u16string& url() const { return url_; }
  void SetUrl(std::u16string url) { url_ = std::move(url); }

  // The page's document type declaration as written ("<!DOCTYPE html>");
  // empty when the page has none.
  const std::u16string& doctype() const { return doctype_; }
  void SetDoctype(std::u16string doctype) { doctype_ = std::move(doctype); }

  // What the document's nodes hold now.
  const DocumentLoad& load() const { return load_; }
  // The most a document may hold once script has added to it: twice the
  // elements and the words a page may load with (element behaviours add a
  // few elements of their own to each of theirs: a megabyte of buttons
  // holds some 40,000), and 8 Mi characters. A page at these bounds takes
  // a second or two to lay out; past them, the time grows without end and
  // the memory by the gigabyte.
  static constexpr DocumentLoad kMaxLoad{100000, 400000, size_t{8} << 20};
  // The bound in force (kMaxLoad unless a test set a smaller one; any
  // thread, for documents' checks from then on).
  static DocumentLoad LoadLimit();
  static void SetLoadLimit(const DocumentLoad& limit);
  // Whether the document stays within the bound when `more` comes once
  // `freed` has gone; a count that `more` does not add to never refuses
  // (a page loaded past a bound may still change what it holds).
  bool Admits(const DocumentLoad& more, const DocumentLoad& freed = {}) const;
  // What `node` and everything below it hold.
  static DocumentLoad LoadOf(const Node& node);

  // Why the page's text was refused as more than the engine takes (the
  // document is then empty); empty when it was not.
  const std::u16string& refusal() const { return refusal_; }
  void SetRefusal(std::u16string why) { refusal_ = std::move(why); }

  // Who hears of changes; null for none. Not counted: the observer clears
  // itself before it goes.
  void SetObserver(MutationObserver* observer) { observer_ = observer; }
  MutationObserver* observer() const { return observer_; }
  // Who records changes for undo; null for none. Not counted.
  void SetRecorder(ChangeRecorder* recorder) { recorder_ = recorder; }
  ChangeRecorder* changeRecorder() const { return recorder_; }

  // Removes every node from the document (the page is torn down), so that
  // the nodes let go of the document once their other holders are done.
  void Clear();

 private:
  friend class Node;
  Document();

  friend class Element;
  friend class CharacterData;
  DocumentLoad load_;
  // A subtree came into the tree or left it: its nodes' connected flags,
  // the index of ids and names, and the style sheet owners' count.
  void Connected(Node& root, Node* parent);
  void Disconnected(Node& root, Node* parent);
  // An attribute of a connected element is about to change, or has changed.
  void AttributeChanging(Element& element, std::u16string_view name);
  void AttributeChanged(Element& element, std::u16string_view name);
  void IndexElement(Element& element, bool add);
  void SheetOwnersChanged() { ++sheetOwnersVersion_; }
  uint64_t NextDataVersion() { return ++dataVersions_; }
  // The document's one copy of the name `qualifiedName` (exact case).
  const ElementName* InternName(std::u16string_view qualifiedName);

  std::u16string url_;
  std::u16string doctype_;
  std::u16string refusal_;
  MutationObserver* observer_ = nullptr;
  ChangeRecorder* recorder_ = nullptr;
  // Connected elements by the value of their id and of their name
  // attribute, in no order.
  std::unordered_map<std::u16string, std::vector<Element*>> byId_;
  std::unordered_map<std::u16string, std::vector<Element*>> byName_;
  uint64_t sheetOwnersVersion_ = 0;
  uint64_t dataVersions_ = 0;  // the last CharacterData::dataVersion given out
  // The names its elements use, by their written form (the key looks into
  // the name it maps to). At most one per distinct name in the page.
  std::unordered_map<std::u16string_view, std::unique_ptr<const ElementName>> names_;
};

// ASCII-only lower case and comparison, for HTML names.
std::u16string AsciiLower(std::u16string_view text);
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace platform::html
