#include "ui/uZComCtrls.h"

#include <QStackedWidget>
#include <QTabBar>

#include "ui/base/controls.h"
#include "ui/uZLanguageSource.h"

namespace zemlo {

// --- TZTabSheet ---

TZTabSheet::TZTabSheet(QWidget* parent)
    : QWidget(parent), FLanguage(new TZCtrlCaption(this, std::string())) {}

void TZTabSheet::SetText(const QString& text) {
  // Also an unchanged text goes to the tab, which code that knows only the tab widget (uic's)
  // may have written in between.
  if (auto* pages = qobject_cast<QStackedWidget*>(parentWidget())) {
    if (auto* pageControl = qobject_cast<QTabWidget*>(pages->parentWidget()))
      pageControl->setTabText(pageControl->indexOf(this), text);
  }
  if (text == FText) return;
  FText = text;
  FLanguage->ControlTextChanged(text.toStdString());
}

// --- TZPageControl ---

// The pages live in the tab widget's stack, whose children are the page control's controls.
TZPageControl::TZPageControl(QWidget* parent)
    : QTabWidget(parent), FEnabling(this, [this] { return findChild<QStackedWidget*>(); }) {
  connect(this, &QTabWidget::currentChanged, this, [this] { ColorTabs(); });
}

int TZPageControl::AddPage(TZTabSheet* page) { return addTab(page, page->Text()); }

// Pages come also through the tab widget's own addTab (uic's and the form builder's), with a
// title of the description's; a library page's caption is its Text.
void TZPageControl::tabInserted(int index) {
  QTabWidget::tabInserted(index);
  const auto* page = qobject_cast<const TZTabSheet*>(widget(index));
  if (page && !page->Text().isEmpty()) setTabText(index, page->Text());
  ColorTabs();
}

void TZPageControl::SetROwnerDraw(bool ownerDraw) {
  FROwnerDraw = ownerDraw;
  ColorTabs();
}

void TZPageControl::SetActiveColor(TColor color) {
  FActiveColor = color;
  ColorTabs();
}

void TZPageControl::SetInactiveColor(TColor color) {
  FInactiveColor = color;
  ColorTabs();
}

void TZPageControl::ColorTabs() {
  for (int index = 0; index < count(); ++index) {
    const QColor color = !FROwnerDraw              ? QColor()
                         : index == currentIndex() ? ColorToQColor(FActiveColor, this)
                                                   : ColorToQColor(FInactiveColor, this);
    tabBar()->setTabTextColor(index, color);
  }
}

// --- TZTreeView ---

TZTreeView::TZTreeView(QWidget* parent) : QTreeWidget(parent), FEditTriggers(editTriggers()) {}

void TZTreeView::SetSoftDisabled(bool softDisabled) {
  if (softDisabled == FSoftDisabled) return;
  FSoftDisabled = softDisabled;
  if (softDisabled) FEditTriggers = editTriggers();
  setEditTriggers(softDisabled ? QAbstractItemView::NoEditTriggers : FEditTriggers);
  setFocusPolicy(softDisabled ? Qt::ClickFocus : Qt::StrongFocus);
  if (softDisabled) {
    SetControlColor(this, clBtnFace);
  } else {
    setPalette(QPalette());
  }
}

void InitializeComCtrls() {
  RegisterClass("TZTabSheet",
                [](QObject* parent) { return new TZTabSheet(qobject_cast<QWidget*>(parent)); });
}

}  // namespace zemlo
