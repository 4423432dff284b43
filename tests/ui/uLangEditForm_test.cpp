/*
 * Tests the language editor as a user drives it, over an in-memory source with three languages.
 * The fixture stores the editor's own texts and selects a language before a form is made, because
 * the form takes its captions from the source; a test then fills the editor, finds controls by
 * object name, clicks or types, and compares the controls, the tables and the source's texts. The
 * tests near the end open the editor by Ctrl+click or the caption command instead. There it runs
 * modally, so the dialog watcher must close it before the test can go on.
 */
#include "ui/uLangEditForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/language_test_support.h"
#include "ui/uZButtons.h"
#include "ui/uZComCtrls.h"
#include "ui/uZDBGrids.h"
#include "ui/uZStdCtrls.h"

namespace zemlo {
namespace {

using test_support::TDialogWatcher;
using test_support::TMemoryLanguageSource;

// The editor's own texts, as a language file holds them; none is empty and none repeats
// another language's, so the searches never list them.
const std::map<int, std::vector<std::string>> EditorTexts = {
    {-10029, {"Language editor", "Spracheditor", "Nyelvi szerkeszto"}},
    {-10000, {"Language &items", "&Texte", "&Szovegek"}},
    {-10001, {"&Child controls", "&Elemente", "&Elemek"}},
    {-10002, {"&Save", "&Speichern", "&Mentes"}},
    {-10003, {"&Close", "Schl&iessen", "&Bezaras"}},
    {-10060, {"&Inclomplete ids", "&Unvollstaendige", "&Hianyos"}},
    {-10061, {"&List empty ids", "&Leere", "&Ures"}},
    {-10062, {"List &duplicated texts", "&Doppelte", "&Ismetlodo"}},
    {-30030, {"Text", "Inhalt", "Szoveg"}},
};

// Ids and texts a row of a table holds: LangID and then every other field.
using TRows = std::vector<std::vector<std::string>>;

// Walks the table's own cursor to the end, so whatever is linked to the table follows each record;
// the reference-list test counts on that. A closed table gives no rows rather than an error.
TRows Rows(TZMemTable& table) {
  TRows rows;
  if (!table.Active()) return rows;
  for (table.First(); !table.Eof(); table.Next()) {
    std::vector<std::string> row;
    for (const auto& field : table.Fields()) row.push_back(field->AsString());
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Lines(const QListWidget* list) {
  std::vector<std::string> lines;
  for (int row = 0; row < list->count(); ++row)
    lines.push_back(list->item(row)->text().toStdString());
  return lines;
}

// A control made on `parent` under a name, linked to the identifier unless it is 0.
template <class TControl>
TControl* Placed(QWidget* parent, const char* name, int id = 0) {
  // The parent owns the control, so callers use the pointer without deleting it. The control's
  // type must have a language link, as an identifier is set even when it is 0.
  auto* control = new TControl(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->Language()->SetLanguageID(id);
  return control;
}

class TLangEditFormTest : public ::testing::Test {
 protected:
  // Selects English, index 0. The texts go in first so that any form a test makes finds its
  // captions in the source.
  void SetUp() override {
    InitializeLangEditForm();
    for (const auto& [id, texts] : EditorTexts) Source.Put(id, texts);
    Source.SetLanguageIndex(0);
  }
  // Leaves no registered editor behind, so the next test does not meet one made over this test's
  // source, which is destroyed with the fixture.
  void TearDown() override {
    FinalizeLangEditForm();
    SetLanguageEditorForm(nullptr);
  }

  // Returns a filled editor that is not shown yet; tests that need the window visible show it
  // themselves. Whether it is editable is settled before Fill makes the edits.
  std::unique_ptr<TLangEditForm> Editor(bool editable = true) {
    auto form = std::make_unique<TLangEditForm>();
    form->SetEditable(editable);
    form->Fill();
    return form;
  }

  // A shown editor over the source with these texts added.
  std::unique_ptr<TLangEditForm> ShownWith(const std::map<int, std::vector<std::string>>& texts) {
    // The texts are stored before the editor is made, as Fill takes the identifiers from the
    // source at that moment.
    for (const auto& [id, languageTexts] : texts) Source.Put(id, languageTexts);
    auto form = Editor();
    form->show();
    return form;
  }
  // The controls of a scroll box lie on its inner widget, not on the box itself, so a search for
  // direct children has to start there.
  static QWidget* Box(const QWidget* form, const char* name) {
    return form->findChild<TZScrollBox*>(QString::fromLatin1(name))->widget();
  }
  // Looks at direct children only, within the one box given: both the items page and the
  // child-controls page have edits named Edit_0, Edit_1 and so on, and a search of the whole form
  // could return the other page's.
  template <class T>
  static T* In(const QWidget* box, const std::string& name) {
    return box->findChild<T*>(QString::fromStdString(name), Qt::FindDirectChildrenOnly);
  }
  // Counts up from Edit_0 until a number is missing, so the result has one text per edit, in the
  // order of the languages. Comparing it with a list therefore checks the number of edits as well.
  static std::vector<std::string> EditTexts(const QWidget* box) {
    std::vector<std::string> texts;
    for (int n = 0; auto* edit = In<TZEdit>(box, "Edit_" + std::to_string(n)); ++n)
      texts.push_back(edit->text().toStdString());
    return texts;
  }
  static void Click(const QWidget* form, const char* button) {
    QTest::mouseClick(form->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
  }

  // Declared before the source, so it is made first and destroyed last and still answers dialogs
  // while the source goes away.
  TDialogWatcher Watcher;
  TMemoryLanguageSource Source{{"English", "Deutsch", "Magyar"}};
};

TEST_F(TLangEditFormTest, ComponentsAreTheDesignedOnesWithTheirTextsAndParents) {
  // With index -1 no language is selected and the source has no text to give, so the captions
  // checked below are the designed ones.
  Source.SetLanguageIndex(-1);
  const auto form = std::make_unique<TLangEditForm>();
  struct TCase {
    const char* Name;
    const char* Class;
    const char* Parent;
    const char* Text;
    // 0 stands for a link without an identifier, -1 for a control that has no language link at
    // all.
    int LanguageId;
  };
  const TCase cases[] = {
      {"ZLabel1", "zemlo::TZLabel", "LangEditForm", "ZLabel1", 0},
      {"ObjectPages", "zemlo::TZPageControl", "LangEditForm", "", -1},
      {"ItemsSheet", "zemlo::TZTabSheet", "ObjectPages", "Language &items", -10000},
      {"p_list", "zemlo::TZPanel", "ItemsSheet", "", 0},
      {"ZPanel4", "zemlo::TZPanel", "p_list", "", 0},
      {"ZScrollBox1", "zemlo::TZScrollBox", "ZPanel4", "", -1},
      {"ZPanel1", "zemlo::TZPanel", "ItemsSheet", "", 0},
      {"ZPanel2", "zemlo::TZPanel", "ZPanel1", "", 0},
      {"SaveButton", "zemlo::TZButton", "ZPanel2", "&Save", -10002},
      {"LangIDsList", "zemlo::TZListBox", "ZPanel1", "", 0},
      {"ChildsSheet", "zemlo::TZTabSheet", "ObjectPages", "&Child controls", -10001},
      {"ParentNameLabel", "zemlo::TZLabel", "ChildsSheet", "", 0},
      {"ControlsScrollBox", "zemlo::TZScrollBox", "ChildsSheet", "", -1},
      {"SaveButton2", "zemlo::TZButton", "ChildsSheet", "&Save", -10002},
      {"ControlsTree", "zemlo::TZTreeView", "ChildsSheet", "", -1},
      {"SortedIdsSheet", "zemlo::TZTabSheet", "ObjectPages", "&Inclomplete ids", -10060},
      {"ZGroupBox1", "zemlo::TZGroupBox", "SortedIdsSheet", "&List empty ids", -10061},
      {"EmptyLanguagesCombo", "zemlo::TZComboBox", "ZGroupBox1", "", -1},
      {"ListEmptyIdsBtn", "zemlo::TZButton", "ZGroupBox1", "&List empty ids", -10061},
      {"ZGroupBox2", "zemlo::TZGroupBox", "SortedIdsSheet", "List &duplicated texts", -10062},
      {"ZButton2", "zemlo::TZButton", "ZGroupBox2", "List &duplicated texts", -10062},
      {"CloseButton", "zemlo::TZButton", "LangEditForm", "&Close", -10003},
  };
  for (const TCase& expected : cases) {
    SCOPED_TRACE(expected.Name);
    const auto* control = form->findChild<QWidget*>(QString::fromLatin1(expected.Name));
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->metaObject()->className(), expected.Class);
    // The pages live in the page control's stack.
    const QWidget* parent = control->parentWidget();
    if (qobject_cast<const TZTabSheet*>(control)) parent = parent->parentWidget();
    EXPECT_EQ(parent->objectName().toStdString(), expected.Parent);
    // The lookup gives null for a control without the property, which the next check turns into
    // -1.
    const auto* link = GetPublishedObject<TZLanguageLink>(control, "Language");
    EXPECT_EQ(link ? link->LanguageID() : -1, expected.LanguageId);
    // A sheet's caption is read from the sheet. Other controls have their text compared only if
    // they have a link, so the empty text given for ObjectPages or ControlsTree is not checked.
    if (qobject_cast<const TZTabSheet*>(control)) {
      EXPECT_EQ(static_cast<const TZTabSheet*>(control)->Text().toStdString(), expected.Text);
    } else if (link) {
      EXPECT_EQ(ControlText(control), expected.Text);
    }
  }
  EXPECT_EQ(form->windowTitle(), "Language editor");
  EXPECT_EQ(form->Language()->LanguageID(), -10029);
  EXPECT_EQ(form->findChild<QWidget*>("grid_list")->parentWidget()->objectName(), "p_list");
  EXPECT_EQ(form->findChild<QWidget*>("SortedGrid")->parentWidget()->objectName(),
            "SortedIdsSheet");
  // The form is not shown at this point, when isVisible() would be false for every control.
  // isVisibleTo tells whether the label would appear if the form did.
  EXPECT_FALSE(form->findChild<QWidget*>("ZLabel1")->isVisibleTo(form.get()));

  // At the designed size the form's own controls are where the designer put them.
  form->show();
  form->resize(744, 524);
  EXPECT_EQ(form->findChild<QWidget*>("ObjectPages")->geometry(), QRect(0, 0, 744, 485));
  EXPECT_EQ(form->findChild<QWidget*>("CloseButton")->geometry(), QRect(648, 492, 89, 25));
  EXPECT_EQ(form->findChild<QWidget*>("ListEmptyIdsBtn")->geometry(), QRect(16, 56, 161, 25));
  // Grown, the anchored ones follow the right and bottom edges.
  form->resize(844, 574);
  // The form grew by 100 and 50. The pages stretch by that much, 744 to 844 and 485 to 535, while
  // the button keeps its 89 by 25 and moves from (648, 492) to (748, 542).
  EXPECT_EQ(form->findChild<QWidget*>("ObjectPages")->geometry(), QRect(0, 0, 844, 535));
  EXPECT_EQ(form->findChild<QWidget*>("CloseButton")->geometry(), QRect(748, 542, 89, 25));
}

TEST_F(TLangEditFormTest, TheEditorsOwnCaptionsComeFromTheSource) {
  Source.SetLanguageIndex(1);
  // The language is selected before the form is made and Fill is not called: making the form is
  // enough to give it the source's captions.
  const auto form = std::make_unique<TLangEditForm>();
  const auto* pages = form->findChild<QTabWidget*>("ObjectPages");
  EXPECT_EQ(pages->tabText(0), "&Texte");
  EXPECT_EQ(pages->tabText(2), "&Unvollstaendige");
  EXPECT_EQ(form->findChild<QPushButton*>("CloseButton")->text(), "Schl&iessen");
  EXPECT_EQ(form->windowTitle(), "Spracheditor");
}

TEST_F(TLangEditFormTest, ThreeLanguagesMakeThreeRowsColumnsAndSearchChoices) {
  Source.Put(12, {"Save", "Speichern", "Mentes"});
  auto form = Editor();
  const QWidget* items = Box(form.get(), "ZScrollBox1");
  const std::vector<std::string> names = {"English:", "Deutsch:", "Magyar:"};
  for (int n = 0; n < 3; ++n) {
    const auto* label = In<TZLabel>(items, "Label_" + std::to_string(n));
    const auto* edit = In<TZEdit>(items, "Edit_" + std::to_string(n));
    ASSERT_TRUE(label && edit);
    EXPECT_EQ(label->text().toStdString(), names[n]);
    // Rows are 24 apart starting at 8, so the three labels are at 8, 32 and 56, each with its edit
    // at the same height.
    EXPECT_EQ(label->geometry(), QRect(8, n * 24 + 8, 113, 25));
    EXPECT_EQ(edit->geometry().topLeft(), QPoint(128, n * 24 + 8));
    EXPECT_EQ(edit->width(), form->findChild<QWidget*>("ZScrollBox1")->width() - 130);
  }
  EXPECT_EQ(In<TZEdit>(items, "Edit_3"), nullptr);

  // The first identifier is selected and shown.
  const auto* ids = form->findChild<QListWidget*>("LangIDsList");
  // The identifiers are in ascending order, so the most negative of the editor's own comes first
  // and the added 12 last.
  EXPECT_EQ(Lines(ids).front(), "-30030");
  EXPECT_EQ(Lines(ids).back(), "12");
  EXPECT_EQ(ids->currentRow(), 0);
  EXPECT_EQ(EditTexts(items), EditorTexts.at(-30030));

  // SortedGrid's columns are the identifier and the languages in order, over the table's fields.
  const auto* sorted = form->findChild<TZDBGrid*>("SortedGrid");
  ASSERT_EQ(sorted->ColumnCount(), 4);
  const std::vector<std::string> titles = {"Language id", "English", "Deutsch", "Magyar"};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(sorted->Column(column)->TitleCaption(), titles[column]);
    EXPECT_EQ(sorted->Column(column)->Width(), column == 0 ? 80 : 200);
  }
  // Column 0 is the identifier, so the language columns are one ahead of their field numbers:
  // column 3 shows Lang2.
  EXPECT_EQ(sorted->Column(3)->FieldName(), "Lang2");
  const TFieldDefs& defs = form->LangIdsTable().FieldDefs();
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs[0].Name, "LangId");
  EXPECT_EQ(defs[0].DataType, ftInteger);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(defs[n + 1].Name, "Lang" + std::to_string(n));
    EXPECT_EQ(defs[n + 1].Size, 1024);
  }
  const auto* combo = form->findChild<QComboBox*>("EmptyLanguagesCombo");
  // "All" takes the first place, which puts language n at choice n + 1: Magyar, language 2, is
  // choice 3.
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->itemText(0), "All");
  EXPECT_EQ(combo->itemText(3), "Magyar");
  EXPECT_EQ(combo->currentIndex(), 0);

  // grid_list shows the identifier and its text; the text takes the width the first leaves.
  const auto* list = form->findChild<TZDBGrid*>("grid_list");
  ASSERT_EQ(list->ColumnCount(), 2);
  EXPECT_EQ(list->Column(0)->TitleCaption(), "Language id");
  EXPECT_EQ(list->Column(1)->Language()->LanguageID(), -30030);
  EXPECT_EQ(list->Column(1)->Width(), list->width() - 98 - 20);
  EXPECT_TRUE(list->LineNumbers() && list->LineNumbersTotal());
  EXPECT_EQ(list->DataSource()->DataSet(), &form->ZMem_list());

  // Filling again leaves one set of rows, columns and fields.
  form->Fill();
  EXPECT_EQ(sorted->ColumnCount(), 4);
  // No events are processed after the second Fill, so the old edits must have left the box by the
  // time it returns; any still waiting for deletion there would be counted, giving 6.
  EXPECT_EQ(items->findChildren<TZEdit*>().size(), 3);
  EXPECT_EQ(form->LangIdsTable().FieldDefs().Count(), 4);
  EXPECT_EQ(combo->count(), 4);
}

TEST_F(TLangEditFormTest, AReferenceListShowsItsRowsInsteadOfTheEdits) {
  Source.Put(12, {"Save", "Speichern", "Mentes"});
  Source.Put(15, {"Close", "Schliessen", "Bezaras"});
  // A text made of identifiers joined by commas is a reference list. The editor shows the texts of
  // 12 and 15 for it, in the selected language, German here.
  Source.Put(20, {"12,15", "12,15", "12,15"});
  Source.SetLanguageIndex(1);
  auto form = Editor();
  const QWidget* items = Box(form.get(), "ZScrollBox1");
  auto* grid = form->findChild<TZDBGrid*>("grid_list");
  EXPECT_FALSE(grid->isVisibleTo(form.get()));

  form->SelectId(20);
  form->ShowId(20);
  EXPECT_TRUE(grid->isVisibleTo(form.get()));
  EXPECT_EQ(grid->CellText(0, 1), "Speichern");
  EXPECT_EQ(grid->CellText(1, 1), "Schliessen");
  // The edits still hold the first identifier's texts from Fill; showing a reference list does not
  // put "12,15" into them.
  EXPECT_EQ(EditTexts(items), EditorTexts.at(-30030));  // untouched
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->currentItem()->text(), "20");

  // Going through the rows follows each of them and keeps the list.
  EXPECT_EQ(Rows(form->ZMem_list()), (TRows{{"12", "Speichern"}, {"15", "Schliessen"}}));
  // The walk in Rows ended on the last record, 15, so the list and the edits have followed the
  // table's cursor there. The edits show all three languages although the grid shows one.
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->currentItem()->text(), "15");
  EXPECT_EQ(EditTexts(items), (std::vector<std::string>{"Close", "Schliessen", "Bezaras"}));
  EXPECT_TRUE(grid->isVisibleTo(form.get()));
  // So does moving up a row in the grid.
  form->show();
  // The cursor is on the row of 15 after the walk, so one key up reaches 12. The key goes to the
  // grid and the change comes back through the table.
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->currentItem()->text(), "12");
  EXPECT_EQ(EditTexts(items), (std::vector<std::string>{"Save", "Speichern", "Mentes"}));

  // A plain text closes it.
  form->ShowId(12);
  // The grid goes by closing its table, so an inactive ZMem_list is how a test tells that no
  // reference list is shown.
  EXPECT_FALSE(form->ZMem_list().Active());
  EXPECT_FALSE(grid->isVisibleTo(form.get()));
  EXPECT_EQ(EditTexts(items), (std::vector<std::string>{"Save", "Speichern", "Mentes"}));
}

TEST_F(TLangEditFormTest, EmptyTextSearchListsAllOrOneLanguage) {
  const auto form = ShownWith(
      {{30, {"a", "", "c"}}, {31, {"", "b", "c"}}, {32, {"a", "b", ""}}, {33, {"a", "b", "c"}}});
  struct TCase {
    // The choice in the combo box: 0 searches all languages, n only language n - 1. Identifier 30
    // lacks its German text, so it turns up for 0 and for 2, while 33 has every text and turns up
    // for none.
    int Choice;
    TRows Expected;
  };
  const TCase cases[] = {
      {0, {{"30", "a", "", "c"}, {"31", "", "b", "c"}, {"32", "a", "b", ""}}},
      {1, {{"31", "", "b", "c"}}},
      {2, {{"30", "a", "", "c"}}},
      {3, {{"32", "a", "b", ""}}},
  };
  for (const TCase& search : cases) {
    SCOPED_TRACE(search.Choice);
    form->findChild<QComboBox*>("EmptyLanguagesCombo")->setCurrentIndex(search.Choice);
    Click(form.get(), "ListEmptyIdsBtn");
    // The same form runs all four searches, so a match also shows that the rows of the search
    // before were removed.
    EXPECT_EQ(Rows(form->LangIdsTable()), search.Expected);
  }
  // A search must undo what it changes while it runs: an override cursor left behind would stay on
  // the whole application, and a table with its controls still disabled would no longer tell its
  // grid of changes.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form->LangIdsTable().ControlsDisabled());
}

TEST_F(TLangEditFormTest, DuplicatedTextSearchListsEachIdentifierOnce) {
  const auto form = ShownWith({{40, {"x", "x", "x"}},
                               {41, {"", "", "y"}},
                               {42, {"Ok", "ok", "OK"}},
                               {43, {"a", "b", "a"}}});
  Click(form.get(), "ZButton2");
  // 40 has three equal texts and is still listed once. Two empty texts count as equal, which lists
  // 41, and 43 shows that equal texts need not be neighbours. 42 is left out because its texts
  // differ in case.
  EXPECT_EQ(Rows(form->LangIdsTable()),
            (TRows{{"40", "x", "x", "x"}, {"41", "", "", "y"}, {"43", "a", "b", "a"}}));

  // A double-click on a row shows its identifier on the items page.
  form->findChild<QTabWidget*>("ObjectPages")->setCurrentIndex(2);
  auto* grid = form->findChild<TZDBGrid*>("SortedGrid");
  // Row 1 is the second result, 41. visualRect works in the viewport's coordinates, so the
  // double-click is sent to the viewport, and the grid's page was brought to the front beforehand.
  const QPoint secondRow = grid->visualRect(grid->model()->index(1, 1)).center();
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, secondRow);
  EXPECT_EQ(form->findChild<QTabWidget*>("ObjectPages")->currentIndex(), 0);
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->currentItem()->text(), "41");
  EXPECT_EQ(EditTexts(Box(form.get(), "ZScrollBox1")), (std::vector<std::string>{"", "", "y"}));
}

TEST_F(TLangEditFormTest, SaveWritesTheEditsThroughSetTextsAndTellsOfIt) {
  struct TCase {
    bool Editable;
    std::vector<std::string> Stored;
    int Saved;
  };
  const TCase cases[] = {
      {true, {"Save", "Speichern!", "Mentes"}, 1},
      {false, {"Save", "Speichern", "Mentes"}, 0},
  };
  for (const TCase& expected : cases) {
    SCOPED_TRACE(expected.Editable);
    // Stored anew for each case, since the first one saves "Speichern!" into the same source.
    Source.Put(12, {"Save", "Speichern", "Mentes"});
    auto form = Editor(expected.Editable);
    int saved = 0;
    form->SetOnSaved([&](QObject* sender) {
      EXPECT_EQ(sender, form.get());
      ++saved;
    });
    form->show();
    form->SelectId(12);
    form->ShowId(12);
    const auto* save = form->findChild<QPushButton*>("SaveButton");
    // Showing an identifier puts texts into the edits too, but that must not count as a change;
    // Save becomes available only after typing.
    EXPECT_FALSE(save->isEnabled());
    auto* edit = In<TZEdit>(Box(form.get(), "ZScrollBox1"), "Edit_1");
    EXPECT_EQ(edit->isReadOnly(), !expected.Editable);
    edit->setFocus();
    // Puts the cursor at the end without selecting, so the typed character is added to "Speichern"
    // instead of replacing or preceding it.
    edit->end(false);
    QTest::keyClicks(edit, "!");
    // A read-only edit ignores the key, so nothing has changed and the button stays disabled.
    // Enter then finds no button it can press, and the stored texts and the count remain as they
    // were.
    EXPECT_EQ(save->isEnabled(), expected.Editable);
    // Enter presses the shown page's Save button, the default one.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Source.Texts[12], expected.Stored);
    EXPECT_EQ(saved, expected.Saved);
    EXPECT_FALSE(save->isEnabled());
    auto* pages = form->findChild<QTabWidget*>("ObjectPages");
    pages->setCurrentIndex(1);
    // Each of the two pages has its own Save button, and the default moves with the page, so that
    // Enter saves what the user is looking at.
    EXPECT_TRUE(form->findChild<QPushButton*>("SaveButton2")->isDefault());
    pages->setCurrentIndex(0);
    EXPECT_TRUE(save->isDefault());
  }
}

TEST_F(TLangEditFormTest, ChildControlsTreeShowsLinkedControlsAndContainersHoldingThem) {
  Source.Put(100, {"Customers", "Kunden", "Ugyfelek"});
  Source.Put(101, {"Name:", "Name:", "Nev:"});
  Source.Put(102, {"&OK", "&OK", "&Rendben"});
  TZForm customers(nullptr, TZForm::TCreateNew());
  customers.setObjectName("CustomerForm");
  customers.Language()->SetLanguageID(100);
  (new TZLabel(&customers))->setObjectName("NameLabel");
  customers.findChild<TZLabel*>("NameLabel")->Language()->SetLanguageID(101);
  auto* panel = new TZPanel(&customers);
  panel->setObjectName("ButtonPanel");
  auto* ok = new TZButton(panel);
  ok->setObjectName("OkButton");
  ok->Language()->SetLanguageID(102);
  (new TZPanel(&customers))->setObjectName("EmptyPanel");
  (new TZEdit(&customers))->setObjectName("NameEdit");
  // Linked to no identifier, like the empty panel and the edit above it. Of these three only this
  // label gets a node.
  auto* unlinkedLabel = new TZLabel(QStringLiteral("Note"), &customers);
  unlinkedLabel->setObjectName("NoteLabel");

  auto form = Editor();
  form->ShowControl(&customers);
  EXPECT_EQ(form->findChild<QLabel*>("ParentNameLabel")->text(),
            "Form \"Customers\"'s child controls (Instance: TZForm.CustomerForm)");
  const auto* tree = form->findChild<QTreeWidget*>("ControlsTree");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  const QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), "Customers (TZForm.CustomerForm)");
  // The label, the panel that holds the linked button, and the unlinked label. EmptyPanel and
  // NameEdit have neither an identifier nor a control placed on them.
  ASSERT_EQ(root->childCount(), 3);
  // A linked control's node has its text first and then class and name in brackets. An unlinked
  // one, like the panel in the next line, has class and name alone.
  EXPECT_EQ(root->child(0)->text(0), "Name: (TZLabel.NameLabel)");
  EXPECT_EQ(root->child(1)->text(0), "TZPanel.ButtonPanel");
  EXPECT_EQ(root->child(1)->child(0)->text(0), "&OK (TZButton.OkButton)");
  EXPECT_TRUE(root->child(1)->isExpanded());
  EXPECT_EQ(root->child(2)->text(0), "TZLabel.NoteLabel");

  // Choosing a node shows its texts; a change there is saved for its identifier.
  form->show();
  const QWidget* controls = Box(form.get(), "ControlsScrollBox");
  const auto* save = form->findChild<QPushButton*>("SaveButton2");
  // This is the node of OkButton, inside the panel. Its identifier, 102, is shown above the edits
  // and is the one the Save button writes to.
  form->findChild<QTreeWidget*>("ControlsTree")->setCurrentItem(root->child(1)->child(0));
  EXPECT_EQ(In<QLabel>(controls, "LangIdLabel")->text(), "102");
  EXPECT_EQ(In<QLabel>(controls, "Label_2")->text(), "Magyar:");
  EXPECT_EQ(EditTexts(controls), Source.Texts[102]);
  EXPECT_FALSE(save->isEnabled());
  // The edit is changed from code here, not by keys, and that is enough to enable Save.
  In<TZEdit>(controls, "Edit_2")->setText("&Igen");
  EXPECT_TRUE(save->isEnabled());
  Click(form.get(), "SaveButton2");
  EXPECT_EQ(Source.Texts[102], (std::vector<std::string>{"&OK", "&OK", "&Igen"}));

  // A control other than a form is named so.
  form->Fill();
  // The panel becomes the root although it is unlinked. It has no caption, so the name in quotes
  // is empty and the heading tells it apart by its class and object name.
  form->ShowControl(panel);
  EXPECT_EQ(form->findChild<QLabel*>("ParentNameLabel")->text(),
            "Control \"\"'s child controls (Instance: TZPanel.ButtonPanel)");
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "TZPanel.ButtonPanel");
}

// A list box's viewport and scroll bars are Qt's parts of it, not controls placed on it: an
// unlinked list box holds nothing and is left out, as an empty unlinked panel is.
TEST_F(TLangEditFormTest, ChildControlsTreeLeavesOutUnlinkedControlsWithNothingPlacedOnThem) {
  Source.Put(110, {"Colours", "Farben", "Szinek"});
  Source.Put(111, {"Red,Green", "Rot,Gruen", "Piros,Zold"});
  TZForm settings(nullptr, TZForm::TCreateNew());
  settings.setObjectName("SettingsForm");
  settings.Language()->SetLanguageID(110);
  Placed<TZListBox>(&settings, "UnlinkedList");
  // The group box is unlinked but holds a linked list box, which is what earns it a node.
  Placed<TZListBox>(Placed<TZGroupBox>(&settings, "ColoursBox"), "ColourList", 111);
  Placed<TZButton>(&settings, "UnlinkedButton");
  Placed<TZTabSheet>(&settings, "UnlinkedSheet");

  auto form = Editor();
  form->ShowControl(&settings);
  auto* tree = form->findChild<QTreeWidget*>("ControlsTree");
  const QTreeWidgetItem* root = tree->topLevelItem(0);
  // Of the four controls placed on the form, the list box, the button and the sheet without
  // identifiers are missing; only the group box is left.
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), "TZGroupBox.ColoursBox");
  ASSERT_EQ(root->child(0)->childCount(), 1);
  // Compares just the end of the node's text, the class and name, and leaves open how the list's
  // several items are written before it.
  EXPECT_TRUE(root->child(0)->child(0)->text(0).endsWith("(TZListBox.ColourList)"));

  // An unlinked container's node has no identifier to save texts for.
  form->show();
  tree->setCurrentItem(root->child(0));
  In<TZEdit>(Box(form.get(), "ControlsScrollBox"), "Edit_0")->setText("Boxed");
  Click(form.get(), "SaveButton2");
  // The source stores texts under whatever identifier it is handed, so a save under 0 or -1 would
  // leave an entry here.
  EXPECT_FALSE(Source.Texts.contains(0));
  EXPECT_FALSE(Source.Texts.contains(-1));
}

// The editor is a library form like any other: the form-creation cursor shows while it makes
// its controls.
TEST(TLangEditFormCursorTest, TheFormCreationCursorShowsWhileTheEditorMakesItsControls) {
  // Notes the screen cursor at the moment each text is asked for. The form asks while it is being
  // made, and no check outside could see the cursor then.
  class TCursorNotingSource : public TMemoryLanguageSource {
   public:
    using TMemoryLanguageSource::TMemoryLanguageSource;
    std::string GetText(int id) override {
      // Noted before the text is fetched, because the fetch throws when there is none and the
      // entry would be lost.
      CursorAt[id] = Screen().Cursor();
      return TMemoryLanguageSource::GetText(id);
    }
    std::map<int, TCursor> CursorAt;
  };
  TDialogWatcher watcher;
  TCursorNotingSource source({"English", "Deutsch", "Magyar"});
  for (const auto& [id, texts] : EditorTexts) source.Put(id, texts);
  source.SetLanguageIndex(0);
  {
    const TLangEditForm editor;
    // The form's own title, a page and a button, so the cursor is checked at several points of the
    // making. The assertion comes first because operator[] would otherwise add a default entry for
    // an identifier that was not asked for.
    for (const int id : {-10029, -10000, -10003}) {
      ASSERT_TRUE(source.CursorAt.contains(id)) << id;
      EXPECT_EQ(source.CursorAt[id], crFormCreate) << id;
    }
  }
  EXPECT_EQ(Screen().Cursor(), crDefault);
}

TEST_F(TLangEditFormTest, SizeAndPositionAreRememberedForTheNextOpening) {
  // The size an editor has while nothing has been remembered yet.
  EXPECT_EQ(Editor()->size(), QSize(750, 550));
  // The close button, Escape, which the close button takes, and the window's close.
  const std::function<void(TLangEditForm&)> closers[] = {
      [](TLangEditForm& form) {
        QTest::mouseClick(form.findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
      },
      [](TLangEditForm& form) { QTest::keyClick(&form, Qt::Key_Escape); },
      [](TLangEditForm& form) { form.close(); },
  };
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    auto form = Editor();
    form->show();
    QApplication::setActiveWindow(form.get());
    // Each way of closing gets a place of its own, for example (121, 81) with 801 by 601 for the
    // second, so a place remembered from the way before cannot pass for this one's.
    const QRect place(120 + way, 80 + way, 800 + way, 600 + way);
    form->resize(place.size());
    form->move(place.topLeft());
    closers[way](*form);
    EXPECT_FALSE(form->isVisible());
    // The form is destroyed before the next is made, so the size and position must have been kept
    // outside it.
    form.reset();

    const auto next = Editor();
    EXPECT_EQ(next->size(), place.size());
    EXPECT_EQ(next->pos(), place.topLeft());
  }
}

TEST_F(TLangEditFormTest, AnIdentifierWithoutATextInTheLanguageIsReported) {
  // One text for three languages: with German selected, index 1, the source raises its
  // missing-identifier error for 7.
  Source.Put(7, {"Only English"});
  Source.SetLanguageIndex(1);
  auto form = Editor();
  form->ShowId(7);
  // Asserted, not just expected, as the next line uses the window. It is a report that stays open
  // beside the editor, and the fixture's watcher frees it at the end.
  ASSERT_NE(Source.MissingIdWindow(), nullptr);
  EXPECT_TRUE(Source.MissingIdWindow()->findChild<QLabel*>("Message")->text().contains("7"));
  // The source returns a list of one text. The edits for the other two languages are emptied, so
  // they do not keep the texts of the identifier shown before.
  EXPECT_EQ(EditTexts(Box(form.get(), "ZScrollBox1")),
            (std::vector<std::string>{"Only English", "", ""}));
  EXPECT_FALSE(form->ZMem_list().Active());
}

TEST_F(TLangEditFormTest, ASourceWithoutIdentifiersLeavesEverythingEmpty) {
  // Takes away the editor's own texts too, while the source keeps its three languages. The editor
  // makes no edits then, and the combo box lacks even its "All".
  Source.Texts.clear();
  auto form = Editor();
  form->show();
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->count(), 0);
  EXPECT_EQ(form->findChild<QComboBox*>("EmptyLanguagesCombo")->count(), 0);
  EXPECT_TRUE(Box(form.get(), "ZScrollBox1")->findChildren<TZEdit*>().isEmpty());
  // With no identifier selected, neither saving nor searching may fail, and saving must not create
  // an entry in the source.
  form->findChild<QPushButton*>("SaveButton")->click();
  Click(form.get(), "ListEmptyIdsBtn");
  EXPECT_TRUE(Source.Texts.empty());
  EXPECT_TRUE(Rows(form->LangIdsTable()).empty());
}

TEST_F(TLangEditFormTest, AHundredThousandIdentifiersOpen) {
  for (int id = 1; id <= 100'000; ++id) Source.Put(id, {"a", "b", "c"});
  auto form = Editor();
  form->SelectId(100'000);
  form->ShowId(100'000);
  form->show();
  // The editor's own nine identifiers are negative and do not collide with 1 to 100,000, so the
  // list has 100,009 lines. No time limit is checked: a fill that became slow would show only in
  // how long the test takes.
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->count(),
            100'000 + static_cast<int>(EditorTexts.size()));
  EXPECT_EQ(form->findChild<QListWidget*>("LangIDsList")->currentItem()->text(), "100000");
}

// Watches the editor's modal showing for what Edit has set up by then.
class TEditorShowing : public QObject {
 public:
  // Listens on the whole application, because the editor is shown from within a click or a command
  // and the test has no pointer to it beforehand.
  explicit TEditorShowing(TZLanguageSource& source) : FSource(source) {
    qApp->installEventFilter(this);
  }
  ~TEditorShowing() override { qApp->removeEventFilter(this); }

  int Shown = 0;
  bool EditorShown = false;
  // Starts as true, the opposite of what the test expects, so the check cannot pass unless the
  // filter has run.
  bool Busy = true;
  std::string SelectedId;
  std::string Root;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* editor = qobject_cast<TLangEditForm*>(watched);
    if (event->type() != QEvent::Show || !editor) return false;
    ++Shown;
    EditorShown = FSource.EditorShown();
    Busy = LanguageEditorBusy();
    // Read while the editor is being shown: the dialog watcher closes it soon after, and some of
    // this state, such as EditorShown, is reset by then.
    SelectedId =
        editor->findChild<QListWidget*>("LangIDsList")->currentItem()->text().toStdString();
    // Needs a root in the tree, so this watcher suits only openings that pass a control. The test
    // with links that pass none does without it.
    Root = editor->findChild<QTreeWidget*>("ControlsTree")->topLevelItem(0)->text(0).toStdString();
    // Lets the event go on, so that the dialog watcher sees it as well and closes the modal
    // editor; stopping it here would leave the click waiting.
    return false;
  }

 private:
  TZLanguageSource& FSource;
};

TEST_F(TLangEditFormTest, CtrlClickAndTheCaptionCommandOpenTheOneEditor) {
  Source.Put(12, {"Customer:", "Kunde:", "Ugyfel:"});
  Source.Put(14, {"Customers", "Kunden", "Ugyfelek"});
  Source.SetAllowEdit(true);
  int saved = 0;
  Source.OnTextsSaved = [&](QObject* sender) {
    // The source's event names the source as its sender, where the form's own saved event names
    // the form.
    EXPECT_EQ(sender, &Source);
    ++saved;
  };
  TZForm customers(nullptr, TZForm::TCreateNew());
  customers.setObjectName("CustomerForm");
  customers.Language()->SetLanguageID(14);
  auto* label = new TZLabel(&customers);
  label->setObjectName("CustomerLabel");
  label->Language()->SetLanguageID(12);
  customers.show();

  TEditorShowing showing(Source);
  // The click returns only after the modal editor has closed, which the fixture's watcher brings
  // about, so the results can be checked right away.
  QTest::mouseClick(label, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(showing.Shown, 1);
  EXPECT_TRUE(showing.EditorShown);
  EXPECT_FALSE(showing.Busy);
  EXPECT_EQ(showing.SelectedId, "12");
  // The tree starts at the label that was clicked, not at the form around it.
  EXPECT_EQ(showing.Root, "Customer: (TZLabel.CustomerLabel)");
  EXPECT_FALSE(Source.EditorShown());
  auto* editor = qobject_cast<TLangEditForm*>(LanguageEditorForm());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Editable());

  customers.SysCommand(SC_CHANGE_CAPTION);
  EXPECT_EQ(showing.Shown, 2);
  // The second opening reuses the form made by the first and moves it to the new identifier, 14,
  // and the new root.
  EXPECT_EQ(LanguageEditorForm(), editor);
  EXPECT_EQ(showing.SelectedId, "14");
  EXPECT_EQ(showing.Root, "Customers (TZForm.CustomerForm)");

  // While the editor is up, a click on one of its labels opens nothing more.
  Source.SetEditorShown(true);
  QTest::mouseClick(label, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(showing.Shown, 2);
  Source.SetEditorShown(false);

  // The editor's saves reach the source's event.
  In<TZEdit>(Box(editor, "ZScrollBox1"), "Edit_0")->setText("Clients");
  // The editor still has 14 selected from the caption command, so Edit_0 is the English text of
  // 14. It is hidden by now, but the button can still be pressed from code.
  editor->findChild<QPushButton*>("SaveButton")->click();
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(Source.Texts[14][0], "Clients");

  // A handler of the source's own still comes first.
  std::vector<int> edited;
  // With a handler set, the click goes to it with the label's identifier and the editor is not
  // shown: Shown stays at 2.
  Source.OnEditText = [&](TZLanguageLink*, int id) { edited.push_back(id); };
  QTest::mouseClick(label, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(edited, std::vector<int>{12});
  EXPECT_EQ(showing.Shown, 2);
}

// What a Ctrl+click gives the editor's child-controls page: a control caption link passes its
// own control, the other links none.
TEST_F(TLangEditFormTest, ACtrlClickShowsTheControlsOfACaptionLinksControlOnly) {
  Source.Put(21, {"&Save", "&Speichern", "&Mentes"});
  Source.Put(22, {"red,green", "rot,grün", "piros,zold"});
  Source.Put(23, {"Title", "Titel", "Cim"});
  Source.SetAllowEdit(true);
  TZForm form(nullptr, TZForm::TCreateNew());
  form.resize(500, 300);
  auto* button = new TZButton(&form);
  button->setObjectName("SaveButton");
  button->setGeometry(10, 10, 90, 25);
  button->Language()->SetLanguageID(21);
  auto* list = new TZListBox(&form);
  list->setObjectName("Colours");
  list->setGeometry(10, 50, 120, 80);
  list->Language()->SetLanguageID(22);
  auto* grid = new TZDBGrid(&form);
  grid->setObjectName("Orders");
  grid->setGeometry(150, 10, 300, 200);
  // This link belongs to the column, which is not a control, so there is nothing to pass to the
  // child-controls page.
  grid->AddColumn("Title")->Language()->SetLanguageID(23);
  form.show();
  // Lets the shown form and its grid finish their layout, since the position and size of the title
  // are read from the header just below.
  QApplication::processEvents();
  const QHeaderView* titles = grid->horizontalHeader();

  struct TCase {
    const char* Name;
    // The widget that receives the mouse. For the list box and the grid's titles that is the
    // viewport, not the control whose link is edited, and the point is in that widget's
    // coordinates.
    QWidget* Clicked;
    QPoint At;
    const char* Id;
    const char* Root;  // none: the page shows no control
  };
  const TCase cases[] = {
      {"button", button, button->rect().center(), "21", "&Save (TZButton.SaveButton)"},
      {"list box", list->viewport(), list->viewport()->rect().center(), "22", nullptr},
      {"grid title", titles->viewport(),
       QPoint(titles->sectionViewportPosition(0) + titles->sectionSize(0) / 2,
              titles->height() / 2),
       "23", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTest::mouseClick(c.Clicked, Qt::LeftButton, Qt::ControlModifier, c.At);
    const auto* editor = qobject_cast<TLangEditForm*>(LanguageEditorForm());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QListWidget*>("LangIDsList")->currentItem()->text(), c.Id);
    const auto* tree = editor->findChild<QTreeWidget*>("ControlsTree");
    if (c.Root) {
      ASSERT_EQ(tree->topLevelItemCount(), 1);
      EXPECT_EQ(tree->topLevelItem(0)->text(0), c.Root);
    } else {
      // The button's case ran before on the same editor and left a root in the tree, so an empty
      // tree also shows that the earlier control was cleared.
      EXPECT_EQ(tree->topLevelItemCount(), 0);
    }
  }
  QTest::mouseClick(&form, Qt::LeftButton);  // the Ctrl key goes up again
}

}  // namespace
}  // namespace zemlo
