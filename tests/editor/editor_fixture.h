// A page editor on a real page of the page engine, without windows: its
// editing services are attached to the test's page, posted messages wait
// in a queue until the test delivers them, and the property pane is a
// window-less host.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "editor/editor_behavior.h"
#include "editor/editor_elements.h"
#include "editor/html_editor.h"
#include "platform/html/bindings/page_test_util.h"
#include "platform/html/edit/edit_services.h"
#include "properties/attribute_names.h"
#include "properties/property_host.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace editor_test {

struct PostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class TestEditor : public CHTMLEditor {
 public:
  // The edit host tells of drags only while it has a window to tell; the
  // test's messages go to its queue instead.
  TestEditor() { notifyWindow_ = reinterpret_cast<HWND>(1); }
  platform::html::EditServices* Edit() override { return edit; }
  bool PostToFrame(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (!postable) return false;
    posted.push_back({message, wParam, lParam});
    return true;
  }
  PropertyHostImpl* GetPropertyHost() override { return &host; }
  ComPtr<IUnknown> BehaviourFactory() override { return factory; }
  void NavigateEditor(const std::u16string& url, LONG flags) override { navigations.push_back(url); }
  // The file dialogs answer `chosenFile` and keep what they were asked.
  std::optional<std::u16string> ChooseFile(EditorFileChoice kind, const std::u16string& folder,
                                           const std::u16string& name) override {
    fileQuestions.push_back(folder + u"|" + name);
    return chosenFile;
  }
  // Save As answers `saveAsPath` (nothing: cancelled).
  std::optional<std::u16string> ChooseSavePath(const std::u16string&) override { return saveAsPath; }
  // The question about a picture from outside the project: kept, answered
  // `outsidePicture`.
  OutsidePicture AskAboutOutsidePicture(const std::u16string& question) override {
    questions.push_back(question);
    return outsidePicture;
  }
  void ShowMessage(const std::u16string& text, const std::u16string& caption) override {
    messages.push_back(caption + u": " + text);
  }
  int ChooseSaveOption(std::u16string_view, const std::vector<SavePromptOption>&) override {
    return saveOption;
  }
  void DeployPage(const std::u16string& path) override { deployed.push_back(path); }
  // The question before a save that loses characters: kept, answered
  // `lossySaveAnswer`.
  bool ConfirmLossySave(const std::u16string& question) override {
    questions.push_back(question);
    return lossySaveAnswer;
  }
  // The question before a save over a file changed on disk: kept, answered
  // `overwriteAnswer`.
  bool ConfirmOverwriteChangedPage(const std::u16string& question) override {
    questions.push_back(question);
    return overwriteAnswer;
  }
  // The question before a save whose background picture will hide some of
  // the page: kept, answered `coveredAnswer`.
  bool ConfirmCoveredFlowContent(const std::u16string& question) override {
    questions.push_back(question);
    return coveredAnswer;
  }
  // The class dialog answers `themeChoice`; the theme editor counts its
  // runs and ends with Cancel.
  std::optional<ThemeClassChoice> ChooseThemeClass(bool, const std::vector<std::u16string>&) override {
    return themeChoice;
  }
  bool RunThemeEditor(const ThemeEditorSetup&) override {
    ++themeRuns;
    return themeOk;
  }
  ReloadAnswer AskSaveBeforeReload() override { return reloadAnswer; }

  // Handles what was posted, oldest first, until nothing is left.
  void DeliverPosted() {
    while (!posted.empty()) {
      PostedMessage m = posted.front();
      posted.pop_front();
      platform::LRESULT result = 0;
      ProcessWindowMessage(m.message, m.wParam, m.lParam, result);
    }
  }

  platform::html::EditServices* edit = nullptr;
  CDummyPropertyHost host;
  ComPtr<IUnknown> factory;
  bool postable = true;
  std::deque<PostedMessage> posted;
  std::vector<std::u16string> navigations;
  std::optional<std::u16string> chosenFile;
  std::optional<std::u16string> saveAsPath;
  std::vector<std::u16string> fileQuestions;
  std::vector<std::u16string> messages;
  int saveOption = 0;
  std::vector<std::u16string> deployed;
  std::optional<ThemeClassChoice> themeChoice;
  int themeRuns = 0;
  bool themeOk = false;  // the theme editor's answer: OK (true) or Cancel
  ReloadAnswer reloadAnswer = kReloadAskCancel;
  std::vector<std::u16string> questions;
  bool lossySaveAnswer = false;
  bool overwriteAnswer = false;
  bool coveredAnswer = true;
  OutsidePicture outsidePicture = OutsidePicture::kLink;
};

class EditorFixture : public page_test::PageFixture {
 protected:
  EditorFixture() : registryDir_("LUMIVANE_REGISTRY_DIR", registryFolder_.path()) {
    ComPtr<IElementBehavior> behavior;
    CEditBehavior::Create(behavior.AddressOf(), &host_.fonts);
    editor_.factory = ComPtr<IUnknown>::QueryFrom(behavior.Get());
    CEditElementSet::Instance().Clear();
  }
  ~EditorFixture() override {
    // The services outlive the editor: they must not hold it.
    edit_.SetEditHost(nullptr);
    edit_.SetPasteFilter(nullptr);
    edit_.SetAttachHandler(nullptr);
    edit_.Attach(nullptr);
    editor_.host.SetHandler(nullptr);
    CEditElementSet::Instance().Clear();
  }

  // Loads the page into the editor in design mode, as a completed load
  // leaves it.
  void Open(std::u16string_view body) {
    Load(u"<html><body id=thebody>" + std::u16string(body) + u"</body></html>");
    EditLoadedPage();
  }
  // Gives the page loaded last to the editor, as a completed load does.
  void EditLoadedPage() {
    editor_.edit = &edit_;
    editor_.ConnectEditServices();
    edit_.Attach(page_.get());
    editor_.OnNavigateComplete();
    editor_.OnDocumentComplete();
    editor_.OnDownloadComplete();
    Advance();
  }

  // Types `text` into the pane's row `name` and ends the edit, as the pane
  // does, then lets the editor handle what that posted.
  void Commit(std::u16string_view name, const std::u16string& text) {
    CPropertyHandlerBase* handler = editor_.host.Handler();
    ASSERT_TRUE(handler);
    int row = -1;
    for (int i = 0; i < handler->GetCount(); ++i) {
      // The window-less host lists no rows: each row is its property's
      // place, as a window host fills them.
      handler->AssignId(i, i);
      if (handler->GetName(i) == name) row = i;
    }
    ASSERT_GE(row, 0) << page_test::U8(name);
    editor_.host.CommitEdit(row, false, &text);
    editor_.DeliverPosted();
  }
  ComPtr<IHTMLElement> Element(std::u16string_view id) {
    ComPtr<IHTMLDocument3> document;
    page_->DocumentObject().As(&document);
    ComPtr<IHTMLElement> element;
    if (document) document->getElementById(ComBSTR(id), element.AddressOf());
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
  std::u16string StyleOf(std::u16string_view id, std::u16string_view name) {
    ComPtr<IHTMLElement> element = Element(id);
    ComPtr<IHTMLStyle> style;
    if (!element || FAILED(element->get_style(style.AddressOf())) || !style) return u"<no style>";
    ComVariant value;
    style->getAttribute(ComBSTR(name), 0, &value);
    return value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal))
                                                : u"<null>";
  }
  // Where the layout puts the element: its offset left and top.
  std::pair<LONG, LONG> Place(std::u16string_view id) {
    ComPtr<IHTMLElement> element = Element(id);
    LONG left = -1, top = -1;
    if (element) {
      element->get_offsetLeft(&left);
      element->get_offsetTop(&top);
    }
    return {left, top};
  }
  // The id of the element the pane shows ("" for none).
  std::u16string PaneElement() { return ElementId(editor_.GetCurrentElement().Get()); }

  test_support::TempFolder registryFolder_{"lvedit-registry"};
  test_support::ScopedVariable registryDir_;
  platform::html::EditServices edit_;
  TestEditor editor_;
};

}  // namespace editor_test
