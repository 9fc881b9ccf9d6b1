#include "frame/log_view.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>

#include "platform/base/strings.h"

namespace {

// A private message of the pane: lParam is the text, valid while the
// sender waits.
constexpr UINT kAppendMessage = platform::WM_APP + 0x3A1;

constexpr char16_t kPreferredLogFamily[] = u"DejaVu Sans Mono";

// Qt names a family that several foundries make as "Family [Foundry]".
bool IsFamily(std::u16string_view listed, std::u16string_view family) {
  if (listed.size() < family.size() || !platform::EqualsNoCase(listed.substr(0, family.size()), family))
    return false;
  const std::u16string_view rest = listed.substr(family.size());
  return rest.empty() || rest.substr(0, 2) == u" [";
}

}  // namespace

std::u16string ChooseLogFontFamily(const std::vector<InstalledFontFamily>& installed) {
  for (const InstalledFontFamily& family : installed) {
    if (family.fixedPitch && IsFamily(family.name, kPreferredLogFamily)) return family.name;
  }
  for (const InstalledFontFamily& family : installed) {
    if (family.fixedPitch) return family.name;
  }
  return {};
}

std::vector<InstalledFontFamily> InstalledFontFamilies() {
  std::vector<InstalledFontFamily> out;
  for (const QString& name : QFontDatabase::families()) {
    out.push_back({std::u16string(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size())),
                   QFontDatabase::isFixedPitch(name)});
  }
  return out;
}

CTPLogView::~CTPLogView() { Destroy(); }

bool CTPLogView::Create(platform::ui::Window& parent) {
  if (!TextView::Create(parent)) return false;
  // A fixed-pitch font 12 pixels high, normal weight, smoothed. Without
  // any fixed-pitch family installed, the system's fixed font is the best
  // there is.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const std::u16string family = ChooseLogFontFamily(InstalledFontFamilies());
  if (!family.empty()) font.setFamily(QString::fromUtf16(family.data(), static_cast<qsizetype>(family.size())));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setStyleStrategy(QFont::PreferAntialias);
  SetFont(font);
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
