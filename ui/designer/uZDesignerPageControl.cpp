#include "ui/designer/uZDesignerPageControl.h"

#include <QtDesigner/QExtensionManager>

#include "ui/uZComCtrls.h"

namespace zemlo {

TZPageControlContainer::TZPageControlContainer(TZPageControl* control, QObject* parent)
    : QObject(parent), FControl(control) {}

int TZPageControlContainer::count() const { return FControl->count(); }

QWidget* TZPageControlContainer::widget(int index) const { return FControl->widget(index); }

int TZPageControlContainer::currentIndex() const { return FControl->currentIndex(); }

void TZPageControlContainer::setCurrentIndex(int index) { FControl->setCurrentIndex(index); }

void TZPageControlContainer::addWidget(QWidget* page) { insertWidget(count(), page); }

void TZPageControlContainer::insertWidget(int index, QWidget* page) {
  const auto* sheet = qobject_cast<TZTabSheet*>(page);
  FControl->insertTab(index, page, sheet ? sheet->Text() : page->objectName());
}

void TZPageControlContainer::remove(int index) { FControl->removeTab(index); }

QObject* TZPageControlContainerFactory::createExtension(QObject* object, const QString& iid,
                                                        QObject* parent) const {
  auto* control = qobject_cast<TZPageControl*>(object);
  if (!control || iid != QLatin1String(Q_TYPEID(QDesignerContainerExtension))) return nullptr;
  return new TZPageControlContainer(control, parent);
}

void RegisterPageControlContainer(QExtensionManager* manager) {
  manager->registerExtensions(new TZPageControlContainerFactory(manager),
                              Q_TYPEID(QDesignerContainerExtension));
}

}  // namespace zemlo
