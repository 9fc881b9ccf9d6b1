/*
 * Runs the modal theme editor: a property list beside a browser preview of a sample element styled
 * by the edited class. OnInitDialog creates the browser view. ShowPreview writes a preview page
 * from the setup, navigates to it and binds a CCSSPropertyHandler to the page's ".mystyle" rule.
 * Each refreshed row copies the rule's text into setup_.cssText and rebuilds the preview, and OK
 * saves that text with SaveThemeRule.
 */
#include "editor/theme_editor.h"

#include <QTreeWidget>

#include "editor/css_rule_handler.h"
#include "platform/base/strings.h"
#include "platform/html/host/browser_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"

namespace {

constexpr int kThemePreviewId = 1013;

// Sizes are in dialog units; only OK and Cancel are declared here, and the preview is created in
// OnInitDialog.
platform::ui::DialogTemplate ThemeEditorTemplate() {
  using platform::ui::DialogControl;
  platform::ui::DialogTemplate t;
  t.caption = u"Theme Editor";
  t.fontName = u"MS Shell Dlg";
  t.fontPointSize = 8;
  t.cx = 448;
  t.cy = 217;
  t.controls = {
      {DialogControl::Kind::kDefPushButton, platform::ui::IDOK, 342, 198, 50, 14, u"OK", 0},
      {DialogControl::Kind::kPushButton, platform::ui::IDCANCEL, 396, 198, 50, 14, u"Cancel", 0},
  };
  return t;
}

RECT ThemeEditorRect(const QRect& r) {
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

std::u16string ThemeEditorCaption(std::u16string_view className) {
  // Drops the first character, the leading dot, so ".Blue" shows as "Theme Editor : Blue".
  return u"Theme Editor : " + std::u16string(className.empty() ? className : className.substr(1));
}

CButtonEditor::CButtonEditor(ThemeEditorSetup setup, const PropertyEnvironment& environment)
    : CPropertyHostDlg(ThemeEditorTemplate()), setup_(std::move(setup)), environment_(environment) {
  // Ensures the leading dot that ThemeEditorCaption strips.
  if (setup_.className.empty() || setup_.className.front() != u'.') setup_.className.insert(0, u".");
}

CButtonEditor::~CButtonEditor() {
  // The handler's rule belongs to the preview page: it goes before the view.
  SetHandler(nullptr);
  if (view_) {
    // Detaches the client site that OnInitDialog may have set before the view is released.
    if (ComPtr<IWebBrowser2> browser = view_->GetBrowser()) {
      if (ComPtr<IOleObject> ole = ComPtr<IOleObject>::QueryFrom(browser.Get())) ole->SetClientSite(nullptr);
    }
  }
  view_.reset();
}

// Has effect only before OnInitDialog, where the site is handed to the browser.
void CButtonEditor::SetPreviewSite(IOleClientSite* site) { site_ = site; }

bool CButtonEditor::OnInitDialog() {
  SetWindowCaption();
  // The preview area, 252 by 186 dialog units at 6,6, in pixels.
  const QRect previewRect = MapDialogRect(QRect(6, 6, 252, 186));
  // The property list (control 1012) at its place beside the preview.
  CPropertyHostDlg::OnInitDialog();
  if (QTreeWidget* tree = list().tree()) tree->setColumnWidth(0, MapDialogRect(QRect(0, 0, 90, 0)).width());

  view_ = platform::html::BrowserView::Create(*this, ThemeEditorRect(previewRect));
  if (view_ && site_) {
    if (ComPtr<IOleObject> ole = ComPtr<IOleObject>::QueryFrom(view_->GetBrowser().Get()))
      ole->SetClientSite(site_.Get());
  }
  if (view_ && view_->widget())
    view_->widget()->setObjectName(QStringLiteral("themePreview%1").arg(kThemePreviewId));
  ShowPreview();
  return true;
}

void CButtonEditor::SetWindowCaption() {
  if (widget()) widget()->setWindowTitle(platform::ui::ToQString(ThemeEditorCaption(setup_.className)));
}

void CButtonEditor::ShowPreview() {
  ThemePreviewContent content;
  content.pageFolder = setup_.pageFolder;
  content.styleSheetPath = setup_.styleSheetPath;
  content.cssText = setup_.cssText;
  content.bodyClass = setup_.bodyClass;
  content.sampleHtml = setup_.sampleHtml;
  // On a failed write or a missing view, the current handler stays bound to the earlier rule.
  if (!preview_.Write(content) || !view_) return;
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  if (!browser) return;
  ComVariant url(platform::FromUtf8(preview_.file()));
  browser->Navigate2(&url, nullptr, nullptr, nullptr, nullptr);

  ComPtr<IDispatch> document;
  browser->get_Document(document.AddressOf());
  ComPtr<IHTMLDocument2> document2 = ComPtr<IHTMLDocument2>::QueryFrom(document.Get());
  ComPtr<IHTMLStyleSheetRule> rule = FindStyleRule(document2.Get(), u".mystyle", true);
  if (!rule) return;  // the list keeps what it shows
  // Each new handler replaces the one bound to the previous preview's rule.
  SetHandler(std::make_unique<CCSSPropertyHandler>(environment_, setup_.descriptionId, rule.Get()));
}

void CButtonEditor::ReadRuleText() {
  auto* handler = dynamic_cast<CCSSPropertyHandler*>(Handler());
  if (!handler) return;
  const std::u16string text = RuleCssText(handler->GetRule().Get());
  // An empty rule text keeps the last declarations rather than clearing them.
  if (!text.empty()) setup_.cssText = text;
}

void CButtonEditor::RowRefreshed(int) {
  // The text must be read from the current rule before ShowPreview rewrites the page and replaces
  // the handler.
  ReadRuleText();
  ShowPreview();
}

bool CButtonEditor::SaveClass() {
  // The declarations as the last edit left them: applying every row now
  // would write each description's default into the class.
  std::u16string refusal;
  const std::error_code error =
      SaveThemeRule(setup_.styleSheetPath, setup_.className, setup_.cssText, &refusal);
  if (!error) return true;
  // The refusal from SaveThemeRule, when present, is shown instead of the system error message.
  platform::ui::MessageBox(hwnd(),
                           u"Failed to save the theme into '" + platform::FromUtf8(setup_.styleSheetPath) +
                               u"'.\r\n\r\n" +
                               (refusal.empty() ? platform::FromUtf8(error.message()) : refusal),
                           u"Save Error", platform::ui::MB_OK | platform::ui::MB_ICONERROR);
  return false;
}

bool CButtonEditor::OnCommand(UINT id, UINT code) {
  if (id == static_cast<UINT>(platform::ui::IDOK)) {
    // A value still being typed goes into the class first. A class that
    // could not be saved keeps the dialog open, so that nothing the user
    // set is lost.
    EndEdit(false);
    if (SaveClass()) EndDialog(platform::ui::IDOK);
    return true;
  }
  return CPropertyHostDlg::OnCommand(id, code);
}
