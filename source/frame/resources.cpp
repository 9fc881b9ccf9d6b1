#include "frame/resources.h"

#include <QPainter>
#include <QPainterPath>
#include <mutex>

#include "platform/ui/image_resources.h"
#include "runtime/text_resources.h"

using platform::ui::ACCEL;
using platform::ui::FALT;
using platform::ui::FCONTROL;
using platform::ui::FSHIFT;
using platform::ui::FVIRTKEY;
using platform::ui::MenuItem;
using platform::ui::MenuTemplate;

namespace {

constexpr size_t kMaxToolTip = 80;
constexpr UINT kToolBarBitmap = IDR_MAINFRAME;
constexpr int kImageSize = 16;

// The string table. A command's string is its status-bar description, a
// "\n" and its tool tip.
struct StringEntry {
  UINT id;
  const char* text;
};
constexpr StringEntry kStrings[] = {
    {IDR_MAINFRAME, "Zovivovezov"},
    {ID_FILE_NEW, "Create a new page\nNew"},
    {ID_FILE_OPEN, "Open a page file\nOpen"},
    {ID_FILE_SAVE, "Save the edited page\nSave"},
    {ID_EDIT_CUT, "Cut the selection and put it on the clipboard\nCut"},
    {ID_EDIT_COPY, "Copy the selection to the clipboard\nCopy"},
    {ID_EDIT_PASTE, "Insert the clipboard's contents\nPaste"},
    {ID_EDIT_GRIDSNAP, "Snap elements to the grid when they are moved\nToggle Snap to Grid"},
    {ID_VIEW_PROPERTIESPANE, "Show or hide the Property Pane\nToggle Properties"},
    {ID_INSERT_BUTTON, "Insert a button into the page\nInsert Button"},
    {ID_INSERT_SLIDER, "Insert a slider into the page\nInsert Slider"},
    {ID_INSERT_SLIDERGANG, "Insert a slider gang into the page\nInsert Slider Gang"},
    {ID_INSERT_TEXT, "Insert a text into the page\nInsert Text"},
    {ID_INSERT_PRESETGANG, "Insert a preset gang into the page\nInsert Preset Gang"},
    {ID_INSERT_IMAGE, "Insert an image into the page\nInsert Image"},
};

// ---- Images: drawn, so that the program carries no image files. ----

QPen Outline() { return QPen(QColor(40, 40, 40), 1); }

void DrawPage(QPainter& p, int x, int y) {
  QPainterPath page;
  page.moveTo(x + 3.5, y + 1.5);
  page.lineTo(x + 9.5, y + 1.5);
  page.lineTo(x + 12.5, y + 4.5);
  page.lineTo(x + 12.5, y + 14.5);
  page.lineTo(x + 3.5, y + 14.5);
  page.closeSubpath();
  p.setPen(Outline());
  p.setBrush(Qt::white);
  p.drawPath(page);
}

void DrawGlyph(QPainter& p, UINT id, int x) {
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor accent(30, 90, 170);
  switch (id) {
    case ID_FILE_NEW:
      DrawPage(p, x, 0);
      p.setPen(QPen(QColor(230, 170, 0), 2));
      p.drawLine(x + 11, 9, x + 15, 9);
      p.drawLine(x + 13, 7, x + 13, 11);
      break;
    case ID_FILE_OPEN:
      p.setPen(Outline());
      p.setBrush(QColor(240, 200, 80));
      p.drawRect(QRectF(x + 1.5, 4.5, 12, 9));
      p.setBrush(QColor(250, 225, 130));
      p.drawPolygon(QPolygonF(
          {QPointF(x + 3.5, 7.5), QPointF(x + 15.5, 7.5), QPointF(x + 13.5, 13.5), QPointF(x + 1.5, 13.5)}));
      break;
    case ID_FILE_SAVE:
      p.setPen(Outline());
      p.setBrush(accent);
      p.drawRect(QRectF(x + 1.5, 1.5, 13, 13));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(x + 4.5, 1.5, 7, 5));
      p.drawRect(QRectF(x + 3.5, 9.5, 9, 5));
      break;
    case ID_EDIT_CUT:
      p.setPen(QPen(QColor(40, 40, 40), 1.2));
      p.drawLine(QPointF(x + 4, 1), QPointF(x + 10, 10));
      p.drawLine(QPointF(x + 12, 1), QPointF(x + 6, 10));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(x + 4.5, 12.5), 2.5, 2.5);
      p.drawEllipse(QPointF(x + 11.5, 12.5), 2.5, 2.5);
      break;
    case ID_EDIT_COPY:
      DrawPage(p, x - 2, -1);
      DrawPage(p, x + 2, 1);
      break;
    case ID_EDIT_PASTE:
      p.setPen(Outline());
      p.setBrush(QColor(180, 130, 70));
      p.drawRect(QRectF(x + 1.5, 2.5, 10, 12));
      p.setBrush(QColor(200, 200, 200));
      p.drawRect(QRectF(x + 4.5, 0.5, 4, 3));
      DrawPage(p, x + 3, 2);
      break;
    case ID_EDIT_GRIDSNAP:
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      for (int gy = 2; gy < 16; gy += 4) {
        for (int gx = 2; gx < 16; gx += 4) p.drawRect(x + gx, gy, 2, 2);
      }
      break;
    case ID_VIEW_PROPERTIESPANE:
      p.setPen(Outline());
      p.setBrush(Qt::white);
      p.drawRect(QRectF(x + 1.5, 1.5, 13, 13));
      p.setPen(QPen(accent, 1));
      for (int ly = 4; ly < 14; ly += 3) p.drawLine(x + 4, ly, x + 12, ly);
      break;
    case ID_INSERT_BUTTON:
      p.setPen(Outline());
      p.setBrush(QColor(120, 170, 230));
      p.drawRoundedRect(QRectF(x + 1.5, 4.5, 13, 7), 2, 2);
      break;
    case ID_INSERT_SLIDER:
      p.setPen(QPen(QColor(40, 40, 40), 2));
      p.drawLine(x + 8, 1, x + 8, 15);
      p.setPen(Outline());
      p.setBrush(accent);
      p.drawRect(QRectF(x + 4.5, 8.5, 7, 3));
      break;
    case ID_INSERT_SLIDERGANG:
      for (int i = 0; i < 3; ++i) {
        const int sx = x + 3 + i * 5;
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.drawLine(sx, 1, sx, 15);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRect(sx - 2, 4 + i * 3, 5, 3);
      }
      break;
    case ID_INSERT_TEXT:
      p.setPen(QPen(QColor(40, 40, 40), 2));
      p.drawLine(x + 3, 3, x + 13, 3);
      p.drawLine(x + 8, 3, x + 8, 14);
      break;
    case ID_INSERT_PRESETGANG:
      p.setPen(Outline());
      p.setBrush(QColor(120, 170, 230));
      for (int i = 0; i < 4; ++i) p.drawRect(QRectF(x + 1.5 + (i % 2) * 7, 1.5 + (i / 2) * 7, 5, 5));
      break;
    case ID_INSERT_IMAGE:
      p.setPen(Outline());
      p.setBrush(QColor(170, 210, 250));
      p.drawRect(QRectF(x + 0.5, 2.5, 15, 11));
      p.setBrush(QColor(60, 140, 60));
      p.drawPolygon(QPolygonF({QPointF(x + 1, 13), QPointF(x + 6, 7), QPointF(x + 10, 13)}));
      p.setBrush(QColor(240, 200, 0));
      p.drawEllipse(QPointF(x + 11.5, 6), 2, 2);
      break;
    default:
      break;
  }
}

QImage PaintToolBarStrip() {
  std::vector<UINT> commands;
  for (UINT id : ToolBarResource()) {
    if (id != 0) commands.push_back(id);
  }
  QImage strip(kImageSize * static_cast<int>(commands.size()), kImageSize,
               QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  QPainter painter(&strip);
  for (size_t i = 0; i < commands.size(); ++i)
    DrawGlyph(painter, commands[i], static_cast<int>(i) * kImageSize);
  return strip;
}

// The application icon: a lit lamp.
QImage PaintAppIcon() {
  QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(230, 160, 0), 2));
  for (int i = 0; i < 8; ++i) {
    p.save();
    p.translate(16, 13);
    p.rotate(i * 45.0);
    p.drawLine(QPointF(0, -11), QPointF(0, -14));
    p.restore();
  }
  p.setPen(QPen(QColor(120, 80, 0), 1));
  p.setBrush(QColor(255, 220, 60));
  p.drawEllipse(QPointF(16, 13), 8, 8);
  p.setBrush(QColor(130, 130, 130));
  p.drawRect(QRectF(12.5, 21.5, 7, 6));
  return icon;
}

void RegisterOnce() {
  for (const StringEntry& entry : kStrings) AddTextResource(RT_STRING, entry.id, entry.text);
  platform::ui::AddImageResource(kToolBarBitmap, PaintToolBarStrip);
  platform::ui::AddImageResource(IDI_APPICON, PaintAppIcon);
}

// Registered while the program's static objects are made, as the other
// modules' resources are.
[[maybe_unused]] const bool kRegistered = (RegisterFrameResources(), true);

}  // namespace

void RegisterFrameResources() {
  static std::once_flag once;
  std::call_once(once, RegisterOnce);
}

std::u16string LoadResourceString(UINT id) {
  RegisterFrameResources();
  ComBSTR text = LoadTextResource(RT_STRING, id);
  if (!text) return {};
  std::u16string out(text.Get(), SysStringLen(text.Get()));
  // The resource's own terminator comes with it.
  if (!out.empty() && out.back() == u'\0') out.pop_back();
  return out;
}

std::u16string ToolTipText(UINT id) {
  const std::u16string text = LoadResourceString(id);
  const size_t newline = text.find(u'\n');
  if (newline == std::u16string::npos) return {};
  return text.substr(newline + 1, kMaxToolTip);
}

const MenuTemplate& RunMenuResource() {
  static const MenuTemplate kMenu = {
      MenuItem::Popup(u"&File",
                      {
                          MenuItem::Command(ID_FILE_OPENPROJECT, u"&Open Existing Project..."),
                          MenuItem::Command(ID_FILE_NEWPROJECT, u"Create &New Project..."),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_FILE_SETCOMMPORT, u"Set Comm Port..."),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_FILE_RESTART, u"&Restart"),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_APP_EXIT, u"&Exit"),
                      }),
      MenuItem::Popup(u"&Edit",
                      {
                          MenuItem::Command(ID_EDIT_EDITMODE, u"Enter Edit &Mode"),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_EDIT_EDITORPROPERTIES, u"E&ditor Properties..."),
                          MenuItem::Command(ID_EDIT_CONFIGPROPERTIES, u"Config Properties..."),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_EDIT_DEPLOY, u"&Deploy to Razuroduzi..."),
                      }),
      MenuItem::Popup(u"&Help", {MenuItem::Command(ID_APP_ABOUT, u"&About...")}),
  };
  return kMenu;
}

const MenuTemplate& EditMenuResource() {
  static const MenuTemplate kMenu = {
      MenuItem::Popup(u"&File",
                      {
                          MenuItem::Command(ID_FILE_OPENPROJECT, u"&Open Existing Project..."),
                          MenuItem::Command(ID_FILE_NEWPROJECT, u"Create &New Project..."),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_FILE_NEW, u"&New Page..."),
                          MenuItem::Command(ID_FILE_OPEN, u"&Open File..."),
                          MenuItem::Command(ID_FILE_SAVE, u"&Save File"),
                          MenuItem::Command(ID_FILE_SAVEANDDEPLOY, u"Save and &Deploy"),
                          MenuItem::Command(ID_FILE_SAVE_AS, u"Save &As..."),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_APP_EXIT, u"&Exit"),
                      }),
      MenuItem::Popup(
          u"&Edit",
          {
              MenuItem::Command(ID_EDIT_EDITMODE, u"&Leave Edit Mode"),
              MenuItem::Separator(),
              MenuItem::Popup(u"&Insert",
                              {
                                  MenuItem::Command(ID_INSERT_BUTTON, u"&Button"),
                                  MenuItem::Command(ID_INSERT_SLIDER, u"&Slider"),
                                  MenuItem::Command(ID_INSERT_SLIDERGANG, u"&Slider Gang"),
                                  MenuItem::Command(ID_INSERT_TEXT, u"&Text"),
                                  MenuItem::Command(ID_INSERT_PRESETGANG, u"&Preset Gang"),
                                  MenuItem::Command(ID_INSERT_IMAGE, u"&Image"),
                              }),
              MenuItem::Popup(u"&Modify Theme",
                              {
                                  MenuItem::Command(ID_MODIFYTHEME_BUTTON, u"&Button Theme..."),
                                  MenuItem::Command(ID_MODIFYTHEME_SLIDER, u"S&lider Theme..."),
                                  MenuItem::Command(ID_MODIFYTHEME_SLIDERGANG, u"&Slider Gang Theme..."),
                                  MenuItem::Command(ID_MODIFYTHEME_TEXT, u"&Text Theme..."),
                                  MenuItem::Command(ID_MODIFYTHEME_BODY, u"&Body Theme..."),
                                  MenuItem::Command(ID_MODIFYTHEME_PRESETGANG, u"&Preset Gang Theme..."),
                              }),
              MenuItem::Popup(u"Create T&heme",
                              {
                                  MenuItem::Command(ID_CREATETHEME_BUTTON, u"&Button Theme..."),
                                  MenuItem::Command(ID_CREATETHEME_SLIDER, u"S&lider Theme..."),
                                  MenuItem::Command(ID_CREATETHEME_SLIDERGANG, u"&Slider Gang Theme..."),
                                  MenuItem::Command(ID_CREATETHEME_TEXT, u"&Text Theme..."),
                                  MenuItem::Command(ID_CREATETHEME_BODY, u"&Body Theme..."),
                                  MenuItem::Command(ID_CREATETHEME_PRESETGANG, u"&Preset Gang Theme..."),
                              }),
              MenuItem::Separator(),
              MenuItem::Command(ID_EDIT_UNDO, u"&Undo\tCtrl+Z"),
              MenuItem::Command(ID_EDIT_REDO, u"&Redo\tCtrl+Y"),
              MenuItem::Separator(),
              MenuItem::Command(ID_EDIT_CUT, u"Cu&t\tCtrl+X"),
              MenuItem::Command(ID_EDIT_COPY, u"&Copy\tCtrl+C"),
              MenuItem::Command(ID_EDIT_PASTE, u"&Paste\tCtrl+V"),
              MenuItem::Separator(),
              MenuItem::Command(ID_EDIT_DELETE, u"&Delete\tDel"),
              MenuItem::Separator(),
              MenuItem::Command(ID_EDIT_UPGRADEPAGE, u"Upg&rade Page"),
              MenuItem::Separator(),
              MenuItem::Command(ID_EDIT_CLEAR_SELECTION, u"C&lear Selection"),
              MenuItem::Command(ID_EDIT_GRIDSNAP, u"Toggle &Grid Snapping"),
              MenuItem::Separator(),
              MenuItem::Command(ID_EDIT_EDITORPROPERTIES, u"E&ditor Properties..."),
              MenuItem::Command(ID_EDIT_CONFIGPROPERTIES, u"Config Properties..."),
          }),
      MenuItem::Popup(u"&View", {MenuItem::Command(ID_VIEW_PROPERTIESPANE, u"&Properties Pane")}),
      MenuItem::Popup(u"&Help", {MenuItem::Command(ID_APP_ABOUT, u"&About...")}),
  };
  return kMenu;
}

const std::vector<UINT>& ToolBarResource() {
  static const std::vector<UINT> kButtons = {
      ID_FILE_NEW,
      ID_FILE_OPEN,
      ID_FILE_SAVE,
      0,
      ID_EDIT_CUT,
      ID_EDIT_COPY,
      ID_EDIT_PASTE,
      0,
      ID_EDIT_GRIDSNAP,
      ID_VIEW_PROPERTIESPANE,
      0,
      ID_INSERT_BUTTON,
      ID_INSERT_SLIDER,
      ID_INSERT_SLIDERGANG,
      ID_INSERT_TEXT,
      ID_INSERT_PRESETGANG,
      ID_INSERT_IMAGE,
  };
  return kButtons;
}

std::vector<platform::ui::ToolButton> ToolBarButtons() {
  RegisterFrameResources();
  const QImage strip = platform::ui::LoadImageResource(kToolBarBitmap);
  std::vector<platform::ui::ToolButton> buttons;
  int index = 0;
  for (UINT id : ToolBarResource()) {
    platform::ui::ToolButton button;
    button.id = id;
    if (id != 0) {
      if (!strip.isNull()) button.image = strip.copy(index * kImageSize, 0, kImageSize, kImageSize);
      ++index;
    }
    buttons.push_back(button);
  }
  return buttons;
}

const std::vector<ACCEL>& AcceleratorResource() {
  static const std::vector<ACCEL> kTable = {
      {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
      {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
      {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
      {FVIRTKEY | FCONTROL, 'Y', ID_EDIT_REDO},
      {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
      {FVIRTKEY, platform::ui::VK_DELETE, ID_EDIT_DELETE},
      {FVIRTKEY | FALT, platform::ui::VK_BACK, ID_EDIT_UNDO},
      {FVIRTKEY | FALT | FSHIFT, platform::ui::VK_BACK, ID_EDIT_REDO},
  };
  return kTable;
}
