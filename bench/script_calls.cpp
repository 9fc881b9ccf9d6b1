// Calls across the script boundary: script calling a C++ method (a plain
// dispatch-table object's and a page element's) or reading a C++ property,
// C++ calling a script function, and a worker thread calling a script
// function that lives on an apartment thread (marshalled through the global
// interface table while that thread pumps its queue); and JSON's two
// built-ins on about 1 MB.
//
// Script's calls are measured against the runtime's own: BareNativeCall runs
// the same loop calling a native function without the bridge, and
// BareProxyNativeCall reaches that function through a Proxy, as every view
// of a C++ object is reached (the part of a call the bridge cannot remove).
#include <benchmark/benchmark.h>

#include <future>
#include <iterator>
#include <map>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/dispatch_table.h"
#include "platform/html/bindings/scriptable.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/script/duktape_extras.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"

struct IBenchCounter : IDispatch {};
struct IBenchElement : IDispatch {};
LV_INTERFACE_ID(IBenchCounter, 0x7D3E5F20, 0x4A1B, 0x4C2D, 0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25);
LV_INTERFACE_ID(IBenchElement, 0x7D3E5F21, 0x4A1B, 0x4C2D, 0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x26);

namespace {

// A dispatch-table object, as the system's scriptable objects are.
class Counter : public platform::DispatchObject<Counter, IBenchCounter> {
 public:
  static platform::DispTable<Counter> DispatchMembers() {
    static const platform::DispMember<Counter> kMembers[] = {
        platform::DispMethod(u"Add", 1, &Counter::Add),
        platform::DispProp(u"Step", 2, &Counter::get_Step),
    };
    return kMembers;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }
  HRESULT get_Step(LONG* step) {
    *step = 1;
    return S_OK;
  }
};

// A page element's shape: a scriptable object whose table has the size of
// an element's, the method called standing where appendChild stands there.
#define LV_BENCH_FILLER(n) platform::DispProp(u"member" #n, 1000 + (n), &Element::get_Filler)
class Element : public platform::html::ScriptableObject<Element, IBenchElement> {
 public:
  static platform::DispTable<Element> DispatchMembers() {
    static const platform::DispMember<Element> kMembers[] = {
        LV_BENCH_FILLER(0),  LV_BENCH_FILLER(1),  LV_BENCH_FILLER(2),
        LV_BENCH_FILLER(3),  LV_BENCH_FILLER(4),  LV_BENCH_FILLER(5),
        LV_BENCH_FILLER(6),  LV_BENCH_FILLER(7),  LV_BENCH_FILLER(8),
        LV_BENCH_FILLER(9),  LV_BENCH_FILLER(10), LV_BENCH_FILLER(11),
        LV_BENCH_FILLER(12), LV_BENCH_FILLER(13), LV_BENCH_FILLER(14),
        LV_BENCH_FILLER(15), LV_BENCH_FILLER(16), LV_BENCH_FILLER(17),
        LV_BENCH_FILLER(18), LV_BENCH_FILLER(19), LV_BENCH_FILLER(20),
        LV_BENCH_FILLER(21), LV_BENCH_FILLER(22), LV_BENCH_FILLER(23),
        LV_BENCH_FILLER(24), LV_BENCH_FILLER(25), LV_BENCH_FILLER(26),
        LV_BENCH_FILLER(27), LV_BENCH_FILLER(28), LV_BENCH_FILLER(29),
        LV_BENCH_FILLER(30), LV_BENCH_FILLER(31), LV_BENCH_FILLER(32),
        LV_BENCH_FILLER(33), LV_BENCH_FILLER(34), platform::DispMethod(u"Add", 1035, &Element::Add),
        LV_BENCH_FILLER(36), LV_BENCH_FILLER(37), LV_BENCH_FILLER(38),
        LV_BENCH_FILLER(39), LV_BENCH_FILLER(40), LV_BENCH_FILLER(41),
        LV_BENCH_FILLER(42), LV_BENCH_FILLER(43), LV_BENCH_FILLER(44),
        LV_BENCH_FILLER(45),
    };
    return kMembers;
  }
  HRESULT get_Filler(LONG* value) {
    *value = 0;
    return S_OK;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }
};
#undef LV_BENCH_FILLER

using Site = script_test::TestSite;

struct Engine {
  ComPtr<Site> site = platform::MakeComObject<Site>();
  ComPtr<IActiveScript> engine;
  ComPtr<IActiveScriptParse> parse;

  explicit Engine(const char16_t* code, const char16_t* itemName = nullptr, IUnknown* item = nullptr) {
    platform::CreateScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(engine.AddressOf()));
    engine->SetScriptSite(site.Get());
    parse = ComPtr<IActiveScriptParse>::QueryFrom(engine.Get());
    parse->InitNew();
    if (itemName) {
      site->items[itemName] = item;
      engine->AddNamedItem(itemName, SCRIPTITEM_ISVISIBLE);
    }
    parse->ParseScriptText(code, nullptr, nullptr, nullptr, 0, 1, 0, nullptr, nullptr);
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  }
  ~Engine() { engine->Close(); }

  // A global of the script (a function) as the object C++ holds.
  ComPtr<IDispatch> Function(const char16_t* name) {
    ComVariant value;
    parse->ParseScriptText(name, nullptr, nullptr, nullptr, 0, 1, SCRIPTTEXT_ISEXPRESSION, &value, nullptr);
    return value.vt == VT_DISPATCH ? ComPtr<IDispatch>(value.pdispVal) : nullptr;
  }
};

HRESULT CallWithOne(IDispatch* function, LONG argument, VARIANT* result) {
  ComVariant arg(argument);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  return function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                          nullptr, nullptr);
}

constexpr LONG kCalls = 1000;
constexpr char16_t kCallLoop[] =
    u"function loop(n) { var s = 0; for (var i = 0; i < n; i++) s = Counter.Add(s, 1); return s; }";

// The baseline: the same loop on a bare runtime heap, calling a native
// function that the runtime holds itself (no bridge, no COM).
duk_ret_t BareAdd(duk_context* ctx) {
  duk_push_int(ctx, duk_to_int(ctx, 0) + duk_to_int(ctx, 1));
  return 1;
}

// Runs the call loop on a bare heap whose global Counter the caller pushed.
void RunBareLoop(benchmark::State& state, duk_context* ctx) {
  duk_put_global_string(ctx, "Counter");
  std::string code(std::begin(kCallLoop), std::end(kCallLoop) - 1);  // ASCII
  duk_eval_string_noresult(ctx, code.c_str());
  for (auto _ : state) {
    duk_get_global_string(ctx, "loop");
    duk_push_int(ctx, kCalls);
    duk_call(ctx, 1);
    if (duk_get_int(ctx, -1) != kCalls) state.SkipWithError("wrong result");
    duk_pop(ctx);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BareNativeCall(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  duk_push_c_function(ctx, BareAdd, 2);
  duk_put_prop_string(ctx, -2, "Add");
  RunBareLoop(state, ctx);
  duk_destroy_heap(ctx);
}
BENCHMARK(BareNativeCall);

// What any view of a C++ object costs before the bridge does anything: the
// same native function handed out by a Proxy's get trap (a C++ object's
// members are only known by asking it, so its view is a Proxy).
void* g_bareAdd = nullptr;  // the function the trap hands out (kept alive by the target)

duk_ret_t BareTarget(duk_context*) { return 0; }
duk_ret_t BareGetTrap(duk_context* ctx) {
  duk_push_heapptr(ctx, g_bareAdd);
  return 1;
}

void BareProxyNativeCall(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_c_function(ctx, BareTarget, DUK_VARARGS);
  duk_push_c_function(ctx, BareAdd, 2);
  g_bareAdd = duk_get_heapptr(ctx, -1);
  duk_put_prop_string(ctx, -2, "fn");
  duk_push_object(ctx);
  duk_push_c_function(ctx, BareGetTrap, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_proxy(ctx, 0);
  RunBareLoop(state, ctx);
  duk_destroy_heap(ctx);
}
BENCHMARK(BareProxyNativeCall);

// Script runs a loop of `code` on the object `item` (named Counter), which
// adds up to kCalls.
void RunScriptLoop(benchmark::State& state, const char16_t* code, IUnknown* item) {
  Engine e(code, u"Counter", item);
  ComPtr<IDispatch> loop = e.Function(u"loop");
  for (auto _ : state) {
    ComVariant result;
    CallWithOne(loop.Get(), kCalls, &result);
    if (result.vt != VT_I4 || result.lVal != kCalls) state.SkipWithError("wrong result");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

// Script runs a loop of calls into a C++ method.
void ScriptCallsCppMethod(benchmark::State& state) {
  auto counter = platform::MakeComObject<Counter>();
  RunScriptLoop(state, kCallLoop, counter.Get());
}
BENCHMARK(ScriptCallsCppMethod);

// The same calls into a method of a page element's shape.
void ScriptCallsElementMethod(benchmark::State& state) {
  auto element = platform::MakeComObject<Element>();
  RunScriptLoop(state, kCallLoop, static_cast<IBenchElement*>(element.Get()));
}
BENCHMARK(ScriptCallsElementMethod);

// Script reads a C++ property in the same loop.
void ScriptReadsCppProperty(benchmark::State& state) {
  auto counter = platform::MakeComObject<Counter>();
  RunScriptLoop(
      state, u"function loop(n) { var s = 0; for (var i = 0; i < n; i++) s = s + Counter.Step; return s; }",
      counter.Get());
}
BENCHMARK(ScriptReadsCppProperty);

// C++ calls a script function through its DISPID_VALUE.
void CppCallsScriptFunction(benchmark::State& state) {
  Engine e(u"function inc(a) { return a + 1; }");
  ComPtr<IDispatch> inc = e.Function(u"inc");
  ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(inc.Get());
  LONG i = 0;
  for (auto _ : state) {
    ComVariant arg(i);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    ComVariant result;
    ex->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CppCallsScriptFunction);

// JSON.parse and JSON.stringify of about 1 MB (35,000 objects of a number,
// a string and an array of two numbers), called from C++ as a page's
// script calls them: each its own run, under the time limit's looks.
constexpr char16_t kJson[] =
    u"var data = []; for (var i = 0; i < 35000; i++) data.push({k: i, s: 'v' + i, n: [i, i + 1]});\n"
    u"var text = JSON.stringify(data);\n"
    u"function parse() { return JSON.parse(text).length; }\n"
    u"function stringify() { return JSON.stringify(data).length; }\n"
    u"function size() { return text.length; }";

LONG CallNone(IDispatch* function) {
  DISPPARAMS none{};
  ComVariant result;
  function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr,
                   nullptr);
  return result.vt == VT_I4 ? result.lVal : -1;
}

void RunJson(benchmark::State& state, const char16_t* name, LONG expected) {
  Engine e(kJson);
  ComPtr<IDispatch> function = e.Function(name);
  const LONG bytes = CallNone(e.Function(u"size").Get());
  if (expected < 0) expected = bytes;
  for (auto _ : state) {
    if (CallNone(function.Get()) != expected) state.SkipWithError("wrong result");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void JsonParse1MB(benchmark::State& state) { RunJson(state, u"parse", 35000); }
BENCHMARK(JsonParse1MB)->Unit(benchmark::kMillisecond);

void JsonStringify1MB(benchmark::State& state) { RunJson(state, u"stringify", -1); }
BENCHMARK(JsonStringify1MB)->Unit(benchmark::kMillisecond);

// A worker calls a script function that lives on an apartment thread.
constexpr UINT kStop = platform::WM_APP + 1;

struct ApartmentThread {
  std::promise<DWORD> cookie;
  DWORD threadId = 0;

  static DWORD Main(void* self) {
    auto& me = *static_cast<ApartmentThread*>(self);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      Engine e(u"function inc(a) { return a + 1; }");
      ComPtr<IDispatch> inc = e.Function(u"inc");
      ComPtr<IGlobalInterfaceTable> git;
      GetGlobalInterfaceTable(git.AddressOf());
      DWORD cookie = 0;
      git->RegisterInterfaceInGlobal(inc.Get(), IID_IDispatch, &cookie);
      me.cookie.set_value(cookie);
      platform::MSG msg;
      while (platform::GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message != kStop) {
      }
      git->RevokeInterfaceFromGlobal(cookie);
    }
    CoUninitialize();
    return 0;
  }
};

void CrossThreadCallToScript(benchmark::State& state) {
  ApartmentThread apartment;
  std::future<DWORD> ready = apartment.cookie.get_future();
  platform::HANDLE thread =
      platform::CreateThread(&ApartmentThread::Main, &apartment, "bench-sta", &apartment.threadId);
  DWORD cookie = ready.get();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    ComPtr<IGlobalInterfaceTable> git;
    GetGlobalInterfaceTable(git.AddressOf());
    ComPtr<IDispatch> inc;
    git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(inc.AddressOf()));
    LONG i = 0;
    for (auto _ : state) {
      ComVariant result;
      if (FAILED(CallWithOne(inc.Get(), i++, &result))) state.SkipWithError("call failed");
      benchmark::DoNotOptimize(result.lVal);
    }
    state.SetItemsProcessed(state.iterations());
  }
  CoUninitialize();
  platform::PostThreadMessage(apartment.threadId, kStop, 0, 0);
  platform::JoinThread(thread, platform::INFINITE);
  platform::CloseHandle(thread);
}
BENCHMARK(CrossThreadCallToScript)->UseRealTime();

}  // namespace
