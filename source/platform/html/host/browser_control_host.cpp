// The control as the host of its page: the client site's answers (external,
// alerts, script errors, context menu, accelerators), sounds, repaints, and
// the view's input and painting passed on to the page.
#include <cstdio>

#include "platform/base/strings.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/host/browser_control.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/parser/parser.h"
#include "platform/html/qt/sound_player.h"
#include "platform/script/active_script.h"
#include "platform/ui/message_box.h"

namespace platform::html {

namespace {

constexpr WPARAM kKeyF5 = ui::VK_F1 + 4;

// What a message box of the page says in its title bar.
constexpr char16_t kAlertCaption[] = u"Message from webpage";

// A script error of the page as the host's script site takes it.
class PageScriptError final : public ComObject<IActiveScriptError> {
 public:
  explicit PageScriptError(const ScriptErrorReport& report) : report_(report) {}

  STDMETHODIMP GetExceptionInfo(EXCEPINFO* info) override {
    if (!info) return E_POINTER;
    *info = EXCEPINFO{};
    info->bstrDescription =
        SysAllocStringLen(report_.message.data(), static_cast<UINT>(report_.message.size()));
    info->bstrSource = SysAllocStringLen(report_.source.data(), static_cast<UINT>(report_.source.size()));
    info->scode = report_.scode;
    return S_OK;
  }
  STDMETHODIMP GetSourcePosition(DWORD* context, ULONG* line, LONG* position) override {
    // Lines count from 0 here, from 1 in the report.
    if (context) *context = 0;
    if (line) *line = report_.line > 0 ? report_.line - 1 : 0;
    if (position) *position = report_.column;
    return S_OK;
  }
  STDMETHODIMP GetSourceLineText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (report_.sourceLine.empty()) return E_FAIL;
    *text = SysAllocStringLen(report_.sourceLine.data(), static_cast<UINT>(report_.sourceLine.size()));
    return S_OK;
  }

 private:
  ScriptErrorReport report_;
};

}  // namespace

// ---------------------------------------------------------------- the site's answers

ComPtr<IDispatch> BrowserControl::External() {
  if (!uiHandler_) return nullptr;
  ComPtr<IDocHostUIHandler> handler = uiHandler_;
  ComPtr<IDispatch> external;
  if (FAILED(handler->GetExternal(external.AddressOf()))) return nullptr;
  return external;
}

void BrowserControl::Alert(std::u16string_view text) {
  ComBSTR message(text);
  ComBSTR caption(kAlertCaption);
  const UINT flags = ui::MB_OK | ui::MB_ICONWARNING;
  HWND owner = surface_ ? surface_->OwnerWindow() : nullptr;
  if (showUI_) {
    ComPtr<IDocHostShowUI> show = showUI_;
    LONG answer = 0;
    if (show->ShowMessage(owner, message, caption, flags, nullptr, 0, &answer) == S_OK) return;
  }
  ui::MessageBox(owner, text, caption.View(), flags);
}

ComPtr<IActiveScriptSite> BrowserControl::ScriptSite() const {
  return ComPtr<IActiveScriptSite>::QueryFrom(site_.Get());
}

void BrowserControl::ReportScriptError(const ScriptErrorReport& error) {
  if (ComPtr<IActiveScriptSite> site = ScriptSite()) {
    auto report = MakeComObject<PageScriptError>(error);
    site->OnScriptError(report.Get());
    return;
  }
  std::fprintf(stderr, "Script error in %s, line %lu, position %ld: %s\n", ToUtf8(error.source).c_str(),
               static_cast<unsigned long>(error.line), static_cast<long>(error.column),
               ToUtf8(error.message).c_str());
}

void BrowserControl::RequestRepaint(const Rect& area) {
  if (surface_) surface_->Repaint(area);
}

void BrowserControl::PlaySound(const std::string& linuxPath) {
  // A sound is a part of the page as its pictures are: one outside the
  // folders the page is kept to is not played (judged by the file the
  // player opens), and what the player refuses goes to the page's log.
  if (!sounds_) sounds_ = std::make_unique<SoundPlayer>(LogPageLine);
  sounds_->Play(linuxPath, &confinement_);
}

// ---------------------------------------------------------------- the view

void BrowserControl::SetViewportSize(int width, int height) {
  width_ = width;
  height_ = height;
  if (page_ && width > 0 && height > 0) page_->SetViewportSize(width, height);
}

void BrowserControl::Paint(Painter& painter, const Rect& area) {
  if (!page_) return;
  PageEntry entry(*this);
  page_->Paint(painter, area);
  // An edited page shows its selection over everything.
  if (editing_ && editing_->designMode() && editing_->page() == page_.get())
    editing_->PaintSelection(painter, area);
}

void BrowserControl::MouseInput(const ui::MouseEvent& event) {
  if (!page_) return;
  Page* page = page_.get();
  PageEntry entry(*this);
  const Point point{event.x, event.y};
  const auto button = static_cast<MouseButton>(event.button);
  if (editing_ && editing_->designMode() && editing_->page() == page) {
    // An edited page: the editing services take the mouse.
    switch (event.type) {
      case ui::MouseEvent::Type::kPress:
        editing_->MouseDown(point, button, event.modifiers.shift, event.modifiers.control);
        break;
      case ui::MouseEvent::Type::kRelease:
        editing_->MouseUp(point, button);
        break;
      case ui::MouseEvent::Type::kMove:
        editing_->MouseMove(point);
        break;
    }
    return;
  }
  switch (event.type) {
    case ui::MouseEvent::Type::kPress:
      page->MouseDown(point, button);
      break;
    case ui::MouseEvent::Type::kRelease:
      page->MouseUp(point, button);
      break;
    case ui::MouseEvent::Type::kMove:
      page->MouseMove(point);
      break;
  }
  if (event.type != ui::MouseEvent::Type::kRelease || event.button != ui::kRightButton) return;
  if (page_.get() != page || closed_ || !uiHandler_) return;
  // The context menu: the host may handle it (S_OK: no menu). Otherwise the
  // control's own would show; on Linux there is none to show.
  ComPtr<IDispatch> element;
  if (PageLayout* layout = page->Layout()) {
    if (Element* hit = layout->HitTest(point)) element = WrapNode(hit);
  }
  POINT screen = surface_ ? surface_->ToScreen(point) : POINT{point.x, point.y};
  ComPtr<IDocHostUIHandler> handler = uiHandler_;
  handler->ShowContextMenu(CONTEXT_MENU_DEFAULT, &screen, nullptr, element.Get());
}

bool BrowserControl::TranslateKey(const MSG& message) {
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST || closed_) return false;
  if (uiHandler_) {
    ComPtr<IDocHostUIHandler> handler = uiHandler_;
    if (handler->TranslateAccelerator(&message, nullptr, 0) == S_OK) return true;
  }
  // The control's own accelerator: F5 shows the page again, read anew.
  if (message.message == WM_KEYDOWN && message.wParam == kKeyF5 && !requested_.empty()) {
    Reload();
    return true;
  }
  return false;
}

void BrowserControl::KeyInput(const ui::KeyEvent& event, HWND window, bool translated) {
  if (!translated && TranslateKey(ui::ToMessage(window, event))) return;
  if (!page_) return;
  Page* page = page_.get();
  PageEntry entry(*this);
  const bool down = event.type == ui::KeyEvent::Type::kDown;
  const bool shift = event.modifiers.shift;
  const bool ctrl = event.modifiers.control;
  if (editing_ && editing_->designMode() && editing_->page() == page) {
    if (down) editing_->KeyDown(event.keyCode, shift, ctrl);
    return;
  }
  const bool typed = page->Key(down ? u"keydown" : u"keyup", event.keyCode, shift, ctrl);
  // A keydown that a handler cancelled types nothing.
  if (!down || !typed) return;
  for (char16_t c : event.text) {
    if (page_.get() != page || closed_) return;
    page->Key(u"keypress", c, shift, ctrl);
  }
}

}  // namespace platform::html
