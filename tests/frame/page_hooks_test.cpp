// The frame's hooks on the running page, on stand-ins of the page engine's
// document and of the objects library's event source.
#include "frame/page_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/page_fakes.h"

namespace {

using page_fakes::FakeDocument;

// The host counts each activity report and each page-view request, and gives out whatever document
// it holds (none unless a case sets one).
class Host : public PageHooksHost {
 public:
  int activity = 0;
  int pageViews = 0;
  ComPtr<IHTMLDocument2> document;
  void PostUserActivity() override { ++activity; }
  void ShowPageView() override { ++pageViews; }
  HRESULT GetCurrentDocument(IHTMLDocument2** out) override { return document.CopyTo(out); }
};

// Records the cancel flag as a plain bool, so a case can check that the select-start handler
// stopped the event from bubbling.
class Event : public page_fakes::FakeEvent {
 public:
  bool cancelBubble = false;
  STDMETHODIMP put_cancelBubble(VARIANT_BOOL cancel) override {
    cancelBubble = cancel == VARIANT_TRUE;
    return S_OK;
  }
};

// Global's RegisterForEvent (5) and UnRegisterForEvent (7), and the
// read-only view's DestroyDependantObjects (130): each call recorded.
class EventSource : public page_fakes::FakeDispatch<IDispatch> {
 public:
  std::vector<std::string> calls;
  std::vector<ComPtr<IDispatch>> callbacks;  // live registrations, by id - 1
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // The id returned is the list's size after the push, so ids start at 1 and match the id - 1
    // index that unregistering uses.
    if (id == 5) {
      // Arguments last first: the callback is rgvarg[0], the name rgvarg[2].
      calls.push_back("register " + page_fakes::U8(params->rgvarg[2].bstrVal));
      callbacks.emplace_back(params->rgvarg[0].pdispVal);
      if (result) {
        result->vt = VT_UI4;
        result->ulVal = static_cast<ULONG>(callbacks.size());
      }
      return S_OK;
    }
    if (id == 7) {
      calls.push_back("unregister " + std::to_string(params->rgvarg[0].ulVal));
      // The slot is set to null instead of erased, so every other id still points at its own
      // registration.
      callbacks[params->rgvarg[0].ulVal - 1] = nullptr;
      return S_OK;
    }
    if (id == 130) {
      calls.push_back("destroy dependants");
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  // Counts the slots that are not null, which is the number of registrations not yet undone.
  int LiveRegistrations() const {
    int live = 0;
    for (const auto& callback : callbacks) live += callback ? 1 : 0;
    return live;
  }
};

class PageHooksTest : public ::testing::Test {
 protected:
  // Disconnecting here ends each case with the page's sinks and registrations released while host_
  // still exists.
  void TearDown() override {
    if (hooks_) hooks_->Disconnect();
  }
  Host host_;
  // host_ is declared before hooks_, so it is already built when Create takes its address.
  ComPtr<CPageHooks> hooks_ = CPageHooks::Create(&host_);
  ComPtr<EventSource> global_ = platform::MakeComObject<EventSource>();
  ComPtr<EventSource> view_ = platform::MakeComObject<EventSource>();
};

TEST_F(PageHooksTest, TouchesCountAsActivityAndNothingIsSelected) {
  auto document = platform::MakeComObject<FakeDocument>();
  hooks_->Attach(document.Get(), global_.Get());
  EXPECT_EQ(document->events.calls,
            (std::vector<std::string>{"attach onselectstart", "attach onmousedown", "attach onmouseup"}));

  auto event = platform::MakeComObject<Event>();
  document->events.Fire("onmousedown", event.Get());
  document->events.Fire("onmouseup", event.Get());
  // Mouse-down and mouse-up each report one activity, so the count is 2.
  EXPECT_EQ(host_.activity, 2);

  ComVariant answer;
  document->events.Fire("onselectstart", event.Get(), &answer);
  EXPECT_TRUE(event->cancelBubble);
  EXPECT_EQ(answer.vt, VT_BOOL);
  EXPECT_EQ(answer.boolVal, VARIANT_FALSE);
  // The answer cancels the selection.
  EXPECT_EQ(event->returnValue.vt, VT_BOOL);
  EXPECT_EQ(event->returnValue.boolVal, VARIANT_FALSE);
}

TEST_F(PageHooksTest, AutoLogoutBringsThePageViewBack) {
  auto document = platform::MakeComObject<FakeDocument>();
  hooks_->Attach(document.Get(), global_.Get());
  ASSERT_EQ(global_->calls, (std::vector<std::string>{"register AutoLogout"}));
  DISPPARAMS none{};
  // The first registered callback is the AutoLogout one; calling it with no arguments makes the
  // host show its page view once.
  global_->callbacks[0]->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  EXPECT_EQ(host_.pageViews, 1);
}

TEST_F(PageHooksTest, OneRegistrationAndOnePageAtATime) {
  std::vector<ComPtr<FakeDocument>> pages;
  for (int i = 0; i < 10; ++i) {
    // Each round leaves the view before attaching the next page, including the first round, when
    // no page is attached yet; that is why all 10 rounds appear in the view's calls.
    hooks_->Detach(view_.Get());
    pages.push_back(platform::MakeComObject<FakeDocument>());
    hooks_->Attach(pages.back().Get(), global_.Get());
  }
  EXPECT_EQ(global_->LiveRegistrations(), 1);
  for (size_t i = 0; i + 1 < pages.size(); ++i) EXPECT_TRUE(pages[i]->events.live.empty());
  EXPECT_EQ(pages.back()->events.live.size(), 3u);
  // Each page's own objects went before the next page came.
  EXPECT_EQ(std::count(view_->calls.begin(), view_->calls.end(), "destroy dependants"), 10);
}

TEST_F(PageHooksTest, WithoutTheObjectsLibraryLeavingAPageDoesNothing) {
  auto document = platform::MakeComObject<FakeDocument>();
  // With no event source, no AutoLogout is registered, and a Detach with no view leaves all three
  // of the page's sinks attached.
  hooks_->Attach(document.Get(), nullptr);
  hooks_->Detach(nullptr);
  EXPECT_EQ(document->events.live.size(), 3u);
  EXPECT_FALSE(hooks_->IsAutoLogoutRegistered());
}

TEST_F(PageHooksTest, DisconnectLeavesThePageAndForgetsTheHost) {
  auto document = platform::MakeComObject<FakeDocument>();
  hooks_->Attach(document.Get(), global_.Get());
  // Index 1 is the mouse-down sink because Attach hooks onselectstart, onmousedown and onmouseup
  // in that order.
  ComPtr<IDispatch> kept = document->events.live[1].handler;  // the mouse-down sink
  hooks_->Disconnect();
  EXPECT_TRUE(document->events.live.empty());
  EXPECT_EQ(global_->LiveRegistrations(), 0);
  // A sink that someone still holds calls nobody.
  auto event = platform::MakeComObject<Event>();
  ComVariant argument(static_cast<IDispatch*>(event.Get()));
  // One argument, the event itself, the same way the page passes it when it fires a handler.
  DISPPARAMS params{&argument, nullptr, 1, 0};
  kept->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  EXPECT_EQ(host_.activity, 0);
}

}  // namespace
