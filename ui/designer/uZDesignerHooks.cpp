#include "ui/designer/uZDesignerHooks.h"

#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerMetaDataBaseInterface>
#include <QtDesigner/QExtensionManager>

#include "ui/designer/uZDesignerControls.h"
#include "ui/designer/uZDesignerPageControl.h"
#include "ui/uZVclUtils.h"

namespace zemlo {
namespace {

QString ShortClassName(const QObject* object) {
  const QString name = QString::fromLatin1(object->metaObject()->className());
  return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

QSet<QString> FormNames(const QWidget* form, const QWidget* except) {
  QSet<QString> names{form->objectName()};
  for (const QObject* object : form->findChildren<QObject*>())
    if (object != except) names.insert(object->objectName());
  return names;
}

// Still on the form and known to Designer, which saves only what its meta database lists (a
// page of a dropped container among them, though only the container was managed).
bool OnForm(QDesignerFormWindowInterface* form, QWidget* control) {
  const QWidget* main = form->mainContainer();
  return main && main->isAncestorOf(control) && form->core()->metaDataBase()->item(control);
}

// A widget and everything in it, a page control's pages in the order of their tabs (the stack
// under the tabs reorders its children as pages are shown).
void CollectInFormOrder(QWidget* widget, QList<QWidget*>& widgets) {
  widgets.append(widget);
  QList<QWidget*> children;
  if (const auto* pages = qobject_cast<const QTabWidget*>(widget)) {
    for (int i = 0; i < pages->count(); ++i) children.append(pages->widget(i));
  } else {
    children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  }
  for (QWidget* child : children) CollectInFormOrder(child, widgets);
}

}  // namespace

QString DesignerDefaultName(const QWidget* control, const QWidget* form) {
  const QString className = ShortClassName(control);
  const QString name = control->objectName();
  if (!FindDesignerControl(QString::fromLatin1(control->metaObject()->className())) ||
      !name.startsWith(className.mid(1)))
    return name;
  const QString stem = QString::fromUtf8(ComponentNamePrefix(className.toStdString()).data()) +
                       QString::fromUtf8(DefaultNameMarker.data(), DefaultNameMarker.size());
  const QSet<QString> taken = FormNames(form, control);
  int number = 1;
  while (taken.contains(stem + QString::number(number))) ++number;
  return stem + QString::number(number);
}

void InstallDesignerHooks(QDesignerFormEditorInterface* core) {
  if (core->findChild<TZDesignerFormWatch*>()) return;
  RegisterPageControlContainer(core->extensionManager());
  new TZDesignerFormWatch(core);
}

TZDesignerFormWatch::TZDesignerFormWatch(QDesignerFormEditorInterface* core) : QObject(core) {
  QDesignerFormWindowManagerInterface* manager = core->formWindowManager();
  for (int i = 0; i < manager->formWindowCount(); ++i) Watch(manager->formWindow(i));
  connect(manager, &QDesignerFormWindowManagerInterface::formWindowAdded, this,
          &TZDesignerFormWatch::Watch);
}

// A form read from a file is loaded in the turn that makes its window, and keeps the names
// it was saved with; controls managed from the next turn on were dropped or pasted.
void TZDesignerFormWatch::Watch(QDesignerFormWindowInterface* form) {
  QTimer::singleShot(0, form, [this, form] {
    connect(form, &QDesignerFormWindowInterface::widgetManaged, this,
            [this, form](QWidget* control) { NameLater(form, control); });
  });
}

// The drop's own command is still being recorded while the control is managed; renaming after
// it keeps the rename a step of its own, undone before the drop.
void TZDesignerFormWatch::NameLater(QDesignerFormWindowInterface* form, QWidget* control) {
  if (!FindDesignerControl(QString::fromLatin1(control->metaObject()->className()))) return;
  if (FWaiting.empty()) QTimer::singleShot(0, this, &TZDesignerFormWatch::NameWaiting);
  FWaiting.push_back({form, control});
}

// One undo step per form for the controls of one drop or paste. A dropped container's pages
// are named with it: Designer adds them after managing the container, and manages none of them.
void TZDesignerFormWatch::NameWaiting() {
  std::vector<TWaiting> waiting;
  waiting.swap(FWaiting);
  QDesignerFormWindowInterface* renaming = nullptr;
  for (const TWaiting& entry : waiting) {
    if (!entry.Form || !entry.Control) continue;
    QList<QWidget*> controls;
    CollectInFormOrder(entry.Control, controls);
    for (QWidget* control : controls) {
      if (!OnForm(entry.Form, control)) continue;
      const QString name = DesignerDefaultName(control, entry.Form->mainContainer());
      if (name == control->objectName()) continue;
      if (renaming != entry.Form) {
        if (renaming) renaming->endCommand();
        renaming = entry.Form;
        renaming->beginCommand(tr("Library default names"));
      }
      renaming->cursor()->setWidgetProperty(control, QStringLiteral("objectName"), name);
    }
  }
  if (renaming) renaming->endCommand();
}

}  // namespace zemlo
