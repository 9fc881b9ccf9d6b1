// Test parts for the property model: a page shown by the page engine with
// description resources of the test's own, a registry in a temporary
// folder, and helpers to reach elements and rows.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/html/bindings/page_test_util.h"
#include "properties/element_handler.h"
#include "properties/property_handler.h"
#include "properties/property_host.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace property_test {

inline std::string U8(std::u16string_view s) { return platform::ToUtf8(s); }

// A description document: a "doc" with the given categories' markup.
inline std::u16string Doc(std::u16string_view body) { return u"<doc>" + std::u16string(body) + u"</doc>"; }

// Style classes by class-parameter type, as the style registry gives them.
class FakeClassNames : public ClassNameSource {
 public:
  bool ClassNames(std::u16string_view type, std::vector<std::u16string>* names) override {
    auto found = buckets.find(std::u16string(type));
    if (found == buckets.end()) return false;
    *names = found->second;
    return true;
  }
  std::map<std::u16string, std::vector<std::u16string>> buckets = {
      {u"button-theme", {u".red", u".blue"}},
      {u"button-behaviour", {u".programpreset", u".sendorbel", u".taskblah", u".swap_page", u".plain"}},
  };
};

// Resources by number, a project folder and recorders of the editor's
// requests.
struct TestEnvironment {
  // The registry's hives in a folder of the test's: the editor options a
  // handler reads are never the user's own, nor written there.
  test_support::TempFolder registryFolder{"lvprops-env-registry"};
  test_support::ScopedVariable registryDir{"LUMIVANE_REGISTRY_DIR", registryFolder.path()};

  TestEnvironment() {
    environment.projectFolder = u"/srv/project";
    environment.resourceText = [this](int id) {
      auto found = resources.find(id);
      return found == resources.end() ? std::u16string() : found->second;
    };
    environment.pagePath = [this] { return pagePath; };
    environment.postSelected = [this](const std::u16string& id) { selected.push_back(id); };
    environment.classNames = &classNames;
  }
  FakeClassNames classNames;
  std::map<int, std::u16string> resources;
  std::u16string pagePath = u"/srv/project/pages/p.html";
  std::vector<std::u16string> selected;
  PropertyEnvironment environment;
};

// The row of the first description named `name`; -1 when there is none.
inline int RowNamed(CPropertyHandlerBase& handler, std::u16string_view name) {
  for (int i = 0; i < handler.GetCount(); ++i) {
    if (handler.GetName(i) == name) return i;
  }
  return -1;
}

// A host with rows and no window: row i shows property i; what it is told
// to show is recorded.
class RecordingHost : public PropertyHostImpl {
 public:
  HWND GetHostWindow() override { return nullptr; }
  HWND GetListWindow() override { return nullptr; }
  void GetValueRect(int, PropertyRect*) override {}
  intptr_t DefaultProcessing(UINT, WPARAM, LPARAM) override { return 0; }
  void BeginFill(bool keepRows) override {
    if (!keepRows) rows.clear();
    ++fills;
  }
  int AddRow(int index) override {
    rows.resize(index + 1);
    rows[index] = Handler()->GetDisplayValue(index, ValueForm::kDisplay);
    return index;
  }
  void SetRowValue(int row, const std::u16string& text) override {
    if (row >= 0 && static_cast<size_t>(row) < rows.size()) rows[row] = text;
  }
  std::vector<std::u16string> rows;
  int fills = 0;
};

// A page in the page engine with the property model around it.
class PropertyPageFixture : public page_test::PageFixture {
 protected:
  PropertyPageFixture() : registryDir_("LUMIVANE_REGISTRY_DIR", registryFolder_.path()) {}

  ComPtr<IHTMLElement> Element(std::u16string_view id) {
    ComPtr<IHTMLDocument3> document;
    EXPECT_EQ(page_->DocumentObject().As(&document), S_OK);
    ComPtr<IHTMLElement> element;
    document->getElementById(ComBSTR(id), element.AddressOf());
    return element;
  }
  std::u16string Attribute(std::u16string_view id, std::u16string_view name) {
    ComPtr<IHTMLElement> element = Element(id);
    if (!element) return u"<no element>";
    ComVariant value;
    element->getAttribute(ComBSTR(name), 0, &value);
    return value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                                : u"<null>";
  }
  std::u16string OuterHtml(std::u16string_view id) {
    ComPtr<IHTMLElement> element = Element(id);
    ComBSTR html;
    if (element) element->get_outerHTML(&html);
    return html.Str();
  }

  test_support::TempFolder registryFolder_{"lvprops-registry"};
  test_support::ScopedVariable registryDir_;
  TestEnvironment env_;
};

}  // namespace property_test
