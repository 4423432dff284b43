/*
 * Tests how edits, combo boxes and list boxes show that they are required or recommended: the
 * colour while empty, the beep on leaving, the shared colours and the lists that track the fields.
 * The tests drive a control's Required() object and read the result from its palette through
 * Face(), from its getters or from the Beeps counter. Shared colours and lists are global, so the
 * fixture resets them before and after each test. Tests that move the focus need the shown, active
 * form that MakeEdit() prepares.
 */
#include "ui/ZRequiredField.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "ui/uZForms.h"
#include "ui/uZStdCtrls.h"

namespace zemlo {
namespace {

// The shared colours in force after a reset, for an empty required and an empty recommended field.
const QColor Red(255, 176, 176);
const QColor Yellow(251, 220, 140);

QColor Face(const QWidget* control) { return control->palette().color(QPalette::Base); }
// Despite its name this reads the Base role, the background a filled field is expected to show,
// not the Window role.
QColor Window() { return QApplication::palette().color(QPalette::Base); }

// Each test starts with fresh shared colours and counts the beeps it causes.
class TRequiredFieldTest : public ::testing::Test {
 protected:
  TRequiredFieldTest() {
    FinalizeRequiredField();
    SetSystemBeepHandler([this] { ++Beeps; });
  }
  ~TRequiredFieldTest() override {
    // The handler captures this fixture, so it must be gone before the fixture is.
    SetSystemBeepHandler(nullptr);
    // Form is a member and is destroyed after this body, so its edits are freed when the lists are
    // already shut down.
    FinalizeRequiredField();
  }

  // A shown form with the edit under test and a second edit to move the focus to.
  TZEdit* MakeEdit() {
    // Form is the parent of both edits and deletes them.
    auto* edit = new TZEdit(&Form);
    Other = new TZEdit(&Form);
    Other->move(0, 40);
    Form.show();
    // Qt gives the keyboard focus only to widgets in the active window, so without this the focus
    // changes would not take place.
    QApplication::setActiveWindow(&Form);
    return edit;
  }

  TZForm Form{nullptr, TZForm::TCreateNew()};
  TZEdit* Other = nullptr;
  int Beeps = 0;
};

TEST_F(TRequiredFieldTest, AnEmptyRequiredEditIsRedTurnsWhiteWhenFilledAndBeepsWhenLeftEmpty) {
  TZEdit* edit = MakeEdit();
  edit->Required()->SetRequired(true);
  EXPECT_EQ(Face(edit), Red);

  edit->setFocus();
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(Face(edit), Window());
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(Face(edit), Red);

  // The first departure from the empty edit beeps once. The second happens with the beep turned
  // off, so the count stays at 1.
  Other->setFocus();
  EXPECT_EQ(Beeps, 1);
  edit->Required()->SetBeepOnEmpty(false);
  edit->setFocus();
  Other->setFocus();
  EXPECT_EQ(Beeps, 1);

  edit->Required()->SetRequired(false);
  EXPECT_EQ(Face(edit), Window());
}

TEST_F(TRequiredFieldTest, AnEmptyRecommendedFieldIsYellowAndNeverBeeps) {
  TZEdit* edit = MakeEdit();
  edit->Required()->SetRecommended(true);
  EXPECT_EQ(Face(edit), Yellow);
  edit->setFocus();
  Other->setFocus();
  EXPECT_EQ(Beeps, 0);
  // Required wins over recommended.
  edit->Required()->SetRequired(true);
  EXPECT_EQ(Face(edit), Red);
}

TEST_F(TRequiredFieldTest, SharedColoursRecolourOnlyTheFieldsThatStillFollowThem) {
  TZEdit* shared = MakeEdit();
  auto* own = new TZEdit(&Form);
  for (TZEdit* edit : {shared, own}) edit->Required()->SetRequired(true);
  // Colours are written 0x00BBGGRR, so 0x00FF0000 is blue, QColor(0, 0, 255). Setting an own
  // colour also ends the following of the shared ones.
  own->Required()->SetEmptyColor(0x00FF0000);
  EXPECT_FALSE(own->Required()->UseGlobalColors());
  EXPECT_EQ(Face(own), QColor(0, 0, 255));

  // Called through one field, yet it changes the colour for all that follow: `shared` turns green,
  // `own` stays blue but reports the new shared value.
  shared->Required()->SetGlobalEmptyColor(0x0000FF00);
  EXPECT_EQ(Face(shared), QColor(0, 255, 0));
  EXPECT_EQ(Face(own), QColor(0, 0, 255));
  EXPECT_EQ(own->Required()->GlobalEmptyColor(), 0x0000FF00u);

  // Following the shared colours again takes them at once.
  own->Required()->SetUseGlobalColors(true);
  EXPECT_EQ(Face(own), QColor(0, 255, 0));
  // A field's own colour equal to the shared one keeps it following.
  own->Required()->SetEmptyColor(0x0000FF00);
  EXPECT_TRUE(own->Required()->UseGlobalColors());
}

TEST_F(TRequiredFieldTest, ASoftDisabledFieldKeepsItsFaceUntilSoftDisablingEnds) {
  TZEdit* edit = MakeEdit();
  edit->SetSoftDisabled(true);
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  edit->Required()->SetRequired(true);
  EXPECT_EQ(Face(edit), buttonFace);
  // The edit has no text, but while soft-disabled it does not count as empty.
  EXPECT_FALSE(edit->Required()->Empty());
  edit->SetSoftDisabled(false);
  EXPECT_EQ(Face(edit), Red);
}

TEST_F(TRequiredFieldTest, ComboBoxesAndListBoxesAreEmptyByTheirOwnRules) {
  TZComboBox comboBox;
  comboBox.setEditable(true);
  comboBox.Required()->SetRequired(true);
  EXPECT_TRUE(comboBox.Required()->Empty());
  // Text of 1 << 20 = 1,048,576 characters must count as filled like any other.
  comboBox.setEditText(QString(1 << 20, QLatin1Char('x')));
  EXPECT_FALSE(comboBox.Required()->Empty());
  EXPECT_EQ(Face(&comboBox), Window());

  TZListBox single;
  single.addItems({"a", "b"});
  single.Required()->SetRequired(true);
  EXPECT_TRUE(single.Required()->Empty());
  // In a single-selection list, making a row current also selects it.
  single.setCurrentRow(1);
  EXPECT_FALSE(single.Required()->Empty());

  TZListBox multiple;
  multiple.setSelectionMode(QAbstractItemView::MultiSelection);
  multiple.addItems({"a", "b"});
  // NoUpdate makes row 0 current without selecting it, so the list must still count as empty: here
  // the selection decides, not the current row.
  multiple.setCurrentRow(0, QItemSelectionModel::NoUpdate);
  multiple.Required()->SetRequired(true);
  EXPECT_TRUE(multiple.Required()->Empty());
  multiple.item(1)->setSelected(true);
  EXPECT_FALSE(multiple.Required()->Empty());
  EXPECT_EQ(Face(&multiple), Window());
}

TEST_F(TRequiredFieldTest, AssignCopiesTheStateAndOwnColours) {
  TZEdit source;
  source.Required()->SetRequired(true);
  source.Required()->SetBeepOnEmpty(false);
  // This also stops the source following the shared colours, a state the copy must take over.
  source.Required()->SetEmptyColor(0x00123456);
  TZEdit copy;
  copy.Required()->Assign(source.Required());
  EXPECT_TRUE(copy.Required()->Required());
  EXPECT_FALSE(copy.Required()->BeepOnEmpty());
  EXPECT_FALSE(copy.Required()->UseGlobalColors());
  EXPECT_EQ(copy.Required()->EmptyColor(), 0x00123456u);
}

TEST_F(TRequiredFieldTest, TheListsForgetFieldsThatAreFreedAndOutliveShutDown) {
  auto first = std::make_unique<TZEdit>();
  auto second = std::make_unique<TZEdit>();
  first->Required()->SetRequired(true);
  second->Required()->SetRecommended(true);
  // A field that is only recommended is listed here too, hence two.
  EXPECT_EQ(RequiredFields().size(), 2u);
  first.reset();
  EXPECT_EQ(RequiredFields().size(), 1u);
  EXPECT_EQ(GlobalColorUsers().Users().size(), 1u);

  // Shut-down frees the lists; a field freed afterwards leaves nothing behind.
  FinalizeRequiredField();
  // Using the shared colours after shut-down must work, and freeing the field must then leave both
  // lists empty.
  second->Required()->SetGlobalEmptyColor(0x00000001);
  second.reset();
  EXPECT_TRUE(RequiredFields().empty());
  EXPECT_TRUE(GlobalColorUsers().Users().empty());
}

}  // namespace
}  // namespace zemlo
