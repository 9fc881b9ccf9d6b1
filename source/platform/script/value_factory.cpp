#include "platform/script/value_factory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/script/builtins.h"
#include "platform/script/convert.h"
#include "platform/script/engine.h"
#include "platform/script/host_object.h"
#include "platform/script/script_engine.h"
#include "platform/script/script_object.h"
#include "platform/script/value_factory_internal.h"

namespace platform {

namespace value_factory {

// The view behind `object` and its heap, when the view may be used here and
// now: a script object of this thread's heap, still connected.
script::ScriptObject* UsableView(IUnknown* object, std::shared_ptr<script::Heap>* heap) {
  if (!object) return nullptr;
  ComPtr<IScriptObjectView> found = ComPtr<IScriptObjectView>::QueryFrom(object);
  if (!found) return nullptr;
  auto* view = static_cast<script::ScriptObject*>(found.Get());
  if (std::this_thread::get_id() != view->Core()->home || !view->Connected()) return nullptr;
  *heap = view->Core()->heap.lock();
  return *heap ? view : nullptr;
}

duk_context* ContextFor(script::Heap& heap, script::ScriptObject* view) {
  return heap.CallContext(view->Owner() ? view->Owner()->Context() : heap.Main());
}

// Whether a failed call into the runtime failed for want of memory or time,
// after which nothing more can be done in it now.
HRESULT RuntimeCannotGoOn(const script::ScriptErrorInfo& error, bool outOfCppMemory) {
  if (outOfCppMemory || error.scode == E_OUTOFMEMORY || error.scode == script::kErrOutOfMemory)
    return E_OUTOFMEMORY;
  if (error.timeout) return kScriptTimedOut;
  return S_OK;
}

// UTF-8 text for the runtime, appended: the same bytes, but a character
// past U+FFFF as the two units of its surrogate pair. The text is UTF-8 as
// a parser hands it out (well formed).
void AppendRuntimeText(std::string_view text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    // Up to the next four-byte form, as it is; ASCII (nearly all of what
    // files hold) eight bytes at a time.
    size_t run = i;
    while (run < text.size()) {
      uint64_t word;
      if (run + sizeof word <= text.size()) {
        std::memcpy(&word, text.data() + run, sizeof word);
        if ((word & 0x8080808080808080ull) == 0) {
          run += sizeof word;
          continue;
        }
      }
      if (static_cast<unsigned char>(text[run]) >= 0xF0) break;
      ++run;
    }
    out->append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) break;
    uint32_t cp = static_cast<unsigned char>(text[i]) & 0x07;
    for (size_t k = 1; k < 4 && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += 4;
    cp -= 0x10000;
    for (const uint32_t unit : {0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)}) {
      out->push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
}

// The canonical decimal text of an array index (0 to 2^32 - 2, no leading
// zeros): such a name and the index are the same key.
namespace {

template <typename Char>
bool IndexOfName(std::basic_string_view<Char> name, uint32_t* index) {
  if (name.empty() || name.size() > 10 || (name[0] == '0' && name.size() > 1)) return false;
  uint64_t value = 0;
  for (Char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFEull) return false;
  *index = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool ArrayIndexName(std::u16string_view name, uint32_t* index) { return IndexOfName(name, index); }
bool ArrayIndexName(std::string_view name, uint32_t* index) { return IndexOfName(name, index); }

void AssignIndexName(uint32_t index, std::u16string* name) {
  char16_t digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + index % 10);
    index /= 10;
  } while (index);
  name->resize(n);
  for (size_t i = 0; i < n; ++i) (*name)[i] = digits[n - 1 - i];
}

}  // namespace value_factory

using value_factory::AppendRuntimeText;
using value_factory::ArrayIndexName;
using value_factory::ContextFor;
using value_factory::RuntimeCannotGoOn;
using value_factory::UsableView;

HRESULT CreateScriptValue(IUnknown* relative, ScriptValueKind kind, IDispatch** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  std::shared_ptr<script::Heap> heap;
  script::ScriptObject* view = UsableView(relative, &heap);
  if (!view) return E_INVALIDARG;
  script::Heap::Scope scope(*heap);
  // The new value belongs to the engine that owns `relative`; it is made in
  // the context that runs script now, as `new Object()` evaluated there would
  // be.
  script::Engine* owner = view->Owner();
  ComPtr<script::ScriptObject> made;
  bool ok = heap->Protected(
      ContextFor(*heap, view),
      [&](duk_context* c) {
        if (kind == ScriptValueKind::kArray) {
          duk_push_array(c);
        } else {
          duk_push_object(c);
        }
        made = heap->Wrap(c, -1, owner);
      },
      nullptr);
  if (!ok || !made) return E_OUTOFMEMORY;
  *value = static_cast<IDispatchEx*>(made.Detach());
  return S_OK;
}

HRESULT PutScriptMembers(IUnknown* object, const ScriptMemberValue* members, size_t count) {
  if (count == 0) return S_OK;
  if (!members) return E_POINTER;
  std::shared_ptr<script::Heap> heap;
  script::ScriptObject* view = UsableView(object, &heap);
  if (!view) return E_INVALIDARG;
  ComPtr<script::ScriptObject> keep(view);
  script::Heap::Scope scope(*heap);
  // Setters (of the prototype, say) may run: this is an entry into the
  // owner's script.
  script::Engine::Entry entry(*heap, view->Owner());
  duk_context* ctx = ContextFor(*heap, view);
  size_t next = 0;  // the store to make next; a failed one stays here
  bool skipped = false;
  while (next < count) {
    script::ScriptErrorInfo error;
    const bool ok = heap->Protected(
        ctx,
        [&](duk_context* c) {
          view->Push(c);
          for (; next < count; ++next) {
            const ScriptMemberValue& member = members[next];
            script::PushText(c, member.name);
            script::PushVariant(c, member.value);
            if (member.own) {
              duk_def_prop(c, -3,
                           DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                               DUK_DEFPROP_SET_CONFIGURABLE);
            } else {
              duk_put_prop(c, -3);
            }
          }
        },
        &error);
    if (ok) break;
    if (view->Owner()) view->Owner()->FailWith(error, entry.Outermost(), nullptr);
    skipped = true;
    ++next;
  }
  return skipped ? S_FALSE : S_OK;
}

HRESULT DescribeScriptObject(IUnknown* object, ScriptObjectFacts* facts) {
  if (!facts) return E_POINTER;
  *facts = ScriptObjectFacts{};
  std::shared_ptr<script::Heap> heap;
  script::ScriptObject* view = UsableView(object, &heap);
  if (!view) return E_INVALIDARG;
  ComPtr<script::ScriptObject> keep(view);
  script::Heap::Scope scope(*heap);
  // A Proxy's traps or a getter may run.
  script::Engine::Entry entry(*heap, view->Owner());
  bool ok = heap->Protected(
      ContextFor(*heap, view),
      [&](duk_context* c) {
        view->Push(c);
        const duk_idx_t obj = duk_get_top_index(c);
        if (script::duk::IsDate(c, obj)) {
          facts->isDate = true;
          facts->date = script::TimeValueToDate(script::duk::DateValue(c, obj));
          return;
        }
        duk_push_string(c, "length");
        facts->hasLength = duk_has_prop(c, obj);
        if (!facts->hasLength) return;
        duk_get_prop_string(c, obj, "length");
        script::ToVariant(c, -1, view->Owner(), &facts->length);
      },
      nullptr);
  if (!ok) {
    *facts = ScriptObjectFacts{};
    return E_FAIL;
  }
  return S_OK;
}

// ---- ScriptTreeBuilder ----

// What is recorded is carried out once this much has been.
constexpr size_t kMaxRecorded = 4096;
constexpr size_t kMaxPool = 1 << 20;

struct ScriptTreeBuilder::State {
  enum class BuildOp : uint8_t { kOpenObject, kOpenArray, kClose, kNumber, kBoolean, kText, kValue };
  // A member's name and the strings made before: none (an index, a long
  // name), made now and kept in its bucket, or the string kept there.
  enum class NameUse : uint8_t { kNone, kKeep, kReuse };
  // One recorded step. Names and texts are runtime text in the pool.
  struct Recorded {
    Recorded() {}  // Record sets what a step uses; nothing is cleared before
    BuildOp op;
    bool isIndex;  // the name is an array index
    bool proto;    // the name is "__proto__"
    bool boolean;
    NameUse nameUse;  // of a named member: whether its name is a string made before
    uint8_t nameBucket;
    bool hashed;      // nameHash and textHash were taken
    NameUse textUse;  // of a text: whether it is a string made before (as nameUse)
    uint8_t textBucket;
    uint32_t index;
    uint32_t nameOffset, nameLength;
    uint32_t textOffset, textLength;  // kText; kValue: textOffset indexes the values
    double number;
    // kOpen*: the members it was given before it closed, when they were all
    // recorded in the same batch (else 0): named ones, and elements
    // 0 to `elements` - 1 of an array.
    uint32_t entries, elements;
    // The hashes of the strings it makes, taken some steps ahead (Ahead).
    uint32_t nameHash, textHash;
  };
  // For each container open while recording: its step in `recorded`
  // (kUnknown once that batch was carried out), the members recorded for it
  // and, of an array, its element indices.
  struct OpenRecord {
    size_t step;
    uint32_t named, indexed;
    uint64_t indexEnd;  // one past the highest index
  };
  static constexpr size_t kUnknown = ~size_t{0};
  std::vector<OpenRecord> openRecords;

  std::shared_ptr<script::Heap> heap;
  ComPtr<script::ScriptObject> view;  // `relative`: its engine owns what is made
  // The containers open in the runtime, by depth: held by an array kept in
  // a slot (the root stays at 0 when it closes), and pushed again by their
  // pointers, which that array keeps valid while they are open.
  uint32_t levelsSlot = 0;
  bool levelsKept = false;
  struct Level {
    void* object;
    bool array;
  };
  size_t builtDepth = 0;           // containers open in the runtime
  std::vector<Level> builtLevels;  // each of them, by depth
  size_t recordedDepth = 0;        // and once what is recorded is carried out
  // The root's view, made when the root is: handing it over then needs no
  // memory of the runtime, which may be full by the end.
  ComPtr<script::ScriptObject> root;
  // The few names a file's members have, met again in every record: the
  // runtime's string of each is made once and kept (in an array, by
  // bucket), so that a name met again is pushed by its pointer instead of
  // being hashed and looked up in the runtime's string table. The buckets
  // are chosen by the name's bytes as recorded; `nameStrings` follows as
  // what is recorded is carried out, in the same order.
  static constexpr size_t kNameBuckets = 256;
  static constexpr size_t kMaxKeptName = 32;
  struct KeptName {
    bool used = false;
    uint8_t length = 0;
    // The words FindKeptName takes from its bytes (the first and last eight,
    // or all of a shorter name): for a name of up to 16 bytes, all of it.
    uint64_t head = 0, tail = 0;
    char bytes[kMaxKeptName];
  };
  KeptName keptNames[kNameBuckets];
  void* nameStrings[kNameBuckets] = {};
  // Texts met again and again (the few words a file's records choose
  // from) are kept the same way, in the same array after the names; but a
  // text is kept only when it is met the second time in a row in its
  // bucket, so that the many texts met once cost no string kept.
  static constexpr size_t kTextBuckets = 128;
  struct KeptText {
    KeptName text;      // the text met last in the bucket
    bool kept = false;  // and whether its string is kept
  };
  KeptText keptTexts[kTextBuckets];
  void* textStrings[kTextBuckets] = {};
  uint32_t namesSlot = 0;
  bool namesKept = false;
  std::vector<Recorded> recorded;
  std::string pool;
  std::vector<ComVariant> values;
  HRESULT failed = S_OK;

  ~State() {
    if (heap && heap->OnHomeThread()) {
      if (levelsKept) heap->Forget(levelsSlot);
      if (namesKept) heap->Forget(namesSlot);
    }
  }

  // Whether the `length` bytes at a and b (at most kMaxKeptName) are the
  // same, compared here rather than by a call for a few bytes.
  static bool SameShortText(const char* a, const char* b, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    for (; i < length; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // The words a name or text is known by in the tables below (the first and
  // last eight bytes, or all of a shorter one) and its hash; false when it
  // is empty or too long to keep.
  static bool MeasureKept(std::string_view name, uint64_t* head, uint64_t* tail, uint64_t* hash) {
    if (name.empty() || name.size() > kMaxKeptName) return false;
    *head = *tail = 0;
    if (name.size() >= 8) {
      std::memcpy(head, name.data(), 8);
      std::memcpy(tail, name.data() + name.size() - 8, 8);
    } else if (name.size() >= 4) {
      uint32_t first4, last4;
      std::memcpy(&first4, name.data(), 4);
      std::memcpy(&last4, name.data() + name.size() - 4, 4);
      *head = first4 | uint64_t{last4} << 32;
    } else {
      for (char c : name) *head = (*head << 8) | static_cast<unsigned char>(c);
    }
    *hash = (*head ^ (*tail * 0xC2B2AE3D27D4EB4Full) ^ name.size()) * 0x9E3779B97F4A7C15ull;
    *hash ^= *hash >> 32;
    return true;
  }
  // Whether the entry holds this name: the same length and the same first
  // and last eight bytes are the same name up to 16 bytes; a longer one is
  // compared in the middle too.
  static bool HoldsName(const KeptName& kept, std::string_view name, uint64_t head, uint64_t tail) {
    return kept.used && kept.length == name.size() && kept.head == head && kept.tail == tail &&
           (name.size() <= 16 || SameShortText(kept.bytes + 8, name.data() + 8, name.size() - 16));
  }
  static void HoldName(KeptName* kept, std::string_view name, uint64_t head, uint64_t tail) {
    kept->used = true;
    kept->length = static_cast<uint8_t>(name.size());
    kept->head = head;
    kept->tail = tail;
    // Up to 16 bytes the two words are the whole name.
    if (name.size() > 16) std::memcpy(kept->bytes, name.data(), name.size());
  }
  // Whether the name is one kept before, or is to be kept now: which, and
  // its bucket. Names in UTF-8 only, as a parser hands them out.
  static NameUse FindKeptName(std::u16string_view, KeptName*, uint8_t*) { return NameUse::kNone; }
  static NameUse FindKeptName(std::string_view name, KeptName* table, uint8_t* bucket) {
    uint64_t head, tail, hash;
    if (!MeasureKept(name, &head, &tail, &hash)) return NameUse::kNone;
    // Two buckets side by side, so that two names of a file that meet in
    // one both stay.
    const auto first = static_cast<uint8_t>((hash >> 24) & ~uint64_t{1});
    for (const uint8_t at : {first, static_cast<uint8_t>(first + 1)}) {
      if (HoldsName(table[at], name, head, tail)) {
        *bucket = at;
        return NameUse::kReuse;
      }
    }
    // A new name takes a free bucket of the two, else the first.
    *bucket = table[first].used && !table[first + 1].used ? static_cast<uint8_t>(first + 1) : first;
    HoldName(&table[*bucket], name, head, tail);
    return NameUse::kKeep;
  }
  // The same for a text: kept the second time in a row it is met in its
  // bucket, else only remembered there.
  static NameUse FindKeptText(std::u16string_view, KeptText*, uint8_t*) { return NameUse::kNone; }
  static NameUse FindKeptText(std::string_view text, KeptText* table, uint8_t* bucket) {
    uint64_t head, tail, hash;
    if (!MeasureKept(text, &head, &tail, &hash)) return NameUse::kNone;
    *bucket = static_cast<uint8_t>((hash >> 24) % kTextBuckets);
    KeptText& entry = table[*bucket];
    if (HoldsName(entry.text, text, head, tail)) {
      if (entry.kept) return NameUse::kReuse;
      entry.kept = true;
      return NameUse::kKeep;
    }
    HoldName(&entry.text, text, head, tail);
    entry.kept = false;
    return NameUse::kNone;
  }

  template <typename Name>
  Recorded& Record(BuildOp op, Name name) {
    Recorded& r = recorded.emplace_back();
    r.op = op;
    r.isIndex = false;
    r.proto = false;
    r.boolean = false;
    r.nameUse = NameUse::kNone;
    r.nameBucket = 0;
    r.hashed = false;
    r.textUse = NameUse::kNone;
    r.textBucket = 0;
    r.index = 0;
    r.number = 0;
    r.textOffset = r.textLength = 0;
    r.entries = r.elements = 0;
    r.nameOffset = static_cast<uint32_t>(pool.size());
    if (op != BuildOp::kClose && value_factory::IndexOfName(name, &r.index)) {
      r.isIndex = true;
    } else {
      r.proto = name.size() == 9 && std::equal(name.begin(), name.end(), "__proto__");
      if (op != BuildOp::kClose) r.nameUse = FindKeptName(name, keptNames, &r.nameBucket);
      if (r.nameUse != NameUse::kReuse) AppendRuntimeText(name, &pool);
    }
    r.nameLength = static_cast<uint32_t>(pool.size() - r.nameOffset);
    // A member of the container open now.
    if (op != BuildOp::kClose && !openRecords.empty()) {
      OpenRecord& parent = openRecords.back();
      if (r.isIndex) {
        ++parent.indexed;
        parent.indexEnd = std::max<uint64_t>(parent.indexEnd, uint64_t{r.index} + 1);
      } else {
        ++parent.named;
      }
    }
    return r;
  }
  template <typename Name>
  void RecordOpen(BuildOp op, Name name) {
    Record(op, name);
    openRecords.push_back(OpenRecord{recorded.size() - 1, 0, 0, 0});
  }
  void RecordClose() {
    Record(BuildOp::kClose, std::u16string_view());
    if (openRecords.empty()) return;
    const OpenRecord open = openRecords.back();
    openRecords.pop_back();
    if (open.step == kUnknown) return;
    Recorded& r = recorded[open.step];
    if (r.op == BuildOp::kOpenArray) {
      // Room for the elements when they are dense; names (and elements
      // scattered far apart) go to the named members.
      const bool dense = open.indexEnd <= 2 * uint64_t{open.indexed} + 16;
      r.elements = dense ? static_cast<uint32_t>(open.indexEnd) : 0;
      r.entries = open.named + (dense ? 0 : open.indexed);
    } else {
      r.entries = open.named + open.indexed;
    }
  }
  template <typename Text>
  void RecordText(Recorded* r, Text text) {
    r->textUse = FindKeptText(text, keptTexts, &r->textBucket);
    r->textOffset = static_cast<uint32_t>(pool.size());
    if (r->textUse != NameUse::kReuse) AppendRuntimeText(text, &pool);
    r->textLength = static_cast<uint32_t>(pool.size() - r->textOffset);
  }
  // Carries out what is recorded when there is much of it.
  void FlushWhenFull() {
    if (recorded.size() >= kMaxRecorded || pool.size() >= kMaxPool) Flush();
  }
  HRESULT Flush();
  // Whether the step makes its name a string from the pool.
  static bool MakesName(const Recorded& r) {
    return r.op != BuildOp::kClose && !r.isIndex && r.nameUse != NameUse::kReuse;
  }
  // Whether the step makes its text a string from the pool.
  static bool MakesText(const Recorded& r) { return r.op == BuildOp::kText && r.textUse != NameUse::kReuse; }
  // The strings a step makes are fetched from the runtime's string table
  // ahead of their making (see StringTableHash): the slots of step
  // `at + 2 * kAhead`, the strings in the slots of step `at + kAhead`.
  static constexpr size_t kAhead = 8;
  void FetchSlots(duk_context* c, Recorded& r) {
    if (MakesName(r)) r.nameHash = script::duk::StringTableHash(c, pool.data() + r.nameOffset, r.nameLength);
    if (MakesText(r)) r.textHash = script::duk::StringTableHash(c, pool.data() + r.textOffset, r.textLength);
    r.hashed = true;
  }
  // Pushes the string of `length` bytes of the pool at `offset`, whose
  // hash `hash` was taken ahead when the step was hashed.
  void PushPoolText(duk_context* c, const Recorded& r, uint32_t offset, uint32_t length,
                    uint32_t hash) const {
    if (r.hashed) {
      script::duk::PushHashedString(c, pool.data() + offset, length, hash);
    } else {
      duk_push_lstring(c, pool.data() + offset, length);
    }
  }
  static void FetchEntries(duk_context* c, const Recorded& r) {
    if (MakesName(r)) script::duk::FetchStringTableEntry(c, r.nameHash);
    if (MakesText(r)) script::duk::FetchStringTableEntry(c, r.textHash);
  }
  void Ahead(duk_context* c, size_t at) {
    if (at + 2 * kAhead < recorded.size()) FetchSlots(c, recorded[at + 2 * kAhead]);
    if (at + kAhead < recorded.size()) FetchEntries(c, recorded[at + kAhead]);
  }
  // The first steps of a batch, from `at`, as Ahead would have left them.
  void StartAhead(duk_context* c, size_t at) {
    for (size_t k = at; k < at + 2 * kAhead && k < recorded.size(); ++k) FetchSlots(c, recorded[k]);
    for (size_t k = at; k < at + kAhead && k < recorded.size(); ++k) FetchEntries(c, recorded[k]);
  }

  // Pushes the container open now, or undefined outside any.
  void PushOpen(duk_context* c) const {
    if (builtDepth > 0) {
      duk_push_heapptr(c, builtLevels[builtDepth - 1].object);
    } else {
      duk_push_undefined(c);
    }
  }

  // Pushes the member's name; `names` is the array of the kept names.
  void PushName(duk_context* c, const Recorded& r, duk_idx_t names) {
    if (r.isIndex) {
      duk_push_uint(c, r.index);
    } else if (r.nameUse == NameUse::kReuse) {
      duk_push_heapptr(c, nameStrings[r.nameBucket]);
    } else {
      PushPoolText(c, r, r.nameOffset, r.nameLength, r.nameHash);
      if (r.nameUse == NameUse::kKeep) {
        // Kept by the array, which lets go of the bucket's string before.
        nameStrings[r.nameBucket] = duk_get_heapptr(c, -1);
        duk_dup_top(c);
        duk_put_prop_index(c, names, r.nameBucket);
      }
    }
  }
  // Pushes the text of a kText step, kept after the names in `names`.
  void PushText(duk_context* c, const Recorded& r, duk_idx_t names) {
    if (r.textUse == NameUse::kReuse) {
      duk_push_heapptr(c, textStrings[r.textBucket]);
      return;
    }
    PushPoolText(c, r, r.textOffset, r.textLength, r.textHash);
    if (r.textUse == NameUse::kKeep) {
      textStrings[r.textBucket] = duk_get_heapptr(c, -1);
      duk_dup_top(c);
      duk_put_prop_index(c, names, static_cast<duk_uarridx_t>(kNameBuckets + r.textBucket));
    }
  }
};

HRESULT ScriptTreeBuilder::State::Flush() {
  if (FAILED(failed)) {
    recorded.clear();
    pool.clear();
    values.clear();
    for (OpenRecord& open : openRecords) open.step = kUnknown;
    return failed;
  }
  if (recorded.empty()) return S_OK;
  if (!view->Connected() || !heap->OnHomeThread()) {
    failed = CO_E_OBJNOTCONNECTED;
    return Flush();
  }
  script::Heap& h = *heap;
  script::Heap::Scope scope(h);
  // Setters (of a prototype) may run: an entry into the owner's script.
  script::Engine::Entry entry(h, view->Owner());
  duk_context* ctx = ContextFor(h, view.Get());
  size_t next = 0;  // the step to carry out next
  while (next < recorded.size()) {
    script::ScriptErrorInfo error;
    bool outOfMemory = false;
    const bool ok = h.Protected(
        ctx,
        [&](duk_context* c) {
          try {
            // The builder's own arrays hold what it pushes again by pointer
            // (the containers open, the kept strings): arrays without a
            // prototype, so that no setter a page put on Array.prototype
            // can take a store the builder counts on.
            if (!levelsKept) {
              duk_push_bare_array(c);
              levelsSlot = h.Keep(c, -1);
              levelsKept = true;
              duk_pop(c);
            }
            if (!namesKept) {
              duk_push_bare_array(c);
              namesSlot = h.Keep(c, -1);
              namesKept = true;
              duk_pop(c);
            }
            // [names levels parent]: the kept names, the containers open,
            // the one open now (or undefined).
            h.PushKept(c, namesSlot);
            const duk_idx_t names = duk_get_top_index(c);
            h.PushKept(c, levelsSlot);
            const duk_idx_t levels = duk_get_top_index(c);
            PushOpen(c);
            const duk_idx_t parent = duk_get_top_index(c);
            // Whether the container open now is an array.
            bool inArray = builtDepth > 0 && builtLevels[builtDepth - 1].array;
            StartAhead(c, next);
            for (; next < recorded.size(); ++next) {
              Ahead(c, next);
              const Recorded& r = recorded[next];
              switch (r.op) {
                case BuildOp::kOpenObject:
                case BuildOp::kOpenArray:
                  if (r.op == BuildOp::kOpenArray) {
                    duk_push_array(c);
                  } else {
                    duk_push_object(c);
                  }
                  if (r.entries || r.elements) script::duk::ReserveOwnMembers(c, -1, r.entries, r.elements);
                  if (builtDepth > 0) {
                    if (inArray && r.isIndex) script::duk::ReserveElement(c, parent, r.index);
                    PushName(c, r, names);
                    duk_dup(c, -2);
                    if (!inArray) {
                      script::duk::DefineOwnMember(c, parent);
                    } else if (r.proto) {
                      duk_def_prop(c, parent,
                                   DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE |
                                       DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
                    } else {
                      duk_put_prop(c, parent);
                    }
                  }
                  duk_dup_top(c);
                  duk_put_prop_index(c, levels, static_cast<duk_uarridx_t>(builtDepth));
                  inArray = r.op == BuildOp::kOpenArray;
                  if (builtLevels.size() <= builtDepth) builtLevels.resize(builtDepth + 1);
                  builtLevels[builtDepth] = Level{duk_get_heapptr(c, -1), inArray};
                  duk_replace(c, parent);
                  if (builtDepth == 0) {
                    root = nullptr;
                    root = h.Wrap(c, parent, view->Owner());
                  }
                  ++builtDepth;
                  continue;
                case BuildOp::kClose:
                  if (builtDepth > 0) --builtDepth;
                  inArray = builtDepth > 0 && builtLevels[builtDepth - 1].array;
                  PushOpen(c);
                  duk_replace(c, parent);
                  continue;
                case BuildOp::kNumber:
                  PushName(c, r, names);
                  duk_push_number(c, r.number);
                  break;
                case BuildOp::kBoolean:
                  PushName(c, r, names);
                  duk_push_boolean(c, r.boolean);
                  break;
                case BuildOp::kText:
                  PushName(c, r, names);
                  PushText(c, r, names);
                  break;
                case BuildOp::kValue:
                  PushName(c, r, names);
                  script::PushVariant(c, values[r.textOffset]);
                  break;
              }
              if (builtDepth == 0) {
                duk_pop_2(c);  // a member outside any container
                continue;
              }
              if (inArray && r.isIndex) script::duk::ReserveElement(c, parent, r.index);
              if (!inArray) {
                // A plain object made here: its members are its own data,
                // "__proto__" among them.
                script::duk::DefineOwnMember(c, parent);
              } else if (r.proto) {
                duk_def_prop(c, parent,
                             DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                                 DUK_DEFPROP_SET_CONFIGURABLE);
              } else {
                duk_put_prop(c, parent);
              }
            }
          } catch (const std::bad_alloc&) {
            outOfMemory = true;
            throw;
          }
        },
        &error);
    if (ok) break;
    if (view->Owner()) view->Owner()->FailWith(error, entry.Outermost(), nullptr);
    if (HRESULT fatal = RuntimeCannotGoOn(error, outOfMemory); FAILED(fatal)) {
      failed = fatal;
      break;
    }
    // A store that threw is passed over; an open or close cannot throw but
    // for want of memory.
    ++next;
  }
  recorded.clear();
  pool.clear();
  values.clear();
  // The containers still open were opened in the batch just carried out.
  for (OpenRecord& open : openRecords) open.step = kUnknown;
  return failed;
}

ScriptTreeBuilder::ScriptTreeBuilder() = default;

ScriptTreeBuilder::~ScriptTreeBuilder() = default;

HRESULT ScriptTreeBuilder::Start(IUnknown* relative) {
  state_.reset();
  auto state = std::make_unique<State>();
  script::ScriptObject* view = UsableView(relative, &state->heap);
  if (!view) return E_INVALIDARG;
  state->view = view;
  state_ = std::move(state);
  return S_OK;
}

size_t ScriptTreeBuilder::Depth() const { return state_ ? state_->recordedDepth : 0; }

template <typename Name>
void ScriptTreeBuilder::OpenNamed(ScriptValueKind kind, Name name) {
  if (!state_) return;
  State& s = *state_;
  ++s.recordedDepth;
  if (FAILED(s.failed)) return;
  s.RecordOpen(kind == ScriptValueKind::kArray ? State::BuildOp::kOpenArray : State::BuildOp::kOpenObject,
               s.recordedDepth == 1 ? Name() : name);
  s.FlushWhenFull();
}

void ScriptTreeBuilder::Open(ScriptValueKind kind, std::u16string_view name) { OpenNamed(kind, name); }
void ScriptTreeBuilder::Open(ScriptValueKind kind, std::string_view name) { OpenNamed(kind, name); }

void ScriptTreeBuilder::Close() {
  if (!state_ || state_->recordedDepth == 0) return;
  State& s = *state_;
  --s.recordedDepth;
  if (FAILED(s.failed)) return;
  s.RecordClose();
  s.FlushWhenFull();
}

template <typename Name>
void ScriptTreeBuilder::PutNumberNamed(Name name, double value) {
  if (!state_ || FAILED(state_->failed)) return;
  state_->Record(State::BuildOp::kNumber, name).number = value;
  state_->FlushWhenFull();
}

template <typename Name>
void ScriptTreeBuilder::PutBooleanNamed(Name name, bool value) {
  if (!state_ || FAILED(state_->failed)) return;
  state_->Record(State::BuildOp::kBoolean, name).boolean = value;
  state_->FlushWhenFull();
}

template <typename Name>
void ScriptTreeBuilder::PutTextNamed(Name name, Name text) {
  if (!state_ || FAILED(state_->failed)) return;
  State& s = *state_;
  s.RecordText(&s.Record(State::BuildOp::kText, name), text);
  s.FlushWhenFull();
}

template <typename Name>
void ScriptTreeBuilder::PutValueNamed(Name name, const VARIANT& value) {
  if (!state_ || FAILED(state_->failed)) return;
  State& s = *state_;
  ComVariant copy;
  if (FAILED(VariantCopy(&copy, &value))) throw std::bad_alloc();
  s.Record(State::BuildOp::kValue, name).textOffset = static_cast<uint32_t>(s.values.size());
  s.values.push_back(std::move(copy));
  s.FlushWhenFull();
}

void ScriptTreeBuilder::PutNumber(std::u16string_view name, double value) { PutNumberNamed(name, value); }
void ScriptTreeBuilder::PutNumber(std::string_view name, double value) { PutNumberNamed(name, value); }
void ScriptTreeBuilder::PutBoolean(std::u16string_view name, bool value) { PutBooleanNamed(name, value); }
void ScriptTreeBuilder::PutBoolean(std::string_view name, bool value) { PutBooleanNamed(name, value); }
void ScriptTreeBuilder::PutText(std::u16string_view name, std::u16string_view text) {
  PutTextNamed(name, text);
}
void ScriptTreeBuilder::PutText(std::string_view name, std::string_view text) { PutTextNamed(name, text); }
void ScriptTreeBuilder::PutValue(std::u16string_view name, const VARIANT& value) {
  PutValueNamed(name, value);
}
void ScriptTreeBuilder::PutValue(std::string_view name, const VARIANT& value) { PutValueNamed(name, value); }

HRESULT ScriptTreeBuilder::Flush() { return state_ ? state_->Flush() : E_UNEXPECTED; }

HRESULT ScriptTreeBuilder::Root(IDispatch** root) {
  if (!root) return E_POINTER;
  *root = nullptr;
  if (!state_) return E_UNEXPECTED;
  State& s = *state_;
  // After a failure the root holds what was made before it.
  const HRESULT flushed = s.Flush();
  if (!s.root || !s.root->Connected()) return FAILED(flushed) ? flushed : S_FALSE;
  *root = static_cast<IDispatchEx*>(s.root.Get());
  (*root)->AddRef();
  return flushed;
}

}  // namespace platform
