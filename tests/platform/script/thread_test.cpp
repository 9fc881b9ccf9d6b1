// Engines and threads: one heap per thread, and what a view of a script
// object does when another thread touches it directly.
#include <thread>

#include "script_test_util.h"

namespace {

using namespace script_test;

TEST(ScriptThreads, EachThreadHasItsOwnEngines) {
  TestEngine here;
  ASSERT_EQ(here.Run(u"var where = 'main';"), S_OK);
  std::string there;
  std::thread worker([&] {
    TestEngine e;
    e.Run(u"var where = 'worker';");
    there = e.EvalText(u"where");
  });
  worker.join();
  EXPECT_EQ(there, "worker");
  EXPECT_EQ(here.EvalText(u"where"), "main");
}

TEST(ScriptThreads, AViewIsUsedOnItsHomeThreadAndMayBeReleasedAnywhere) {
  TestEngine e;
  ComVariant object = e.Eval(u"({ n: 1 })");
  ASSERT_EQ(object.vt, VT_DISPATCH);
  ComPtr<IDispatch> view(object.pdispVal);
  object.Clear();

  HRESULT fromThere = S_OK;
  std::thread worker([&] {
    // A direct call from another thread is refused (the apartment layer's
    // proxies bring such calls home); the release is queued for home.
    LPOLESTR name = const_cast<LPOLESTR>(u"n");
    DISPID id;
    fromThere = view->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
    view.Reset();
  });
  worker.join();
  EXPECT_EQ(fromThere, RPC_E_WRONG_THREAD);
  // The next call on the home thread frees the released view; the object
  // itself is fine.
  EXPECT_EQ(e.EvalText(u"1 + 1"), "2");
}

TEST(ScriptThreads, AnEngineLetGoWithoutCloseCleansUp) {
  auto lamp = platform::MakeComObject<Lamp>();
  const ULONG before = RefCount(lamp.Get());
  {
    auto* e = new TestEngine;
    e->AddItem(u"Lamp", lamp.Get());
    EXPECT_EQ(e->Run(u"Lamp.Level = 3;"), S_OK);
    e->site->items.clear();
    ComPtr<IActiveScript> engine = std::move(e->engine);
    e->parse.Reset();
    delete e;  // its destructor finds no engine to close
    engine.Reset();
  }
  EXPECT_EQ(RefCount(lamp.Get()), before);
}

}  // namespace
