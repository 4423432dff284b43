// Designer's own form editor in this process (its private components, as the designer program
// uses them): controls dropped from the widget box, the names they get, the properties the
// property editor offers, and a form saved and opened again.
#include <gtest/gtest.h>

#include <QtDesigner/private/formwindowbase_p.h>
#include <QtDesigner/private/qdesigner_dnditem_p.h>
#include <QtDesigner/private/qdesigner_widgetbox_p.h>
#include <QApplication>
#include <QTabWidget>
#include <QUndoStack>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerContainerExtension>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QExtensionManager>
#include <memory>

#include "designer_controls.h"
#include "designer_plugin.h"

namespace zemlo {
namespace {

using designer_test::ExpectedControls;
using designer_test::OfferedControl;
using designer_test::TExpectedControl;

constexpr const char* EmptyForm = R"(<ui version="4.0"><class>Form</class>
<widget class="QWidget" name="Form">
<property name="geometry"><rect><x>0</x><y>0</y><width>640</width><height>480</height></rect></property>
</widget></ui>)";

// The form editor as the designer program sets it up, made once for the test program.
QDesignerFormEditorInterface* FormEditor() {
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

// One turn of the event loop, in which Designer and the plugin finish what a step began.
void Settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

// A form window with `contents`, made in one turn as Designer opens a file.
std::unique_ptr<QDesignerFormWindowInterface> OpenForm(const QString& contents) {
  std::unique_ptr<QDesignerFormWindowInterface> form(
      FormEditor()->formWindowManager()->createFormWindow(nullptr, Qt::Window));
  form->setContents(contents);
  FormEditor()->formWindowManager()->setActiveFormWindow(form.get());
  Settle();
  return form;
}

// The widget box's drag item: the control's domXml under a fake top-level widget.
class TWidgetBoxItem : public qdesigner_internal::QDesignerDnDItem {
 public:
  TWidgetBoxItem(const QString& className, const QPoint& globalPosition)
      : QDesignerDnDItem(CopyDrop) {
    auto* decoration = new QWidget;
    decoration->setGeometry(QRect(globalPosition, QSize(120, 30)));
    init(qdesigner_internal::QDesignerWidgetBox::xmlToUi(
             className, OfferedControl(className.toLatin1().constData())->domXml(), true),
         nullptr, decoration, globalPosition);
  }
};

// Drops a control of the class on `target` (the form itself when null), as a mouse drop from
// the widget box does, and returns it after the event loop's turn.
QWidget* Drop(QDesignerFormWindowInterface* form, const char* className,
              QWidget* target = nullptr) {
  QWidget* on = target ? target : form->mainContainer();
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

QDesignerPropertySheetExtension* PropertySheet(QWidget* control) {
  return qt_extension<QDesignerPropertySheetExtension*>(FormEditor()->extensionManager(), control);
}

// The properties the property editor offers for the control.
QStringList ShownProperties(QWidget* control) {
  QDesignerPropertySheetExtension* sheet = PropertySheet(control);
  QStringList shown;
  for (int i = 0; i < sheet->count(); ++i)
    if (sheet->isVisible(i)) shown << sheet->propertyName(i);
  return shown;
}

QWidget* Named(QDesignerFormWindowInterface* form, const char* name) {
  return form->mainContainer()->findChild<QWidget*>(QLatin1String(name));
}

class DesignerFormTest : public testing::TestWithParam<TExpectedControl> {};

TEST_P(DesignerFormTest, ADroppedControlGetsTheLibraryNameKeptThroughSaveAndOpen) {
  const auto form = OpenForm(QLatin1String(EmptyForm));
  QWidget* control = Drop(form.get(), GetParam().ClassName);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->objectName().toStdString(), GetParam().DefaultName);

  const QStringList shown = ShownProperties(control);
  EXPECT_EQ(shown.count(QStringLiteral("objectName")), 1);
  EXPECT_FALSE(shown.contains(QStringLiteral("Name"))) << shown.join(' ').toStdString();

  const auto reopened = OpenForm(form->contents());
  QWidget* again = Named(reopened.get(), GetParam().DefaultName);
  ASSERT_TRUE(again) << reopened->contents().toStdString();
  EXPECT_STREQ(again->metaObject()->className(), GetParam().ClassName);
  EXPECT_FALSE(ShownProperties(again).contains(QStringLiteral("Name")));
}

INSTANTIATE_TEST_SUITE_P(LibraryControls, DesignerFormTest, testing::ValuesIn(ExpectedControls),
                         [](const testing::TestParamInfo<TExpectedControl>& info) {
                           return std::string(info.param.ClassName + 8);
                         });

TEST(DesignerNamesTest, NumbersCountOverTheWholeFormAndTheRenameIsUndoneOnItsOwn) {
  const auto form = OpenForm(QLatin1String(EmptyForm));
  QWidget* group = Drop(form.get(), "zemlo::TZGroupBox");
  ASSERT_TRUE(group);
  QWidget* first = Drop(form.get(), "zemlo::TZEdit");
  QWidget* inGroup = Drop(form.get(), "zemlo::TZEdit", group);
  ASSERT_TRUE(first && inGroup);
  EXPECT_EQ(first->objectName().toStdString(), "e_10_Ezer_Forintot_Fizetek_1");
  EXPECT_EQ(inGroup->objectName().toStdString(), "e_10_Ezer_Forintot_Fizetek_2");

  // The rename undone first gives back Designer's own name; the drop undone next removes it.
  form->commandHistory()->undo();
  EXPECT_TRUE(inGroup->objectName().startsWith(QLatin1String("ZEdit1")));
  form->commandHistory()->redo();
  EXPECT_EQ(inGroup->objectName().toStdString(), "e_10_Ezer_Forintot_Fizetek_2");
}

TEST(DesignerNamesTest, AFormOpenedFromAFileKeepsEveryName) {
  const auto form = OpenForm(QStringLiteral(R"(<ui version="4.0"><class>Form</class>
<widget class="QWidget" name="Form">
<widget class="zemlo::TZEdit" name="ZEdit1"/>
<widget class="zemlo::TZButton" name="SaveButton"/>
</widget></ui>)"));
  EXPECT_TRUE(Named(form.get(), "ZEdit1"));
  EXPECT_TRUE(Named(form.get(), "SaveButton"));
  EXPECT_FALSE(form->isDirty());
}

TEST(DesignerPageControlTest, PagesAreTabSheetsThatTakeControlsAndComeBackFromTheFile) {
  const auto form = OpenForm(QLatin1String(EmptyForm));
  auto* pages = qobject_cast<QTabWidget*>(Drop(form.get(), "zemlo::TZPageControl"));
  ASSERT_TRUE(pages);
  auto* container =
      qt_extension<QDesignerContainerExtension*>(FormEditor()->extensionManager(), pages);
  ASSERT_TRUE(container);
  ASSERT_EQ(container->count(), 2);
  EXPECT_STREQ(container->widget(1)->metaObject()->className(), "zemlo::TZTabSheet");
  EXPECT_EQ(container->widget(1)->objectName().toStdString(), "_10_Ezer_Forintot_Fizetek_2");
  EXPECT_EQ(pages->tabText(1).toStdString(), "Page 2");
  container->setCurrentIndex(1);
  QWidget* edit = Drop(form.get(), "zemlo::TZEdit", container->widget(1));
  ASSERT_TRUE(edit);

  const auto reopened = OpenForm(form->contents());
  auto* again = reopened->mainContainer()->findChild<QTabWidget*>(pages->objectName());
  ASSERT_TRUE(again);
  ASSERT_EQ(again->count(), 2);
  EXPECT_EQ(again->tabText(1).toStdString(), "Page 2");
  EXPECT_STREQ(again->widget(1)->metaObject()->className(), "zemlo::TZTabSheet");
  EXPECT_TRUE(again->widget(1)->findChild<QWidget*>(edit->objectName()));
}

}  // namespace
}  // namespace zemlo
