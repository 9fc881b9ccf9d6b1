// Script callbacks called from worker threads: the function lives on the
// apartment (UI) thread, workers reach it through the global interface
// table, and the call runs on the apartment thread while it waits.
#include "platform/com/apartment.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "script_test_util.h"

namespace {

using namespace script_test;

constexpr DWORD kBoundMs = 20000;  // reached only by a deadlock

struct CallFromWorker {
  DWORD cookie = 0;
  LONG argument = 0;
  HRESULT hr = E_FAIL;
  ComVariant result;

  static DWORD Main(void* self) {
    auto& call = *static_cast<CallFromWorker*>(self);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      ComPtr<IGlobalInterfaceTable> git;
      ComPtr<IDispatch> function;
      if (SUCCEEDED(GetGlobalInterfaceTable(git.AddressOf())) &&
          SUCCEEDED(git->GetInterfaceFromGlobal(call.cookie, IID_IDispatch,
                                                reinterpret_cast<void**>(function.AddressOf())))) {
        ComVariant arg(call.argument);
        DISPPARAMS params{&arg, nullptr, 1, 0};
        call.hr = function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                   &call.result, nullptr, nullptr);
      }
    }
    CoUninitialize();
    return 0;
  }

  // Runs the call on a worker and joins it; the join serves the worker's
  // call on this (apartment) thread.
  void RunOnWorker() {
    platform::HANDLE thread = platform::CreateThread(&CallFromWorker::Main, this, "script-caller", nullptr);
    ASSERT_NE(thread, nullptr);
    if (platform::JoinThread(thread, kBoundMs) != platform::WAIT_OBJECT_0) {
      std::fprintf(stderr, "deadlock: the worker's call was not served\n");
      std::abort();
    }
    platform::CloseHandle(thread);
  }
};

TEST(ScriptInApartment, WorkerCallsAScriptFunctionThroughTheGlobalInterfaceTable) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  {
    TestEngine e;
    ASSERT_EQ(e.Run(u"var calls = 0;\n"
                    u"function Twice(x) { ++calls; return 2 * x; }\n"
                    u"function Fails(x) {\n  throw new Error('callback failed ' + x);\n}"),
              S_OK);
    ComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(GetGlobalInterfaceTable(git.AddressOf()), S_OK);
    DWORD twice = 0, fails = 0;
    for (auto [name, cookie] : {std::pair{u"Twice", &twice}, std::pair{u"Fails", &fails}}) {
      ComVariant function = e.Eval(name);
      ASSERT_EQ(function.vt, VT_DISPATCH);
      ASSERT_EQ(git->RegisterInterfaceInGlobal(function.pdispVal, IID_IDispatch, cookie), S_OK);
    }

    CallFromWorker call;
    call.cookie = twice;
    call.argument = 21;
    call.RunOnWorker();
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.result.vt, VT_I4);
    EXPECT_EQ(call.result.lVal, 42);
    EXPECT_EQ(e.EvalText(u"calls"), "1");

    // A callback's error is the engine's to report (as for a timer's
    // callback): the site hears of it and the worker gets the failure.
    CallFromWorker failing;
    failing.cookie = fails;
    failing.argument = 7;
    failing.RunOnWorker();
    EXPECT_EQ(failing.hr, SCRIPT_E_REPORTED);
    ASSERT_EQ(e.site->errors.size(), 1u);
    EXPECT_EQ(U8(e.site->errors[0].description), "callback failed 7");
    EXPECT_EQ(e.site->errors[0].line, 4u);

    EXPECT_EQ(git->RevokeInterfaceFromGlobal(twice), S_OK);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(fails), S_OK);
  }
  CoUninitialize();
}

}  // namespace
