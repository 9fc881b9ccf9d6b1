/*
 * Builds a Qt dialog from a template and drives it through Window-style messages. DoModal makes a
 * DialogWidget, attaches it, and lays out the template's controls in pixels through MapDialogRect.
 * It then sends WM_INITDIALOG, runs the optional hook and then Qt's modal loop. Buttons, Escape,
 * the close box and Qt's accept all arrive as WM_COMMAND at ProcessWindowMessage, where OnCommand
 * decides whether to call EndDialog. EndDialog records the result and finishes Qt's loop if it is
 * running, and items_ maps control ids to guarded widgets for the item accessors while the window
 * exists.
 */
#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <utility>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/image_resources.h"
#include "platform/ui/message_box.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

// One hook is shared by every dialog of the process; it is made on first use and stays empty until
// SetDialogHook sets it.
DialogHook& Hook() {
  static DialogHook hook;
  return hook;
}

// The dialog's own widget: Escape, the close box and Qt's own accept go
// through the dialog's command handler like a button would.
class DialogWidget : public QDialog {
 public:
  DialogWidget(Dialog* owner, QWidget* parent) : QDialog(parent), owner_(owner) {}
  void Detach() { owner_ = nullptr; }
  // Calls QDialog::done directly, bypassing the overridden accept and reject, so ending a dialog
  // never routes back into its command handler.
  void Finish(int result) { QDialog::done(result); }

  // Escape and the close box reach reject. Both overrides become WM_COMMAND so that a subclass's
  // OnCommand may refuse them.
  void accept() override { Route(IDOK); }
  void reject() override { Route(IDCANCEL); }

 private:
  void Route(int id) {
    // Once the owner has detached in its destructor, the widget closes itself with the id as its
    // result rather than messaging a dead window.
    if (!owner_) {
      QDialog::done(id);
      return;
    }
    SendMessage(owner_->hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), 0);
  }

  Dialog* owner_;
};

}  // namespace

// The previous hook is returned so that a test can put it back afterwards.
DialogHook SetDialogHook(DialogHook hook) { return std::exchange(Hook(), std::move(hook)); }

Dialog::Dialog(DialogTemplate dialogTemplate) : template_(std::move(dialogTemplate)) {}

Dialog::~Dialog() {
  // Detaches first so that a late accept or reject on the widget does not message this
  // half-destroyed dialog.
  if (auto* own = dynamic_cast<DialogWidget*>(widget())) own->Detach();
  Destroy();
}

int Dialog::DoModal(HWND owner) {
  // The program is closing: no dialog waits for anyone.
  if (ModalLoopsRefused()) return IDCANCEL;
  // The copy keeps this hook alive for the whole run, even if it calls SetDialogHook on itself.
  DialogHook hook = Hook();  // it may replace itself
  if (!hook && IsHeadless()) return IDCANCEL;
  if (IsWindow()) return IDCANCEL;  // already up

  Window* ownerWindow = Window::FromHandle(owner);
  // The owner handle is resolved to its top-level widget; an unknown or widgetless handle gives a
  // dialog without a parent.
  QWidget* ownerWidget = ownerWindow && ownerWindow->widget() ? ownerWindow->widget()->window() : nullptr;
  auto* dialog = new DialogWidget(this, ownerWidget);
  dialog->setModal(true);
  dialog->setWindowTitle(ToQString(template_.caption));
  QFont font(ToQString(template_.fontName), template_.fontPointSize);
  dialog->setFont(font);
  // These are reset on each run, so the same Dialog object can be shown again after an earlier
  // DoModal has ended.
  ended_ = false;
  result_ = IDCANCEL;
  items_.clear();
  // Attach comes before Build because MapDialogRect measures with the attached widget's font.
  // CenterWindow comes after, so it uses the fixed size that Build sets.
  if (!Attach(dialog)) return IDCANCEL;
  Build(dialog);
  CenterWindow(owner);

  LRESULT ignored = 0;
  {
    // The program's close ends the dialog through its own Cancel (which
    // may put back what the dialog changed), and ends it regardless when
    // the dialog keeps itself open.
    ModalLoop modal([this] {
      if (ended_) return;
      if (IsWindow())
        SendMessage(hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(IDCANCEL), BN_CLICKED), 0);
      // If the Cancel handler already called EndDialog, ended_ is set and nothing more is done.
      if (!ended_) EndDialog(IDCANCEL);
    });
    ProcessWindowMessage(WM_INITDIALOG, 0, 0, ignored);
    // If OnInitDialog or the hook calls EndDialog, the widget is not yet visible. The result is
    // only recorded and exec below is skipped.
    if (hook) hook(*this);
    if (!ended_) {
      // Its owner may go while it runs (Qt then deletes it, which ends
      // its loop).
      QPointer<QDialog> running(dynamic_cast<DialogWidget*>(widget()));
      // exec returns when Finish calls done, or when Qt deletes the widget along with its owner,
      // which leaves running null.
      if (running) running->exec();
    }
  }
  // The result is read before Destroy. items_ is cleared so that no pointers outlive the window.
  const int result = result_;
  items_.clear();
  Destroy();
  return result;
}

void Dialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  // Finish runs only on a visible widget; before exec, EndDialog just records the result.
  if (auto* own = dynamic_cast<DialogWidget*>(widget())) {
    if (own->isVisible()) own->Finish(result);
  }
}

void Dialog::Build(QWidget* dialog) {
  // The dialog gets the template's size, fixed, in pixels of its font.
  dialog->setFixedSize(MapDialogRect(QRect(0, 0, template_.cx, template_.cy)).size());
  for (const DialogControl& control : template_.controls) {
    const QRect pixels = MapDialogRect(QRect(control.x, control.y, control.cx, control.cy));
    QWidget* item = nullptr;
    switch (control.kind) {
      case DialogControl::Kind::kStatic: {
        auto* label = new QLabel(ToQString(control.text), dialog);
        label->setTextFormat(Qt::PlainText);
        // The template's font is seldom there; a wider stand-in gets room up
        // to the dialog's edge rather than a cut text.
        QRect room = pixels;
        const int wanted = label->sizeHint().width();
        // Example: a label at x 20, 100 pixels wide, that wants 140 pixels in a 300-pixel dialog
        // gets min(140, 280) = 140 pixels.
        if (wanted > room.width()) room.setWidth(std::min(wanted, dialog->width() - room.x()));
        label->setGeometry(room);
        item = label;
        break;
      }
      case DialogControl::Kind::kIcon: {
        auto* label = new QLabel(dialog);
        const QImage image = LoadImageResource(control.image);
        // An icon keeps its own size, whatever the template says.
        label->setGeometry(QRect(pixels.topLeft(), image.isNull() ? pixels.size() : image.size()));
        // A missing image leaves an empty label at the template's size.
        if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
        item = label;
        break;
      }
      case DialogControl::Kind::kPushButton:
      case DialogControl::Kind::kDefPushButton: {
        auto* button = new QPushButton(ToQString(control.text), dialog);
        button->setGeometry(pixels);
        button->setDefault(control.kind == DialogControl::Kind::kDefPushButton);
        // Each click sends the control's id with BN_CLICKED and lParam 0 to this dialog. The
        // connection ends with the dialog widget.
        QObject::connect(button, &QPushButton::clicked, dialog, [this, id = control.id] {
          SendMessage(hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), 0);
        });
        item = button;
        break;
      }
    }
    // Every control is recorded through a QPointer, so Item skips any widget deleted later.
    items_.emplace_back(control.id, item);
  }
}

QWidget* Dialog::Item(int id) const {
  for (const auto& [itemId, item] : items_) {
    // The first live widget with the id wins, so a duplicate id hides the later controls.
    if (itemId == id && item) return item.data();
  }
  return nullptr;
}

std::u16string Dialog::ItemText(int id) const {
  QWidget* item = Item(id);
  // Labels and any button kind carry text; other widgets and unknown ids give an empty string.
  if (auto* label = qobject_cast<QLabel*>(item)) return FromQString(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(item)) return FromQString(button->text());
  return {};
}

void Dialog::SetItemText(int id, std::u16string_view text) {
  QWidget* item = Item(id);
  if (auto* label = qobject_cast<QLabel*>(item)) label->setText(ToQString(text));
  if (auto* button = qobject_cast<QAbstractButton*>(item)) button->setText(ToQString(text));
}

std::u16string Dialog::Caption() const { return widget() ? FromQString(widget()->windowTitle()) : u""; }

QRect Dialog::MapDialogRect(const QRect& units) const {
  const QFont font =
      widget() ? widget()->font() : QFont(ToQString(template_.fontName), template_.fontPointSize);
  const QFontMetrics metrics(font);
  // The system's base units: the average width of the 52 letters, rounded,
  // and the font's height.
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Example: if the 52 letters are 312 pixels wide, 312 / 26 = 12 and (12 + 1) / 2 = 6, the
  // average rounded. Both bases are at least 1.
  const int baseX = std::max((letters / 26 + 1) / 2, 1);
  const int baseY = std::max(metrics.height(), 1);
  auto x = [&](int v) { return v * baseX / 4; };
  // The products truncate: with baseX 6 and baseY 13, 100 by 50 units become 150 by 81 pixels.
  auto y = [&](int v) { return v * baseY / 8; };
  return QRect(x(units.x()), y(units.y()), x(units.width()), y(units.height()));
}

void Dialog::CenterWindow(HWND owner) {
  QWidget* self = widget();
  if (!self) return;
  QRect around;
  if (Window* ownerWindow = Window::FromHandle(owner); ownerWindow && ownerWindow->widget()) {
    QWidget* top = ownerWindow->widget()->window();
    around = top->geometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    around = screen->availableGeometry();
  }
  // With no owner widget and no screen, the dialog keeps the position Qt gives it.
  if (around.isNull()) return;
  const QSize size = self->size();
  // Example: an 800 by 600 area at the origin and a 200 by 100 dialog give a top-left of (300,
  // 250).
  self->move(around.center() - QPoint(size.width() / 2, size.height() / 2));
}

bool Dialog::OnCommand(UINT id, UINT code) {
  if (id == static_cast<UINT>(IDOK) || id == static_cast<UINT>(IDCANCEL)) {
    EndDialog(static_cast<int>(id));
    return true;
  }
  return false;
}

bool Dialog::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_INITDIALOG) {
    // OnInitDialog's answer is only stored in result; nothing here acts on it.
    result = OnInitDialog() ? 1 : 0;
    return true;
  }
  if (message == WM_COMMAND) {
    // A command that OnCommand declines returns false, leaving the message unhandled here.
    if (!OnCommand(LOWORD(static_cast<LPARAM>(wParam)), HIWORD(static_cast<LPARAM>(wParam)))) return false;
    result = 0;
    return true;
  }
  return false;
}

}  // namespace platform::ui
