/*
 * Runs Qt Designer's form editor inside the test process and drives it without a mouse. FormEditor
 * builds the single editor core on first use, OpenForm makes form windows through that core's
 * manager, and Drop hands such a window a widget box item and then looks up the control it
 * created. OpenForm and Drop both let the event loop turn before they return, so callers see the
 * state after queued work has run. A QApplication must exist before the first call.
 */
#include "designer_editor.h"

#include <gtest/gtest.h>

#include <QtDesigner/private/formwindowbase_p.h>
#include <QtDesigner/private/qdesigner_dnditem_p.h>
#include <QtDesigner/private/qdesigner_widgetbox_p.h>
#include <QApplication>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>

#include "designer_plugin.h"

namespace zemlo::designer_test {
namespace {

// The widget box's drag item: the control's domXml under a fake top-level widget.
class TWidgetBoxItem : public qdesigner_internal::QDesignerDnDItem {
 public:
  // The result of OfferedControl is dereferenced at once, so className must be a control that
  // lookup finds, spelled with its namespace.
  TWidgetBoxItem(const QString& className, const QPoint& globalPosition)
      : QDesignerDnDItem(CopyDrop) {
    auto* decoration = new QWidget;
    decoration->setGeometry(QRect(globalPosition, QSize(120, 30)));
    init(qdesigner_internal::QDesignerWidgetBox::xmlToUi(
             className, OfferedControl(className.toLatin1().constData())->domXml(), true),
         nullptr, decoration, globalPosition);
  }
};

}  // namespace

const char* const EmptyForm = R"(<ui version="4.0"><class>Form</class>
<widget class="QWidget" name="Form">
<property name="geometry"><rect><x>0</x><y>0</y><width>640</width><height>480</height></rect></property>
</widget></ui>)";

QDesignerFormEditorInterface* FormEditor() {
  // The lambda runs on the first call only; later calls return the same core, so all forms share
  // one extension manager and one form window manager.
  static QDesignerFormEditorInterface* core = [] {
    QDesignerFormEditorInterface* editor = QDesignerComponents::createFormEditor(qApp);
    QDesignerComponents::createTaskMenu(editor, qApp);
    QDesignerComponents::initializePlugins(editor);
    editor->setPropertyEditor(QDesignerComponents::createPropertyEditor(editor, nullptr));
    editor->setIntegration(new QDesignerIntegration(editor, qApp));
    return editor;
  }();
  return core;
}

void Settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // Handlers run by processEvents may post further events; this second flush delivers them before
  // the caller looks at the form.
  QCoreApplication::sendPostedEvents();
}

std::unique_ptr<QDesignerFormWindowInterface> OpenForm(const QString& contents) {
  std::unique_ptr<QDesignerFormWindowInterface> form(
      FormEditor()->formWindowManager()->createFormWindow(nullptr, Qt::Window));
  form->setContents(contents);
  FormEditor()->formWindowManager()->setActiveFormWindow(form.get());
  Settle();
  return form;
}

QWidget* Drop(QDesignerFormWindowInterface* form, const char* className, QWidget* target) {
  QWidget* on = target ? target : form->mainContainer();
  // Taken before the drop, so that with one TZEdit already on the target a second drop returns the
  // new one, not the first that matches.
  const QList<QWidget*> before = on->findChildren<QWidget*>();
  TWidgetBoxItem item(QString::fromLatin1(className), on->mapToGlobal(QPoint(10, 10)));
  auto* editor = qobject_cast<qdesigner_internal::FormWindowBase*>(form);
  EXPECT_TRUE(editor->dropWidgets({&item}, on, on->mapToGlobal(QPoint(10, 10))));
  Settle();
  for (QWidget* widget : on->findChildren<QWidget*>())
    if (!before.contains(widget) && widget->metaObject()->className() == QByteArray(className))
      return widget;
  ADD_FAILURE() << "no " << className << " on the form after the drop";
  return nullptr;
}

}  // namespace zemlo::designer_test
