/*
 * Tests the read-only view a page data context gives over a page-global fake: which returned
 * objects it wraps, which writes it refuses, how it keeps by-reference arguments from being
 * written back, and how placeholders recorded in the context undo event registrations and scripts.
 * The fixture starts a multithreaded apartment, installs the fake as the module's Global and
 * starts its event thread before creating the page context. Teardown runs in the reverse order.
 * Handler counts are polled with WaitUntil because the event thread applies registrations and
 * removals later.
 */
#include "objects/events/read_only_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/common_test_util.h"
#include "objects/global/module.h"
#include "objects/objects_test_support.h"
#include "objects/page_global_fake.h"
#include "platform/com/apartment_test_support.h"

namespace {

using apartment_test::CallMethod;
using apartment_test::TestObject;
using common_test::WaitUntil;
using objects_test::GetById;
using objects_test::PutById;
using platform::MakeComObject;

// Compares the IUnknown identities, because one COM object can return a different pointer for each
// interface; this is how the tests tell a view apart from the object it wraps.
bool Same(IUnknown* a, IUnknown* b) {
  return ComPtr<IUnknown>::QueryFrom(a).Get() == ComPtr<IUnknown>::QueryFrom(b).Get();
}

class ReadOnlyView : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    global_ = MakeComObject<objects_test::PageGlobalFake>();
    global_->networkHandler = ComPtr<IDispatch>(MakeComObject<TestObject>().Get());
    global_->scheduler = ComPtr<IDispatch>(MakeComObject<TestObject>().Get());
    ASSERT_TRUE(CMyComModule::Instance().SetGlobal(global_.Get()));
    ASSERT_TRUE(global_->events.Start());
    ASSERT_EQ(CreateDataContext(global_.Get(), page_.AddressOf()), S_OK);
    context_ = ComPtr<IDataContext>::QueryFrom(page_.Get());
  }
  void TearDown() override {
    // Dependants are destroyed while the Global and its event thread are still in place, so their
    // placeholders can undo registrations before events stop.
    context_->DestroyDependantObjects();
    ComPtr<IDestroy>::QueryFrom(page_.Get())->Destroy();
    context_ = nullptr;
    page_ = nullptr;
    CMyComModule::Instance().ReleaseGlobal(global_.Get());
    global_->events.Stop();
    global_->events.ClearAll();
    CoUninitialize();
  }

  ComPtr<objects_test::PageGlobalFake> global_;
  ComPtr<IDispatch> page_;
  ComPtr<IDataContext> context_;
};

TEST_F(ReadOnlyView, WrapsReturnedObjectsAsTheTargetDecides) {
  ComVariant handler;
  ASSERT_EQ(GetById(page_.Get(), 20, &handler), S_OK);
  ASSERT_EQ(handler.vt, VT_DISPATCH);
  // The network handler (DISPID 20) comes back wrapped: it is a different identity and exposes
  // IDestroy. The scheduler (DISPID 21) comes back as the object itself.
  EXPECT_FALSE(Same(handler.pdispVal, global_->networkHandler.Get()));
  EXPECT_TRUE(ComPtr<IDestroy>::QueryFrom(handler.pdispVal));

  ComVariant scheduler;
  ASSERT_EQ(GetById(page_.Get(), 21, &scheduler), S_OK);
  EXPECT_TRUE(Same(scheduler.pdispVal, global_->scheduler.Get()));

  // Global allows writes; an object without IReadOnlyTest does not, and is
  // not called.
  EXPECT_EQ(PutById(page_.Get(), 22, ComVariant(LONG{75})), S_OK);
  EXPECT_EQ(global_->packetDelay, 75);
  bool written = false;
  static_cast<TestObject*>(global_->networkHandler.Get())
      ->On(u"Delay", 3, [&](DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
        written = true;
        return S_OK;
      });
  // The handler's callback for DISPID 3 sets `written` on any call. It stays false after the
  // refused put, which shows the target was never called. The read that follows does set it.
  EXPECT_EQ(PutById(handler.pdispVal, 3, ComVariant(LONG{1})), DISP_E_MEMBERNOTFOUND);
  EXPECT_FALSE(written);
  ComVariant read;
  EXPECT_EQ(GetById(handler.pdispVal, 3, &read), S_OK);
  EXPECT_TRUE(written);

  // _Breakout gives the real Global.
  ComPtr<IDispatch> real;
  ASSERT_EQ(context_->_Breakout(real.AddressOf()), S_OK);
  EXPECT_TRUE(Same(real.Get(), static_cast<IDispatch*>(global_.Get())));
  ComVariant viaDispatch;
  ASSERT_EQ(GetById(page_.Get(), DISPID_DATACONTEXT_BREAKOUT, &viaDispatch), S_OK);
  EXPECT_TRUE(Same(viaDispatch.pdispVal, static_cast<IDispatch*>(global_.Get())));

  // A destroyed view reaches nothing.
  ComPtr<IDestroy>::QueryFrom(handler.pdispVal)->Destroy();
  // After Destroy, reads and name lookups fail with E_FAIL, while puts are still refused as
  // unknown members.
  EXPECT_EQ(GetById(handler.pdispVal, 3, &read), E_FAIL);
  EXPECT_EQ(PutById(handler.pdispVal, 3, ComVariant(LONG{1})), DISP_E_MEMBERNOTFOUND);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Delay")};
  DISPID id;
  EXPECT_EQ(handler.pdispVal->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), E_FAIL);
}

TEST_F(ReadOnlyView, ByReferenceArgumentsAreNotWrittenBack) {
  ComPtr<TestObject> target = MakeComObject<TestObject>();
  // The callee writes 99 into either form of its argument. The caller's value stays 5, so the view
  // passes the target a copy instead of the caller's reference.
  target->On(u"Change", 1, [](DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    // A callee that writes through what it was given.
    VARIANT& arg = params->rgvarg[0];
    if (arg.vt == (VT_BYREF | VT_I4)) *arg.plVal = 99;
    if (arg.vt == VT_I4) arg.lVal = 99;
    return S_OK;
  });
  ComPtr<IDispatch> view;
  ASSERT_EQ(CreateReadOnlyView(target.Get(), context_.Get(), view.AddressOf()), S_OK);
  LONG callerValue = 5;
  VARIANT byRef;
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &callerValue;
  EXPECT_EQ(CallMethod(view.Get(), 1, {byRef}, nullptr), S_OK);
  EXPECT_EQ(callerValue, 5);
}

TEST_F(ReadOnlyView, PlaceholdersUndoPageRegistrations) {
  ComPtr<TestObject> handler = MakeComObject<TestObject>();
  ComVariant callback(static_cast<IDispatch*>(handler.Get()));
  ComVariant pageId, globalId;
  // Through the view: the registration becomes a placeholder in the page's
  // context; straight on Global it does not.
  ASSERT_EQ(CallMethod(page_.Get(), 5, {ComVariant(u"LogicalLevel"), ComVariant(), callback}, &pageId), S_OK);
  ASSERT_EQ(CallMethod(static_cast<IDispatch*>(global_.Get()), 5,
                       {ComVariant(u"LogicalLevel"), ComVariant(), callback}, &globalId),
            S_OK);
  EXPECT_EQ(pageId.vt, VT_UI4);
  EXPECT_EQ(pageId.ulVal, 1u);
  EXPECT_EQ(globalId.ulVal, 2u);
  EXPECT_EQ(static_cast<CDataContext*>(context_.Get())->DependantCount(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 2; }));

  // A registration through the view with nothing to rewrite is refused.
  EXPECT_EQ(CallMethod(page_.Get(), 5, {}, nullptr), DISP_E_MEMBERNOTFOUND);

  // Destroying the dependants undoes only the registration made through the page, so the handler
  // count drops from 2 to 1.
  ASSERT_EQ(context_->DestroyDependantObjects(), S_OK);
  EXPECT_EQ(static_cast<CDataContext*>(context_.Get())->DependantCount(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 1; }));

  // RemoveDependantObject undoes at once and keeps the entry: the later
  // DestroyDependantObjects removes the same ID again, to no effect.
  ComPtr<IPlaceHolder> placeholder;
  ASSERT_EQ(CreatePlaceHolder(PlaceHolderKind::kEvent, ComVariant(u"Preset"), placeholder.AddressOf()), S_OK);
  placeholder->put_Context(context_.Get());
  ULONG id = 0;
  ASSERT_EQ(RegisterPlaceholderForEvent(global_->events, placeholder.Get(), ComVariant(), handler.Get(), &id),
            S_OK);
  ComVariant dependant;
  placeholder->get_Dependant(&dependant);
  EXPECT_EQ(dependant.vt, VT_I4);
  // The placeholder keeps the registration ID as VT_I4, and it matches the ID returned by
  // RegisterPlaceholderForEvent.
  EXPECT_EQ(static_cast<ULONG>(dependant.lVal), id);
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 2; }));
  // The handler is removed at once (2 to 1), but the context still counts one dependant, and the
  // placeholder's context is now cleared.
  ASSERT_EQ(context_->RemoveDependantObject(placeholder.Get()), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return global_->events.HandlerCount() == 1; }));
  EXPECT_EQ(static_cast<CDataContext*>(context_.Get())->DependantCount(), 1u);
  ComPtr<IDataContext> released;
  placeholder->get_Context(released.AddressOf());
  EXPECT_FALSE(released);
}

TEST_F(ReadOnlyView, ScriptPlaceholderRemovesItsScriptOnce) {
  ComPtr<IPlaceHolder> placeholder;
  ASSERT_EQ(CreatePlaceHolder(PlaceHolderKind::kScript, ComVariant(u"page1.js"), placeholder.AddressOf()),
            S_OK);
  placeholder->put_Context(context_.Get());
  // DestroyDependantObjects removes "page1.js". The later Remove and the final release add
  // nothing, so the script is listed once.
  ASSERT_EQ(placeholder->Register(nullptr), S_OK);
  ASSERT_EQ(context_->DestroyDependantObjects(), S_OK);
  placeholder->Remove();
  placeholder = nullptr;  // the final release removes nothing more
  EXPECT_EQ(global_->RemovedScripts(), (std::vector<std::u16string>{u"page1.js"}));
}

}  // namespace
