/*
 * Builds the frame's resources in code and hands them out. These are a string table whose command
 * entries hold a status text and a tool tip split at "\n", a tool-bar image strip and an
 * application icon painted with ImageCanvas, two menu templates, the tool bar's command list and
 * two accelerator tables. RegisterFrameResources puts the strings and both images into the
 * platform's text and image tables once: first during static initialisation, then as a no-op from
 * LoadResourceString and ToolBarButtons. The tool bar's command list drives both the strip (one
 * 16-pixel cell per non-zero id, in order) and ToolBarButtons, which hands out cell indexes in the
 * same order, so the two stay aligned. Menus and accelerator tables are function-local statics
 * built on first use and returned by reference.
 */
#include "frame/resources.h"

#include <mutex>

#include "platform/ui/image_canvas.h"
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

// Upper bound, in UTF-16 code units after the "\n", on what ToolTipText returns; a longer tail is
// cut, not rejected.
constexpr size_t kMaxToolTip = 80;
// The strip is registered under 128, the number shared with the title string, run menu and tool
// bar; ToolBarButtons loads its cells from this same id.
constexpr UINT kToolBarBitmap = IDR_MAINFRAME;
// Edge of one glyph cell in pixels: the strip is this tall, and glyph i starts at x = 16 * i.
constexpr int kImageSize = 16;
// Width and height of the painted application icon; PaintAppIcon's coordinates assume this
// 32-pixel square.
constexpr int kAppIconSize = 32;

// The string table. A command's string is its status-bar description, a
// "\n" and its tool tip.
struct StringEntry {
  UINT id;
  const char* text;
};
// Each id appears once. An entry without "\n", such as the title under IDR_MAINFRAME, gives
// ToolTipText an empty result. For ID_FILE_NEW the status text is "Create a new page" and the tool
// tip is "New".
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

using platform::ui::Colour;
using platform::ui::ImageCanvas;

// Shared colours: kInk for outlines, kAccent for fills and marks, kPaper for page and window
// backgrounds.
constexpr Colour kInk{40, 40, 40};
constexpr Colour kAccent{30, 90, 170};
constexpr Colour kPaper{255, 255, 255};

// One canvas paints every cell of the strip, so a glyph that needs the thin ink outline sets it
// again rather than relying on the previous glyph's pen.
void SetOutline(ImageCanvas& p) { p.SetPen(kInk, 1); }

// Outlines a page with a cut top-right corner in the cell whose left edge is x, shifted down by y.
// The cut runs from (x+9.5, y+1.5) to (x+12.5, y+4.5).
void DrawPage(ImageCanvas& p, int x, int y) {
  SetOutline(p);
  p.SetBrush(kPaper);
  p.DrawPolygon({{x + 3.5, y + 1.5},
                 {x + 9.5, y + 1.5},
                 {x + 12.5, y + 4.5},
                 {x + 12.5, y + 14.5},
                 {x + 3.5, y + 14.5}});
}

// Paints command id's glyph into the cell starting at column x; y values are absolute because the
// strip is one row of cells. An id with no case leaves its cell blank.
void DrawGlyph(ImageCanvas& p, UINT id, int x) {
  switch (id) {
    case ID_FILE_NEW:
      DrawPage(p, x, 0);
      p.SetPen({230, 170, 0}, 2);
      p.DrawLine(x + 11, 9, x + 15, 9);
      p.DrawLine(x + 13, 7, x + 13, 11);
      break;
    case ID_FILE_OPEN:
      SetOutline(p);
      p.SetBrush({240, 200, 80});
      p.DrawRect(x + 1.5, 4.5, 12, 9);
      p.SetBrush({250, 225, 130});
      p.DrawPolygon({{x + 3.5, 7.5}, {x + 15.5, 7.5}, {x + 13.5, 13.5}, {x + 1.5, 13.5}});
      break;
    case ID_FILE_SAVE:
      SetOutline(p);
      p.SetBrush(kAccent);
      p.DrawRect(x + 1.5, 1.5, 13, 13);
      p.SetBrush(kPaper);
      p.DrawRect(x + 4.5, 1.5, 7, 5);
      p.DrawRect(x + 3.5, 9.5, 9, 5);
      break;
    case ID_EDIT_CUT:
      p.SetPen(kInk, 1.2);
      p.DrawLine(x + 4, 1, x + 10, 10);
      p.DrawLine(x + 12, 1, x + 6, 10);
      p.SetNoBrush();
      p.DrawEllipse(x + 4.5, 12.5, 2.5, 2.5);
      p.DrawEllipse(x + 11.5, 12.5, 2.5, 2.5);
      break;
    case ID_EDIT_COPY:
      // Two overlapping pages, the second drawn over the first: offsets (-2,-1) and (+2,+1) put
      // their left edges at x+1.5 and x+5.5.
      DrawPage(p, x - 2, -1);
      DrawPage(p, x + 2, 1);
      break;
    case ID_EDIT_PASTE:
      SetOutline(p);
      p.SetBrush({180, 130, 70});
      p.DrawRect(x + 1.5, 2.5, 10, 12);
      p.SetBrush({200, 200, 200});
      p.DrawRect(x + 4.5, 0.5, 4, 3);
      // The page is drawn last so it sits over the clipboard's board and clip.
      DrawPage(p, x + 3, 2);
      break;
    case ID_EDIT_GRIDSNAP:
      // With no pen the dots are plain filled squares. gx and gy each take 2, 6, 10 and 14, giving
      // a 4 by 4 grid of 2-pixel dots.
      p.SetNoPen();
      p.SetBrush(kAccent);
      for (int gy = 2; gy < 16; gy += 4) {
        for (int gx = 2; gx < 16; gx += 4) p.DrawRect(x + gx, gy, 2, 2);
      }
      break;
    case ID_VIEW_PROPERTIESPANE:
      SetOutline(p);
      p.SetBrush(kPaper);
      p.DrawRect(x + 1.5, 1.5, 13, 13);
      p.SetPen(kAccent, 1);
      // ly takes 4, 7, 10 and 13, giving four lines inside the window outline.
      for (int ly = 4; ly < 14; ly += 3) p.DrawLine(x + 4, ly, x + 12, ly);
      break;
    case ID_INSERT_BUTTON:
      SetOutline(p);
      p.SetBrush({120, 170, 230});
      p.DrawRoundedRect(x + 1.5, 4.5, 13, 7, 2);
      break;
    case ID_INSERT_SLIDER:
      p.SetPen(kInk, 2);
      p.DrawLine(x + 8, 1, x + 8, 15);
      SetOutline(p);
      p.SetBrush(kAccent);
      p.DrawRect(x + 4.5, 8.5, 7, 3);
      break;
    case ID_INSERT_SLIDERGANG:
      // Three sliders 5 pixels apart (sx = x+3, x+8, x+13), each knob 3 pixels lower than the last
      // (rows 4, 7, 10). The pen is set again on each turn because SetNoPen cleared it for the
      // knob.
      for (int i = 0; i < 3; ++i) {
        const int sx = x + 3 + i * 5;
        p.SetPen(kInk, 1);
        p.DrawLine(sx, 1, sx, 15);
        p.SetNoPen();
        p.SetBrush(kAccent);
        p.DrawRect(sx - 2, 4 + i * 3, 5, 3);
      }
      break;
    case ID_INSERT_TEXT:
      p.SetPen(kInk, 2);
      p.DrawLine(x + 3, 3, x + 13, 3);
      p.DrawLine(x + 8, 3, x + 8, 14);
      break;
    case ID_INSERT_PRESETGANG:
      SetOutline(p);
      p.SetBrush({120, 170, 230});
      // i % 2 picks the column and i / 2 the row, so the four squares sit at offsets 1.5 and 8.5
      // in each direction.
      for (int i = 0; i < 4; ++i) p.DrawRect(x + 1.5 + (i % 2) * 7, 1.5 + (i / 2) * 7, 5, 5);
      break;
    case ID_INSERT_IMAGE:
      SetOutline(p);
      p.SetBrush({170, 210, 250});
      p.DrawRect(x + 0.5, 2.5, 15, 11);
      p.SetBrush({60, 140, 60});
      p.DrawPolygon({{x + 1.0, 13.0}, {x + 6.0, 7.0}, {x + 10.0, 13.0}});
      p.SetBrush({240, 200, 0});
      p.DrawEllipse(x + 11.5, 6, 2, 2);
      break;
    default:
      break;
  }
}

// Tool bar 128's commands, without the separators: image i of the strip is
// the i-th of them.
std::vector<UINT> ToolBarCommands() {
  // RegisterOnce sizes the strip from this count and PaintToolBarStrip paints in this order, so
  // width and cells follow the same list.
  std::vector<UINT> commands;
  for (UINT id : ToolBarResource()) {
    if (id != 0) commands.push_back(id);
  }
  return commands;
}

void PaintToolBarStrip(ImageCanvas& canvas) {
  const std::vector<UINT> commands = ToolBarCommands();
  // Cell i gets commands[i] at x = 16 * i; the tool bar's 14 commands fill x = 0 through 223.
  for (size_t i = 0; i < commands.size(); ++i)
    DrawGlyph(canvas, commands[i], static_cast<int>(i) * kImageSize);
}

// The application icon: a lit lamp.
void PaintAppIcon(ImageCanvas& p) {
  p.SetPen({230, 160, 0}, 2);
  for (int i = 0; i < 8; ++i) {
    // Save and Restore around each ray make Translate and Rotate start from the untransformed
    // canvas on every turn; without them, ray i would be moved and turned by all the earlier steps
    // as well.
    p.Save();
    p.Translate(16, 13);
    p.Rotate(i * 45.0);
    p.DrawLine(0, -11, 0, -14);
    p.Restore();
  }
  p.SetPen({120, 80, 0}, 1);
  p.SetBrush({255, 220, 60});
  p.DrawEllipse(16, 13, 8, 8);
  p.SetBrush({130, 130, 130});
  p.DrawRect(12.5, 21.5, 7, 6);
}

void RegisterOnce() {
  // Each text is added under RT_STRING with its command id as the key.
  for (const StringEntry& entry : kStrings) AddTextResource(RT_STRING, entry.id, entry.text);
  // Width is the command count times 16: 14 commands give a 224 by 16 strip.
  const int stripWidth = kImageSize * static_cast<int>(ToolBarCommands().size());
  platform::ui::AddImageResource(kToolBarBitmap,
                                 platform::ui::PaintedImage(stripWidth, kImageSize, PaintToolBarStrip));
  platform::ui::AddImageResource(IDI_APPICON,
                                 platform::ui::PaintedImage(kAppIconSize, kAppIconSize, PaintAppIcon));
}

// Registered while the program's static objects are made, as the other
// modules' resources are.
[[maybe_unused]] const bool kRegistered = (RegisterFrameResources(), true);

}  // namespace

void RegisterFrameResources() {
  static std::once_flag once;
  // Concurrent first callers wait until one registration finishes. If RegisterOnce throws, the
  // flag stays unset and the next call tries again.
  std::call_once(once, RegisterOnce);
}

std::u16string LoadResourceString(UINT id) {
  // Registering here keeps the strings present even when this runs before kRegistered has been
  // initialised.
  RegisterFrameResources();
  ComBSTR text = LoadTextResource(RT_STRING, id);
  // An id with no entry gives an empty result.
  if (!text) return {};
  std::u16string out(text.Get(), SysStringLen(text.Get()));
  // The resource's own terminator comes with it.
  if (!out.empty() && out.back() == u'\0') out.pop_back();
  return out;
}

std::u16string ToolTipText(UINT id) {
  const std::u16string text = LoadResourceString(id);
  // Only the first "\n" splits: "Insert a slider into the page\nInsert Slider" yields "Insert
  // Slider", and a string ending in "\n" yields an empty tip.
  const size_t newline = text.find(u'\n');
  if (newline == std::u16string::npos) return {};
  // substr clamps the count, so a tail shorter than 80 is returned whole.
  return text.substr(newline + 1, kMaxToolTip);
}

const MenuTemplate& RunMenuResource() {
  // Built on the first call, with function-local static initialisation guarded by the language,
  // and shared by reference afterwards; "&" marks each item's mnemonic letter.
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
                          MenuItem::Command(ID_EDIT_EDITORPROPERTIES, u"Edit&or Properties..."),
                          MenuItem::Command(ID_EDIT_CONFIGPROPERTIES, u"Config Properties..."),
                          MenuItem::Separator(),
                          MenuItem::Command(ID_EDIT_DEPLOY, u"&Deploy to Razuroduzi..."),
                      }),
      MenuItem::Popup(u"&Help", {MenuItem::Command(ID_APP_ABOUT, u"&About...")}),
  };
  return kMenu;
}

const MenuTemplate& EditMenuResource() {
  // Adds to menu 128 the page-file commands, the Insert and theme submenus and the editing
  // commands. Text after "\t" is only a key hint; AcceleratorResource binds the keys.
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
              MenuItem::Command(ID_EDIT_EDITORPROPERTIES, u"Edit&or Properties..."),
              MenuItem::Command(ID_EDIT_CONFIGPROPERTIES, u"Config Properties..."),
          }),
      MenuItem::Popup(u"&View", {MenuItem::Command(ID_VIEW_PROPERTIESPANE, u"&Properties Pane")}),
      MenuItem::Popup(u"&Help", {MenuItem::Command(ID_APP_ABOUT, u"&About...")}),
  };
  return kMenu;
}

const std::vector<UINT>& ToolBarResource() {
  // Zeros are separators that split the bar into file, clipboard, view and insert groups; the
  // order of the non-zero ids fixes both the glyph cells and the buttons.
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
  std::vector<platform::ui::ToolButton> buttons;
  // index counts only real commands, so cells skip no numbers at separators: ID_EDIT_CUT, the
  // fifth entry, gets cell 3.
  int index = 0;
  for (UINT id : ToolBarResource()) {
    platform::ui::ToolButton button;
    button.id = id;
    // A separator keeps id 0 and a default-constructed image.
    if (id != 0) button.image = platform::ui::LoadStripImage(kToolBarBitmap, index++);
    buttons.push_back(button);
  }
  return buttons;
}

// Undo has two keys (Ctrl+Z, Alt+Backspace) and so has redo (Ctrl+Y, Alt+Shift+Backspace); Delete
// needs no modifier.
const std::vector<ACCEL>& AcceleratorResource() {
  // The keys a user tries first for the page's file: New Page, Open File
  // and Save File, as the File menu and the tool bar's buttons.
  static const std::vector<ACCEL> kTable = {
      {FVIRTKEY | FCONTROL, 'N', ID_FILE_NEW},
      {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
      {FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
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

// Shares the Ctrl file and clipboard keys with table 128 and adds Shift+Delete, Ctrl+Insert and
// Shift+Insert for the clipboard. It has no redo, no plain Delete and no Ctrl+Y.
const std::vector<ACCEL>& PanelAcceleratorResource() {
  // The next and previous pane commands of F6 and Shift+F6.
  constexpr WORD kNextPane = 57680;
  constexpr WORD kPreviousPane = 57681;
  // Function-key codes count up from VK_F1, so adding 5 gives F6.
  constexpr WORD kF6 = platform::ui::VK_F1 + 5;
  static const std::vector<ACCEL> kTable = {
      {FVIRTKEY | FCONTROL, 'N', ID_FILE_NEW},
      {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
      {FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
      {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
      {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
      {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
      {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
      {FVIRTKEY | FALT, platform::ui::VK_BACK, ID_EDIT_UNDO},
      {FVIRTKEY | FSHIFT, platform::ui::VK_DELETE, ID_EDIT_CUT},
      {FVIRTKEY | FCONTROL, platform::ui::VK_INSERT, ID_EDIT_COPY},
      {FVIRTKEY | FSHIFT, platform::ui::VK_INSERT, ID_EDIT_PASTE},
      {FVIRTKEY, kF6, kNextPane},
      {FVIRTKEY | FSHIFT, kF6, kPreviousPane},
  };
  return kTable;
}
