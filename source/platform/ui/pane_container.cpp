/*
 * Builds a pane from a PaneWidget holding a title bar, a label and a close button, and lays one
 * client window under it. The PaneWidget calls back into its container on each resize, so
 * UpdateLayout keeps the title bar across the top at its hint height and the client in the rest.
 * The destructor detaches the widget first, so a resize during teardown reaches no destroyed
 * container. The close button only forwards a command to the target.
 */
#include "platform/ui/pane_container.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>

#include "platform/ui/commands.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

namespace {

class PaneWidget : public QWidget {
 public:
  PaneWidget(PaneContainer* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (owner_) owner_->UpdateLayout();
  }

 private:
  // Null after Detach, which turns resize callbacks off.
  PaneContainer* owner_;
};

}  // namespace

PaneContainer::~PaneContainer() {
  if (auto* own = dynamic_cast<PaneWidget*>(widget())) own->Detach();
  Destroy();
}

bool PaneContainer::Create(Window& parent, std::u16string_view title, HWND commandTarget) {
  if (!parent.widget()) return false;
  target_ = commandTarget;
  auto* pane = new PaneWidget(this, parent.widget());
  titleBar_ = new QWidget(pane);
  auto* row = new QHBoxLayout(titleBar_);
  row->setContentsMargins(4, 1, 1, 1);
  row->setSpacing(2);
  titleLabel_ = new QLabel(titleBar_);
  row->addWidget(titleLabel_, 1);
  closeButton_ = new QToolButton(titleBar_);
  closeButton_->setAutoRaise(true);
  closeButton_->setIcon(pane->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  closeButton_->setIconSize(QSize(10, 10));
  row->addWidget(closeButton_);
  // The pane is the connection's context, so the connection goes when the pane is deleted.
  QObject::connect(closeButton_.data(), &QToolButton::clicked, pane, [this] { ClickClose(); });
  SetTitle(title);
  if (!Attach(pane)) return false;
  UpdateLayout();
  return true;
}

void PaneContainer::SetTitle(std::u16string_view title) {
  // Cut in UTF-16 units: a 100-unit title keeps its first 80; shorter ones stay whole.
  if (titleLabel_) titleLabel_->setText(ToQString(title.substr(0, kMaxTitle)));
}

std::u16string PaneContainer::Title() const {
  if (!titleLabel_) return {};
  const QString text = titleLabel_->text();
  return FromQString(text);
}

void PaneContainer::SetClient(Window* client) {
  // The old client is hidden only when it is removed or replaced by another widget; setting the
  // same client again keeps it shown.
  if (clientWidget_ && (!client || clientWidget_ != client->widget())) clientWidget_->hide();
  client_ = client;
  clientWidget_ = client ? client->widget() : nullptr;
  if (clientWidget_ && widget()) {
    // Reparented only when needed, then shown, since a widget given a new parent starts hidden.
    if (clientWidget_->parentWidget() != widget()) clientWidget_->setParent(widget());
    clientWidget_->show();
  }
  UpdateLayout();
}

QRect PaneContainer::ClientRect() const {
  if (!widget() || !titleBar_) return {};
  const int top = titleBar_->sizeHint().height();
  // The height clamps at zero: a 15-pixel pane under a 20-pixel title bar gives an empty rect at y
  // 20.
  return QRect(0, top, widget()->width(), std::max(widget()->height() - top, 0));
}

void PaneContainer::ClickClose() {
  // lParam carries the container's handle, so the target can tell which container was closed.
  SendMessage(target_, WM_COMMAND, MAKEWPARAM(ID_PANE_CLOSE, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd()));
}

void PaneContainer::UpdateLayout() {
  if (!widget() || !titleBar_) return;
  // Called on every resize and client change, so the title bar always spans the pane's width.
  titleBar_->setGeometry(0, 0, widget()->width(), titleBar_->sizeHint().height());
  if (clientWidget_) clientWidget_->setGeometry(ClientRect());
}

}  // namespace platform::ui
