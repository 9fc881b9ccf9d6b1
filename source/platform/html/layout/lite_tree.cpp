#include "platform/html/layout/lite_tree.h"

// The engine's headers lean on what litehtml.h includes before them.
#include <litehtml.h>
// clang-format off
#include <el_space.h>
#include <el_text.h>
// clang-format on

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/html/layout/layout_style.h"
#include "platform/html/layout/lite_container.h"
#include "platform/html/layout/painting.h"

namespace platform::html {

namespace {

// The engine's own defaults, where our declarations do not reach: only the
// page shell it parses has elements we did not make.
constexpr char kMasterSheet[] = "head, style, script, title, meta, link { display: none }";

// UTF-8 for the engine, which reads NUL-terminated text: a NUL in the page
// must not cut it short.
std::string EngineText(std::u16string_view text) {
  std::string out = ToUtf8(text);
  for (size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at)) {
    out.replace(at, 1, "\xEF\xBF\xBD");
  }
  return out;
}

std::string EscapeAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ImageKey(const Element& element) {
  return "lv-image:" + std::to_string(reinterpret_cast<uintptr_t>(&element));
}

bool IsText(const litehtml::element& lite) {
  return dynamic_cast<const litehtml::el_text*>(&lite) != nullptr;
}

Rect ToRect(const litehtml::position& p) { return Rect{p.x, p.y, p.width, p.height}; }

Rect Grow(const Rect& r, int left, int top, int right, int bottom) {
  return Rect{r.x - left, r.y - top, r.width + left + right, r.height + top + bottom};
}

}  // namespace

struct LiteTree::Record {
  ComPtr<Element> element;
  std::shared_ptr<ElementInfo> info;
  LitePtr lite;
  std::string style;  // what the engine was given (percentages as the style has them)
  LayoutRole role = LayoutRole::kElement;
  // The padding box of an absolute box's containing block, when its
  // percentages are turned into pixels of it (see ResolvePercentages).
  std::optional<std::pair<int, int>> resolvedIn;
  int imageWidth = -1;
  int imageHeight = -1;
  std::vector<ChildMark> marks;  // the children the engine's children were made from
  bool madeChildren = false;
  unsigned generation = 0;  // the sync that last refreshed it
};

LiteTree::LiteTree(FontMetrics& metrics)
    : container_(std::make_unique<LiteContainer>(metrics)), context_(std::make_unique<litehtml::context>()) {
  context_->load_master_stylesheet(kMasterSheet);
}

LiteTree::~LiteTree() {
  // The engine's elements go before the container whose fonts they hold.
  byLite_.clear();
  for (auto& [element, record] : records_) record->lite.reset();
  doc_.reset();
}

LiteTree::Record& LiteTree::RecordFor(const Element& element) {
  auto& slot = records_[&element];
  if (!slot) {
    slot = std::make_unique<Record>();
    slot->element = const_cast<Element*>(&element);
  }
  return *slot;
}

std::vector<LiteTree::ChildMark> LiteTree::MarksOf(const Element& element) {
  std::vector<ChildMark> marks;
  marks.reserve(element.children().size());
  for (const ComPtr<Node>& child : element.children()) {
    if (child->IsElement()) {
      marks.push_back({child.Get(), {}});
    } else if (child->IsText()) {
      marks.push_back({child.Get(), static_cast<const Text&>(*child).data()});
    }
  }
  return marks;
}

// Takes the element's style and images as they are now; true when the
// engine must make the element anew (what it was told has changed).
bool LiteTree::Refresh(Record& record) {
  if (record.generation == generation_) return false;
  record.generation = generation_;
  const Element& element = *record.element;
  const ComputedStyle& style = styles_->Style(element);
  std::shared_ptr<const Image> background;
  if (!style.backgroundImage.empty()) {
    background = images_->BackgroundImage(element, style.backgroundImage, style.backgroundImageBase);
  }
  std::shared_ptr<const Image> image;
  const bool isImage = element.Is(u"img");
  if (isImage) image = images_->ImageFor(element);
  // Most elements are as they were: their info is kept and nothing is
  // made or written.
  const std::shared_ptr<ElementInfo>& old = record.info;
  const bool fixed = style.position == Position::kFixed;
  if (old && old->image == image && old->background == background && SameLayoutStyle(old->style, style) &&
      SamePaintStyle(old->style, style) && old->style.cursor == style.cursor && !fixed) {
    return false;
  }
  auto info = std::make_shared<ElementInfo>();
  info->element = record.element;
  info->style = style;
  info->background = std::move(background);
  info->image = std::move(image);

  const Element* parent = element.parentElement();
  LayoutRole role = LayoutRole::kElement;
  if (&element == rootElement_) {
    role = LayoutRole::kRoot;
  } else if (element.Is(u"body") && parent == rootElement_) {
    role = LayoutRole::kBody;
  } else if (isImage) {
    role = LayoutRole::kImage;
  } else if (element.Is(u"br")) {
    role = LayoutRole::kLineBreak;
  }
  record.role = role;
  // A fixed box's containing block is the viewport, known before layout.
  std::string text = fixed ? LayoutStyleText(ResolvePercentages(info->style, width_, height_), role)
                           : LayoutStyleText(info->style, role);
  int width = -1, height = -1;
  if (isImage) {
    width = info->image ? info->image->width() : 0;
    height = info->image ? info->image->height() : 0;
    container_->SetImage(ImageKey(element), info->image);
  }
  record.info = std::move(info);
  const bool changed = text != record.style || width != record.imageWidth || height != record.imageHeight;
  record.style = std::move(text);
  record.imageWidth = width;
  record.imageHeight = height;
  return changed;
}

void LiteTree::Sync(Document& document, StyleResolver& styles, ImageSource& images, int width, int height) {
  styles_ = &styles;
  images_ = &images;
  ++generation_;
  width_ = width;
  height_ = height;
  container_->SetViewport(width, height);

  Element* root = document.documentElement();
  Element* body = document.body();
  rootElement_ = root;
  if (!root || !body) {
    byLite_.clear();
    records_.clear();
    doc_.reset();
  } else {
    Record& rootRecord = RecordFor(*root);
    Record& bodyRecord = RecordFor(*body);
    const bool rootChanged = Refresh(rootRecord);
    const bool bodyChanged = Refresh(bodyRecord);
    if (!doc_ || !rootRecord.lite || !bodyRecord.lite || rootChanged || bodyChanged) {
      FullBuild(rootRecord, bodyRecord);
    } else {
      Check(bodyRecord);
    }
    // Elements that left the page are forgotten with their images.
    for (auto it = records_.begin(); it != records_.end();) {
      if (it->second->generation != generation_) {
        Record& gone = *it->second;
        container_->ForgetImage(ImageKey(*gone.element));
        if (gone.lite) {
          auto mapped = byLite_.find(gone.lite.get());
          if (mapped != byLite_.end() && mapped->second == &gone) byLite_.erase(mapped);
        }
        it = records_.erase(it);
      } else {
        ++it;
      }
    }
    doc_->render(width);
    percentBoxes_.clear();
    FixUp(bodyRecord, width, height);
    // Boxes resolved anew change their containing blocks' content only when
    // nested; a few rounds settle any page.
    for (int round = 0; round < 3 && ResolveAbsolutePercentages(); ++round) {
      doc_->render(width);
      percentBoxes_.clear();
      FixUp(bodyRecord, width, height);
    }
  }
  styles_ = nullptr;
  images_ = nullptr;
}

void LiteTree::FullBuild(Record& root, Record& body) {
  ++counters_.fullBuilds;
  byLite_.clear();
  for (auto& [element, record] : records_) {
    record->lite.reset();
    record->marks.clear();
    record->madeChildren = false;
  }
  doc_.reset();
  // The engine makes its document only from text: the shell of the page is
  // parsed, everything in the body is made from our nodes.
  const std::string shell = "<html style=\"" + EscapeAttribute(root.style) + "\"><body style=\"" +
                            EscapeAttribute(body.style) + "\"></body></html>";
  doc_ = litehtml::document::createFromUTF8(shell.c_str(), container_.get(), context_.get());
  root.lite = doc_->root();
  if (!root.lite) return;
  for (size_t i = 0; i < root.lite->get_children_count(); ++i) {
    LitePtr child = root.lite->get_child(static_cast<int>(i));
    const char* tag = child->get_tagName();
    if (tag && std::string_view(tag) == "body") body.lite = child;
  }
  if (!body.lite) return;
  byLite_[root.lite.get()] = &root;
  byLite_[body.lite.get()] = &body;
  root.madeChildren = true;  // only the body is ours to follow
  CreateChildren(body);
  for (size_t i = 0; i < body.lite->get_children_count(); ++i)
    Prepare(body.lite->get_child(static_cast<int>(i)));
}

// Compares what the engine was made from with the document as it is now,
// and remakes the smallest part that differs.
void LiteTree::Check(Record& record) {
  if (!record.madeChildren) return;  // display:none: nothing inside was made
  std::vector<ChildMark> marks = MarksOf(*record.element);
  bool remake = marks != record.marks;
  for (size_t i = 0; i < marks.size() && !remake; ++i) {
    if (marks[i].node->IsElement()) remake = !RecordFor(*marks[i].node->AsElement()).lite;
  }
  if (remake) {
    RebuildChildren(record);
    return;
  }
  for (const ChildMark& mark : marks) {
    if (!mark.node->IsElement()) continue;
    Record& child = RecordFor(*mark.node->AsElement());
    if (Refresh(child)) {
      Replace(child);
    } else {
      Check(child);
    }
  }
}

LiteTree::LitePtr LiteTree::Create(const Element& element) {
  Record& record = RecordFor(element);
  Refresh(record);
  LitePtr lite;
  const bool none = record.info->style.display == Display::kNone;
  if (!none && element.Is(u"img")) {
    lite = doc_->create_element("img", {{"src", ImageKey(element)}});
  } else if (!none && element.Is(u"br")) {
    lite = doc_->create_element("br", {});
  } else {
    // A plain element whatever the tag: the engine's own kinds would read
    // attributes (align, color, style sheets) that our cascade has taken
    // care of already.
    lite = std::make_shared<litehtml::html_tag>(doc_);
    lite->set_tagName(EngineText(element.localName()).c_str());
  }
  if (record.resolvedIn && record.info->style.position == Position::kAbsolute) {
    const auto [w, h] = *record.resolvedIn;
    lite->set_attr("style",
                   LayoutStyleText(ResolvePercentages(record.info->style, w, h), record.role).c_str());
  } else {
    lite->set_attr("style", record.style.c_str());
  }
  record.lite = lite;
  byLite_[lite.get()] = &record;
  record.marks.clear();
  record.madeChildren = false;
  if (!none) CreateChildren(record);
  return lite;
}

void LiteTree::CreateChildren(Record& record) {
  record.marks = MarksOf(*record.element);
  record.madeChildren = true;
  const LitePtr& lite = record.lite;
  for (const ChildMark& mark : record.marks) {
    if (mark.node->IsElement()) {
      lite->appendChild(Create(*mark.node->AsElement()));
      continue;
    }
    // The engine keeps text as words and blanks, as its own parser splits it.
    const std::string text = EngineText(mark.text);
    container_->split_text(
        text.c_str(),
        [&](const char* word) { lite->appendChild(std::make_shared<litehtml::el_text>(word, doc_)); },
        [&](const char* space) { lite->appendChild(std::make_shared<litehtml::el_space>(space, doc_)); });
  }
}

// What the engine does to the elements it parses: its defaults, the
// element's attributes (our declarations among them), computed values, and
// the element's own set-up; each step covers the whole subtree.
void LiteTree::Prepare(const LitePtr& lite) {
  lite->apply_stylesheet(context_->master_css());
  lite->parse_attributes();
  lite->parse_styles();
  lite->init();
}

// Remakes an element with its content where it stands. Restyling in place
// would leave its text in the old font, so the element is made anew.
void LiteTree::Replace(Record& record) {
  ++counters_.subtreeBuilds;
  LitePtr old = record.lite;
  auto parent = old ? std::dynamic_pointer_cast<litehtml::html_tag>(old->parent()) : nullptr;
  if (!parent) return;  // only the root has none, and the root is never replaced
  litehtml::elements_vector& kids = parent->children();
  auto at = std::find(kids.begin(), kids.end(), old);
  Unmap(old);
  LitePtr fresh = Create(*record.element);
  fresh->parent(parent);
  if (at == kids.end()) {
    kids.push_back(fresh);
  } else {
    *at = fresh;
  }
  Prepare(fresh);
}

void LiteTree::RebuildChildren(Record& record) {
  ++counters_.subtreeBuilds;
  auto tag = std::dynamic_pointer_cast<litehtml::html_tag>(record.lite);
  if (!tag) return;
  for (const LitePtr& child : tag->children()) Unmap(child);
  tag->children().clear();
  CreateChildren(record);
  for (const LitePtr& child : tag->children()) Prepare(child);
}

// What the engine places wrongly is moved after each layout, parents
// before children, since moving a box moves what is inside it.
void LiteTree::FixUp(Record& record, int width, int height) {
  if (!record.lite) return;
  const ComputedStyle& style = record.info->style;
  if (style.display == Display::kNone) return;
  litehtml::element& lite = *record.lite;
  if (auto percent = RelativeShiftPercent(style)) {
    auto block = lite.parent();
    while (block && block->get_display() == litehtml::display_inline) block = block->parent();
    if (block) lite.get_position().y += static_cast<int>(*percent * block->get_position().height / 100.0f);
  }
  if (style.position == Position::kFixed) {
    // Its containing block is the viewport.
    const litehtml::position at = lite.get_placement();
    const int x = at.x - lite.padding_left() - lite.border_left();
    const int y = at.y - lite.padding_top() - lite.border_top();
    const int w =
        at.width + lite.padding_left() + lite.padding_right() + lite.border_left() + lite.border_right();
    const int h =
        at.height + lite.padding_top() + lite.padding_bottom() + lite.border_top() + lite.border_bottom();
    auto offset = [](const Length& l, int room) {
      return l.kind == Length::Kind::kPercent ? static_cast<int>(l.value * room / 100.0f)
                                              : static_cast<int>(l.value);
    };
    if (!style.left.IsAuto()) {
      lite.get_position().x += offset(style.left, width) + lite.margin_left() - x;
    } else if (!style.right.IsAuto()) {
      lite.get_position().x += width - offset(style.right, width) - lite.margin_right() - w - x;
    }
    if (!style.top.IsAuto()) {
      lite.get_position().y += offset(style.top, height) + lite.margin_top() - y;
    } else if (!style.bottom.IsAuto()) {
      lite.get_position().y += height - offset(style.bottom, height) - lite.margin_bottom() - h - y;
    }
  }
  if (style.position == Position::kAbsolute && HasBoxPercentages(style)) percentBoxes_.push_back(&record);
  if (!record.madeChildren) return;
  for (const ChildMark& mark : record.marks) {
    if (!mark.node->IsElement()) continue;
    auto it = records_.find(mark.node->AsElement());
    if (it != records_.end()) FixUp(*it->second, width, height);
  }
}

// True when a box was made anew and the page must be laid out again.
bool LiteTree::ResolveAbsolutePercentages() {
  bool again = false;
  for (Record* record : percentBoxes_) {
    if (!record->lite) continue;
    auto block = record->lite->parent();
    while (block && block->parent() && !block->is_positioned()) block = block->parent();
    // The engine measures against the parent's margin box, not the
    // containing block's padding box: always resolve them here.
    std::optional<std::pair<int, int>> want;
    if (block) {
      const litehtml::margins p = block->get_paddings();
      want =
          std::make_pair(block->get_position().width + p.width(), block->get_position().height + p.height());
    }
    if (want == record->resolvedIn) continue;
    record->resolvedIn = want;
    Replace(*record);
    again = true;
  }
  return again;
}

void LiteTree::Unmap(const LitePtr& lite) {
  if (!lite || IsText(*lite)) return;
  auto it = byLite_.find(lite.get());
  if (it != byLite_.end()) {
    if (it->second->lite == lite) it->second->lite.reset();
    byLite_.erase(it);
  }
  for (size_t i = 0; i < lite->get_children_count(); ++i) Unmap(lite->get_child(static_cast<int>(i)));
}

void LiteTree::BuildBoxes(BoxTree& tree) const {
  if (!doc_ || !rootElement_) return;
  auto it = records_.find(rootElement_);
  if (it == records_.end() || !it->second->lite) return;
  MakeBox(*it->second, nullptr, tree);
}

void LiteTree::MakeBox(const Record& record, Box* parent, BoxTree& tree) const {
  const ComputedStyle& style = record.info->style;
  if (style.display == Display::kNone || !record.lite) return;
  const litehtml::element& lite = *record.lite;
  Box& box = tree.Add(record.info);
  box.parent = parent;
  if (parent) parent->children.push_back({&box, 0});

  const Element& element = *record.element;
  if (element.Is(u"img")) {
    box.kind = BoxKind::kImage;
  } else if (element.Is(u"br")) {
    box.kind = BoxKind::kLineBreak;
  } else if (style.display == Display::kInline) {
    box.kind = BoxKind::kInline;
  } else if (style.display == Display::kInlineBlock) {
    box.kind = BoxKind::kInlineBlock;
  } else {
    box.kind = BoxKind::kBlock;
  }

  box.contentBox = ToRect(lite.get_placement());
  box.paddingBox = Grow(box.contentBox, lite.padding_left(), lite.padding_top(), lite.padding_right(),
                        lite.padding_bottom());
  box.borderBox =
      Grow(box.paddingBox, lite.border_left(), lite.border_top(), lite.border_right(), lite.border_bottom());
  if (box.kind == BoxKind::kInline) {
    // An inline element has only its pieces on the lines, given relative to
    // the block that holds the lines.
    litehtml::position::vector pieces;
    const_cast<litehtml::element&>(lite).get_inline_boxes(pieces);
    litehtml::position origin;
    for (auto p = lite.parent(); p; p = p->parent()) {
      if (p->get_display() != litehtml::display_inline) {
        origin = p->get_placement();
        break;
      }
    }
    Rect all{box.contentBox.x, box.contentBox.y, 0, 0};
    for (const litehtml::position& piece : pieces) {
      const Rect r{origin.x + piece.x, origin.y + piece.y, piece.width, piece.height};
      box.fragments.push_back(r);
      all = box.fragments.size() == 1 ? r : all.Union(r);
    }
    box.borderBox = all;
  } else {
    box.fragments.push_back(box.borderBox);
  }
  int ascent = 0;
  if (const LiteFont* font = LiteContainer::FontOf(const_cast<litehtml::element&>(lite).get_font())) {
    box.font = font->spec;
    ascent = font->ascent;
  }

  // Children in tree order; words and blanks that follow each other on a
  // line become one run.
  bool spacePending = false;
  int spaceRight = 0;
  for (size_t i = 0; i < lite.get_children_count(); ++i) {
    const LitePtr child = lite.get_child(static_cast<int>(i));
    if (!IsText(*child)) {
      spacePending = false;
      auto found = byLite_.find(child.get());
      if (found != byLite_.end()) MakeBox(*found->second, &box, tree);
      continue;
    }
    if (child->skip()) continue;
    const Rect r = ToRect(child->get_placement());
    if (child->is_white_space()) {
      if (!box.runs.empty() && box.children.back().box == nullptr && r.y == box.runs.back().rect.y) {
        spacePending = true;
        spaceRight = r.right();
      }
      continue;
    }
    litehtml::tstring word;
    child->get_text(word);
    TextRun* last = !box.children.empty() && box.children.back().box == nullptr ? &box.runs.back() : nullptr;
    const bool sameLine = last && last->rect.y == r.y && last->rect.height == r.height;
    if (sameLine && spacePending && spaceRight == r.x) {
      last->text += u' ';
      last->text += FromUtf8(word);
      last->rect = last->rect.Union(r);
    } else if (sameLine && !spacePending && last->rect.right() == r.x) {
      last->text += FromUtf8(word);
      last->rect = last->rect.Union(r);
    } else {
      box.runs.push_back({r, r.y + ascent, FromUtf8(word)});
      box.children.push_back({nullptr, box.runs.size() - 1});
    }
    spacePending = false;
  }
}

}  // namespace platform::html
