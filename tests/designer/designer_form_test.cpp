// Designer's own form editor in this process (its private components, as the designer program
// uses them): controls dropped from the widget box, the names they get, the properties the
// property editor offers, and a form saved and opened again.
#include <gtest/gtest.h>

#include <QAction>
#include <QTabWidget>
#include <QUndoStack>
#include <QtDesigner/QDesignerContainerExtension>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionManager>

#include "designer_controls.h"
#include "designer_editor.h"

namespace zemlo {
namespace {

using designer_test::Drop;
using designer_test::EmptyForm;
using designer_test::ExpectedControls;
using designer_test::FormEditor;
using designer_test::OpenForm;
using designer_test::Settle;
using designer_test::TExpectedControl;

QDesignerPropertySheetExtension* PropertySheet(QWidget* control) {
  return qt_extension<QDesignerPropertySheetExtension*>(FormEditor()->extensionManager(), control);
}

// The properties the property editor offers for the control.
QStringList ShownProperties(QWidget* control) {
  // Properties the sheet holds but hides are skipped, so a hidden one counts as absent. Duplicates
  // stay in the list, which lets a test check that a name is offered exactly once.
  QDesignerPropertySheetExtension* sheet = PropertySheet(control);
  QStringList shown;
  for (int i = 0; i < sheet->count(); ++i)
    if (sheet->isVisible(i)) shown << sheet->propertyName(i);
  return shown;
}

// Searches the main container's descendants at any depth, so a control inside a group or page is
// found too; returns null when there is none.
QWidget* Named(QDesignerFormWindowInterface* form, const char* name) {
  return form->mainContainer()->findChild<QWidget*>(QLatin1String(name));
}

// Runs once for each row of ExpectedControls, so a control added to that table is tested without
// further code here.
class DesignerFormTest : public testing::TestWithParam<TExpectedControl> {};

TEST_P(DesignerFormTest, ADroppedControlGetsTheLibraryNameKeptThroughSaveAndOpen) {
  const auto form = OpenForm(QString::fromLatin1(EmptyForm));
  QWidget* control = Drop(form.get(), GetParam().ClassName);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->objectName().toStdString(), GetParam().DefaultName);

  const QStringList shown = ShownProperties(control);
  EXPECT_EQ(shown.count(QStringLiteral("objectName")), 1);
  EXPECT_FALSE(shown.contains(QStringLiteral("Name"))) << shown.join(' ').toStdString();
  // Fronts is one string separated by spaces: "Topic LineNumbers" becomes two names, each of which
  // the property editor must show.
  for (const QString& front : QString::fromLatin1(GetParam().Fronts).split(' '))
    EXPECT_TRUE(shown.contains(front))
        << front.toStdString() << " not in " << shown.join(' ').toStdString();

  // The saved text is loaded into a second form while the first is still open, so the name has to
  // come from the text itself and must not be numbered anew.
  const auto reopened = OpenForm(form->contents());
  QWidget* again = Named(reopened.get(), GetParam().DefaultName);
  ASSERT_TRUE(again) << reopened->contents().toStdString();
  EXPECT_STREQ(again->metaObject()->className(), GetParam().ClassName);
  EXPECT_FALSE(ShownProperties(again).contains(QStringLiteral("Name")));
}

INSTANTIATE_TEST_SUITE_P(LibraryControls, DesignerFormTest, testing::ValuesIn(ExpectedControls),
                         [](const testing::TestParamInfo<TExpectedControl>& info) {
                           // Skips the eight characters of "zemlo::T", so "zemlo::TZEdit" gives
                           // the test name "ZEdit". The colons have to go because GoogleTest
                           // allows only letters, digits and underscores in these names.
                           return std::string(info.param.ClassName + 8);
                         });

// The first edit lies on the form and the second inside the group box, yet they get 1 and 2:
// numbers run over the form, not per parent. The group box dropped before them takes no number
// from the edits.
TEST(DesignerNamesTest, NumbersCountOverTheWholeFormAndTheRenameIsUndoneOnItsOwn) {
  const auto form = OpenForm(QString::fromLatin1(EmptyForm));
  QWidget* group = Drop(form.get(), "zemlo::TZGroupBox");
  ASSERT_TRUE(group);
  QWidget* first = Drop(form.get(), "zemlo::TZEdit");
  QWidget* inGroup = Drop(form.get(), "zemlo::TZEdit", group);
  ASSERT_TRUE(first && inGroup);
  EXPECT_EQ(first->objectName().toStdString(), "e_10_Ezer_Forintot_Fizetek_1");
  EXPECT_EQ(inGroup->objectName().toStdString(), "e_10_Ezer_Forintot_Fizetek_2");

  // The rename undone first gives back Designer's own name; the drop undone next removes it.
  form->commandHistory()->undo();
  // Only the start is compared, which leaves room for a suffix after Designer's own name. The
  // control still exists at this point, because the rename is a command of its own on top of the
  // drop.
  EXPECT_TRUE(inGroup->objectName().startsWith(QLatin1String("ZEdit1")));
  form->commandHistory()->redo();
  EXPECT_EQ(inGroup->objectName().toStdString(), "e_10_Ezer_Forintot_Fizetek_2");
}

// Neither name follows the library's pattern, so a rename on loading would show up here. The form
// must also stay unmodified, or merely opening a file would ask the user to save it.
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

// The control's context menu entry of that text, or null.
QAction* ContextMenuEntry(QWidget* control, const char* text) {
  // A control without a task menu extension yields an empty list and thus null. The text must
  // match exactly, so the entries are looked up by their English wording.
  auto* menu = qt_extension<QDesignerTaskMenuExtension*>(FormEditor()->extensionManager(), control);
  for (QAction* action : menu ? menu->taskActions() : QList<QAction*>())
    if (action->text() == QLatin1String(text)) return action;
  return nullptr;
}

TEST(DesignerPageControlTest, PagesAreTabSheetsThatTakeControlsAndComeBackFromTheFile) {
  const auto form = OpenForm(QString::fromLatin1(EmptyForm));
  auto* pages = qobject_cast<QTabWidget*>(Drop(form.get(), "zemlo::TZPageControl"));
  ASSERT_TRUE(pages);
  auto* container =
      qt_extension<QDesignerContainerExtension*>(FormEditor()->extensionManager(), pages);
  ASSERT_TRUE(container);
  // A freshly dropped page control already has two pages, so index 1 below is its second page,
  // with number 2 in both its object name and its tab text.
  ASSERT_EQ(container->count(), 2);
  EXPECT_STREQ(container->widget(1)->metaObject()->className(), "zemlo::TZTabSheet");
  EXPECT_EQ(container->widget(1)->objectName().toStdString(), "_10_Ezer_Forintot_Fizetek_2");
  EXPECT_EQ(pages->tabText(1).toStdString(), "Page 2");
  // Brings the second page to the front first, so the drop lands on a page that is showing.
  container->setCurrentIndex(1);
  QWidget* edit = Drop(form.get(), "zemlo::TZEdit", container->widget(1));
  ASSERT_TRUE(edit);

  const auto reopened = OpenForm(form->contents());
  auto* again = reopened->mainContainer()->findChild<QTabWidget*>(pages->objectName());
  ASSERT_TRUE(again);
  ASSERT_EQ(again->count(), 2);
  EXPECT_EQ(again->tabText(1).toStdString(), "Page 2");
  EXPECT_STREQ(again->widget(1)->metaObject()->className(), "zemlo::TZTabSheet");
  // Searching below the second page, not the whole form, proves that the edit was saved as that
  // page's child.
  EXPECT_TRUE(again->widget(1)->findChild<QWidget*>(edit->objectName()));
}

TEST(DesignerPageControlTest, TheContextMenuInsertsAndDeletesPagesUndoably) {
  const auto form = OpenForm(QString::fromLatin1(EmptyForm));
  auto* pages = qobject_cast<QTabWidget*>(Drop(form.get(), "zemlo::TZPageControl"));
  ASSERT_TRUE(pages);
  QAction* insert = ContextMenuEntry(pages, "Insert Page");
  QAction* remove = ContextMenuEntry(pages, "Delete Page");
  ASSERT_TRUE(insert && remove);

  // The entry inserts after the current page: with index 0 current the new page lands at index 1
  // and the old second page moves to 2. Its name and caption still take the next number, 3,
  // whatever its position.
  pages->setCurrentIndex(0);
  insert->trigger();
  // The new page's name is checked only after the event loop has turned, since the plugin may
  // finish its work there.
  Settle();
  ASSERT_EQ(pages->count(), 3);
  QWidget* added = pages->widget(1);
  EXPECT_STREQ(added->metaObject()->className(), "zemlo::TZTabSheet");
  EXPECT_EQ(added->objectName().toStdString(), "_10_Ezer_Forintot_Fizetek_3");
  EXPECT_EQ(pages->tabText(1).toStdString(), "Page 3");
  // Saved before the undo below, while the inserted page is still in place, to show that the page
  // order and captions survive the file.
  const auto reopened = OpenForm(form->contents());
  auto* again = reopened->mainContainer()->findChild<QTabWidget*>(pages->objectName());
  ASSERT_TRUE(again && again->count() == 3);
  EXPECT_EQ(again->tabText(1).toStdString(), "Page 3");

  // A single undo takes the inserted page away, although it also received a library name; unlike
  // after a drop, no separate rename has to be undone first.
  form->commandHistory()->undo();
  EXPECT_EQ(pages->count(), 2);
  form->commandHistory()->redo();
  // Compares pointers: redo must put the same widget back, not a new one that looks alike.
  EXPECT_EQ(pages->widget(1), added);

  // The delete entry acts on the current page. Index 2 is the original second page, moved there by
  // the insertion, so undoing the deletion must bring "Page 2" back at index 2.
  pages->setCurrentIndex(2);
  remove->trigger();
  EXPECT_EQ(pages->count(), 2);
  form->commandHistory()->undo();
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(2).toStdString(), "Page 2");
}

}  // namespace
}  // namespace zemlo
