/*
 * Reads a script object's own members in batches, as ScriptMember records, for C++ callers. Start
 * takes a usable view's object, and StartMember takes an object-valued member of another reader;
 * either one keeps that object in a heap slot inside State. Each Next call then walks its members
 * on from where the last call stopped. It reads them in place through duk::NextOwnMember and a
 * saved position, or through a duk_enum enumerator kept in a second slot. Script errors thrown
 * while reading one value are recorded on that member, and the walk goes on; failures after which
 * the runtime cannot go on are stored in State::failed and returned again.
 */
#include <algorithm>
#include <new>

#include "platform/script/builtins.h"
#include "platform/script/convert.h"
#include "platform/script/engine.h"
#include "platform/script/host_object.h"
#include "platform/script/script_engine.h"
#include "platform/script/script_object.h"
#include "platform/script/value_factory.h"
#include "platform/script/value_factory_internal.h"

// Reading script values in bulk: ScriptMemberReader and what it needs.
namespace platform {

using value_factory::ArrayIndexName;
using value_factory::AssignIndexName;
using value_factory::AssignTextAt;
using value_factory::ContextFor;
using value_factory::RuntimeCannotGoOn;
using value_factory::UsableView;

// ---- ScriptMemberReader ----

struct ScriptMemberReader::State {
  std::shared_ptr<script::Heap> heap;
  ComPtr<script::ScriptObject> view;  // the view the walk began from: its engine and its connection
  uint32_t slot = 0;                  // the object read, kept
  bool kept = false;
  // The heap pointer of the object read, which Identity answers; it is null when nothing is held.
  const void* identity = nullptr;
  // Members read in place (duk::NextOwnMember), or through the runtime's
  // enumerator, kept too.
  bool inPlace = false;
  // The cursor that NextOwnMember advances, so the next batch resumes after the last member read.
  duk_uint64_t position = 0;
  uint32_t enumSlot = 0;
  bool enumKept = false;
  // Set when the members run out, cannot be listed, or StartMember found no object; Next then
  // answers S_OK with an empty batch.
  bool ended = false;
  // Sticky: once set, Next and StartMember from this reader return it without entering the
  // runtime.
  HRESULT failed = S_OK;

  ~State() { Release(); }

  // Lets go of what is kept; the state may serve another object.
  void Release() {
    // Slots are forgotten only on the heap's home thread; elsewhere the flags are cleared without
    // touching the heap. heap and view stay set here.
    if (heap && heap->OnHomeThread()) {
      if (kept) heap->Forget(slot);
      if (enumKept) heap->Forget(enumSlot);
    }
    kept = enumKept = false;
    identity = nullptr;
    inPlace = ended = false;
    position = 0;
    failed = S_OK;
  }

  // Next and StartMember check this before they push anything from the kept slots.
  bool Usable() const { return view && view->Connected() && heap->OnHomeThread(); }
  duk_context* Context() const { return ContextFor(*heap, view.Get()); }

  // Takes the object at idx as the one read.
  void Take(duk_context* c, duk_idx_t idx) {
    identity = duk_get_heapptr(c, idx);
    slot = heap->Keep(c, idx);
    kept = true;
    // Decided once per object: the whole walk of this object uses the same way of reading.
    inPlace = script::duk::OwnMembersReadInPlace(c, idx);
  }
};

namespace {

// A value that is a script object of the heap, to be read by a reader of
// its own: not a C++ object, a VBArray or a Date.
bool IsPlainScriptObject(duk_context* c, duk_idx_t idx) {
  if (duk_get_type(c, idx) != DUK_TYPE_OBJECT || !duk_get_heapptr(c, idx)) return false;
  if (script::HostObjectAt(c, idx) || script::duk::IsDate(c, idx)) return false;
  double time;
  if (script::VarDateAt(c, idx, &time)) return false;
  // The copy is owned here, so it is destroyed as soon as it has shown that the value is a
  // VBArray.
  SAFEARRAY* array = script::VBArrayCopyAt(c, idx);
  if (array) {
    SafeArrayDestroy(array);
    return false;
  }
  return true;
}

// Where reading a member stands, so that a script error is put down to the
// right step.
enum class Step { kNone, kEnumerate, kKey, kValue, kFacts };

// Fills *m from the value at idx (m->name already set).
void Describe(duk_context* c, duk_idx_t idx, script::Engine* owner, ScriptMember* m, Step* step) {
  // Made absolute because the "length" lookups below push values, which would move a relative
  // index.
  idx = duk_normalize_index(c, idx);
  double number = 0;
  switch (script::duk::TypeAndNumber(c, idx, &number)) {
    case DUK_TYPE_NULL:
      m->kind = ScriptMember::Kind::kNull;
      return;
    case DUK_TYPE_BOOLEAN:
      m->kind = ScriptMember::Kind::kBoolean;
      m->boolean = duk_get_boolean(c, idx) != 0;
      return;
    case DUK_TYPE_NUMBER:
      // For example, 3 becomes kInteger and 3.5 becomes kNumber; both keep the double in
      // m->number.
      m->kind = script::IsInt32(number) ? ScriptMember::Kind::kInteger : ScriptMember::Kind::kNumber;
      m->number = number;
      return;
    case DUK_TYPE_STRING:
      if (duk_is_symbol(c, idx)) return;  // no VARIANT form: undefined
      m->kind = ScriptMember::Kind::kText;
      AssignTextAt(c, idx, &m->text);
      return;
    case DUK_TYPE_OBJECT:
      if (script::duk::IsDate(c, idx)) {
        m->kind = ScriptMember::Kind::kDate;
        m->number = script::TimeValueToDate(script::duk::DateValue(c, idx));
        return;
      }
      if (IsPlainScriptObject(c, idx)) {
        m->kind = ScriptMember::Kind::kObject;
        m->object = duk_get_heapptr(c, idx);
        // A Proxy's traps or a getter of "length" may run (and throw).
        *step = Step::kFacts;
        m->hasLength = duk_has_prop_literal(c, idx, "length");
        if (m->hasLength) {
          duk_get_prop_literal(c, idx, "length");
          m->lengthIsNumber = duk_is_number(c, -1);
          if (m->lengthIsNumber) m->length = duk_get_number(c, -1);
          duk_pop(c);
        }
        return;
      }
      break;
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_LIGHTFUNC:
      break;
    default:  // undefined, pointers
      return;
  }
  // Buffers, lightfuncs, and objects that are not plain (host objects, VBArrays, VarDates) end up
  // here as a VARIANT. Undefined and pointers return earlier and keep kUndefined from Reset.
  m->kind = ScriptMember::Kind::kOther;
  script::ToVariant(c, idx, owner, &m->value);
}

// Batch entries are reused across Next calls, so every field is cleared before a member is read
// into one.
void Reset(ScriptMember* m) {
  m->kind = ScriptMember::Kind::kUndefined;
  m->boolean = false;
  m->number = 0;
  m->text.clear();
  m->value.Clear();
  m->hasLength = m->lengthIsNumber = false;
  m->length = 0;
  m->isIndex = false;
  m->index = 0;
  m->object = nullptr;
}

}  // namespace

ScriptMemberReader::ScriptMemberReader() = default;

ScriptMemberReader::~ScriptMemberReader() = default;

const void* ScriptMemberReader::Identity() const { return state_ ? state_->identity : nullptr; }

void ScriptMemberReader::Close() {
  if (state_) state_->Release();
}

HRESULT ScriptMemberReader::Start(IUnknown* object) {
  // Any earlier State is reused; Release gives up the slots of its last object first.
  std::unique_ptr<State> state = std::move(state_);
  if (state) {
    state->Release();
  } else {
    state = std::make_unique<State>();
  }
  // Cleared so that UsableView fills in the heap of the new view alone.
  state->heap.reset();
  script::ScriptObject* view = UsableView(object, &state->heap);
  // state_ was moved out above, so after this failure (or the one below) the reader holds nothing,
  // and Next answers E_UNEXPECTED.
  if (!view) return E_INVALIDARG;
  state->view = view;
  script::Heap& heap = *state->heap;
  script::Heap::Scope scope(heap);
  bool outOfMemory = false;
  const bool ok = heap.Protected(
      state->Context(),
      [&](duk_context* c) {
        try {
          view->Push(c);
          state->Take(c, -1);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;
          throw;
        }
      },
      nullptr);
  // No error info is asked for, so any failure of the push is reported as out of memory.
  if (!ok) return E_OUTOFMEMORY;
  state_ = std::move(state);
  return S_OK;
}

HRESULT ScriptMemberReader::StartMember(ScriptMemberReader& parent, const ScriptMember& member) {
  std::unique_ptr<State> state = std::move(state_);
  if (state) {
    state->Release();
  } else {
    state = std::make_unique<State>();
  }
  State* from = parent.state_.get();
  // The parent must hold an object; a failed parent passes its failure on unchanged.
  if (!from || !from->kept) return E_INVALIDARG;
  if (FAILED(from->failed)) return from->failed;
  if (!from->Usable()) return CO_E_OBJNOTCONNECTED;
  state->heap = from->heap;
  state->view = from->view;
  script::Heap& heap = *state->heap;
  script::Heap::Scope scope(heap);
  // A getter may run again.
  script::Engine::Entry entry(heap, state->view->Owner());
  script::ScriptErrorInfo error;
  bool outOfMemory = false;
  bool isObject = false;
  const bool ok = heap.Protected(
      state->Context(),
      [&](duk_context* c) {
        try {
          heap.PushKept(c, from->slot);
          const duk_idx_t parentIdx = duk_get_top_index(c);
          // Index members are read by number and the others by name; the key is read again, so a
          // getter may return a different value.
          if (member.isIndex) {
            duk_get_prop_index(c, parentIdx, member.index);
          } else {
            script::PushText(c, member.name);
            duk_get_prop(c, parentIdx);
          }
          // The object read before, unless a getter gave another.
          isObject = (member.object && duk_get_heapptr(c, -1) == member.object) || IsPlainScriptObject(c, -1);
          if (isObject) state->Take(c, -1);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;
          throw;
        }
      },
      &error);
  if (!ok) {
    if (HRESULT fatal = RuntimeCannotGoOn(error, outOfMemory); FAILED(fatal)) return fatal;
    isObject = false;  // the getter threw: nothing to read
  }
  // No object to read, so S_FALSE, and Next on this reader answers S_OK with an empty batch.
  if (!isObject) state->ended = true;
  state_ = std::move(state);
  return isObject ? S_OK : S_FALSE;
}

HRESULT ScriptMemberReader::Next(std::vector<ScriptMember>* batch, size_t maxMembers, size_t maxTextUnits) {
  if (!batch) return E_POINTER;
  if (!state_) {
    batch->clear();
    return E_UNEXPECTED;
  }
  State& s = *state_;
  if (FAILED(s.failed) || s.ended) {
    batch->clear();
    return s.failed;
  }
  if (!s.Usable()) {
    batch->clear();
    return s.failed = CO_E_OBJNOTCONNECTED;
  }
  // Zero is taken as one, so each call reads at least one member unless the walk ends.
  if (maxMembers == 0) maxMembers = 1;
  // Values of the last batch are let go here, not inside the runtime's call.
  for (ScriptMember& m : *batch) m.value.Clear();
  script::Heap& heap = *s.heap;
  script::Heap::Scope scope(heap);
  // Getters and a Proxy's traps may run: this is an entry into the owner's
  // script.
  script::Engine::Entry entry(heap, s.view->Owner());
  script::Engine* owner = s.view->Owner();
  duk_context* ctx = s.Context();

  // Both counts last across the retries below, so members read before a script error stay in the
  // batch.
  size_t count = 0;
  size_t textUnits = 0;
  for (;;) {
    Step step = Step::kNone;
    bool outOfMemory = false;
    script::ScriptErrorInfo error;
    const bool ok = heap.Protected(
        ctx,
        [&](duk_context* c) {
          try {
            heap.PushKept(c, s.slot);
            const duk_idx_t obj = duk_get_top_index(c);
            duk_idx_t enumerator = 0;
            if (!s.inPlace) {
              if (!s.enumKept) {
                step = Step::kEnumerate;
                duk_enum(c, obj, DUK_ENUM_OWN_PROPERTIES_ONLY);
                s.enumSlot = heap.Keep(c, -1);
                s.enumKept = true;
                duk_pop(c);
              }
              heap.PushKept(c, s.enumSlot);
              enumerator = duk_get_top_index(c);
            }
            const duk_idx_t base = duk_get_top(c);
            // The first member is always read, and the text limit is checked only before each
            // further one. For example, with maxTextUnits 10, a first member with a 3-unit name
            // and 20 units of text gives 23, so the batch holds that one member.
            while (count < maxMembers && (count == 0 || textUnits < maxTextUnits)) {
              // The batch grows only when needed; any entries past count are cut off by the resize
              // at the end.
              if (batch->size() <= count) batch->emplace_back();
              ScriptMember& m = (*batch)[count];
              Reset(&m);
              step = Step::kKey;
              if (s.inPlace) {
                duk_uint32_t index = 0;
                // The key is read from the stack as each case expects: at -2 for a data member,
                // whose value is at -1. For an accessor, the key at -1 is replaced by the getter's
                // result.
                switch (script::duk::NextOwnMember(c, obj, &s.position, &index)) {
                  case script::duk::OwnMember::kEnd:
                    s.ended = true;
                    return;
                  case script::duk::OwnMember::kIndex:
                    m.isIndex = true;
                    m.index = index;
                    AssignIndexName(index, &m.name);
                    break;
                  case script::duk::OwnMember::kData:
                    AssignTextAt(c, -2, &m.name);
                    break;
                  case script::duk::OwnMember::kAccessor:
                    AssignTextAt(c, -1, &m.name);
                    step = Step::kValue;
                    duk_get_prop(c, obj);
                    break;
                }
              } else {
                // Only the key is pushed; the value is then fetched with duk_get_prop so that
                // getters run. This is the kValue step.
                if (!duk_next(c, enumerator, 0)) {
                  s.ended = true;
                  return;
                }
                AssignTextAt(c, -1, &m.name);
                uint32_t index = 0;
                // A canonical index name marks the member as an index, so StartMember reads it
                // back by number.
                if (ArrayIndexName(std::u16string_view(m.name), &index)) {
                  m.isIndex = true;
                  m.index = index;
                }
                step = Step::kValue;
                duk_get_prop(c, obj);
              }
              step = Step::kValue;
              Describe(c, -1, owner, &m, &step);
              // Drops whatever this member pushed, leaving the object and enumerator for the next
              // member.
              duk_set_top(c, base);
              textUnits += m.name.size() + m.text.size();
              ++count;
              step = Step::kNone;
            }
          } catch (const std::bad_alloc&) {
            outOfMemory = true;
            throw;
          }
        },
        &error);
    if (ok) break;
    if (HRESULT fatal = RuntimeCannotGoOn(error, outOfMemory); FAILED(fatal)) {
      s.failed = fatal;
      batch->clear();
      return fatal;
    }
    // A script error: in the step it came from.
    if (step == Step::kValue || step == Step::kFacts) {
      ScriptMember& m = (*batch)[count];
      if (step == Step::kValue) {
        m.kind = ScriptMember::Kind::kUnreadable;
      } else {
        // What it is could not be asked: a plain object.
        m.hasLength = m.lengthIsNumber = false;
      }
      textUnits += m.name.size();
      ++count;
      // Only the member limit is checked here; the text total is checked again in the next pass.
      if (count < maxMembers) continue;
      break;
    }
    // The members could not be listed (a Proxy whose trap throws): there
    // are none to read.
    s.ended = true;
    break;
  }
  // Cuts the batch down to the members read in this call.
  batch->resize(count);
  return S_OK;
}

// Uses the same split as Describe: 7 becomes VT_I4 7, and 0.5 becomes VT_R8.
void ScriptNumberAsVariant(double number, VARIANT* out) {
  VariantInit(out);
  if (script::IsInt32(number)) {
    out->vt = VT_I4;
    out->lVal = static_cast<LONG>(number);
  } else {
    out->vt = VT_R8;
    out->dblVal = number;
  }
}

const void* ScriptObjectIdentity(IUnknown* object) {
  std::shared_ptr<script::Heap> heap;
  script::ScriptObject* view = UsableView(object, &heap);
  // The answer is null when the object is not a script view that can be used on this thread now.
  return view ? view->HeapPtr() : nullptr;
}

}  // namespace platform
