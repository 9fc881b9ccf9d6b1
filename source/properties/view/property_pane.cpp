#include "properties/view/property_pane.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui/qt_text.h"
#include "properties/element_handler.h"

namespace properties::view {

CPropertyPane::CPropertyPane() = default;

CPropertyPane::~CPropertyPane() {
  // The editor and the handler go before the windows they live in.
  SetHandler(nullptr);
  Destroy();
}

bool CPropertyPane::Create(QWidget* parent) {
  auto* pane = new QWidget(parent);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Vertical, pane);
  layout->addWidget(splitter_);
  if (!list_.Create(splitter_, this)) return false;
  splitter_->addWidget(list_.widget());
  description_ = new QTextBrowser(splitter_);
  // Read, not used: it takes neither the focus nor the mouse, and keeps
  // the normal colours of text (a disabled view would grey it).
  description_->setFocusPolicy(Qt::NoFocus);
  description_->setTextInteractionFlags(Qt::NoTextInteraction);
  description_->setOpenLinks(false);
  splitter_->addWidget(description_);
  splitter_->setChildrenCollapsible(false);
  return Attach(pane);
}

void CPropertyPane::LayoutChildren() {
  if (!splitter_) return;
  const int height = splitter_->height();
  splitter_->setSizes({std::max(0, height - kDescriptionHeight), kDescriptionHeight});
  list_.tree()->header()->resizeSection(0, 100);
}

void CPropertyPane::ForwardElementMoved() {
  if (CPropertyHandlerBase* handler = Handler()) handler->RecreateElement();
}

ComPtr<IHTMLElement> CPropertyPane::GetCurrentElement() const {
  auto* handler = dynamic_cast<CPropertyHandler*>(Handler());
  return ComPtr<IHTMLElement>(handler ? handler->element() : nullptr);
}

void CPropertyPane::ShowDescription(int row) {
  if (!description_) return;
  CPropertyHandlerBase* handler = Handler();
  description_->setHtml(handler ? platform::ui::ToQString(handler->DescHtml(row)) : QString());
}

void CPropertyPane::EndFill(int selectRow, bool keepRows) {
  CPropertyListHost::EndFill(selectRow, keepRows);
  ShowDescription(list_.SelectedRow());
  QTreeWidget* tree = list_.tree();
  if (!tree || keepRows) return;
  // Names are not cut where the list has room for them.
  int widest = 0;
  const QFontMetrics metrics(tree->font());
  // Category rows span both columns: their names do not count.
  for (int row = 0; row < list_.RowCount(); ++row) {
    const QString name = platform::ui::ToQString(list_.RowName(row));
    const int width = (list_.RowFlags(row) & kRowCategory) ? 0 : metrics.horizontalAdvance(name);
    widest = std::max(widest, width);
  }
  const int wanted = std::min(widest + 2 * tree->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8,
                              tree->viewport()->width() / 2);
  if (wanted > tree->header()->sectionSize(0)) tree->header()->resizeSection(0, wanted);
}

void CPropertyPane::RowSelected(int row) {
  // The row becomes the list's current (focused) row; the keyboard focus
  // stays where it is, so a selection made on the page leaves the arrow
  // keys with the page.
  ShowDescription(row);
  list_.SelectRow(row);
}

bool CPropertyPane::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                         platform::LRESULT& result) {
  if (HandleEditMessage(message, wParam, lParam, result)) return true;
  return Window::ProcessWindowMessage(message, wParam, lParam, result);
}

}  // namespace properties::view
