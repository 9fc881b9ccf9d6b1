// The main frame's pages: the runtime view and its navigation, the keypad
// and message box windows that take its place, the panic page, access to
// the shown document, the UTF-8 upgrade of a project's pages, and the
// shutdown request.
#include <algorithm>

#include "common/dispatch_helpers.h"
#include "frame/main_frame.h"
#include "frame/project_paths.h"
#include "frame/registered_messages.h"
#include "platform/base/format.h"
#include "platform/base/markup_escape.h"
#include "platform/html/host/browser_control.h"
#include "runtime/text_files.h"
#include "runtime/text_resources.h"

namespace {

constexpr char16_t kDefaultKeypadPage[] = u"Keypad.html";
constexpr char16_t kDefaultMessengerPage[] = u"Message.html";

// HTML resource 1: what panic mode shows instead of the project.
constexpr char kPanicPage[] =
    "<html><body style=\"margin:0;background-color:silver\">"
    "<div style=\"position:absolute;left:0;top:200px;width:100%;text-align:center;"
    "color:white;font-size:30px\">An error has occurred.<br>"
    "Please contact your Lumivane Support Representative.</div>"
    "</body></html>";
const TextResourceRegistration kPanicPageResource(RT_HTML, 1, kPanicPage);

// The panic page with the reason below its message, in the message's own
// block so that it flows under it however the message wraps: each line of
// it as text (never markup).
std::u16string WithPanicReason(std::u16string page, std::u16string_view reason) {
  if (reason.empty()) return page;
  std::u16string block = u"<div id=\"panic-reason\" style=\"margin-top:20px;font-size:20px\">";
  size_t start = 0;
  while (start <= reason.size()) {
    const size_t end = std::min(reason.find(u'\n', start), reason.size());
    if (start > 0) block += u"<br>";
    platform::AppendHtmlEscaped(&block, reason.substr(start, end - start), platform::HtmlEscape::kText);
    start = end + 1;
  }
  block += u"</div>";
  size_t at = page.rfind(u"</div>");
  if (at == std::u16string::npos) at = page.rfind(u"</body>");
  page.insert(at == std::u16string::npos ? page.size() : at, block);
  return page;
}

void ShowWindowOf(platform::HWND handle, bool show) {
  auto* window = platform::ui::Window::FromHandle(handle);
  if (!window) return;
  if (show) {
    window->Show();
  } else {
    window->Hide();
  }
}

}  // namespace

// ---------------------------------------------------------------- the runtime view

platform::FolderConfinement CMainFrame::ProjectConfinement() const {
  // The project's pages show the project's files alone; without a project
  // nothing but a blank page (the panic page is written into one).
  const std::u16string folder = projectFolder_;
  return folder.empty() ? platform::FolderConfinement::Nothing()
                        : platform::FolderConfinement::Within(folder);
}

void CMainFrame::ConfineRuntimeView() {
  if (!view_) return;
  if (ComPtr<IWebBrowser2> browser = view_->GetBrowser())
    platform::html::BrowserControl::ConfineReadsOf(browser.Get(), ProjectConfinement());
}

void CMainFrame::Navigate(const std::u16string& url) {
  if (!view_) return;
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  if (!browser) return;
  // The panic page is written into a blank page once it has loaded
  // (WriteErrorPage), as the view reads no program resources.
  const bool panicPage = url == kPanicPageUrl || url == kPanelPanicPageUrl;
  const std::u16string target = panicPage ? std::u16string(kAboutBlank) : url;
  currentUrl_ = target;
  ComVariant address{std::u16string_view(target)};
  browser->Navigate2(&address, nullptr, nullptr, nullptr, nullptr);
}

HRESULT CMainFrame::GetCurrentDocument(IHTMLDocument2** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!view_) return S_FALSE;
  ComPtr<IWebBrowser2> browser = view_->GetBrowser();
  if (!browser) return S_FALSE;
  ComPtr<IDispatch> shown;
  if (FAILED(browser->get_Document(shown.AddressOf())) || !shown) return S_FALSE;
  auto html = ComPtr<IHTMLDocument2>::QueryFrom(shown.Get());
  if (!html) return S_FALSE;
  *document = html.Detach();
  return S_OK;
}

void CMainFrame::LogCurrentPage() {
  std::u16string location;
  ComPtr<IHTMLDocument2> document;
  GetCurrentDocument(document.AddressOf());
  ComPtr<IHTMLWindow2> window;
  if (document && SUCCEEDED(document->get_parentWindow(window.AddressOf())) && window) {
    ComPtr<IDispatch> locationObject;
    if (GetDispatchPropertyByName(window.Get(), u"location", locationObject) && locationObject) {
      GetStringPropertyByName(locationObject.Get(), u"href", &location);
    }
  }
  if (location.empty()) location = currentUrl_;
  SendUDPLog(CurrentPageEntry(location));
}

void CMainFrame::WriteErrorPage() {
  ComPtr<IHTMLDocument2> document;
  GetCurrentDocument(document.AddressOf());
  if (!document) return;
  ComBSTR text = LoadTextResource(RT_HTML, 1);
  if (!text.Get()) return;
  // The resource's text without the terminating unit it carries.
  std::u16string page(text.View());
  while (!page.empty() && page.back() == u'\0') page.pop_back();
  page = WithPanicReason(std::move(page), options_.panicReason);
  // The document's own write when it has one; otherwise the page's body
  // takes the error page's content and look.
  DISPID writeId = 0;
  if (HasMember(document.Get(), u"write", &writeId)) {
    CallMethodByName1(document.Get(), u"write", ComVariant(std::u16string_view(page)), nullptr);
    return;
  }
  ComPtr<IHTMLElement> body;
  if (FAILED(document->get_body(body.AddressOf())) || !body) return;
  ComBSTR html(page);
  body->put_innerHTML(html);
  ComPtr<IHTMLStyle> style;
  if (SUCCEEDED(body->get_style(style.AddressOf())) && style) {
    ComBSTR css(u"margin:0;background-color:silver");
    style->put_cssText(css);
  }
}

int CMainFrame::UpgradeProjectToUTF8() {
  const std::u16string folder = projectFolder_;
  if (folder.empty()) return 0;
  const int count = UpgradeFolderToUtf8(folder);
  if (count > 0) {
    ComBSTR line(platform::FormatW(u"Upgraded to UTF8 a total of %d files", count));
    Log(line.Get());
  }
  return count;
}

// ---------------------------------------------------------------- page views

void CMainFrame::ShowPageView() {
  // A pop-up window counts only while the frame holds its object. In both
  // layouts the page view then takes the page area back from it.
  // In edit mode the page view is the page editor's.
  if (messenger_) ShowWindowOf(messenger_->GetWindowHandle(), false);
  if (keypad_) ShowWindowOf(keypad_->GetWindowHandle(), false);
  if (shell_ && shell_->ShowEditModeView()) return;
  if (view_) view_->Show();
}

void CMainFrame::CreateKeypadWindow() {
  if (keypad_ || !options_.keypadWindows || !layout_ || !window_ || !window_->IsWindow()) return;
  std::u16string page = VariantText(GetConfigValue(u"KeypadFile", VT_BSTR));
  if (page.empty()) page = kDefaultKeypadPage;
  keypad_ = options_.keypadWindows(layout_->PageArea(), PageBounds(), ProjectPageUrl(projectFolder_, page),
                                   ProjectConfinement());
  if (keypad_) {
    keypad_->SetPosition(PageBounds());
    ShowWindowOf(keypad_->GetWindowHandle(), false);
  }
}

void CMainFrame::CreateMessengerWindow() {
  if (messenger_ || !options_.messengerWindows || !layout_ || !window_ || !window_->IsWindow()) return;
  std::u16string page = VariantText(GetConfigValue(u"MessengerFile", VT_BSTR));
  if (page.empty()) page = kDefaultMessengerPage;
  messenger_ = options_.messengerWindows(layout_->PageArea(), PageBounds(),
                                         ProjectPageUrl(projectFolder_, page), ProjectConfinement());
  if (messenger_) {
    messenger_->SetPosition(PageBounds());
    ShowWindowOf(messenger_->GetWindowHandle(), false);
  }
}

void CMainFrame::ReleaseKeypadAndMessenger() {
  // The message box window goes first.
  if (messenger_) {
    messenger_->DestroyFrame();
    messenger_ = nullptr;
  }
  if (keypad_) {
    keypad_->DestroyFrame();
    keypad_ = nullptr;
  }
}

void CMainFrame::OnKeypadShow() {
  ShowPageView();
  if (!keypad_) return;
  ShowWindowOf(keypad_->GetWindowHandle(), true);
  if (view_) view_->Hide();
}

void CMainFrame::OnMessengerShow() {
  ShowPageView();
  if (!messenger_) return;
  ShowWindowOf(messenger_->GetWindowHandle(), true);
  if (view_) view_->Hide();
}

void CMainFrame::OnKeypadClose() {
  ShowPageView();
  if (!keypad_) return;
  ComPtr<IHTMLDocument2> document;
  GetCurrentDocument(document.AddressOf());
  // Held for the call: the callback may show the keypad again.
  ComPtr<KeypadImpl> keypad = keypad_;
  keypad->InvokeCallback(document.Get());
}

void CMainFrame::OnMessengerClose() {
  ShowPageView();
  if (!messenger_) return;
  ComPtr<IHTMLDocument2> document;
  GetCurrentDocument(document.AddressOf());
  ComPtr<MessengerImpl> messenger = messenger_;
  messenger->InvokeCallback(document.Get());
}

// ---------------------------------------------------------------- shutdown

void CMainFrame::OnShutdownNicely() {
  if (global_) {
    ComPtr<IDispatch> controller;
    if (SUCCEEDED(global_->get_BacklightController(controller.AddressOf())) && controller) {
      if (auto backlight = ComPtr<IBacklightController>::QueryFrom(controller.Get())) backlight->Stop();
    }
  }
  if (hwnd()) platform::ui::PostMessage(hwnd(), platform::WM_CLOSE, 0, 0);
}
