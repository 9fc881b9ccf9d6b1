// Test parts for the page core: a host that records what the page asks of
// it, timers on the replaceable clock, and helpers to run page script.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/bindings/page.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/paint/image.h"
#include "platform/kernel/clock.h"

namespace page_test {

using platform::html::Page;

inline std::string U8(std::u16string_view s) { return platform::ToUtf8(s); }
inline std::u16string U16(std::string_view s) { return platform::FromUtf8(s); }

// One-shot timers that fire when the test says so, by the current clock.
class ManualTimers final : public platform::html::TimerService {
 public:
  TimerId Start(DWORD delayMs, std::function<void()> callback) override {
    TimerId id = next_++;
    timers_[id] = Timer{platform::GetTickCount() + delayMs, order_++, std::move(callback)};
    return id;
  }
  void Cancel(TimerId id) override { timers_.erase(id); }

  // Fires what is due now, in order of due time; what the callbacks set
  // waits for the next run.
  void RunDue() {
    DWORD now = platform::GetTickCount();
    std::vector<std::pair<std::pair<DWORD, uint64_t>, TimerId>> due;
    for (auto& [id, t] : timers_) {
      if (static_cast<int32_t>(now - t.due) >= 0) due.push_back({{t.due, t.order}, id});
    }
    std::sort(due.begin(), due.end());
    for (auto& d : due) {
      auto it = timers_.find(d.second);
      if (it == timers_.end()) continue;  // cancelled by an earlier one
      auto callback = std::move(it->second.callback);
      timers_.erase(it);
      callback();
    }
  }
  size_t pending() const { return timers_.size(); }

 private:
  struct Timer {
    DWORD due;
    uint64_t order;
    std::function<void()> callback;
  };
  std::map<TimerId, Timer> timers_;
  TimerId next_ = 1;
  uint64_t order_ = 0;
};

class TestHost : public platform::html::PageHost {
 public:
  platform::html::TimerService& Timers() override { return timers; }
  platform::html::FontMetrics& Fonts() override { return fonts; }
  platform::html::ImageLoader& Images() override { return images; }
  ComPtr<IDispatch> External() override { return external; }
  void Alert(std::u16string_view text) override { alerts.emplace_back(text); }
  void Navigate(std::u16string_view url) override { navigations.emplace_back(url); }
  void ReportScriptError(const platform::html::ScriptErrorReport& error) override { errors.push_back(error); }
  void RequestRepaint(const platform::html::Rect& area) override { repaints.push_back(area); }
  void PlaySound(const std::string& path) override { sounds.push_back(path); }
  IServiceProvider* ClientServices() override { return services.Get(); }

  ManualTimers timers;
  platform::html::FixedFontMetrics fonts;
  platform::html::StubImageLoader images;
  ComPtr<IDispatch> external;
  ComPtr<IServiceProvider> services;
  std::vector<std::u16string> alerts;
  std::vector<std::u16string> navigations;
  std::vector<platform::html::ScriptErrorReport> errors;
  std::vector<platform::html::Rect> repaints;
  std::vector<std::string> sounds;
};

// A page shown in an 800 x 480 view, with its clock in the test's hands.
class PageFixture : public ::testing::Test {
 protected:
  PageFixture() : clockScope_(clock_) {}

  // Parses and starts a page; `url` places it (relative addresses).
  Page& Load(std::u16string_view html, std::u16string_view url = u"/srv/project/page.html") {
    page_ = Page::FromText(host_, html, url);
    page_->SetViewportSize(800, 480);
    page_->Start();
    return *page_;
  }

  // Runs what is due (posted work, timers) and lets `ms` pass first.
  void Advance(DWORD ms = 0) {
    clock_.Advance(ms);
    host_.timers.RunDue();
  }

  // The page's script namespace (document.Script).
  ComPtr<IDispatch> Script() {
    ComPtr<IDispatch> script;
    EXPECT_EQ(page_->DocumentObject()->get_Script(script.AddressOf()), S_OK);
    return script;
  }

  // Calls a global function of page script through document.Script.
  HRESULT Call(std::u16string name, std::vector<ComVariant> args = {}, VARIANT* result = nullptr) {
    ComPtr<IDispatch> script = Script();
    LPOLESTR names[] = {name.data()};
    DISPID id;
    HRESULT hr = script->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    std::vector<ComVariant> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO ei{};
    hr = script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, &ei, nullptr);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    return hr;
  }

  // Runs page script (through the page's own eval) and gives its value.
  ComVariant Eval(std::u16string_view code) {
    ComVariant result;
    EXPECT_EQ(Call(u"eval", {ComVariant(code)}, &result), S_OK) << U8(code);
    return result;
  }
  std::string EvalText(std::u16string_view code) {
    ComVariant v = Eval(u"String(" + std::u16string(code) + u")");
    return v.vt == VT_BSTR ? U8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) : "<not text>";
  }

  platform::html::Element* ById(std::u16string_view id) { return page_->document().GetElementById(id); }

  // The point in the middle of an element's box.
  platform::html::Point Centre(std::u16string_view id) {
    auto box = page_->Layout()->BorderBox(*ById(id));
    EXPECT_TRUE(box.has_value()) << U8(id);
    if (!box) return {};
    return platform::html::Point{box->x + box->width / 2, box->y + box->height / 2};
  }
  void Click(platform::html::Point at) {
    page_->MouseDown(at, platform::html::MouseButton::kLeft);
    page_->MouseUp(at, platform::html::MouseButton::kLeft);
  }

  std::string Errors() const {
    std::string out;
    for (const auto& e : host_.errors) out += U8(e.message) + " (line " + std::to_string(e.line) + ")\n";
    return out;
  }

  platform::ManualClock clock_{1000};
  platform::ScopedClock clockScope_;
  TestHost host_;
  std::unique_ptr<Page> page_;
};

}  // namespace page_test
