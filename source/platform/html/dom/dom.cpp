/*
 * Implements the document tree: reference-counted nodes that own their children and point back to
 * their parent, elements with attribute lists, text and comment data, and the document that holds
 * indexes and load counts for them all. The child-list edits, SetData, SetAttribute and
 * RemoveAttribute tell the change recorder before changing anything. They then update the tree,
 * let the document reindex ids and names, note style-sheet owners and recount load, and notify the
 * mutation observer last; the ...ForUndo swaps skip the recorder. Walks and destruction are
 * iterative, and sibling look-ups use a per-node index hint that is checked before use.
 */
#include "platform/html/dom/dom.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/html/dom/work_counts.h"

namespace platform::html {

namespace {

char16_t AsciiLowerChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// The attributes the document indexes its elements by.
bool IsIndexedName(std::u16string_view name) {
  // The comparison ignores case, so "ID" and "Name" attributes are indexed too.
  return EqualsAsciiNoCase(name, u"id") || EqualsAsciiNoCase(name, u"name");
}

// A null node gives false, so callers can pass the parent of a detached node.
bool OwnsStyleSheets(const Node* node) {
  const Element* e = node ? node->AsElement() : nullptr;
  return e && (e->Is(u"style") || e->Is(u"link"));
}

// Whether `a` comes before `b` in tree order (both in one tree).
bool BeforeInTreeOrder(const Node* a, const Node* b) {
  if (a == b) return false;
  // Both paths run root first. The first index where they differ gives two sibling ancestors whose
  // positions decide the order. For example, a below the third child of a parent and b below its
  // fifth compare as 2 < 4.
  std::vector<const Node*> pathA, pathB;  // from the root down
  for (const Node* n = a; n; n = n->parent()) pathA.push_back(n);
  for (const Node* n = b; n; n = n->parent()) pathB.push_back(n);
  std::reverse(pathA.begin(), pathA.end());
  std::reverse(pathB.begin(), pathB.end());
  size_t i = 0;
  while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i]) ++i;
  if (i == pathA.size()) return true;   // a is an ancestor of b
  if (i == pathB.size()) return false;  // b is an ancestor of a
  if (i == 0) return a < b;             // different trees: any fixed order
  return pathA[i]->IndexInParent() < pathB[i]->IndexInParent();
}

void SortInTreeOrder(std::vector<Element*>* elements) {
  // Each comparison rebuilds both ancestor paths, so sorting cost grows with tree depth as well as
  // with the number of elements.
  if (elements->size() > 1) std::sort(elements->begin(), elements->end(), BeforeInTreeOrder);
}

}  // namespace

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = AsciiLowerChar(c);
  return out;
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

// Counts the starts of non-blank runs: "  a  bc " gives 2.
size_t CountWords(std::u16string_view text) {
  size_t words = 0;
  bool inWord = false;
  for (char16_t c : text) {
    const bool blank = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

// ---------------------------------------------------------------- Node

Node::Node(NodeType type, Document* document)
    : type_(type), connected_(static_cast<Node*>(document) == this), document_(document) {
  // The document neither references nor counts itself. Every other node holds a reference on its
  // document, so the document outlives its nodes, and each element adds one to the document's
  // element count.
  if (document_ && static_cast<Node*>(document_) != this) {
    document_->AddRef();
    if (type == NodeType::kElement) ++document_->load_.elements;
  }
}

Node::~Node() {
  // Children outlive us only through their other holders; they are no
  // longer in a tree. Releasing them one level at a time, from a list that
  // the outermost destruction works through, keeps a deep tree from using
  // a stack frame per level.
  static thread_local std::vector<ComPtr<Node>>* pending = nullptr;
  // Parent pointers are cleared first, so children kept alive by other holders no longer point at
  // this dying node.
  for (auto& child : children_) child->parent_ = nullptr;
  // When pending is set, an outer ~Node is already draining a list, so the children go onto that
  // list instead of being released here.
  if (pending) {
    for (auto& child : children_) pending->push_back(std::move(child));
    children_.clear();
  } else {
    // This node is the outermost destruction. It owns the list and releases entries until none
    // remain, so stack depth stays the same however deep the tree is.
    std::vector<ComPtr<Node>> list;
    list.swap(children_);
    pending = &list;
    while (!list.empty()) {
      ComPtr<Node> next = std::move(list.back());
      list.pop_back();
      next.Reset();  // a node destroyed here adds its children to the list
    }
    // pending is cleared only once the list is empty, so the next unrelated destruction starts a
    // fresh list.
    pending = nullptr;
  }
  data_.reset();
  // The document's count and reference are dropped last, because Release may delete the document
  // whose load_ is changed just before it.
  if (document_ && static_cast<Node*>(document_) != this) {
    if (type_ == NodeType::kElement) --document_->load_.elements;
    document_->Release();
  }
}

ULONG Node::Release() {
  // fetch_sub returns the count from before the decrement, hence the -1. The call that brings the
  // count to zero deletes the node.
  ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

Element* Node::AsElement() { return IsElement() ? static_cast<Element*>(this) : nullptr; }
const Element* Node::AsElement() const { return IsElement() ? static_cast<const Element*>(this) : nullptr; }

Element* Node::parentElement() const { return parent_ ? parent_->AsElement() : nullptr; }

size_t Node::IndexInParent() const {
  if (!parent_) return SIZE_MAX;
  const auto& siblings = parent_->children_;
  // The hint is trusted only after checking that its slot still holds this node. A stale hint
  // falls back to a linear scan, which is counted as visited nodes and refreshes the hint.
  if (indexHint_ < siblings.size() && siblings[indexHint_].Get() == this) return indexHint_;
  uint64_t& visited = ThreadWorkCounts().nodesVisited;
  for (size_t i = 0; i < siblings.size(); ++i) {
    ++visited;
    if (siblings[i].Get() == this) {
      indexHint_ = static_cast<uint32_t>(i);
      return i;
    }
  }
  // A node that its parent does not list gives SIZE_MAX, just like a node with no parent.
  return SIZE_MAX;
}

Node* Node::previousSibling() const {
  size_t i = IndexInParent();
  if (i == SIZE_MAX || i == 0) return nullptr;
  Node* previous = parent_->children_[i - 1].Get();
  // Setting the neighbour's hint lets a walk along siblings find each next index without scanning.
  previous->indexHint_ = static_cast<uint32_t>(i - 1);
  return previous;
}

Node* Node::nextSibling() const {
  size_t i = IndexInParent();
  if (i == SIZE_MAX || i + 1 >= parent_->children_.size()) return nullptr;
  Node* next = parent_->children_[i + 1].Get();
  next->indexHint_ = static_cast<uint32_t>(i + 1);
  return next;
}

namespace {

// Levels from the root of `node`'s tree down to it (1 right below the
// document).
size_t DepthOf(const Node& node) {
  size_t depth = 0;
  // The document is not counted. For a detached subtree, every node up to its own root is counted.
  for (const Node* n = &node; n && !n->IsDocumentNode(); n = n->parent()) ++depth;
  return depth;
}

// Whether `child` and what is below it take no more than `room` levels.
bool FitsIn(const Node& child, size_t room) {
  if (room == 0) return false;
  // Depth-first over what is below `child`, no deeper than `room`: the
  // stack holds each open node and the index of its next child.
  std::vector<std::pair<const Node*, size_t>> open;
  open.emplace_back(&child, 0);
  while (!open.empty()) {
    // `next` is the index of the node's next child. A node is pushed only if it has children, so
    // open.size() is the level of `node`, with `child` at level 1.
    auto& [node, next] = open.back();
    if (next == node->children().size()) {
      open.pop_back();
      continue;
    }
    const Node* below = node->children()[next++].Get();
    // A child of `node` sits at level open.size()+1. So with room 1, a child that has a child of
    // its own fails, while a leaf child fits.
    if (open.size() + 1 > room) return false;
    if (!below->children().empty()) open.emplace_back(below, 0);
  }
  return true;
}

}  // namespace

bool Node::NestsWithin(const Node& child) const {
  const size_t depth = DepthOf(*this);
  // This node is at `depth`, so a new child starts one level lower and may use kMaxTreeDepth -
  // depth levels.
  return depth < kMaxTreeDepth && FitsIn(child, kMaxTreeDepth - depth);
}

bool Node::NestsWithin(const std::vector<ComPtr<Node>>& children) const {
  const size_t depth = DepthOf(*this);
  for (const auto& child : children) {
    // Each child is checked separately, and all of them must fit.
    if (depth >= kMaxTreeDepth || !FitsIn(*child, kMaxTreeDepth - depth)) return false;
  }
  return true;
}

bool Node::Contains(const Node* other) const {
  if (other == this) return true;
  if (children_.empty()) return false;  // a leaf holds only itself
  // Walks up from `other`, so the cost follows other's depth.
  for (const Node* n = other; n; n = n->parent_) {
    if (n == this) return true;
  }
  return false;
}

ChangeRecorder* Node::recorder() const { return document_->recorder_; }

void Node::DetachFromParent() {
  Node* parent = parent_;
  if (!parent) return;
  // The recorder sees the parent's list before it changes, so that it can restore it.
  if (ChangeRecorder* r = recorder()) r->ChildrenWillChange(*parent);
  auto& siblings = parent->children_;
  auto it =
      std::find_if(siblings.begin(), siblings.end(), [&](const ComPtr<Node>& n) { return n.Get() == this; });
  // parent_ is cleared even when the parent's list does not hold this node; in that case nothing
  // is erased and no notification is sent.
  parent_ = nullptr;
  if (it != siblings.end()) {
    ComPtr<Node> keep = *it;  // the caller may hold no other reference
    siblings.erase(it);
    // Only the subtree of a connected parent was indexed, so ids, names and sheet owners are
    // updated only then.
    if (parent->connected_) document_->Disconnected(*this, parent);
    parent->Notify(Change::kChildren);
  }
}

bool Node::InsertBefore(Node* child, Node* before) {
  // Rejects null, document nodes and nodes of another document. The Contains check keeps a node
  // from going inside itself or its own descendant.
  if (!child || child->IsDocumentNode() || &child->document() != &document()) return false;
  if (child->Contains(this)) return false;  // itself or an ancestor
  if (before && before->parent_ != this) return false;
  // Inserting a node before itself succeeds without changing anything.
  if (child == before) return true;
  ComPtr<Node> keep(child);
  // Detaching first matters when child already sits in this list: erasing it shifts the later
  // indexes, so the position of `before` is searched only afterwards.
  child->DetachFromParent();
  if (ChangeRecorder* r = recorder()) r->ChildrenWillChange(*this);
  auto pos = children_.end();
  if (before) {
    pos = std::find_if(children_.begin(), children_.end(),
                       [&](const ComPtr<Node>& n) { return n.Get() == before; });
  }
  // Where it goes, for its siblings' look-ups (checked before use).
  child->indexHint_ = static_cast<uint32_t>(pos - children_.begin());
  children_.insert(pos, keep);
  child->parent_ = this;
  // Connected runs after parent_ is set, so the new subtree is indexed in its new place.
  if (connected_) document_->Connected(*child, this);
  Notify(Change::kChildren);
  return true;
}

bool Node::InsertChildrenBefore(const std::vector<ComPtr<Node>>& nodes, Node* before) {
  if (before && before->parent_ != this) return false;
  // Every node is checked before any of them moves, so a rejected list leaves the tree unchanged.
  for (const auto& n : nodes) {
    if (!n || n.Get() == before || n->IsDocumentNode() || &n->document() != &document() || n->Contains(this))
      return false;
  }
  // An empty list succeeds with no recorder entry and no notification.
  if (nodes.empty()) return true;
  for (const auto& n : nodes) {
    if (n->parent_) n->DetachFromParent();
  }
  if (before && before->parent_ != this) return false;  // moved meanwhile
  if (ChangeRecorder* r = recorder()) r->ChildrenWillChange(*this);
  auto pos = children_.end();
  if (before) {
    pos = std::find_if(children_.begin(), children_.end(),
                       [&](const ComPtr<Node>& n) { return n.Get() == before; });
  }
  // The inserted nodes get their final slots as hints: first, first+1, and so on.
  const size_t first = static_cast<size_t>(pos - children_.begin());
  children_.insert(pos, nodes.begin(), nodes.end());
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->parent_ = this;
    nodes[i]->indexHint_ = static_cast<uint32_t>(first + i);
  }
  if (connected_) {
    for (const auto& n : nodes) document_->Connected(*n, this);
  }
  Notify(Change::kChildren);
  return true;
}

bool Node::RemoveChild(Node* child) {
  // Only a direct child can be removed; any other node gives false.
  if (!child || child->parent_ != this) return false;
  child->DetachFromParent();
  return true;
}

void Node::ReplaceChildren(const std::vector<ComPtr<Node>>& nodes) {
  for (const auto& n : nodes) {
    // A single unacceptable node makes the whole call do nothing, without reporting it.
    if (!n || n->IsDocumentNode() || &n->document() != &document() || n->Contains(this)) return;
  }
  for (const auto& n : nodes) {
    // Nodes already under this node stay put here. They leave with the old list and return below,
    // so their index entries are dropped and added again.
    if (n->parent_ && n->parent_ != this) n->DetachFromParent();
  }
  if (ChangeRecorder* r = recorder()) {
    // No recorder entry is made when both the old and the new list are empty.
    if (!children_.empty() || !nodes.empty()) r->ChildrenWillChange(*this);
  }
  std::vector<ComPtr<Node>> old;
  old.swap(children_);
  for (auto& n : old) {
    n->parent_ = nullptr;
    if (connected_) document_->Disconnected(*n, this);
  }
  for (const auto& n : nodes) {
    if (n->parent_) n->DetachFromParent();
    children_.push_back(n);
    n->parent_ = this;
    if (connected_) document_->Connected(*n, this);
  }
  // Observers hear only when something changed.
  if (!old.empty() || !nodes.empty()) Notify(Change::kChildren);
  // `old` lets go of the removed nodes here, after the notification.
}

std::u16string Node::TextContent() const {
  std::u16string out;
  const_cast<Node*>(this)->Walk([&](Node& n) {
    // Collects the data of each text node in pre-order, this node included. Comments add nothing.
    if (n.IsText()) out += static_cast<Text&>(n).data();
    return true;
  });
  return out;
}

// Visits in pre-order. A visitor that returns false stops the whole walk, and Walk then returns
// false. Each visit is added to the thread's work counts.
bool Node::Walk(const std::function<bool(Node&)>& visit) {
  uint64_t& visited = ThreadWorkCounts().nodesVisited;
  // Iterative, so that deep trees built by script cannot exhaust the stack.
  std::vector<std::pair<Node*, size_t>> stack;
  ++visited;
  if (!visit(*this)) return false;
  stack.emplace_back(this, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next >= node->children_.size()) {
      stack.pop_back();
      continue;
    }
    Node* child = node->children_[next++].Get();
    ++visited;
    if (!visit(*child)) return false;
    // Only nodes with children are pushed, so leaves cost no stack entry.
    if (!child->children_.empty()) stack.emplace_back(child, 0);
  }
  return true;
}

void Node::SwapChildrenForUndo(std::vector<ComPtr<Node>>& children) {
  for (const auto& n : children) {
    Node* other = n->parent_;
    // Nodes that are detached or already children of this node need no removal.
    if (!other || other == this) continue;
    // Out of its present parent, quietly: the recording restores that
    // parent's list on its own.
    auto& siblings = other->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [&](const ComPtr<Node>& s) { return s.Get() == n.Get(); }),
                   siblings.end());
    n->parent_ = nullptr;
    if (other->connected_) document_->Disconnected(*n, other);
    // The other parent's observer is told of the change, but no recorder entry is made.
    other->Notify(Change::kChildren);
  }
  // After the swap, `children` holds the old list.
  children_.swap(children);
  for (auto& n : children) {
    // Old children are disconnected before the new list is connected, so a node in both lists is
    // unindexed and then indexed again.
    if (n->parent_ != this) continue;
    n->parent_ = nullptr;
    if (connected_) document_->Disconnected(*n, this);
  }
  for (auto& n : children_) {
    n->parent_ = this;
    if (connected_) document_->Connected(*n, this);
  }
  Notify(Change::kChildren);
}

void Node::Notify(Change what, std::u16string_view name) {
  // Nothing happens when the document has no observer.
  if (MutationObserver* observer = document_->observer_) observer->NodeChanged(*this, what, name);
}

// ------------------------------------------------------- CharacterData

namespace {

void AddLoad(DocumentLoad& load, const DocumentLoad& more) {
  load.elements += more.elements;
  load.words += more.words;
  load.characters += more.characters;
}

void TakeLoad(DocumentLoad& load, const DocumentLoad& less) {
  // The subtraction stops at zero: 3 elements minus 5 gives 0, not a wrapped size_t.
  load.elements -= std::min(load.elements, less.elements);
  load.words -= std::min(load.words, less.words);
  load.characters -= std::min(load.characters, less.characters);
}

}  // namespace

CharacterData::CharacterData(NodeType type, Document* document, std::u16string data)
    : Node(type, document), data_(std::move(data)), dataVersion_(this->document().NextDataVersion()) {
  AddLoad(this->document().load_, DataLoad());
}

CharacterData::~CharacterData() { TakeLoad(document().load_, DataLoad()); }

// Characters are counted in UTF-16 code units. Words are counted only for text nodes, so comments
// add characters but no words.
DocumentLoad CharacterData::DataLoad() const {
  DocumentLoad load;
  load.characters = data_.size();
  if (IsText()) load.words = CountWords(data_);
  return load;
}

void CharacterData::SwapDataForUndo(std::u16string& data) {
  // The load is taken off before the swap and added back after, so the document's totals follow
  // the new data's size.
  TakeLoad(document().load_, DataLoad());
  data_.swap(data);
  dataVersion_ = document().NextDataVersion();
  AddLoad(document().load_, DataLoad());
  // Text inside a connected <style> or <link> changes what the sheets say, so the document is
  // told.
  if (IsConnected() && OwnsStyleSheets(parent())) document().SheetOwnersChanged();
  Notify(Change::kText);
}

void CharacterData::SetData(std::u16string data) {
  // Unchanged data makes no recorder entry, takes no new version and sends no notification.
  if (data == data_) return;
  if (ChangeRecorder* r = recorder()) r->TextWillChange(*this);
  TakeLoad(document().load_, DataLoad());
  data_ = std::move(data);
  dataVersion_ = document().NextDataVersion();
  AddLoad(document().load_, DataLoad());
  if (IsConnected() && OwnsStyleSheets(parent())) document().SheetOwnersChanged();
  Notify(Change::kText);
}

// ------------------------------------------------------------- Element

Element::Element(Document* document, std::u16string_view qualifiedName)
    : Node(NodeType::kElement, document), name_(document->InternName(qualifiedName)) {}

Element::~Element() {
  // The attributes' characters leave the load here. The element count itself is dropped by ~Node.
  for (const Attribute& a : attributes_) CountAttribute(a, -1);
}

void Element::CountAttribute(const Attribute& attribute, int sign) {
  DocumentLoad load;
  // An attribute's load is the characters of its name plus its value; it adds no words.
  load.characters = attribute.name.size() + attribute.value.size();
  if (sign > 0) {
    AddLoad(document().load_, load);
  } else {
    TakeLoad(document().load_, load);
  }
}

std::u16string Element::tagName() const {
  std::u16string out = name_->local;
  // Only a to z are uppercased, and the prefix is left out: "svg:rect" gives "RECT".
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

namespace {

bool IsStyleName(std::u16string_view name) { return EqualsAsciiNoCase(name, u"style"); }

}  // namespace

bool Element::Is(std::u16string_view localName) const {
  // Prefixed names never match, even when their local name does.
  return name_->prefix.empty() && EqualsAsciiNoCase(name_->local, localName);
}

const Attribute* Element::FindAttribute(std::u16string_view name) const {
  // The first attribute whose name matches, ignoring ASCII case, wins.
  for (const auto& a : attributes_) {
    if (EqualsAsciiNoCase(a.name, name)) return &a;
  }
  return nullptr;
}

std::u16string Element::GetAttribute(std::u16string_view name) const {
  const Attribute* a = FindAttribute(name);
  return a ? a->value : std::u16string();
}

void Element::SetAttribute(std::u16string_view name, std::u16string_view value) {
  for (auto& a : attributes_) {
    if (EqualsAsciiNoCase(a.name, name)) {
      // Setting the same value does nothing: no recorder entry and no notification.
      if (a.value == value) return;
      if (ChangeRecorder* r = recorder()) r->AttributesWillChange(*this);
      // AttributeChanging drops the index entry for the old value and AttributeChanged adds the
      // new one, so these calls must bracket the change.
      if (IsConnected()) document().AttributeChanging(*this, name);
      // A change to the style attribute clears keptStyle_.
      if (IsStyleName(a.name)) keptStyle_.reset();
      CountAttribute(a, -1);
      a.value = std::u16string(value);
      CountAttribute(a, +1);
      if (IsConnected()) document().AttributeChanged(*this, name);
      // An existing attribute keeps the spelling its name was first given. The observer hears that
      // spelling, while the document hears the caller's.
      Notify(Change::kAttribute, a.name);
      return;
    }
  }
  if (ChangeRecorder* r = recorder()) r->AttributesWillChange(*this);
  if (IsConnected()) document().AttributeChanging(*this, name);
  if (IsStyleName(name)) keptStyle_.reset();
  attributes_.push_back(Attribute{std::u16string(name), std::u16string(value)});
  CountAttribute(attributes_.back(), +1);
  if (IsConnected()) document().AttributeChanged(*this, name);
  Notify(Change::kAttribute, name);
}

// Used while parsing: there is no recorder entry, no observer notification and no check for
// duplicates. A repeated name is stored twice, and FindAttribute finds the first.
void Element::AppendParsedAttribute(Attribute attribute) {
  const bool connected = IsConnected();
  if (connected) document().AttributeChanging(*this, attribute.name);
  if (IsStyleName(attribute.name)) keptStyle_.reset();
  attributes_.push_back(std::move(attribute));
  CountAttribute(attributes_.back(), +1);
  if (connected) document().AttributeChanged(*this, attributes_.back().name);
}

bool Element::RemoveAttribute(std::u16string_view name) {
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
    if (EqualsAsciiNoCase(it->name, name)) {
      if (ChangeRecorder* r = recorder()) r->AttributesWillChange(*this);
      if (IsConnected()) document().AttributeChanging(*this, name);
      if (IsStyleName(it->name)) keptStyle_.reset();
      CountAttribute(*it, -1);
      // The name is moved out before the erase because the notifications after it need it.
      std::u16string removed = std::move(it->name);
      attributes_.erase(it);
      if (IsConnected()) document().AttributeChanged(*this, removed);
      Notify(Change::kAttribute, removed);
      return true;
    }
  }
  return false;
}

void Element::SwapAttributesForUndo(std::vector<Attribute>& attributes) {
  // The whole element is unindexed under its old id and name before the swap and reindexed after
  // it.
  if (IsConnected()) document().IndexElement(*this, false);
  keptStyle_.reset();
  for (const Attribute& a : attributes_) CountAttribute(a, -1);
  attributes_.swap(attributes);
  for (const Attribute& a : attributes_) CountAttribute(a, +1);
  if (IsConnected()) {
    document().IndexElement(*this, true);
    if (OwnsStyleSheets(this)) document().SheetOwnersChanged();
  }
  // Every name either list holds may look different now.
  std::vector<std::u16string> names;
  for (const auto& a : attributes_) names.push_back(a.name);
  for (const auto& a : attributes) names.push_back(a.name);
  // A name that appears in both lists is notified twice.
  for (const auto& n : names) Notify(Change::kAttribute, n);
}

std::vector<std::u16string> Element::classList() const {
  std::vector<std::u16string> out;
  std::u16string value = className();
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && IsSpace(value[i])) ++i;
    size_t start = i;
    while (i < value.size() && !IsSpace(value[i])) ++i;
    // Classes are runs of non-blank characters: "  a  b " gives "a" and "b".
    if (i > start) out.push_back(value.substr(start, i - start));
  }
  return out;
}

bool Element::HasClass(std::u16string_view name) const {
  for (const auto& c : classList()) {
    // Class names are compared ignoring ASCII case.
    if (EqualsAsciiNoCase(c, name)) return true;
  }
  return false;
}

void Element::SetTextContent(std::u16string_view text) {
  std::vector<ComPtr<Node>> nodes;
  // Empty text leaves no children at all, rather than one empty text node.
  if (!text.empty()) nodes.push_back(ComPtr<Node>(document().CreateTextNode(text).Get()));
  ReplaceChildren(nodes);
}

// ------------------------------------------------------------ Document

Document::Document() : Node(NodeType::kDocument, this) {}

ComPtr<Document> Document::Create() { return ComPtr<Document>(new Document()); }

namespace {

// These limits are shared by every document in the process. Relaxed order is used because each
// value is read on its own.
std::atomic<size_t> g_maxElements{Document::kMaxLoad.elements};
std::atomic<size_t> g_maxWords{Document::kMaxLoad.words};
std::atomic<size_t> g_maxCharacters{Document::kMaxLoad.characters};

}  // namespace

DocumentLoad Document::LoadLimit() {
  return DocumentLoad{g_maxElements.load(std::memory_order_relaxed),
                      g_maxWords.load(std::memory_order_relaxed),
                      g_maxCharacters.load(std::memory_order_relaxed)};
}

void Document::SetLoadLimit(const DocumentLoad& limit) {
  g_maxElements.store(limit.elements, std::memory_order_relaxed);
  g_maxWords.store(limit.words, std::memory_order_relaxed);
  g_maxCharacters.store(limit.characters, std::memory_order_relaxed);
}

bool Document::Admits(const DocumentLoad& more, const DocumentLoad& freed) const {
  auto fits = [](size_t now, size_t gone, size_t added, size_t most) {
    // A count that adds nothing always fits, even when it is already over the limit. Example: 100
    // now, 30 freed, 50 added, limit 120 gives 70+50 = 120, which fits.
    return added == 0 || now - std::min(now, gone) + added <= most;
  };
  const DocumentLoad most = LoadLimit();
  return fits(load_.elements, freed.elements, more.elements, most.elements) &&
         fits(load_.words, freed.words, more.words, most.words) &&
         fits(load_.characters, freed.characters, more.characters, most.characters);
}

DocumentLoad Document::LoadOf(const Node& node) {
  DocumentLoad load;
  // The node itself is included. The visiting order does not matter, since only sums are kept.
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (const Element* e = n->AsElement()) {
      ++load.elements;
      for (const Attribute& a : e->attributes()) load.characters += a.name.size() + a.value.size();
    } else if (n->type() == NodeType::kText || n->type() == NodeType::kComment) {
      AddLoad(load, static_cast<const CharacterData*>(n)->DataLoad());
    }
    for (const auto& child : n->children()) stack.push_back(child.Get());
  }
  return load;
}

ComPtr<Element> Document::CreateElement(std::u16string_view qualifiedName) {
  return ComPtr<Element>(new Element(this, qualifiedName));
}

const ElementName* Document::InternName(std::u16string_view qualifiedName) {
  // The key is the exact qualified spelling, so "DIV" and "div" get two entries with the same
  // local name.
  auto found = names_.find(qualifiedName);
  if (found != names_.end()) return found->second.get();
  auto name = std::make_unique<ElementName>();
  name->qualified.assign(qualifiedName);
  // The split is at the first colon. Prefix and local name are lowercased, while qualified keeps
  // the text as written.
  const size_t colon = qualifiedName.find(u':');
  if (colon == std::u16string_view::npos) {
    name->local = AsciiLower(qualifiedName);
  } else {
    name->prefix = AsciiLower(qualifiedName.substr(0, colon));
    name->local = AsciiLower(qualifiedName.substr(colon + 1));
  }
  const ElementName* kept = name.get();
  // The key views the qualified string inside the heap-held ElementName, which stays where it is
  // when the map rehashes.
  names_.emplace(std::u16string_view(kept->qualified), std::move(name));
  return kept;
}

ComPtr<Text> Document::CreateTextNode(std::u16string_view data) {
  return ComPtr<Text>(new Text(this, std::u16string(data)));
}

ComPtr<Comment> Document::CreateComment(std::u16string_view data, CommentForm form) {
  return ComPtr<Comment>(new Comment(this, std::u16string(data), form));
}

Element* Document::documentElement() const {
  // The first element child; other kinds of children are skipped.
  for (const auto& child : children()) {
    if (child->IsElement()) return child->AsElement();
  }
  return nullptr;
}

namespace {
Element* ChildElement(const Element* parent, std::u16string_view name) {
  if (!parent) return nullptr;
  for (const auto& child : parent->children()) {
    Element* e = child->AsElement();
    // Only the first matching child is returned.
    if (e && e->Is(name)) return e;
  }
  return nullptr;
}
}  // namespace

Element* Document::head() const { return ChildElement(documentElement(), u"head"); }
Element* Document::body() const { return ChildElement(documentElement(), u"body"); }

Element* Document::GetElementById(std::u16string_view id) const {
  // An empty id is never found.
  if (id.empty()) return nullptr;
  auto it = byId_.find(std::u16string(id));
  if (it == byId_.end() || it->second.empty()) return nullptr;
  const std::vector<Element*>& found = it->second;
  // The index lists are unordered, because removal swaps with the last entry. So the element first
  // in tree order is found by scanning them.
  Element* first = found.front();
  for (size_t i = 1; i < found.size(); ++i) {
    if (BeforeInTreeOrder(found[i], first)) first = found[i];
  }
  return first;
}

std::vector<Element*> Document::ElementsNamed(std::u16string_view name) const {
  std::vector<Element*> out;
  if (name.empty()) return out;
  const std::u16string key(name);
  // The result is the union of id matches and name matches without repeats, then sorted into tree
  // order.
  if (auto it = byId_.find(key); it != byId_.end()) out = it->second;
  if (auto it = byName_.find(key); it != byName_.end()) {
    for (Element* e : it->second) {
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
  }
  SortInTreeOrder(&out);
  return out;
}

void Document::IndexElement(Element& element, bool add) {
  auto update = [&](std::unordered_map<std::u16string, std::vector<Element*>>& index, const Attribute* a) {
    // Elements with an empty id or name are not indexed.
    if (!a || a->value.empty()) return;
    if (add) {
      index[a->value].push_back(&element);
      return;
    }
    auto it = index.find(a->value);
    if (it == index.end()) return;
    std::vector<Element*>& list = it->second;
    auto at = std::find(list.begin(), list.end(), &element);
    if (at != list.end()) {
      *at = list.back();
      list.pop_back();
    }
    // An emptied list is erased, so look-ups find nothing rather than an empty list.
    if (list.empty()) index.erase(it);
  };
  update(byId_, element.FindAttribute(u"id"));
  update(byName_, element.FindAttribute(u"name"));
}

void Document::Connected(Node& root, Node* parent) {
  // Checking the parent covers text inserted directly into a <style>.
  bool sheets = OwnsStyleSheets(parent);
  root.Walk([&](Node& n) {
    n.connected_ = true;
    if (Element* e = n.AsElement()) {
      IndexElement(*e, true);
      sheets = sheets || OwnsStyleSheets(e);
    }
    return true;
  });
  // Sheet owners are reported at most once per insertion, however many owners the subtree holds.
  if (sheets) SheetOwnersChanged();
}

void Document::Disconnected(Node& root, Node* parent) {
  bool sheets = OwnsStyleSheets(parent);
  root.Walk([&](Node& n) {
    n.connected_ = false;
    if (Element* e = n.AsElement()) {
      IndexElement(*e, false);
      sheets = sheets || OwnsStyleSheets(e);
    }
    return true;
  });
  if (sheets) SheetOwnersChanged();
}

// Called before an attribute changes. Together with AttributeChanged afterwards, it moves the
// element from its old id or name entry to the new one.
void Document::AttributeChanging(Element& element, std::u16string_view name) {
  if (IsIndexedName(name)) IndexElement(element, false);
}

void Document::AttributeChanged(Element& element, std::u16string_view name) {
  if (IsIndexedName(name)) IndexElement(element, true);
  // A change to any attribute of <style> or <link> counts, for example href or media.
  if (OwnsStyleSheets(&element)) SheetOwnersChanged();
}

std::vector<Element*> Document::AllElements() const {
  std::vector<Element*> out;
  // Collects elements in pre-order; the document itself is not included.
  const_cast<Document*>(this)->Walk([&](Node& n) {
    if (Element* e = n.AsElement()) out.push_back(e);
    return true;
  });
  return out;
}

void Document::Clear() {
  MutationObserver* observer = observer_;
  observer_ = nullptr;  // a page being torn down wants no news
  // Empty the subtrees bottom-up so no node keeps a chain of others alive
  // through a holder outside the tree.
  std::vector<ComPtr<Node>> all;
  Walk([&](Node& n) {
    // `all` holds a reference to every node, so none is freed while the loop below empties them.
    if (&n != this) all.push_back(ComPtr<Node>(&n));
    return true;
  });
  // Each node loses its children in tree order, and then the document loses its own. Nodes not
  // held elsewhere are freed when `all` goes out of scope.
  for (auto& n : all) n->ReplaceChildren({});
  ReplaceChildren({});
  // The observer is put back, so the document can be used again after clearing.
  observer_ = observer;
}

}  // namespace platform::html
