#include "platform/html/layout/lite_tree.h"

// The engine's headers lean on what litehtml.h includes before them.
#include <litehtml.h>
// clang-format off
#include <el_break.h>
#include <el_image.h>
#include <el_space.h>
#include <el_text.h>
// clang-format on

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/markup_escape.h"
#include "platform/base/strings.h"
#include "platform/html/layout/layout_style.h"
#include "platform/html/layout/lite_container.h"
#include "platform/html/layout/painting.h"

namespace platform::html {

// Shared by the engine's elements and kept in the tree's style table, so
// not private to this file's anonymous namespace.
namespace lite_tree_internal {

// The declarations one or more of the engine's elements are told, as
// LayoutStyleText writes them ("name:value;" each), held once and looked up
// by name. The engine's own table would keep a map node and two strings for
// every declaration, several kilobytes for each distinct style on a page
// of thousands; this keeps the text once, each name and value ended by a
// NUL as the engine reads them, and the names' places in name order.
//
// A table may stand on another (`under`): what it lacks is looked up there,
// so that elements told one style at different places keep only their
// offsets apiece.
class DeclarationTable {
 public:
  explicit DeclarationTable(std::string_view text, const DeclarationTable* under = nullptr) : under_(under) {
    buffer_.reserve(text.size() + 1);
    entries_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), ';')) + 1);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(';', at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view declaration = text.substr(at, end - at);
      at = end + 1;
      const size_t colon = declaration.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = TrimBlanks(declaration.substr(0, colon));
      const std::string_view value = TrimBlanks(declaration.substr(colon + 1));
      if (name.empty() || value.empty()) continue;
      const auto nameAt = static_cast<uint32_t>(buffer_.size());
      buffer_.append(name).push_back('\0');
      entries_.push_back({nameAt, static_cast<uint32_t>(buffer_.size())});
      buffer_.append(value).push_back('\0');
    }
    // By name; of two declarations of one name the later holds.
    auto less = [this](const Entry& a, const Entry& b) { return std::strcmp(NameOf(a), NameOf(b)) < 0; };
    std::stable_sort(entries_.begin(), entries_.end(), less);
    size_t kept = 0;
    for (const Entry& e : entries_) {
      if (kept > 0 && std::strcmp(NameOf(entries_[kept - 1]), NameOf(e)) == 0) {
        entries_[kept - 1] = e;
      } else {
        entries_[kept++] = e;
      }
    }
    entries_.resize(kept);
  }

  DeclarationTable(const DeclarationTable&) = delete;
  DeclarationTable& operator=(const DeclarationTable&) = delete;

  const litehtml::tchar_t* Find(const litehtml::tchar_t* name) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name, [this](const Entry& e, const char* n) {
      return std::strcmp(NameOf(e), n) < 0;
    });
    if (it == entries_.end() || std::strcmp(NameOf(*it), name) != 0)
      return under_ ? under_->Find(name) : nullptr;
    return buffer_.c_str() + it->value;
  }

  // The offsets (left, right, top, bottom) as the engine reads them of an
  // element told this table, read once for all such elements; `reads`
  // counts the readings.
  const litehtml::css_offsets& Offsets(int* reads) const {
    if (!offsetsRead_) {
      auto read = [this](litehtml::css_length& length, const char* name) {
        const litehtml::tchar_t* value = Find(name);
        length.fromString(value ? value : "auto", "auto");
      };
      read(offsets_.left, "left");
      read(offsets_.right, "right");
      read(offsets_.top, "top");
      read(offsets_.bottom, "bottom");
      offsetsRead_ = true;
      if (reads) ++*reads;
    }
    return offsets_;
  }

 private:
  struct Entry {
    uint32_t name;   // where in buffer_
    uint32_t value;  // where in buffer_
  };

  static std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f") - first + 1);
  }
  const char* NameOf(const Entry& e) const { return buffer_.c_str() + e.name; }

  std::string buffer_;
  std::vector<Entry> entries_;
  const DeclarationTable* under_;  // kept alive by whoever holds this table
  mutable bool offsetsRead_ = false;
  mutable litehtml::css_offsets offsets_;
};

// What the engine's parse of an element's style leaves in it: every value
// of its own that the parse sets, as it set them.
struct ParsedStyle {
  litehtml::margins margins, padding, borders;
  litehtml::vertical_align verticalAlign{};
  litehtml::text_align textAlign{};
  litehtml::style_display display{};
  litehtml::list_style_type listStyleType{};
  litehtml::list_style_position listStylePosition{};
  litehtml::white_space whiteSpace{};
  litehtml::element_float floating{};
  litehtml::element_clear clear{};
  litehtml::background background;
  litehtml::element_position position{};
  int lineHeight = 0;
  bool lineHeightPredefined = false;
  litehtml::uint_ptr font = 0;
  int fontSize = 0;
  litehtml::font_metrics fontMetrics;
  litehtml::css_margins cssMargins, cssPadding;
  litehtml::css_borders cssBorders;
  litehtml::css_length width, height, minWidth, minHeight, maxWidth, maxHeight, textIndent;
  litehtml::css_offsets offsets;
  litehtml::overflow overflow{};
  litehtml::visibility visibility{};
  int zIndex = 0;
  litehtml::box_sizing boxSizing{};
  litehtml::css_length borderSpacingX, borderSpacingY;
  int borderSpacingXPixels = 0, borderSpacingYPixels = 0;
  litehtml::border_collapse borderCollapse{};
};

// The parses of the elements told one set of declarations (less their
// offsets, see EngineStyle), by what else a parse depends on: the engine's
// document (whose fonts it names), the kind and tag of the element, and
// what it inherits (the parent's font size, for sizes relative to it, and
// text decorations). A page of a thousand buttons has a handful of these,
// and each of its elements is given a copy instead of a parse of its own,
// which is most of the cost of laying out such a page.
class ParsedStyles {
 public:
  struct Context {
    unsigned document = 0;
    int kind = 0;
    std::string tag;
    int parentFontSize = 0;
    std::string decoration;
    bool operator==(const Context& o) const {
      return document == o.document && kind == o.kind && tag == o.tag && parentFontSize == o.parentFontSize &&
             decoration == o.decoration;
    }
  };

  const ParsedStyle* Find(const Context& context) const {
    for (const auto& [known, parsed] : entries_) {
      if (known == context) return parsed.get();
    }
    return nullptr;
  }

  // Parses made for an engine document that has gone are of no more use;
  // past a few contexts the oldest goes.
  void Add(Context context, ParsedStyle parsed) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return e.first.document != context.document; }),
                   entries_.end());
    if (entries_.size() >= kMaxContexts) entries_.erase(entries_.begin());
    entries_.emplace_back(std::move(context), std::make_unique<ParsedStyle>(std::move(parsed)));
  }

 private:
  static constexpr size_t kMaxContexts = 8;
  std::vector<std::pair<Context, std::unique_ptr<ParsedStyle>>> entries_;
};

// The engine's elements of one tree: a page of thousands of buttons makes
// tens of thousands of them, each a kilobyte or more, and the heap's
// general allocator would tidy its free small blocks before each such
// request. They come instead in a handful of sizes from large chunks; a
// block let go is kept for the next element of its size, and the chunks
// go with the tree (whose elements have all gone by then).
//
// Each chunk is twice the size of the one before, up to 2 MB: a small page
// keeps a small pool, while a large one writes tens of megabytes of fresh
// memory here, at a fault of the kernel's for each 4 KB page. So the 2 MB
// chunks are aligned to 2 MB and offered to the kernel for huge pages
// (MADV_HUGEPAGE), one fault for each; a kernel that keeps huge pages to
// itself ignores the advice.
class ElementPool {
 public:
  ElementPool() = default;
  ~ElementPool() {
    for (const Chunk& chunk : chunks_) {
      ASAN_UNPOISON_MEMORY_REGION(chunk.start, chunk.bytes);
      if (chunk.bytes == kHugeChunkBytes)
        ::operator delete(chunk.start, std::align_val_t(kHugeChunkBytes));
      else
        ::operator delete(chunk.start);
    }
  }
  ElementPool(const ElementPool&) = delete;
  ElementPool& operator=(const ElementPool&) = delete;

  void* Allocate(size_t bytes) {
    const size_t size = RoundUp(bytes);
    if (size > kLargest) return ::operator new(size);
    const size_t kind = size / kAlign;
    if (kind < free_.size() && free_[kind]) {
      FreeBlock* block = free_[kind];
      ASAN_UNPOISON_MEMORY_REGION(block, size);
      free_[kind] = block->next;
      return block;
    }
    if (left_ < size) NewChunk();
    void* block = next_;
    next_ += size;
    left_ -= size;
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
  }

  void Deallocate(void* p, size_t bytes) {
    const size_t size = RoundUp(bytes);
    if (size > kLargest) {
      ::operator delete(p);
      return;
    }
    const size_t kind = size / kAlign;
    if (kind >= free_.size()) free_.resize(kind + 1, nullptr);
    auto* block = static_cast<FreeBlock*>(p);
    block->next = free_[kind];
    free_[kind] = block;
    ASAN_POISON_MEMORY_REGION(p, size);
    ASAN_UNPOISON_MEMORY_REGION(&block->next, sizeof block->next);
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    char* start;
    size_t bytes;
  };
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kFirstChunkBytes = 64 * 1024;
  static constexpr size_t kHugeChunkBytes = 2 * 1024 * 1024;  // the kernel's huge page
  static constexpr size_t kLargest = 4096;                    // larger blocks come from the heap
  static size_t RoundUp(size_t bytes) {
    return (std::max(bytes, sizeof(FreeBlock)) + kAlign - 1) / kAlign * kAlign;
  }

  // The rest of the newest chunk is given up (a few blocks' worth at most).
  void NewChunk() {
    const size_t bytes =
        chunks_.empty() ? kFirstChunkBytes : std::min(chunks_.back().bytes * 2, kHugeChunkBytes);
    chunks_.reserve(chunks_.size() + 1);  // so that the chunk is never lost to a failed push
    char* start;
    if (bytes == kHugeChunkBytes) {
      start = static_cast<char*>(::operator new(bytes, std::align_val_t(kHugeChunkBytes)));
      madvise(start, bytes, MADV_HUGEPAGE);  // advice only: without it the chunk is as good
    } else {
      start = static_cast<char*>(::operator new(bytes));
    }
    chunks_.push_back({start, bytes});
    next_ = start;
    left_ = bytes;
    ASAN_POISON_MEMORY_REGION(next_, left_);
  }

  std::vector<Chunk> chunks_;
  std::vector<FreeBlock*> free_;  // by size / kAlign
  char* next_ = nullptr;          // the unused rest of the newest chunk
  size_t left_ = 0;
};

template <typename T>
struct PoolAllocator {
  using value_type = T;
  explicit PoolAllocator(ElementPool* p) : pool(p) {}
  template <typename U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}  // NOLINT: rebinding converts
  T* allocate(size_t n) { return static_cast<T*>(pool->Allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { pool->Deallocate(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool == other.pool;
  }
  template <typename U>
  bool operator!=(const PoolAllocator<U>& other) const {
    return pool != other.pool;
  }
  ElementPool* pool;
};

}  // namespace lite_tree_internal

namespace {

using lite_tree_internal::ParsedStyle;
using lite_tree_internal::ParsedStyles;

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
  AppendHtmlEscaped(&out, text, HtmlEscape::kAttribute);
  return out;
}

// Short enough to be held in the string itself (no allocation) by the
// engine's image and the container's table: "i:" and the element's address
// in hexadecimal.
std::string ImageKey(const Element& element) {
  char key[2 + 2 * sizeof(uintptr_t) + 1] = "i:";
  char* end = key + 2;
  uintptr_t address = reinterpret_cast<uintptr_t>(&element);
  do {
    *end++ = "0123456789abcdef"[address & 0xF];
    address >>= 4;
  } while (address);
  return std::string(key, end);
}

// The bytes of the UTF-8 `word` that hold its first `characters`
// characters: all of it when it has no more.
size_t WordStart(std::string_view word, size_t characters) {
  if (word.size() <= characters) return word.size();
  size_t seen = 0;
  for (size_t at = 0; at < word.size(); ++at) {
    if ((static_cast<unsigned char>(word[at]) & 0xC0) != 0x80 && seen++ == characters) return at;
  }
  return word.size();
}

bool IsText(const litehtml::element& lite) {
  return dynamic_cast<const litehtml::el_text*>(&lite) != nullptr;
}

Rect ToRect(const litehtml::position& p) { return Rect{p.x, p.y, p.width, p.height}; }

Rect Grow(const Rect& r, int left, int top, int right, int bottom) {
  return Rect{r.x - left, r.y - top, r.width + left + right, r.height + top + bottom};
}

// One of the engine's element kinds that reads its declarations from a
// shared table rather than from a style attribute of its own. Where the
// table says nothing, the engine's own way holds: its default style sheet,
// then inheritance from the parent, then the default value.
//
// What a whole set of our declarations leaves out, no element above sets
// either, and the engine's own sheet sets nothing but the display of a few
// elements, which every set declares: so such a property has its default
// value, and nothing need be asked of the ancestors, which would walk up to
// the root for every such property of every element (on a deep page most of
// the layout's time). Text decorations are the exception: they are
// declared only where set, for the engine to carry down to the text; what
// an element inherits of them is asked of its parent once and kept (an
// element's ancestors stay as they are for its life: a changed one is made
// anew with everything inside it).
//
// Elements told the same declarations (but for their offsets) parse alike:
// the first one's parse is kept (see ParsedStyles) and given to the others.
template <typename Base, int kKind>
class SharedStyleElement final : public Base {
 public:
  SharedStyleElement(const std::shared_ptr<litehtml::document>& doc,
                     std::shared_ptr<const lite_tree_internal::DeclarationTable> style, bool whole,
                     ParsedStyles* parses, unsigned document, int* parsed, int* offsetReads)
      : Base(doc),
        style_(std::move(style)),
        whole_(whole),
        parses_(parses),
        document_(document),
        parsed_(parsed),
        offsetReads_(offsetReads) {}

  const litehtml::tchar_t* get_style_property(const litehtml::tchar_t* name, bool inherited,
                                              const litehtml::tchar_t* def) const override {
    if (const litehtml::tchar_t* value = style_->Find(name)) return value;
    if (!whole_) return Base::get_style_property(name, inherited, def);
    if (!inherited || std::strcmp(name, "text-decoration") != 0) return def;
    if (!decorationKnown_) {
      decoration_ = Base::get_style_property(name, true, nullptr);
      decorationKnown_ = true;
    }
    return decoration_ ? decoration_ : def;
  }

  // Only the declarations of a shown element are all it depends on (a
  // hidden one asks its ancestors), so only those parses are shared.
  void parse_styles(bool is_reparse) override {
    if (!whole_ || !parses_ || is_reparse) {
      Base::parse_styles(is_reparse);
      return;
    }
    ParsedStyles::Context context;
    context.document = document_;
    context.kind = kKind;
    context.tag = this->m_tag;
    if (litehtml::element::ptr parent = this->parent()) context.parentFontSize = parent->get_font_size();
    if (const litehtml::tchar_t* decoration = get_style_property("text-decoration", true, nullptr))
      context.decoration = decoration;
    if (const ParsedStyle* known = parses_->Find(context)) {
      Take(*known);
      // What the engine's parse goes on to do: its children's own.
      for (const litehtml::element::ptr& child : this->m_children) child->parse_styles(false);
      return;
    }
    Base::parse_styles(is_reparse);
    if (parsed_) ++*parsed_;
    ParsedStyle parsed;
    Give(parsed);
    parses_->Add(std::move(context), std::move(parsed));
  }

 private:
  void Give(ParsedStyle& p) const {
    p.margins = this->m_margins;
    p.padding = this->m_padding;
    p.borders = this->m_borders;
    p.verticalAlign = this->m_vertical_align;
    p.textAlign = this->m_text_align;
    p.display = this->m_display;
    p.listStyleType = this->m_list_style_type;
    p.listStylePosition = this->m_list_style_position;
    p.whiteSpace = this->m_white_space;
    p.floating = this->m_float;
    p.clear = this->m_clear;
    p.background = this->m_bg;
    p.position = this->m_el_position;
    p.lineHeight = this->m_line_height;
    p.lineHeightPredefined = this->m_lh_predefined;
    p.font = this->m_font;
    p.fontSize = this->m_font_size;
    p.fontMetrics = this->m_font_metrics;
    p.cssMargins = this->m_css_margins;
    p.cssPadding = this->m_css_padding;
    p.cssBorders = this->m_css_borders;
    p.width = this->m_css_width;
    p.height = this->m_css_height;
    p.minWidth = this->m_css_min_width;
    p.minHeight = this->m_css_min_height;
    p.maxWidth = this->m_css_max_width;
    p.maxHeight = this->m_css_max_height;
    p.offsets = this->m_css_offsets;
    p.textIndent = this->m_css_text_indent;
    p.overflow = this->m_overflow;
    p.visibility = this->m_visibility;
    p.zIndex = this->m_z_index;
    p.boxSizing = this->m_box_sizing;
    p.borderSpacingX = this->m_css_border_spacing_x;
    p.borderSpacingY = this->m_css_border_spacing_y;
    p.borderSpacingXPixels = this->m_border_spacing_x;
    p.borderSpacingYPixels = this->m_border_spacing_y;
    p.borderCollapse = this->m_border_collapse;
  }

  void Take(const ParsedStyle& p) {
    this->m_margins = p.margins;
    this->m_padding = p.padding;
    this->m_borders = p.borders;
    this->m_vertical_align = p.verticalAlign;
    this->m_text_align = p.textAlign;
    this->m_display = p.display;
    this->m_list_style_type = p.listStyleType;
    this->m_list_style_position = p.listStylePosition;
    this->m_white_space = p.whiteSpace;
    this->m_float = p.floating;
    this->m_clear = p.clear;
    this->m_bg = p.background;
    this->m_el_position = p.position;
    this->m_line_height = p.lineHeight;
    this->m_lh_predefined = p.lineHeightPredefined;
    this->m_font = p.font;
    this->m_font_size = p.fontSize;
    this->m_font_metrics = p.fontMetrics;
    this->m_css_margins = p.cssMargins;
    this->m_css_padding = p.cssPadding;
    this->m_css_borders = p.cssBorders;
    this->m_css_width = p.width;
    this->m_css_height = p.height;
    this->m_css_min_width = p.minWidth;
    this->m_css_min_height = p.minHeight;
    this->m_css_max_width = p.maxWidth;
    this->m_css_max_height = p.maxHeight;
    this->m_css_text_indent = p.textIndent;
    this->m_overflow = p.overflow;
    this->m_visibility = p.visibility;
    this->m_z_index = p.zIndex;
    this->m_box_sizing = p.boxSizing;
    this->m_css_border_spacing_x = p.borderSpacingX;
    this->m_css_border_spacing_y = p.borderSpacingY;
    this->m_border_spacing_x = p.borderSpacingXPixels;
    this->m_border_spacing_y = p.borderSpacingYPixels;
    this->m_border_collapse = p.borderCollapse;
    // The offsets are the element's own (those of every element told the
    // same place too), read as the engine reads them: a shown element's
    // declarations say all it is told.
    this->m_css_offsets = style_->Offsets(offsetReads_);
  }

  std::shared_ptr<const lite_tree_internal::DeclarationTable> style_;
  bool whole_;  // the declarations of a shown element: every property we tell the engine
  mutable bool decorationKnown_ = false;
  mutable const litehtml::tchar_t* decoration_ = nullptr;  // inherited; null for none
  ParsedStyles* parses_;  // the parses of elements told the same; null for none
  unsigned document_;     // the engine document it belongs to
  int* parsed_;           // counts the parses made here; null for none
  int* offsetReads_;      // counts the readings of offsets; null for none
};

// Whether an absolutely placed box of style `a` stands, at the same size,
// where one of style `b` stands: its offsets put it in its containing
// block (not where the flow would have put it), and nothing of its place
// or size differs.
bool SamePlacement(const ComputedStyle& a, const ComputedStyle& b) {
  auto placedByOffsets = [](const ComputedStyle& s) {
    return s.position == Position::kAbsolute && !HasBoxPercentages(s) &&
           (s.left.kind == Length::Kind::kPx || s.right.kind == Length::Kind::kPx) &&
           (s.top.kind == Length::Kind::kPx || s.bottom.kind == Length::Kind::kPx);
  };
  return placedByOffsets(a) && placedByOffsets(b) && a.display == b.display && a.left == b.left &&
         a.top == b.top && a.right == b.right && a.bottom == b.bottom && a.width == b.width &&
         a.height == b.height && a.minWidth == b.minWidth && a.minHeight == b.minHeight &&
         a.maxWidth == b.maxWidth && a.maxHeight == b.maxHeight && a.margin == b.margin &&
         a.padding == b.padding && a.borderWidth == b.borderWidth;
}

}  // namespace

struct LiteTree::EngineStyle {
  explicit EngineStyle(std::string declarations) : text(std::move(declarations)), table(text) {
    // Only a hidden element's declarations lack its font.
    whole = table.Find("font-family") != nullptr;
  }
  // `base` at a place of its own: only the offsets are kept here, the rest
  // is read from `base` (a page of thousands of buttons, each at its own
  // place, keeps their long common text once).
  EngineStyle(std::shared_ptr<const EngineStyle> base, std::string offsets)
      : text(std::move(offsets)), table(text, &base->table), whole(base->whole), shape(std::move(base)) {}

  // Every declaration, as LayoutStyleText wrote them (the offsets last).
  std::string WholeText() const { return shape ? shape->text + text : text; }

  std::string text;  // with a shape: the offsets only
  lite_tree_internal::DeclarationTable table;
  bool whole = false;  // see SharedStyleElement
  // The same declarations without the offsets (left, top, right, bottom),
  // whose parses its elements share; null where this is that style itself.
  std::shared_ptr<const EngineStyle> shape;
  mutable ParsedStyles parses;  // of the elements whose shape this is

  ParsedStyles& Parses() const { return shape ? shape->parses : parses; }
};

size_t LiteTree::PlacedKeyHash::operator()(const PlacedKey& key) const {
  return std::hash<const void*>()(key.shape) * 31 + std::hash<std::string_view>()(key.offsets);
}

LiteTree::LiteTree(FontMetrics& metrics)
    : pool_(std::make_unique<lite_tree_internal::ElementPool>()),
      container_(std::make_unique<LiteContainer>(metrics)),
      context_(std::make_unique<litehtml::context>()) {
  context_->load_master_stylesheet(kMasterSheet);
}

lite_tree_internal::PoolAllocator<char> LiteTree::Pooled() const {
  return lite_tree_internal::PoolAllocator<char>(pool_.get());
}

LiteTree::~LiteTree() {
  // The engine's elements go before the container whose fonts they hold.
  byLite_.Clear();
  for (Record& record : recordStore_) record.lite.reset();
  doc_.reset();
}

LiteTree::Record& LiteTree::RecordFor(const Element& element) {
  Record*& slot = records_[&element];
  if (!slot) {
    if (freeRecords_.empty()) {
      slot = &recordStore_.emplace_back();
    } else {
      slot = freeRecords_.back();
      freeRecords_.pop_back();
    }
    slot->element = const_cast<Element*>(&element);
  }
  return *slot;
}

LiteTree::Record* LiteTree::FindRecord(const Element* element) const {
  Record* const* found = records_.Find(element);
  return found ? *found : nullptr;
}

// The record's element has left the page: the record is let go for reuse.
void LiteTree::ForgetRecord(Record& record) {
  if (record.toldFloat) --floatsTold_;
  if (record.lite) {
    Record** mapped = byLite_.Find(record.lite.get());
    if (mapped && *mapped == &record) byLite_.Erase(record.lite.get());
  }
  records_.Erase(record.element.Get());
  record = Record();
  freeRecords_.push_back(&record);
}

std::vector<LiteTree::ChildMark> LiteTree::MarksOf(const Element& element) {
  std::vector<ChildMark> marks;
  marks.reserve(element.children().size());
  for (const ComPtr<Node>& child : element.children()) {
    if (child->IsElement()) {
      marks.push_back({child.Get(), {}});
    } else if (child->IsText()) {
      const Text& text = static_cast<const Text&>(*child);
      marks.push_back({child.Get(), text.dataVersion(),
                       text.data().find_first_not_of(u" \t\n\r\f") == std::u16string::npos});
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
  std::shared_ptr<const ComputedStyle> style = styles_->SharedStyle(element);
  std::shared_ptr<const Image> background;
  if (!style->backgroundImage.empty()) {
    background = images_->BackgroundImage(element, style->backgroundImage, style->backgroundImageBase);
  }
  std::shared_ptr<const Image> filterImage;
  if (!style->filterImage.empty()) filterImage = images_->FilterImage(element, style->filterImage);
  std::shared_ptr<const Image> image;
  const bool isImage = element.Is(u"img");
  if (isImage) image = images_->ImageFor(element);
  // How deep it lies among boxes sized to their content (its parent was
  // looked at first).
  const Record* around = FindRecord(element.parentElement());
  const int aroundNesting = around ? around->shrinkNesting : 0;
  const bool shrinks = style->display != Display::kNone && style->position != Position::kAbsolute &&
                       style->position != Position::kFixed && style->width.IsAuto() && !isImage &&
                       !element.Is(u"br") &&
                       (style->floating != Float::kNone || style->display == Display::kInlineBlock);
  const bool tooDeep = shrinks && aroundNesting >= kMaxShrinkNesting;
  record.shrinkNesting = aroundNesting + (shrinks && !tooDeep ? 1 : 0);
  // Most elements are as they were: their info is kept and nothing is
  // made or written.
  const std::shared_ptr<ElementInfo>& old = record.info;
  const bool fixed = style->position == Position::kFixed;
  if (old && old->image == image && old->background == background && old->filterImage == filterImage &&
      !fixed && tooDeep == record.toldBlock &&
      (old->style == style || (SameLayoutStyle(*old->style, *style) && SamePaintStyle(*old->style, *style) &&
                               old->style->cursor == style->cursor))) {
    return false;
  }
  auto info = std::make_shared<ElementInfo>();
  info->element = record.element;
  info->style = std::move(style);
  info->background = std::move(background);
  info->filterImage = std::move(filterImage);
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
  EngineStylePtr told = fixed ? EngineStyleOfComputed(ResolvePercentages(*info->style, width_, height_), role)
                              : EngineStyleFor(info->style, role);
  // A float past the bound is told to stay in the flow; a box too deep
  // among those sized to their content, to be a block in the flow.
  const ComputedStyle& computed = *info->style;
  record.toldBlock = tooDeep;
  const bool floats = computed.floating != Float::kNone && computed.display != Display::kNone &&
                      computed.position != Position::kAbsolute && !fixed && !tooDeep;
  if (tooDeep) {
    ComputedStyle block = computed;
    block.floating = Float::kNone;
    if (block.display == Display::kInlineBlock) block.display = Display::kBlock;
    told = EngineStyleOfComputed(block, role);
    ++counters_.nestingRefused;
  }
  if (floats != record.toldFloat) {
    if (floats && floatsTold_ >= kMaxFloats) {
      ComputedStyle inFlow = computed;
      inFlow.floating = Float::kNone;
      told = EngineStyleOfComputed(inFlow, role);
      ++counters_.floatsRefused;
    } else {
      record.toldFloat = floats;
      floatsTold_ = floats ? floatsTold_ + 1 : floatsTold_ - 1;
    }
  }
  int width = -1, height = -1;
  if (isImage) {
    width = info->image ? info->image->width() : 0;
    height = info->image ? info->image->height() : 0;
    container_->SetImage(ImageKey(element), info->image);
  }
  record.info = std::move(info);
  newInfo_.push_back(&record);
  const bool changed = told != record.style || width != record.imageWidth || height != record.imageHeight;
  record.style = std::move(told);
  record.imageWidth = width;
  record.imageHeight = height;
  return changed;
}

void LiteTree::Sync(Document& document, StyleResolver& styles, ImageSource& images, int width, int height) {
  styles_ = &styles;
  images_ = &images;
  ++generation_;
  const bool sameViewport = width == width_ && height == height_;
  width_ = width;
  height_ = height;
  container_->SetViewport(width, height);
  remade_.clear();
  newInfo_.clear();
  unmapped_.clear();
  outcome_ = Outcome{};
  // Only the changes noted since the last sync need a look, unless the
  // styles of every element were forgotten meanwhile.
  const bool restyled = styles.wholeRestyles() != restylesSeen_;
  restylesSeen_ = styles.wholeRestyles();
  const bool wholeCheck = std::exchange(wholeCheck_, false) || !following_ || restyled || !sameViewport;

  Element* root = document.documentElement();
  Element* body = document.body();
  rootElement_ = root;
  // Room for a record of each element at once (see PointerMap::Reserve).
  elementsHint_ = document.load().elements;
  if (!root || !body) {
    byLite_.Clear();
    records_.Clear();
    recordStore_.clear();
    freeRecords_.clear();
    floatsTold_ = 0;
    doc_.reset();
  } else {
    records_.Reserve(elementsHint_);
    Record& rootRecord = RecordFor(*root);
    Record& bodyRecord = RecordFor(*body);
    // 1. What changed: where the changes were, or found by a look at the
    //    whole page.
    bool madeWhole = false;
    if (!wholeCheck && doc_ && rootRecord.lite && bodyRecord.lite && CheckChanges(root, body)) {
      // Elements whose engine elements went and were not made again have
      // left the page: forgotten with their images.
      for (Record* record : unmapped_) {
        if (!record->element || record->Placed()) continue;
        container_->ForgetImage(ImageKey(*record->element));
        ForgetRecord(*record);
      }
    } else {
      const bool rootChanged = Refresh(rootRecord);
      const bool bodyChanged = Refresh(bodyRecord);
      if (!doc_ || !rootRecord.lite || !bodyRecord.lite || rootChanged || bodyChanged) {
        FullBuild(rootRecord, bodyRecord);
        madeWhole = true;
      } else {
        Check(bodyRecord);
      }
      // Elements that left the page are forgotten with their images.
      for (Record& record : recordStore_) {
        if (!record.element || record.generation == generation_) continue;
        container_->ForgetImage(ImageKey(*record.element));
        ForgetRecord(record);
      }
    }
    // 2. Laid out again: what was made anew, box by box where it can be;
    //    the whole page when it was made anew, or the viewport changed.
    if (!madeWhole && sameViewport && RenderChanged()) {
      outcome_.whole = false;
    } else {
      RenderWhole(bodyRecord, width, height);
    }
    if (!outcome_.whole) {
      for (Record* record : newInfo_) {
        if (record->element && record->Placed() && record->info)
          outcome_.repainted.push_back(record->element.Get());
      }
    }
  }
  changes_.clear();
  toldThisSync_.clear();
  shapesThisSync_.clear();
  // The placed styles first: those that go let go of their shapes.
  for (auto it = placedStyles_.begin(); it != placedStyles_.end();) {
    if (it->second.use_count() == 1) {
      it = placedStyles_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = engineStyles_.begin(); it != engineStyles_.end();) {
    if (it->second.use_count() == 1) {
      it = engineStyles_.erase(it);
    } else {
      ++it;
    }
  }
  counters_.tableRehashes = records_.rehashes() + byLite_.rehashes();
  styles_ = nullptr;
  images_ = nullptr;
}

void LiteTree::RenderWhole(Record& body, int width, int height) {
  doc_->render(width);
  ++counters_.renders;
  percentBoxes_.clear();
  FixUp(body, width, height);
  // Boxes resolved anew change their containing blocks' content only when
  // nested; a few rounds settle any page.
  for (int round = 0; round < 3 && ResolveAbsolutePercentages(); ++round) {
    doc_->render(width);
    ++counters_.renders;
    percentBoxes_.clear();
    FixUp(body, width, height);
  }
}

void LiteTree::NoteChange(Node& node, Change what) {
  if (!following_ || wholeCheck_) return;
  // A text is one of its parent's marks.
  Node* where = what == Change::kText ? node.parent() : &node;
  if (!where) return;
  // Past a few hundred changes a look at everything costs no more.
  constexpr size_t kMostChanges = 512;
  if (changes_.size() >= kMostChanges) {
    wholeCheck_ = true;
    changes_.clear();
    return;
  }
  changes_.emplace_back(ComPtr<Node>(where),
                        what == Change::kAttribute ? Change::kAttribute : Change::kChildren);
}

bool LiteTree::CheckChanges(Element* root, Element* body) {
  auto outOfFlow = [](const ComputedStyle& s) {
    return s.display == Display::kNone || s.position == Position::kAbsolute || s.position == Position::kFixed;
  };
  for (const auto& [node, what] : changes_) {
    if (node->IsDocumentNode()) return false;
    Element* element = node->AsElement();
    // Out of the page, the change is its old parent's (a child list).
    if (!element || !element->IsConnected()) continue;
    if (element == root || (element == body && what == Change::kAttribute)) return false;
    // The head and what is in it: the resolver counts a change of the
    // sheets as a whole restyle.
    if (!body->Contains(element)) continue;
    Record* record = FindRecord(element);
    if (what == Change::kChildren) {
      if (record && record->lite && record->madeChildren) Check(*record);
      continue;
    }
    // Not made (inside an element not shown): nothing to do.
    if (!record || !record->Placed() || !record->info) continue;
    Record* parent = FindRecord(element->parentElement());
    if (!parent || !parent->madeChildren) continue;
    const std::shared_ptr<const ComputedStyle> before = record->info->style;
    const bool remake = Refresh(*record);
    // An element that came into the flow or left it decides whether the
    // blank text beside it counts.
    if (outOfFlow(*before) != outOfFlow(*record->info->style) &&
        DropsBlanks(*parent) != parent->blanksDropped) {
      RebuildChildren(*parent);
    } else if (remake) {
      Replace(*record, before.get());
    } else {
      Check(*record);
    }
  }
  return true;
}

// An absolutely placed box whose size its style gives in pixels, with no
// percentages and no limits: what is inside it moves nothing outside it,
// and it stays where it is whatever it holds.
bool LiteTree::IsLayoutBoundary(const Record& record) const {
  if (!record.lite || !record.info || !record.madeChildren || record.resolvedIn) return false;
  const Element& element = *record.element;
  if (&element == rootElement_ || element.parentElement() == rootElement_) return false;
  const ComputedStyle& s = *record.info->style;
  if (s.position != Position::kAbsolute) return false;
  if (s.display != Display::kBlock && s.display != Display::kInlineBlock && s.display != Display::kInline)
    return false;
  if (s.width.kind != Length::Kind::kPx || s.height.kind != Length::Kind::kPx) return false;
  if (s.minWidth != Length::Px(0) || s.minHeight != Length::Px(0) || s.maxWidth.kind != Length::Kind::kNone ||
      s.maxHeight.kind != Length::Kind::kNone) {
    return false;
  }
  return !HasBoxPercentages(s);
}

// The nearest box, from `start` up, that can be laid out alone; null when
// there is none below the body.
const LiteTree::Record* LiteTree::LayoutBoundaryFor(const Record& start) const {
  for (const Element* e = start.element.Get(); e; e = e->parentElement()) {
    const Record* record = FindRecord(e);
    if (!record) return nullptr;
    if (IsLayoutBoundary(*record)) return record;
  }
  return nullptr;
}

bool LiteTree::RenderChanged() {
  if (remade_.empty()) return true;
  std::vector<const Record*> boxes;
  for (const Remade& r : remade_) {
    // An element made anew has no place yet: the box around it is laid
    // out, unless it took the place of the one it replaced.
    const Record* start = r.self && !r.keepsPlace ? FindRecord(r.record->element->parentElement()) : r.record;
    const Record* boundary = start ? LayoutBoundaryFor(*start) : nullptr;
    if (!boundary) return false;
    boxes.push_back(boundary);
  }
  std::sort(boxes.begin(), boxes.end());
  boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
  // Boxes all over the page (every picture arrived at once): the page is
  // laid out whole in one go.
  constexpr size_t kMostBoxes = 1024;
  if (boxes.size() > kMostBoxes) return false;
  // Only the outermost: one inside another is laid out with it.
  const std::unordered_set<const Record*> chosen(boxes.begin(), boxes.end());
  std::vector<Record*> outermost;
  for (const Record* b : boxes) {
    bool inside = false;
    for (const Element* e = b->element->parentElement(); e && !inside; e = e->parentElement())
      inside = chosen.count(FindRecord(e)) != 0;
    if (!inside) outermost.push_back(const_cast<Record*>(b));
  }
  for (Record* b : outermost) RenderBox(*b);
  for (Record* b : outermost) outcome_.relaidOut.push_back(b->element.Get());
  return true;
}

// Lays out again what is inside the box, where it is, as the engine lays
// out a placed box again when its size changes: its place kept. As a first
// pass, so that the placed boxes inside it are laid out too (a second pass
// leaves them as they were).
void LiteTree::RenderBox(Record& record) {
  auto render = [&] {
    litehtml::element& box = *record.lite;
    const litehtml::position placed = box.get_position();
    box.render(box.left(), box.top(), box.width());
    box.get_position() = placed;
    box.fetch_positioned();
    box.render_positioned();
    ++counters_.boxRenders;
    percentBoxes_.clear();
    FixUp(record, width_, height_);
  };
  render();
  for (int round = 0; round < 3 && ResolveAbsolutePercentages(); ++round) render();
}

std::shared_ptr<const ElementInfo> LiteTree::InfoOf(const Element& element) const {
  const Record* record = FindRecord(&element);
  return record && record->Placed() ? record->info : nullptr;
}

LiteTree::EngineStylePtr LiteTree::EngineStyleOf(std::string text) {
  auto found = engineStyles_.find(text);
  if (found != engineStyles_.end()) return found->second;
  auto style = std::make_shared<EngineStyle>(std::move(text));
  engineStyles_.emplace(style->text, style);  // keyed by the style's own text
  return style;
}

// Elements placed at different offsets are told different declarations;
// what else they are told is one style (their shape), which each such
// element's style stands on. The shape is found by the computed values it
// is written from, so that elements alike but for their place (each
// button of a page of thousands) have only their offsets written.
LiteTree::EngineStylePtr LiteTree::EngineStyleOfComputed(const ComputedStyle& style, LayoutRole role) {
  if (style.display == Display::kNone) return EngineStyleOf(LayoutStyleText(style, role));  // no offsets
  size_t key = LayoutShapeHash(style);
  key = key * 31 + static_cast<size_t>(role);
  EngineStylePtr shape;
  for (auto [at, end] = shapesThisSync_.equal_range(key); at != end; ++at) {
    if (at->second.role == role && SameLayoutShape(at->second.style, style)) {
      shape = at->second.shape;
      break;
    }
  }
  if (!shape) {
    ++counters_.styleTexts;
    shape = EngineStyleOf(LayoutShapeText(style, role));
    shapesThisSync_.emplace(key, ShapeSeen{style, role, shape});
  }
  std::string offsets = LayoutOffsetsText(style);
  auto found = placedStyles_.find(PlacedKey{shape.get(), offsets});
  if (found != placedStyles_.end()) return found->second;
  auto placed = std::make_shared<EngineStyle>(std::move(shape), std::move(offsets));
  placedStyles_.emplace(PlacedKey{placed->shape.get(), placed->text}, placed);  // the key views its own
  return placed;
}

LiteTree::EngineStylePtr LiteTree::EngineStyleFor(const std::shared_ptr<const ComputedStyle>& style,
                                                  LayoutRole role, int width, int height) {
  EngineStylePtr& slot = toldThisSync_[StyleForRole{style, role, width, height}];
  if (!slot) {
    slot = width < 0 ? EngineStyleOfComputed(*style, role)
                     : EngineStyleOfComputed(ResolvePercentages(*style, width, height), role);
  }
  return slot;
}

void LiteTree::FullBuild(Record& root, Record& body) {
  ++counters_.fullBuilds;
  byLite_.Clear();
  byLite_.Reserve(elementsHint_);
  for (Record& record : recordStore_) {
    record.lite.reset();
    record.marks.clear();
    record.madeChildren = false;
    record.unmade = false;
    record.holdsUnmade = false;
  }
  doc_.reset();
  // The engine makes its document only from text: the shell of the page is
  // parsed, everything in the body is made from our nodes.
  const std::string shell = "<html style=\"" + EscapeAttribute(root.style->WholeText()) +
                            "\"><body style=\"" + EscapeAttribute(body.style->WholeText()) +
                            "\"></body></html>";
  doc_ = litehtml::document::createFromUTF8(shell.c_str(), container_.get(), context_.get());
  ++documentSerial_;  // the parses kept for the old document name its fonts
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
    if (!marks[i].node->IsElement()) continue;
    const Record& child = RecordFor(*marks[i].node->AsElement());
    remake = !child.Placed();
  }
  // A child that came into the flow or left it decides whether the blank
  // text around it counts.
  if (!remake) remake = DropsBlanks(record) != record.blanksDropped;
  if (remake) {
    RebuildChildren(record);
    return;
  }
  for (const ChildMark& mark : marks) {
    if (!mark.node->IsElement()) continue;
    Record& child = RecordFor(*mark.node->AsElement());
    const std::shared_ptr<const ComputedStyle> before = child.info ? child.info->style : nullptr;
    if (Refresh(child)) {
      Replace(child, before.get());
    } else {
      Check(child);
    }
  }
}

LiteTree::LitePtr LiteTree::Create(const Element& element) {
  Record& record = RecordFor(element);
  Refresh(record);
  const ComputedStyle& style = *record.info->style;
  if (style.position == Position::kAbsolute && HasBoxPercentages(style)) {
    if (auto block = PredictedContainingBlock(element)) record.resolvedIn = block;
  }
  EngineStylePtr told = record.style;
  if (record.resolvedIn && style.position == Position::kAbsolute) {
    const auto [w, h] = *record.resolvedIn;
    told = EngineStyleFor(record.info->style, record.role, w, h);
  }
  // The element holds its style through the part the engine reads.
  std::shared_ptr<const lite_tree_internal::DeclarationTable> parsed(told, &told->table);
  LitePtr lite;
  const bool none = style.display == Display::kNone;
  ParsedStyles* parses = &told->Parses();
  int* parseCount = &counters_.styleParses;
  int* offsetReads = &counters_.offsetReads;
  if (!none && element.Is(u"img")) {
    lite = std::allocate_shared<SharedStyleElement<litehtml::el_image, 1>>(
        Pooled(), doc_, std::move(parsed), told->whole, parses, documentSerial_, parseCount, offsetReads);
    lite->set_tagName("img");
    lite->set_attr("src", ImageKey(element).c_str());
  } else if (!none && element.Is(u"br")) {
    lite = std::allocate_shared<SharedStyleElement<litehtml::el_break, 2>>(
        Pooled(), doc_, std::move(parsed), told->whole, parses, documentSerial_, parseCount, offsetReads);
    lite->set_tagName("br");
  } else {
    // A plain element whatever the tag: the engine's own kinds would read
    // attributes (align, color, style sheets) that our cascade has taken
    // care of already.
    lite = std::allocate_shared<SharedStyleElement<litehtml::html_tag, 0>>(
        Pooled(), doc_, std::move(parsed), told->whole, parses, documentSerial_, parseCount, offsetReads);
    lite->set_tagName(EngineText(element.localName()).c_str());
  }
  ++counters_.elementsMade;
  record.lite = lite;
  record.unmade = false;
  byLite_[lite.get()] = &record;
  record.marks.clear();
  record.madeChildren = false;
  if (!none) CreateChildren(record);
  return lite;
}

void LiteTree::CreateChildren(Record& record) {
  record.marks = MarksOf(*record.element);
  record.madeChildren = true;
  record.blanksDropped = DropsBlanks(record);
  record.holdsUnmade = false;
  const LitePtr& lite = record.lite;
  for (const ChildMark& mark : record.marks) {
    if (mark.node->IsElement()) {
      const Element& element = *mark.node->AsElement();
      Record& child = RecordFor(element);
      Refresh(child);
      if (Unmade(child, record)) {
        child.lite.reset();
        child.marks.clear();
        child.madeChildren = false;
        child.unmade = true;
        child.unmadeAt = static_cast<uint32_t>(lite->get_children_count());
        record.holdsUnmade = true;
        continue;
      }
      lite->appendChild(Create(element));
      continue;
    }
    if (record.blanksDropped) continue;  // blank, as all its text is
    // The engine keeps text as words and blanks, as its own parser splits it.
    const std::string text = EngineText(mark.text());
    container_->split_text(
        text.c_str(),
        [&](const char* word) {
          const std::string_view whole(word);
          const size_t kept = WordStart(whole, kMaxWordCharacters);
          std::string start;
          if (kept < whole.size()) {
            start.assign(whole.substr(0, kept));
            word = start.c_str();
            ++counters_.wordsCut;
          }
          lite->appendChild(std::allocate_shared<litehtml::el_text>(Pooled(), word, doc_));
          ++counters_.elementsMade;
        },
        [&](const char* space) {
          lite->appendChild(std::allocate_shared<litehtml::el_space>(Pooled(), space, doc_));
          ++counters_.elementsMade;
        });
  }
}

// Whether the element's text is all blank (white space that collapses)
// and everything else in it is out of the flow (placed absolutely or not
// shown), as in a button's cells with the line breaks between them. Such
// text makes no line, so it is left out of the engine's tree: on a page of
// thousands of placed elements it would be a third of the engine's
// elements, each laid out on every layout.
bool LiteTree::DropsBlanks(const Record& record) const {
  const ComputedStyle& own = *record.info->style;
  if (own.display != Display::kBlock && own.display != Display::kInlineBlock) return false;
  if (own.whiteSpace != WhiteSpace::kNormal && own.whiteSpace != WhiteSpace::kNowrap) return false;
  bool blanks = false;
  for (const ChildMark& mark : record.marks) {
    if (!mark.node->IsElement()) {
      if (!mark.blank) return false;
      blanks = true;
      continue;
    }
    const ComputedStyle& style = styles_->Style(*mark.node->AsElement());
    if (style.display != Display::kNone && style.position != Position::kAbsolute &&
        style.position != Position::kFixed) {
      return false;
    }
  }
  return blanks;
}

// Whether the element is a picture that its parent places at whole pixels,
// with a size in whole pixels and no margin, padding or border (the two
// pictures of each button of a page, shown or hidden). Nothing it holds or
// where it stands depends on the layout but its parent's padding box, and
// out of the flow it moves nothing else, so it gets no engine element (a
// kilobyte and more each) and its box is made from its style
// (MakeUnmadeBox); it is made when its style changes what the engine is
// told (MakeUnmade). What is only painted (its visibility) changes in its
// box alone.
bool LiteTree::Unmade(const Record& record, const Record& parent) const {
  if (record.role != LayoutRole::kImage || !record.info || !parent.info) return false;
  const ComputedStyle& s = *record.info->style;
  const ComputedStyle& p = *parent.info->style;
  auto whole = [](const Length& l) {
    return l.kind == Length::Kind::kPx && l.value >= 0 && l.value == static_cast<int>(l.value);
  };
  auto offset = [](const Length& l) {
    return l.kind == Length::Kind::kPx && l.value == static_cast<int>(l.value);
  };
  const Sides<Length> none{Length::Px(0), Length::Px(0), Length::Px(0), Length::Px(0)};
  if (s.position != Position::kAbsolute || s.display == Display::kNone) return false;
  if (!offset(s.left) || !offset(s.top) || !s.right.IsAuto() || !s.bottom.IsAuto() || !whole(s.width) ||
      !whole(s.height)) {
    return false;
  }
  if (s.minWidth != Length::Px(0) || s.minHeight != Length::Px(0) || s.maxWidth.kind != Length::Kind::kNone ||
      s.maxHeight.kind != Length::Kind::kNone) {
    return false;
  }
  if (!(s.margin == none) || !(s.padding == none) || !(s.borderWidth == Sides<float>{})) return false;
  // Its containing block is its parent.
  if (p.position == Position::kStatic || (p.display != Display::kBlock && p.display != Display::kInlineBlock))
    return false;
  return !record.element->firstChild();
}

void LiteTree::MakeUnmade(Record& record) {
  ++counters_.subtreeBuilds;
  remade_.push_back({&record, true});
  record.unmade = false;
  Record* parent = FindRecord(record.element->parentElement());
  auto tag = parent ? std::dynamic_pointer_cast<litehtml::html_tag>(parent->lite) : nullptr;
  if (!tag) return;
  LitePtr fresh = Create(*record.element);
  fresh->parent(tag);
  litehtml::elements_vector& kids = tag->children();
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(record.unmadeAt, kids.size())),
              fresh);
  // The unmade children after it now stand before the engine child after
  // it.
  bool after = false;
  bool any = false;
  for (const ChildMark& mark : parent->marks) {
    if (!mark.node->IsElement()) continue;
    Record* sibling = FindRecord(mark.node->AsElement());
    if (sibling == &record) {
      after = true;
    } else if (sibling && sibling->unmade) {
      any = true;
      if (after) ++sibling->unmadeAt;
    }
  }
  parent->holdsUnmade = any;
  Prepare(fresh);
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
void LiteTree::Replace(Record& record, const ComputedStyle* before) {
  if (record.unmade) {
    MakeUnmade(record);
    return;
  }
  ++counters_.subtreeBuilds;
  remade_.push_back({&record, true});
  const size_t remade = remade_.size() - 1;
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
  // A box its own offsets place (a button among thousands), placed and
  // sized as before, stands where the old one stood, whatever changed
  // inside it (its overflow, its font, its content): it takes the old
  // one's place, and only what is inside it is laid out again.
  if (before && record.info && SamePlacement(*before, *record.info->style)) {
    fresh->get_position() = old->get_position();
    remade_[remade].keepsPlace = true;
  }
}

void LiteTree::RebuildChildren(Record& record) {
  ++counters_.subtreeBuilds;
  remade_.push_back({&record, false});
  auto tag = std::dynamic_pointer_cast<litehtml::html_tag>(record.lite);
  if (!tag) return;
  UnmapUnmade(record);
  for (const LitePtr& child : tag->children()) Unmap(child);
  tag->children().clear();
  CreateChildren(record);
  for (const LitePtr& child : tag->children()) Prepare(child);
}

// What the engine places wrongly is moved after each layout, parents
// before children, since moving a box moves what is inside it.
void LiteTree::FixUp(Record& record, int width, int height) {
  if (!record.lite) return;
  const ComputedStyle& style = *record.info->style;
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
    if (Record* child = FindRecord(mark.node->AsElement())) FixUp(*child, width, height);
  }
}

// The padding box of an absolute box's containing block, where its style
// alone tells it: the nearest positioned ancestor with a width and height
// in whole pixels and no limits that could change them. Its percentages
// are then right at the first layout, and the page need not be laid out a
// second time for them (a page of buttons has one such box in each).
// Nothing where only the layout can tell; ResolveAbsolutePercentages then
// mends them after it.
std::optional<std::pair<int, int>> LiteTree::PredictedContainingBlock(const Element& element) const {
  auto whole = [](const Length& l) {
    return l.kind == Length::Kind::kPx && l.value == static_cast<int>(l.value);
  };
  for (const Element* e = element.parentElement(); e && e != rootElement_; e = e->parentElement()) {
    const Record* record = FindRecord(e);
    if (!record || !record->info) return std::nullopt;
    const ComputedStyle& s = *record->info->style;
    if (s.position == Position::kStatic) continue;
    if (e->parentElement() == rootElement_) return std::nullopt;  // the body stands for the viewport
    const Sides<Length>& p = s.padding;
    if (s.display == Display::kInline || s.display == Display::kNone || !whole(s.width) || !whole(s.height) ||
        !whole(p.left) || !whole(p.right) || !whole(p.top) || !whole(p.bottom) ||
        s.minWidth != Length::Px(0) || s.minHeight != Length::Px(0) ||
        s.maxWidth.kind != Length::Kind::kNone || s.maxHeight.kind != Length::Kind::kNone) {
      return std::nullopt;
    }
    return std::make_pair(static_cast<int>(s.width.value + p.left.value + p.right.value),
                          static_cast<int>(s.height.value + p.top.value + p.bottom.value));
  }
  return std::nullopt;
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
  if (Record** found = byLite_.Find(lite.get())) {
    if ((*found)->lite == lite) {
      UnmapUnmade(**found);
      (*found)->lite.reset();
      unmapped_.push_back(*found);
    }
    byLite_.Erase(lite.get());
  }
  for (size_t i = 0; i < lite->get_children_count(); ++i) Unmap(lite->get_child(static_cast<int>(i)));
}

void LiteTree::UnmapUnmade(Record& record) {
  if (!record.holdsUnmade) return;
  record.holdsUnmade = false;
  for (const ChildMark& mark : record.marks) {
    if (!mark.node->IsElement()) continue;
    Record* child = FindRecord(mark.node->AsElement());
    if (child && child->unmade) {
      child->unmade = false;
      unmapped_.push_back(child);
    }
  }
}

void LiteTree::BuildBoxes(BoxTree& tree) const {
  if (!doc_ || !rootElement_) return;
  const Record* root = FindRecord(rootElement_);
  if (!root || !root->lite) return;
  tree.Reserve(byLite_.size());
  MakeBox(*root, nullptr, tree, Point{0, 0}, Point{0, 0});
}

Box* LiteTree::RebuildBoxes(BoxTree& tree, const Element& element, const Box& old) const {
  const Record* record = FindRecord(&element);
  if (!record || !record->lite) return nullptr;
  // The box stays where it was (see RenderBox): its parent's place is the
  // old box's less its own offset.
  const litehtml::position& own = record->lite->get_position();
  const Point origin{old.contentBox.x - own.x, old.contentBox.y - own.y};
  Box* fresh = MakeBox(*record, nullptr, tree, origin, origin);
  if (fresh) fresh->parent = old.parent;
  return fresh;
}

// The engine keeps each element's place relative to its parent; `origin`
// is where the parent's is relative to the page (what the engine's
// get_placement would add up again for every element and every word), and
// `lineOrigin` where the nearest ancestor that is no inline element is.
Box* LiteTree::MakeBox(const Record& record, Box* parent, BoxTree& tree, Point origin,
                       Point lineOrigin) const {
  const ComputedStyle& style = *record.info->style;
  if (style.display == Display::kNone || !record.lite) return nullptr;
  const litehtml::element& lite = *record.lite;
  const litehtml::position& own = const_cast<litehtml::element&>(lite).get_position();
  const Point at{origin.x + own.x, origin.y + own.y};
  const Point childLineOrigin = lite.get_display() == litehtml::display_inline ? lineOrigin : at;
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

  box.contentBox = Rect{at.x, at.y, own.width, own.height};
  box.paddingBox = Grow(box.contentBox, lite.padding_left(), lite.padding_top(), lite.padding_right(),
                        lite.padding_bottom());
  box.borderBox =
      Grow(box.paddingBox, lite.border_left(), lite.border_top(), lite.border_right(), lite.border_bottom());
  if (box.kind == BoxKind::kInline) {
    // An inline element has only its pieces on the lines, given relative to
    // the block that holds the lines.
    litehtml::position::vector pieces;
    const_cast<litehtml::element&>(lite).get_inline_boxes(pieces);
    Rect all{box.contentBox.x, box.contentBox.y, 0, 0};
    for (const litehtml::position& piece : pieces) {
      const Rect r{lineOrigin.x + piece.x, lineOrigin.y + piece.y, piece.width, piece.height};
      box.pieces.push_back(r);
      all = box.pieces.size() == 1 ? r : all.Union(r);
    }
    box.borderBox = all;
  }
  int ascent = 0;
  if (const LiteFont* font = LiteContainer::FontOf(const_cast<litehtml::element&>(lite).get_font())) {
    box.font = font->spec;
    ascent = font->ascent;
  }

  // Children in tree order; words and blanks that follow each other on a
  // line become one run. The unmade ones go where they stand among them.
  std::vector<const Record*> unmade;
  if (record.holdsUnmade) {
    for (const ChildMark& mark : record.marks) {
      if (!mark.node->IsElement()) continue;
      const Record* child = FindRecord(mark.node->AsElement());
      if (child && child->unmade) unmade.push_back(child);
    }
  }
  size_t nextUnmade = 0;
  bool spacePending = false;
  int spaceRight = 0;
  auto placeUnmade = [&](size_t before) {
    for (; nextUnmade < unmade.size() && unmade[nextUnmade]->unmadeAt <= before; ++nextUnmade) {
      MakeUnmadeBox(*unmade[nextUnmade], box, tree);
      spacePending = false;
    }
  };
  for (size_t i = 0; i < lite.get_children_count(); ++i) {
    placeUnmade(i);
    const LitePtr child = lite.get_child(static_cast<int>(i));
    if (!IsText(*child)) {
      spacePending = false;
      if (const Record* const* found = byLite_.Find(child.get()))
        MakeBox(**found, &box, tree, at, childLineOrigin);
      continue;
    }
    if (child->skip()) continue;
    Rect r = ToRect(child->get_position());
    r.x += at.x;
    r.y += at.y;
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
  placeUnmade(SIZE_MAX);
  return &box;
}

// Where the engine would place it (see Unmade): at its offsets in its
// parent's padding box, at its size.
Box* LiteTree::MakeUnmadeBox(const Record& record, Box& parent, BoxTree& tree) const {
  const ComputedStyle& style = *record.info->style;
  Box& box = tree.Add(record.info);
  box.parent = &parent;
  parent.children.push_back({&box, 0});
  box.kind = BoxKind::kImage;
  box.contentBox = Rect{parent.paddingBox.x + static_cast<int>(style.left.value),
                        parent.paddingBox.y + static_cast<int>(style.top.value),
                        static_cast<int>(style.width.value), static_cast<int>(style.height.value)};
  box.paddingBox = box.contentBox;
  box.borderBox = box.contentBox;
  return &box;
}

}  // namespace platform::html
