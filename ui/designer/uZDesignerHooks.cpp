#include "ui/designer/uZDesignerHooks.h"

#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerPropertySheetExtension>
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

TZDesignerFormWatch::TZDesignerFormWatch(QDesignerFormEditorInterface* core)
    : QObject(core), FCore(core) {
  QDesignerFormWindowManagerInterface* manager = core->formWindowManager();
  for (int i = 0; i < manager->formWindowCount(); ++i) Watch(manager->formWindow(i));
  connect(manager, &QDesignerFormWindowManagerInterface::formWindowAdded, this,
          &TZDesignerFormWatch::Watch);
}

// A form read from a file is loaded in the turn that makes its window, and keeps the names
// it was saved with; controls managed from the next turn on were dropped or pasted.
void TZDesignerFormWatch::Watch(QDesignerFormWindowInterface* form) {
  connect(form, &QDesignerFormWindowInterface::widgetManaged, this,
          &TZDesignerFormWatch::HideNameProperty);
  QTimer::singleShot(0, form, [this, form] {
    connect(form, &QDesignerFormWindowInterface::widgetManaged, this,
            [this, form](QWidget* control) { NameLater(form, control); });
  });
}

// The controls' "Name" is objectName through the library's name writer; Designer shows and
// writes objectName itself, so a second entry would only offer a writer Designer never uses.
void TZDesignerFormWatch::HideNameProperty(QWidget* control) const {
  if (!FindDesignerControl(QString::fromLatin1(control->metaObject()->className()))) return;
  auto* sheet = qt_extension<QDesignerPropertySheetExtension*>(FCore->extensionManager(), control);
  if (!sheet) return;
  if (const int index = sheet->indexOf(QStringLiteral("Name")); index >= 0)
    sheet->setVisible(index, false);
}

// The drop's own command is still being recorded while the control is managed; renaming after
// it keeps the rename a step of its own, undone before the drop.
void TZDesignerFormWatch::NameLater(QDesignerFormWindowInterface* form, QWidget* control) {
  if (!FindDesignerControl(QString::fromLatin1(control->metaObject()->className()))) return;
  if (FWaiting.empty()) QTimer::singleShot(0, this, &TZDesignerFormWatch::NameWaiting);
  FWaiting.push_back({form, control});
}

// One undo step per form for the controls of one drop or paste.
void TZDesignerFormWatch::NameWaiting() {
  std::vector<TWaiting> waiting;
  waiting.swap(FWaiting);
  QDesignerFormWindowInterface* renaming = nullptr;
  for (const TWaiting& entry : waiting) {
    if (!entry.Form || !entry.Control || !entry.Form->isManaged(entry.Control)) continue;
    const QString name = DesignerDefaultName(entry.Control, entry.Form->mainContainer());
    if (name == entry.Control->objectName()) continue;
    if (renaming != entry.Form) {
      if (renaming) renaming->endCommand();
      renaming = entry.Form;
      renaming->beginCommand(tr("Library default names"));
    }
    renaming->cursor()->setWidgetProperty(entry.Control, QStringLiteral("objectName"), name);
  }
  if (renaming) renaming->endCommand();
}

}  // namespace zemlo
