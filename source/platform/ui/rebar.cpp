#include "platform/ui/rebar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace platform::ui {

ReBar::~ReBar() { Destroy(); }

bool ReBar::Create(Window& parent) {
  if (!parent.widget()) return false;
  bands_.clear();
  row_ = nullptr;
  auto* strip = new QWidget(parent.widget());
  rows_ = new QVBoxLayout(strip);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  return Attach(strip);
}

bool ReBar::AddBand(Window& bar, UINT bandId, bool newRow) {
  if (!widget() || !bar.widget()) return false;
  if (!row_ || newRow) {
    row_ = new QHBoxLayout;
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    rows_->addLayout(row_);
  }
  row_->addWidget(bar.widget());
  bar.widget()->show();
  bands_.push_back(Band{bandId, &bar});
  return true;
}

void ReBar::ShowBand(UINT bandId, bool show) {
  for (const Band& band : bands_) {
    if (band.id == bandId && band.bar->widget()) band.bar->widget()->setVisible(show);
  }
}

bool ReBar::IsBandShown(UINT bandId) const {
  for (const Band& band : bands_) {
    // Shown as far as the rebar goes, whether or not the frame is on screen.
    if (band.id == bandId) return band.bar->widget() && !band.bar->widget()->isHidden();
  }
  return false;
}

int ReBar::PreferredHeight() const {
  if (!widget()) return 0;
  int height = 0;
  QHBoxLayout* current = nullptr;
  int rowHeight = 0;
  // Rows by hand: a layout of a window that is not on screen yet counts
  // its children as hidden.
  for (int i = 0; i < rows_->count(); ++i) {
    current = qobject_cast<QHBoxLayout*>(rows_->itemAt(i)->layout());
    if (!current) continue;
    rowHeight = 0;
    for (int j = 0; j < current->count(); ++j) {
      QWidget* w = current->itemAt(j)->widget();
      if (w && !w->isHidden()) rowHeight = std::max(rowHeight, w->sizeHint().height());
    }
    height += rowHeight;
  }
  return height;
}

}  // namespace platform::ui
