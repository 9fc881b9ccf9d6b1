#include "frame/log_view.h"

namespace {

// A private message of the pane: lParam is the text, valid while the
// sender waits.
constexpr UINT kAppendMessage = platform::WM_APP + 0x3A1;

constexpr char16_t kPreferredLogFamily[] = u"DejaVu Sans Mono";
constexpr int kLogFontPixels = 12;

}  // namespace

std::u16string ChooseLogFontFamily(const std::vector<platform::ui::InstalledFontFamily>& installed) {
  for (const platform::ui::InstalledFontFamily& family : installed) {
    if (family.fixedPitch && platform::ui::IsFontFamily(family.name, kPreferredLogFamily)) return family.name;
  }
  for (const platform::ui::InstalledFontFamily& family : installed) {
    if (family.fixedPitch) return family.name;
  }
  return {};
}

CTPLogView::~CTPLogView() { Destroy(); }

bool CTPLogView::Create(platform::ui::Window& parent) {
  if (!TextView::Create(parent)) return false;
  // A fixed-pitch font 12 pixels high, normal weight, smoothed. Without
  // any fixed-pitch family installed (an empty choice), the system's fixed
  // font is the best there is.
  SetFixedPitchFont(ChooseLogFontFamily(platform::ui::InstalledFontFamilies()), kLogFontPixels);
  return true;
}

void CTPLogView::AppendText(std::u16string_view text) {
  if (!IsWindow()) return;
  TextView::AppendText(text);
}

void CTPLogView::Reset() {
  if (!IsWindow()) return;
  SetText(u"LOG START\r\n");
}

std::function<void(const std::u16string&)> CTPLogView::Writer() {
  // The handle, not the object: a line that arrives after the pane is gone
  // finds no window and is dropped.
  const platform::HWND pane = hwnd();
  return [pane](const std::u16string& text) {
    platform::ui::SendMessage(pane, kAppendMessage, 0, reinterpret_cast<platform::LPARAM>(&text));
  };
}

bool CTPLogView::ProcessWindowMessage(UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                      platform::LRESULT& result) {
  if (message == kAppendMessage) {
    TextView::AppendText(*reinterpret_cast<const std::u16string*>(lParam));
    result = 0;
    return true;
  }
  return TextView::ProcessWindowMessage(message, wParam, lParam, result);
}
