#include "platform/script/value_factory.h"

#include "platform/script/convert.h"
#include "platform/script/engine.h"
#include "platform/script/script_object.h"

namespace platform {
namespace {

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

}  // namespace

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

HRESULT GetScriptMembers(IUnknown* object, std::vector<ScriptMember>* members) {
  if (!members) return E_POINTER;
  members->clear();
  std::shared_ptr<script::Heap> heap;
  script::ScriptObject* view = UsableView(object, &heap);
  if (!view) return E_INVALIDARG;
  ComPtr<script::ScriptObject> keep(view);
  script::Heap::Scope scope(*heap);
  // Getters may run: this is an entry into the owner's script.
  script::Engine::Entry entry(*heap, view->Owner());
  script::Engine* owner = view->Owner();
  bool ok = false;
  const HRESULT read = CallGuarded([&] {
    ok = heap->Protected(
        ContextFor(*heap, view),
        [&](duk_context* c) {
          view->Push(c);
          duk_enum(c, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
          while (duk_next(c, -1, 1)) {
            ScriptMember& member = members->emplace_back();
            member.name = script::TextAt(c, -2);
            member.id = heap->IdForName(member.name);
            script::ToVariant(c, -1, owner, &member.value);
            duk_pop_2(c);
          }
        },
        nullptr);
  });
  if (FAILED(read) || !ok) {
    members->clear();
    return FAILED(read) ? read : E_FAIL;
  }
  return S_OK;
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

}  // namespace platform
