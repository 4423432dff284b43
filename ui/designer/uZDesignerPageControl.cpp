/*
 * Makes a TZPageControl a container of pages in Designer and gives it menu actions that insert and
 * delete pages. The registered factory creates the container or the task menu when the extension
 * manager asks for one. The actions push a TPageCommand on the form's undo stack, and the command
 * changes the tabs through the container extension. A new page's name and captions are then set
 * through the form's cursor, inside the same undo step.
 */
#include "ui/designer/uZDesignerPageControl.h"

#include <QAction>
#include <QUndoCommand>
#include <QUndoStack>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerMetaDataBaseInterface>
#include <QtDesigner/QDesignerWidgetFactoryInterface>
#include <QtDesigner/QExtensionManager>

#include "ui/designer/uZDesignerHooks.h"
#include "ui/uZComCtrls.h"

// Designer keeps the page titles of a tab widget as text values of its own, and saves a page's
// title only from one of those. They are private to Designer: without its private headers, a
// page inserted from the menu is saved with an empty title (its caption still is its text).
#if __has_include(<QtDesigner/private/qdesigner_utils_p.h>)
#include <QtDesigner/private/qdesigner_utils_p.h>
#define ZEMLO_DESIGNER_PAGE_TITLES 1
#endif

namespace zemlo {
namespace {

QVariant PageTitle(const QString& caption) {
#ifdef ZEMLO_DESIGNER_PAGE_TITLES
  return QVariant::fromValue(qdesigner_internal::PropertySheetStringValue(caption));
#else
  return caption;
#endif
}

// PutIn and TakeOut use the result untested, so the factory must be registered before a command
// runs.
QDesignerContainerExtension* Container(QDesignerFormWindowInterface* form, QWidget* control) {
  return qt_extension<QDesignerContainerExtension*>(form->core()->extensionManager(), control);
}

// A page put into the page control at an index, or taken out of it. The command keeps the page
// while it is out, so undo and redo move the same page with its controls.
class TPageCommand : public QUndoCommand {
 public:
  TPageCommand(const QString& text, QDesignerFormWindowInterface* form, TZPageControl* control,
               QWidget* page, int index, bool inserting)
      : QUndoCommand(text),
        FForm(form),
        FControl(control),
        FPage(page),
        FIndex(index),
        FInserting(inserting) {}
  ~TPageCommand() override {
    // A page without a parent is out of the tabs, and only this command can delete it. A page in
    // the tabs belongs to the page control, and the QPointer is null if the page has already gone
    // with it.
    if (FPage && !FPage->parent()) delete FPage;
  }
  TPageCommand(const TPageCommand&) = delete;
  TPageCommand& operator=(const TPageCommand&) = delete;

  // QUndoStack::push calls redo at once, so pushing the command is what first inserts or removes
  // the page.
  void redo() override { FInserting ? PutIn() : TakeOut(); }
  void undo() override { FInserting ? TakeOut() : PutIn(); }

 private:
  // The page enters the tabs first, so it is already inside the form when Designer starts managing
  // it.
  void PutIn() {
    Container(FForm, FControl)->insertWidget(FIndex, FPage);
    FForm->core()->metaDataBase()->add(FPage);
    FForm->manageWidget(FPage);
    FControl->setCurrentIndex(FIndex);
    FForm->emitSelectionChanged();
  }
  // Undoes PutIn's steps while the page is still in its tab. Removing a tab leaves the page a
  // child of the stack under the tabs, so it must be hidden and detached; otherwise the destructor
  // would not see it as its own.
  void TakeOut() {
    FForm->unmanageWidget(FPage);
    FForm->core()->metaDataBase()->remove(FPage);
    Container(FForm, FControl)->remove(FIndex);
    FPage->hide();
    FPage->setParent(nullptr);
    FForm->emitSelectionChanged();
  }

  QDesignerFormWindowInterface* FForm;
  QPointer<TZPageControl> FControl;
  QPointer<QWidget> FPage;
  // Holds for undo and redo as long as changes to the tab order go through the same undo stack.
  int FIndex;
  bool FInserting;
};

}  // namespace

TZPageControlContainer::TZPageControlContainer(TZPageControl* control, QObject* parent)
    : QObject(parent), FControl(control) {}

int TZPageControlContainer::count() const { return FControl->count(); }

QWidget* TZPageControlContainer::widget(int index) const { return FControl->widget(index); }

int TZPageControlContainer::currentIndex() const { return FControl->currentIndex(); }

void TZPageControlContainer::setCurrentIndex(int index) { FControl->setCurrentIndex(index); }

void TZPageControlContainer::addWidget(QWidget* page) { insertWidget(count(), page); }

// A page that is not a tab sheet has no caption of its own, so its object name becomes the tab's
// title.
void TZPageControlContainer::insertWidget(int index, QWidget* page) {
  const auto* sheet = qobject_cast<TZTabSheet*>(page);
  FControl->insertTab(index, page, sheet ? sheet->Text() : page->objectName());
}

void TZPageControlContainer::remove(int index) { FControl->removeTab(index); }

TZPageControlTaskMenu::TZPageControlTaskMenu(TZPageControl* control, QObject* parent)
    : QObject(parent),
      FControl(control),
      FInsertPage(new QAction(tr("Insert Page"), this)),
      FDeletePage(new QAction(tr("Delete Page"), this)) {
  connect(FInsertPage, &QAction::triggered, this, &TZPageControlTaskMenu::InsertPage);
  connect(FDeletePage, &QAction::triggered, this, &TZPageControlTaskMenu::DeletePage);
}

// The new page is a tab sheet made as a dropped one is, with the library's default name.
void TZPageControlTaskMenu::InsertPage() {
  QDesignerFormWindowInterface* form = QDesignerFormWindowInterface::findFormWindow(FControl);
  if (!form) return;
  QWidget* page =
      form->core()->widgetFactory()->createWidget(QStringLiteral("zemlo::TZTabSheet"), nullptr);
  // Has the form of a proposed name, so DesignerDefaultName below replaces it; a name with another
  // start would be kept.
  page->setObjectName(QStringLiteral("ZTabSheet1"));
  // With the first of two pages current, the new one gets index 1 and the caption "Page 3".
  // Without pages currentIndex is -1, which gives index 0 and "Page 1".
  const int index = FControl->currentIndex() + 1;
  const QString caption = tr("Page %1").arg(FControl->count() + 1);
  form->beginCommand(FInsertPage->text());
  form->commandHistory()->push(
      new TPageCommand(FInsertPage->text(), form, FControl, page, index, true));
  QDesignerFormWindowCursorInterface* cursor = form->cursor();
  cursor->setWidgetProperty(page, QStringLiteral("objectName"),
                            DesignerDefaultName(page, form->mainContainer()));
  cursor->setWidgetProperty(page, QStringLiteral("text"), caption);
  // This property acts on the current tab, so it relies on PutIn having made the new page current.
  cursor->setWidgetProperty(FControl, QStringLiteral("currentTabText"), PageTitle(caption));
  form->endCommand();
}

void TZPageControlTaskMenu::DeletePage() {
  QDesignerFormWindowInterface* form = QDesignerFormWindowInterface::findFormWindow(FControl);
  // Without pages the current index is -1 and there is no widget to hand to the command.
  if (!form || FControl->count() == 0) return;
  const int index = FControl->currentIndex();
  form->commandHistory()->push(
      new TPageCommand(FDeletePage->text(), form, FControl, FControl->widget(index), index, false));
}

QObject* TZPageControlContainerFactory::createExtension(QObject* object, const QString& iid,
                                                        QObject* parent) const {
  auto* control = qobject_cast<TZPageControl*>(object);
  if (!control) return nullptr;
  // One factory serves both interfaces, so the requested id decides which extension is made.
  if (iid == QLatin1String(Q_TYPEID(QDesignerContainerExtension)))
    return new TZPageControlContainer(control, parent);
  if (iid == QLatin1String(Q_TYPEID(QDesignerTaskMenuExtension)))
    return new TZPageControlTaskMenu(control, parent);
  return nullptr;
}

void RegisterPageControlContainer(QExtensionManager* manager) {
  auto* factory = new TZPageControlContainerFactory(manager);
  manager->registerExtensions(factory, Q_TYPEID(QDesignerContainerExtension));
  manager->registerExtensions(factory, Q_TYPEID(QDesignerTaskMenuExtension));
}

}  // namespace zemlo
