// Calls across the script boundary: script calling a C++ method, C++ calling
// a script function, and a worker thread calling a script function that
// lives on an apartment thread (marshalled through the global interface
// table while that thread pumps its queue).
#include <benchmark/benchmark.h>

#include <future>
#include <map>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/dispatch_table.h"
#include "platform/kernel/message_queue.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/script/script_engine.h"
#include "support/script_site.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IBenchCounter : IDispatch {};
#pragma GCC diagnostic pop
LV_INTERFACE_ID(IBenchCounter, 0x7D3E5F20, 0x4A1B, 0x4C2D, 0x9E, 0x8F, 0x70, 0x61, 0x52, 0x43, 0x34, 0x25);

namespace {

// A dispatch-table object, as the system's scriptable objects are.
class Counter : public platform::DispatchObject<Counter, IBenchCounter> {
 public:
  static platform::DispTable<Counter> DispatchMembers() {
    static const platform::DispMember<Counter> kMembers[] = {
        platform::DispMethod(u"Add", 1, &Counter::Add),
    };
    return kMembers;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }
};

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

// Script runs a loop of calls into a C++ method.
void ScriptCallsCppMethod(benchmark::State& state) {
  auto counter = platform::MakeComObject<Counter>();
  Engine e(u"function loop(n) { var s = 0; for (var i = 0; i < n; i++) s = Counter.Add(s, 1); return s; }",
           u"Counter", counter.Get());
  ComPtr<IDispatch> loop = e.Function(u"loop");
  const LONG kCalls = 1000;
  for (auto _ : state) {
    ComVariant result;
    CallWithOne(loop.Get(), kCalls, &result);
    if (result.vt != VT_I4 || result.lVal != kCalls) state.SkipWithError("wrong result");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(ScriptCallsCppMethod);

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
