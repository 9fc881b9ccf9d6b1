// Test parts for the editing services: a page of the engine opened in
// design mode with the services attached, and a clipboard of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/html/bindings/page_test_util.h"
#include "platform/html/edit/edit_services.h"
#include "platform/html/style/inline_style.h"

namespace edit_test {

using page_test::U16;
using page_test::U8;
using platform::html::EditServices;
using platform::html::Element;
using platform::html::MouseButton;
using platform::html::Point;

// Keeps only the last written markup and text; ReadHtml returns an empty optional until a write.
class MemoryClipboard final : public platform::html::EditClipboard {
 public:
  void Write(const std::u16string& h, const std::u16string& t) override {
    html = h;
    text = t;
  }
  std::optional<std::u16string> ReadHtml() override { return html; }
  std::optional<std::u16string> html;
  std::u16string text;
};

class EditFixture : public ::testing::Test {
 protected:
  // Copies go to clipboard_ unless a subclass replaces the clipboard, as QtClipboardTest does with
  // nullptr.
  EditFixture() : clockScope_(clock_) { edit_.SetClipboard(&clipboard_); }
  ~EditFixture() override {
    // The services are detached first; the page, if any, is unloaded afterwards.
    edit_.Attach(nullptr);
    if (page_) page_->Unload();
  }

  // Opens the page in design mode (or not) and starts it.
  void Open(std::u16string_view html, bool design = true) {
    // Detaching before page_ is reassigned keeps the services off the old page while it is
    // destroyed.
    edit_.Attach(nullptr);
    page_ = platform::html::Page::FromText(host_, html, u"/srv/project/page.html");
    // Design mode is set before attaching and starting, so the page's scripts never run in design
    // mode.
    edit_.SetDesignMode(design);
    edit_.Attach(page_.get());
    page_->SetViewportSize(800, 480);
    page_->Start();
    Settle();
  }
  void Settle() {
    // Advancing the manual clock by one lets due timers run, such as a deferred layout and its
    // repaints.
    clock_.Advance(1);
    host_.timers.RunDue();
  }
  Element* ById(std::u16string_view id) { return page_->document().GetElementById(id); }
  // The middle of the element's border box.
  Point Middle(std::u16string_view id) {
    auto box = page_->Layout()->BorderBox(*ById(id));
    EXPECT_TRUE(box.has_value());
    // Integer halves: 200,100 80x30 gives 240,115; without a box the expectation fails and the
    // origin is returned.
    return box ? Point{box->x + box->width / 2, box->y + box->height / 2} : Point{};
  }
  void Click(Point at) {
    edit_.MouseDown(at, MouseButton::kLeft);
    edit_.MouseUp(at, MouseButton::kLeft);
  }
  std::string Style(std::u16string_view id, std::u16string_view name) {
    auto v = platform::html::GetInlineStyleProperty(*ById(id), name);
    return v ? U8(*v) : std::string("<none>");
  }
  std::string Selected() {
    std::string out;
    // Ids in selection order, comma-joined; empty when nothing is selected.
    for (Element* e : edit_.SelectedElements()) out += (out.empty() ? "" : ",") + U8(e->id());
    return out;
  }

  // Declared before clockScope_, which is built from it.
  platform::ManualClock clock_{1000};
  platform::ScopedClock clockScope_;
  page_test::TestHost host_;
  MemoryClipboard clipboard_;
  EditServices edit_;
  std::unique_ptr<platform::html::Page> page_;
};

}  // namespace edit_test
