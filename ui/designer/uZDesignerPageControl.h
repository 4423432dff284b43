// The page control as a Designer container: its pages are the places controls are dropped on,
// added and removed from the control's context menu, and saved as its child widgets. Designer
// offers its own page menu only to its own tab widget, so the plugin brings one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QtDesigner/QDesignerContainerExtension>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>

class QExtensionManager;

namespace zemlo {

class TZPageControl;

class TZPageControlContainer : public QObject, public QDesignerContainerExtension {
  Q_OBJECT
  Q_INTERFACES(QDesignerContainerExtension)
 public:
  TZPageControlContainer(TZPageControl* control, QObject* parent);

  bool canAddWidget() const override { return true; }
  bool canRemove(int) const override { return true; }
  int count() const override;
  QWidget* widget(int index) const override;
  int currentIndex() const override;
  void setCurrentIndex(int index) override;
  void addWidget(QWidget* page) override;
  // A tab sheet's tab shows its caption; another page's tab shows its name.
  void insertWidget(int index, QWidget* page) override;
  void remove(int index) override;

 private:
  QPointer<TZPageControl> FControl;
};

// The page control's entries in its context menu: a tab sheet inserted after the current page,
// and the current page deleted, each one undo step.
class TZPageControlTaskMenu : public QObject, public QDesignerTaskMenuExtension {
  Q_OBJECT
  Q_INTERFACES(QDesignerTaskMenuExtension)
 public:
  TZPageControlTaskMenu(TZPageControl* control, QObject* parent);

  QList<QAction*> taskActions() const override { return {FInsertPage, FDeletePage}; }

 private:
  void InsertPage();
  void DeletePage();

  QPointer<TZPageControl> FControl;
  QAction* FInsertPage;
  QAction* FDeletePage;
};

class TZPageControlContainerFactory : public QExtensionFactory {
  Q_OBJECT
 public:
  using QExtensionFactory::QExtensionFactory;

 protected:
  QObject* createExtension(QObject* object, const QString& iid, QObject* parent) const override;
};

// Registers the container and the page menu, ahead of Designer's own container for tab widgets.
void RegisterPageControlContainer(QExtensionManager* manager);

}  // namespace zemlo
