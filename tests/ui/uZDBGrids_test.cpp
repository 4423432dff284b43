/*
 * Drives a TZDBGrid the way a user would, with clicks, keys, wheel turns and drags sent to a shown
 * widget, and checks what the grid, its title bar and its data set report afterwards. TGridWindow
 * chains a memory table, a data source and a grid, and logs the sort changes the grid asks for, so
 * a test can compare the log with the grid's state and the table's RecNo. Rows are window
 * positions counted from 0, while RecNo counts records from 1, so many expected values are sums of
 * the two. Tests of the registries call the matching Initialize function before they create what
 * should be listed.
 */
#include "ui/uZDBGrids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "language_test_support.h"
#include "ui/uZDb.h"
#include "ui/uZGlobalData.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMemDataSet.h"

namespace zemlo {
namespace {

using test_support::TMemoryLanguageSource;

// A table of (ID integer, Name string 20, Amount float) holding records 1 … count, open.
class TTable : public TZMemTable {
 public:
  // The fields must be defined before Open, and First brings the cursor back from the last
  // appended record to record 1. With count 3 the last record is {3, "Name 3", 4.5}; with 0 the
  // table is open but empty.
  explicit TTable(int count) {
    FieldDefs().Add("ID", ftInteger);
    FieldDefs().Add("Name", ftString, 20);
    FieldDefs().Add("Amount", ftFloat);
    Open();
    for (int id = 1; id <= count; ++id) AppendRecord({id, "Name " + std::to_string(id), id * 1.5});
    First();
  }
};

// Holds one column and order pair, either as logged by the handler or as read by SortOf. The
// defaulted comparison lets whole logs be checked with a single EXPECT_EQ.
struct TSortCall {
  int Column;
  TSortType Order;
  bool operator==(const TSortCall&) const = default;
};

TSortCall SortOf(const TZDBGrid& grid) { return {grid.SortColumn(), grid.SortType()}; }

// A shown grid over a table, with the three fields as sortable columns.
class TGridWindow {
 public:
  // With columns false the grid gets none of its own and has to derive them from the table's
  // fields.
  explicit TGridWindow(int records = 100, bool columns = true)
      : Table(std::make_unique<TTable>(records)), Source(Table.get()) {
    if (columns) {
      for (const char* field : {"ID", "Name", "Amount"}) Grid.AddColumn(field);
    }
    Grid.SetDataSource(&Source);
    Grid.resize(400, 300);
    Grid.show();
    QApplication::processEvents();
    // Set last, so that nothing from the set-up can reach the log. The handler leaves its bool
    // argument alone, which lets the change go through, and it does not sort the table.
    Grid.OnSortChange = [this](QObject*, int column, TSortType order, bool&) {
      SortCalls.push_back({column, order});
    };
  }

  // Clicks the middle of the title, since a press near a section's edge could be taken as the
  // start of a resize. The position is in viewport coordinates, which is why the event goes to the
  // header's viewport.
  void ClickTitle(int column, Qt::KeyboardModifiers modifiers = {}) {
    QHeaderView* titles = Grid.horizontalHeader();
    const QPoint centre(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2,
                        titles->height() / 2);
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, modifiers, centre);
  }

  // Reads the rows the model holds, which is the visible window and not the whole table. An index
  // into the result is therefore a row on screen.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < Grid.model()->rowCount(); ++row)
      texts.push_back(Grid.CellText(row, column));
    return texts;
  }

  // The order of the members matters: Source is built from Table, and destruction runs backwards,
  // so the grid goes before the source and the source before the table. The pointer lets a test
  // destroy the table early.
  std::unique_ptr<TTable> Table;
  TDataSource Source;
  TZDBGrid Grid;
  std::vector<TSortCall> SortCalls;
};

// Shows what the grid reports through the library's exception display.
class TShownErrors {
 public:
  // Create it before the grid whose errors it should collect, so that it also outlives that grid.
  // Messages keeps the texts in order of arrival.
  TShownErrors() {
    Application.OnException = [this](const std::exception& error) {
      Messages.push_back(error.what());
    };
  }
  TApplication Application;
  std::vector<std::string> Messages;
};

TEST(TZDBGridTest, StartsWithTheListedDefaults) {
  TZDBGrid grid;
  EXPECT_EQ(grid.SortColumn(), -1);
  EXPECT_EQ(grid.SortType(), stAscendent);
  EXPECT_EQ(grid.Options(),
            DBGridOptions({dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
                           dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit}));
  EXPECT_EQ(grid.HighlightColor1(), clHighlight);
  EXPECT_EQ(grid.HighlightColor2(), 0x00808080u);
  EXPECT_EQ(grid.HighlightColor3(), 0x00FFFF00u);
  EXPECT_FALSE(grid.AutoSizeCoulmns());
  // Both flags start on, so a new grid takes its line number settings from the global data until
  // it is given its own.
  EXPECT_TRUE(grid.UseGlobalLineNumbers());
  EXPECT_TRUE(grid.UseGlobalLineNumbersTotal());
  // The properties are looked up by name, so these strings must match the published spelling
  // exactly.
  for (const char* name :
       {"AutoSizeCoulmns", "SortType", "SortColumn", "FocusText", "HighlightColor1", "Topic",
        "UseFormTopic", "LineNumbers", "UseGlobalLineNumbersTotal"})
    EXPECT_TRUE(HasPublishedProperty(&grid, name)) << name;
  EXPECT_TRUE(grid.AddColumn("ID")->CanSort());
}

TEST(TZDBGridTest, EveryGridIsInTheRegistryWhileItLives) {
  InitializeGlobalData();
  auto grid = std::make_unique<TZDBGrid>();
  // Comparing the whole list also catches a grid that an earlier test left registered.
  EXPECT_EQ(DataGrids(), std::vector<QWidget*>{grid.get()});
  grid.reset();
  EXPECT_TRUE(DataGrids().empty());
  FinalizeGlobalData();
}

TEST(TZDBGridTest, ClickingTheSortTitleTwiceSortsDescendingThenAscending) {
  TGridWindow window;
  window.ClickTitle(1);
  EXPECT_EQ(SortOf(window.Grid), (TSortCall{1, stAscendent}));
  window.ClickTitle(1);
  EXPECT_EQ(window.Grid.SortType(), stDescendent);
  window.ClickTitle(1);
  EXPECT_EQ(window.Grid.SortType(), stAscendent);
  // Column 2 is not the sort column, so taking its permission away leaves the sort on column 1 and
  // adds nothing to the log.
  window.Grid.Column(2)->SetCanSort(false);
  window.ClickTitle(2);  // not sortable: nothing asked
  EXPECT_EQ(window.SortCalls,
            (std::vector<TSortCall>{{1, stAscendent}, {1, stDescendent}, {1, stAscendent}}));
}

TEST(TZDBGridTest, ArrowKeysMoveTheSortAndTurnItWhenTheyWrap) {
  // From and Type are the sort before the key press, To and Then the sort expected after it.
  struct TCase {
    int From;
    TSortType Type;
    Qt::Key Key;
    int To;
    TSortType Then;
  };
  // With three columns, Right from 2 wraps to 0 and Left from 0 wraps to 2, and just these two
  // steps turn the order. The other two cases move to the neighbour and keep it.
  const TCase cases[] = {
      {2, stAscendent, Qt::Key_Right, 0, stDescendent},
      {0, stAscendent, Qt::Key_Right, 1, stAscendent},
      {0, stDescendent, Qt::Key_Left, 2, stAscendent},
      {2, stDescendent, Qt::Key_Left, 1, stDescendent},
  };
  TGridWindow window;
  std::vector<int> keysDown;
  // The key arrives by reference and is left unchanged, so the grid still acts on it after the
  // handler has seen it.
  window.Grid.OnKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers) {
    keysDown.push_back(key);
  };
  for (const TCase& c : cases) {
    // Sets the starting sort afresh, so a case does not depend on where the previous one ended.
    window.Grid.SetSort(c.From, c.Type);
    QTest::keyClick(&window.Grid, c.Key);
    EXPECT_EQ(window.Grid.SortColumn(), c.To) << c.From << " " << c.Key;
    EXPECT_EQ(window.Grid.SortType(), c.Then) << c.From << " " << c.Key;
  }
  EXPECT_EQ(keysDown.size(), std::size(cases));
  EXPECT_EQ(window.Table->RecNo(), 1);  // the keys sort, they do not move the data
}

TEST(TZDBGridTest, WithoutASortingHandlerOnlyTheArrowChanges) {
  TGridWindow window;
  const std::vector<std::string> before = window.Column(0);
  // The handler from TGridWindow only logs. The first click gives ascending and the second
  // descending, yet the rows must stay as they were.
  window.ClickTitle(0);
  window.ClickTitle(0);
  EXPECT_EQ(SortOf(window.Grid), (TSortCall{0, stDescendent}));
  EXPECT_EQ(window.Column(0), before);
  // Guards against a comparison of two empty lists, which would pass without showing anything.
  EXPECT_EQ(before.front(), "1");
  EXPECT_FALSE(window.Grid.grab().isNull());
}

TEST(TZDBGridTest, ARejectedSortChangeKeepsTheSort) {
  TGridWindow window;
  window.Grid.SetSort(0, stAscendent);
  // Replaces the logging handler, so SortCalls stays empty here. The two clicks cover both kinds
  // of change: another column, and another order on the same column.
  window.Grid.OnSortChange = [](QObject*, int, TSortType, bool& accept) { accept = false; };
  window.ClickTitle(1);
  window.ClickTitle(0);
  EXPECT_EQ(SortOf(window.Grid), (TSortCall{0, stAscendent}));
}

// The painted record numbers leave the table's cursor on the last row: sorting starts from
// the selected record's number all the same.
TEST(TZDBGridTest, ATitleClickThatSortsTheTableKeepsTheSelectedRow) {
  TGridWindow window;
  // Two indexes over the same field, one per direction, let the handler really reorder the table
  // by switching the index name.
  window.Table->IndexDefs().Add("ById", "ID");
  window.Table->IndexDefs().Add("ByIdDown", "ID", IndexOptions({ixDescending}));
  window.Grid.OnSortChange = [&window](QObject*, int, TSortType order, bool&) {
    window.Table->SetIndexName(order == stAscendent ? "ById" : "ByIdDown");
  };
  window.Grid.SetLineNumbers(true);
  // Forces the numbers to be painted before the clicks, because it is the painting that moves the
  // table's cursor.
  window.Grid.repaint();
  const int row = window.Grid.currentIndex().row();
  window.ClickTitle(0);
  window.ClickTitle(0);
  window.Grid.repaint();
  // The position is kept, not the record: after the second click the order runs 100, 99, 98 and so
  // on, so record number 1 is now the one with ID 100.
  EXPECT_EQ(window.Table->RecNo(), 1);
  EXPECT_EQ(window.Table->FieldByName("ID")->AsInteger(), 100);
  EXPECT_EQ(window.Grid.currentIndex().row(), row);
}

TEST(TZDBGridTest, CtrlClickOnAnEditableTitleEditsItsTextInsteadOfSorting) {
  TGridWindow window;
  TMemoryLanguageSource source;
  source.Put(7, {"Customer"});
  source.SetLanguageIndex(0);
  source.SetAllowEdit(true);
  std::vector<int> edited;
  source.OnEditText = [&](TZLanguageLink*, int id) { edited.push_back(id); };
  // The source is never handed to the grid. The column's link finds text 7 by itself, and the
  // title shows it at once.
  window.Grid.Column(1)->Language()->SetLanguageID(7);
  EXPECT_EQ(window.Grid.Column(1)->TitleCaption(), "Customer");
  window.ClickTitle(1, Qt::ControlModifier);
  EXPECT_EQ(edited, std::vector<int>{7});
  EXPECT_EQ(window.Grid.SortColumn(), -1);
  // A plain click still sorts while editing is allowed, so it is the Ctrl key that makes the
  // difference.
  window.ClickTitle(1);
  EXPECT_EQ(window.Grid.SortColumn(), 1);
}

TEST(TZDBGridTest, TheIndicatorWidensByTheDigitsOfTheRecordCount) {
  struct TCase {
    int Records;
    bool Open;
    const char* Digits;
  };
  // 1234 records need four digits and an empty table none. A closed table has no count to go by,
  // so room for three digits is kept, whatever the 5 records were.
  for (const TCase& c : {TCase{1234, true, "0000"}, TCase{0, true, ""}, TCase{5, false, "000"}}) {
    TGridWindow window(c.Records);
    if (!c.Open) window.Table->Close();
    window.Grid.SetLineNumbers(true);
    // The expected width is measured in the grid's own font, so the test does not depend on the
    // platform's fonts.
    const int numbers = window.Grid.fontMetrics().horizontalAdvance(QString(c.Digits));
    EXPECT_EQ(window.Grid.IndicatorNumbersWidth(), numbers) << c.Records;
    EXPECT_EQ(window.Grid.verticalHeader()->width(), window.Grid.IndicatorWidth()) << c.Records;
    window.Grid.SetLineNumbers(false);
    EXPECT_EQ(window.Grid.IndicatorNumbersWidth(), 0);
  }
}

TEST(TZDBGridTest, LineNumbersAndTheCountFollowTheVisibleRows) {
  TGridWindow window(1000);
  window.Grid.SetLineNumbers(true);
  window.Grid.SetLineNumbersTotal(true);
  // The number of rows depends on font and style, so the expectations below are computed from it.
  const int rows = window.Grid.VisibleRowCount();
  ASSERT_GT(rows, 3);
  EXPECT_EQ(window.Grid.model()->rowCount(), rows);  // the window, never the whole table
  EXPECT_EQ(window.Grid.LineNumberText(0), "1");
  EXPECT_EQ(window.Grid.LineNumberText(rows - 1), std::to_string(rows));
  EXPECT_EQ(window.Grid.LineNumberText(rows), "");
  EXPECT_EQ(window.Grid.RecordCountText(), "1000");
  // With 10 visible rows, for example, the page starting at record 1 gives way to one starting at
  // 11. The cursor goes to 11 and the scroll bar to 10, the number of records above the window.
  QTest::keyClick(&window.Grid, Qt::Key_PageDown);
  EXPECT_EQ(window.Grid.LineNumberText(0), std::to_string(rows + 1));
  EXPECT_EQ(window.Grid.CellText(0, 0), std::to_string(rows + 1));
  EXPECT_EQ(window.Table->RecNo(), rows + 1);
  EXPECT_EQ(window.Grid.verticalScrollBar()->value(), rows);
  window.Table->Insert();  // a new record has no number yet
  EXPECT_EQ(window.Grid.LineNumberText(window.Grid.DataLink().ActiveRecord()), "");
  window.Table->Cancel();
  // The numbers and the count live in the indicator column, so without it both texts are empty
  // although the line number settings are still on.
  window.Grid.SetOptions(window.Grid.Options().reset(dgIndicator));
  EXPECT_EQ(window.Grid.LineNumberText(0), "");
  EXPECT_EQ(window.Grid.RecordCountText(), "");
}

TEST(TZDBGridTest, TheGlobalSettingsRuleUntilTheGridSetsItsOwn) {
  InitializeGlobalData();
  TGridWindow window;
  EXPECT_FALSE(window.Grid.LineNumbers());
  {
    // While this object lives it is what GlobalData() returns; the end of the block takes it away
    // again.
    TZGlobalData global;
    global.SetLineNumbersTotal(true);
    EXPECT_TRUE(window.Grid.LineNumbersTotal());
    // Setting the grid's own value also switches off the matching UseGlobal flag. It does so for
    // the total alone: LineNumbers keeps following the global object below.
    window.Grid.SetLineNumbersTotal(false);
    EXPECT_FALSE(window.Grid.UseGlobalLineNumbersTotal());
    EXPECT_FALSE(window.Grid.LineNumbersTotal());
    global.SetLineNumbers(true);
    EXPECT_TRUE(window.Grid.LineNumbers());
    EXPECT_GT(window.Grid.IndicatorNumbersWidth(), 0);  // laid out again at once
  }
  EXPECT_EQ(GlobalData(), nullptr);
  // Without a global object the setting falls back to false, even though it was true a moment ago.
  EXPECT_FALSE(window.Grid.LineNumbers());
  FinalizeGlobalData();
}

TEST(TZDBGridTest, TheViewFollowsTheDataSetAndTheDataSetTheView) {
  TGridWindow window(1000);
  const int rows = window.Grid.VisibleRowCount();
  window.Table->SetRecNo(500);
  // If there were no current row, its -1 would become a huge index after the cast, and at() would
  // throw instead of reading past the end.
  EXPECT_EQ(window.Column(0).at(static_cast<std::size_t>(window.Grid.currentIndex().row())), "500");
  // The value counts the records above the window, so 100 puts record 101 on top, and row 2 then
  // shows record 103.
  window.Grid.verticalScrollBar()->setValue(100);  // dragging the thumb
  EXPECT_EQ(window.Grid.CellText(0, 0), "101");
  const int row = 2;
  QTest::mouseClick(window.Grid.viewport(), Qt::LeftButton, {},
                    window.Grid.visualRect(window.Grid.model()->index(row, 1)).center());
  EXPECT_EQ(window.Table->RecNo(), 103);
  // An angle delta of -120 is one notch of a common wheel, turned towards the user. With 10 rows
  // the window 101 to 110 moves on to 111.
  QWheelEvent wheel(QPointF(50, 50), window.Grid.mapToGlobal(QPointF(50, 50)), {}, {0, -120},
                    Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QApplication::sendEvent(window.Grid.viewport(), &wheel);
  EXPECT_EQ(window.Table->RecNo(), 101 + rows);  // the row just below the page, now on top
  EXPECT_EQ(window.Grid.CellText(0, 0), std::to_string(101 + rows));
  // The last record lands on the bottom row, so the window stays full instead of running past the
  // end.
  QTest::keyClick(&window.Grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(window.Grid.CellText(rows - 1, 0), "1000");
}

TEST(TZDBGridTest, SpaceMarksRowsOnlyWithMultipleSelection) {
  for (const bool multiSelect : {false, true}) {
    TGridWindow window;
    TDBGridOptions options = window.Grid.Options();
    window.Grid.SetOptions(options.set(dgMultiSelect, multiSelect));
    window.Grid.setFocus();
    // The keys mark row 1, then row 2, then press Space on row 2 again. That row stays marked and
    // is counted once, which gives 2; without dgMultiSelect nothing is marked.
    QTest::keyClick(&window.Grid, Qt::Key_Down);
    QTest::keyClick(&window.Grid, Qt::Key_Space);
    QTest::keyClick(&window.Grid, Qt::Key_Down);
    QTest::keyClick(&window.Grid, Qt::Key_Space);
    QTest::keyClick(&window.Grid, Qt::Key_Space);
    EXPECT_EQ(window.Grid.SelectedRows().size(), multiSelect ? 2u : 0u);
    EXPECT_EQ(window.Grid.IsRowMarked(1), multiSelect);
    EXPECT_EQ(window.Grid.IsRowMarked(2), multiSelect);
    EXPECT_FALSE(window.Grid.IsRowMarked(0));
    EXPECT_FALSE(window.Grid.grab().isNull());
  }
}

TEST(TZDBGridTest, WithMultipleSelectionTheDataBecomingActiveMarksTheCurrentRow) {
  for (const bool multiSelect : {false, true}) {
    SCOPED_TRACE(multiSelect);
    TTable table(5);
    // Moves to the second record before the grid is attached, so the row expected to be marked is
    // 1 and not the default 0.
    table.Next();
    TDataSource source(&table);
    TZDBGrid grid;
    TDBGridOptions options = grid.Options();
    // The option has to be in place before the data source is set, because the mark is made when
    // the data becomes active.
    grid.SetOptions(options.set(dgMultiSelect, multiSelect));
    grid.SetDataSource(&source);
    grid.resize(400, 300);
    grid.show();
    EXPECT_EQ(grid.SelectedRows().size(), multiSelect ? 1u : 0u);
    EXPECT_EQ(grid.IsRowMarked(1), multiSelect);
    EXPECT_FALSE(grid.IsRowMarked(0));

    // The marked record deleted: its bookmark stays, no row shows it.
    table.Delete();
    EXPECT_FALSE(grid.IsRowMarked(0));
    EXPECT_FALSE(grid.IsRowMarked(1));
    EXPECT_FALSE(grid.grab().isNull());
    // Closed, nothing is marked; opened again empty, there is no row to mark.
    table.Close();
    EXPECT_TRUE(grid.SelectedRows().empty());
    table.Open();
    EXPECT_TRUE(grid.SelectedRows().empty());
    // A record appended later does not make up for the mark that was not made when the table
    // opened empty.
    table.AppendRecord({7, "Seven", 1.0});
    EXPECT_FALSE(grid.IsRowMarked(0));
    EXPECT_FALSE(grid.grab().isNull());
  }
}

TEST(TZDBGridTest, TheSortMovesOnFromAColumnThatCannotSortOrIsRemoved) {
  TGridWindow window;
  window.Grid.SetSort(1, stDescendent);
  // The sort moves right to the next column that can sort. Unlike the arrow keys, this move keeps
  // the order even when it wraps: after column 2 is deleted, column 0 is still descending.
  window.Grid.Column(1)->SetCanSort(false);
  EXPECT_EQ(window.Grid.SortColumn(), 2);
  window.Grid.DeleteColumn(2);  // wraps to the first
  EXPECT_EQ(SortOf(window.Grid), (TSortCall{0, stDescendent}));
  window.Grid.DeleteColumn(1);  // before the sort column: the sort stays on its column
  EXPECT_EQ(window.Grid.SortColumn(), 0);
  // With no column left to take the sort over, it falls back to -1, and the key press and painting
  // below must cope with that.
  window.Grid.DeleteColumn(0);
  EXPECT_EQ(window.Grid.SortColumn(), -1);
  EXPECT_EQ(window.Grid.ColumnCount(), 0);
  QTest::keyClick(&window.Grid, Qt::Key_Right);
  EXPECT_FALSE(window.Grid.grab().isNull());
}

TEST(TZDBGridTest, SortIndexesOutsideTheColumnsAreIgnored) {
  TGridWindow window;
  window.Grid.SetSort(1, stAscendent);
  // Valid columns are 0 to 2, so 3 is the first index too high. Among the negative numbers just -1
  // has a meaning, no sort column, and -2 is ignored like the rest.
  for (const int index : {3, 70, -2, -1000}) window.Grid.SetSortColumn(index);
  EXPECT_EQ(window.Grid.SortColumn(), 1);
  window.Grid.SetSortColumn(-1);
  EXPECT_EQ(window.Grid.SortColumn(), -1);
  // Neither the ignored indexes nor switching the sort off asks the handler; the one entry comes
  // from SetSort at the start.
  EXPECT_EQ(window.SortCalls, (std::vector<TSortCall>{{1, stAscendent}}));
}

TEST(TZDBGridTest, ARaisingSortHandlerLeavesTheSortAndTheGridUsable) {
  TShownErrors shown;
  TGridWindow window;
  window.Grid.OnSortChange = [](QObject*, int, TSortType, bool&) {
    // Thrown while Qt is delivering an event. The grid has to pass it to the exception display, as
    // an exception must not travel through Qt's event handling.
    throw Exception("Sorting failed");
  };
  window.ClickTitle(0);
  QTest::keyClick(&window.Grid, Qt::Key_Right);
  // A change that failed is not kept, so the click and the key both start from no sort column, and
  // each adds one message.
  EXPECT_EQ(window.Grid.SortColumn(), -1);
  EXPECT_EQ(shown.Messages, (std::vector<std::string>{"Sorting failed", "Sorting failed"}));
  window.Grid.OnSortChange = nullptr;
  window.ClickTitle(0);
  QTest::keyClick(&window.Grid, Qt::Key_Down);
  EXPECT_EQ(window.Grid.SortColumn(), 0);
  EXPECT_EQ(window.Table->RecNo(), 2);
}

TEST(TZDBGridTest, ADataSetClosedEmptiedOrDestroyedWhileShownLeavesAnEmptyGrid) {
  TGridWindow window(50, /*columns=*/false);
  EXPECT_EQ(window.Grid.ColumnCount(), 3);  // one per field while it has none of its own
  window.Grid.SetLineNumbers(true);
  window.Table->Close();
  EXPECT_EQ(window.Grid.model()->rowCount(), 0);
  EXPECT_EQ(window.Grid.ColumnCount(), 0);
  // The same probe recurs after each loss of data: a key press and a repaint must work with no
  // rows behind them.
  QTest::keyClick(&window.Grid, Qt::Key_PageDown);
  EXPECT_FALSE(window.Grid.grab().isNull());
  window.Table->Open();  // a memory table comes back empty
  for (int id = 1; id <= 3; ++id) window.Table->AppendRecord({id, "Name " + std::to_string(id)});
  // The columns made from the fields come back when the table opens, without any call to the grid.
  EXPECT_EQ(window.Grid.ColumnCount(), 3);
  EXPECT_EQ(window.Grid.CellText(2, 1), "Name 3");
  while (!window.Table->IsEmpty()) window.Table->Delete();
  EXPECT_EQ(window.Grid.model()->rowCount(), 0);
  EXPECT_EQ(window.Grid.IndicatorNumbersWidth(), 0);
  QTest::keyClick(&window.Grid, Qt::Key_PageDown);
  // The emptied table is still open, so its columns and their titles are still there to be
  // clicked.
  window.ClickTitle(0);
  EXPECT_FALSE(window.Grid.grab().isNull());
  // Destroys the table while the source and the grid are still attached, so the link must let go
  // of it instead of keeping a dangling pointer.
  window.Table.reset();
  EXPECT_FALSE(window.Grid.DataLink().Active());
  EXPECT_EQ(window.Grid.model()->rowCount(), 0);
  QTest::keyClick(&window.Grid, Qt::Key_Down);
  EXPECT_FALSE(window.Grid.grab().isNull());
}

TEST(TZDBGridTest, ADataSourceFreedWhileShownLeavesAnEmptyGrid) {
  TTable table(20);
  auto source = std::make_unique<TZDataSource>(&table);
  TZDBGrid grid;
  grid.SetDataSource(source.get());
  grid.show();
  EXPECT_EQ(grid.CellText(0, 0), "1");
  source.reset();
  // The grid forgets the freed source by itself; no SetDataSource(nullptr) is needed.
  EXPECT_EQ(grid.DataSource(), nullptr);
  EXPECT_EQ(grid.model()->rowCount(), 0);
  QTest::keyClick(&grid, Qt::Key_PageDown);
  EXPECT_FALSE(grid.grab().isNull());
}

TEST(TZDBGridTest, AutoSizedColumnsShareTheClientWidth) {
  TGridWindow window;
  window.Grid.SetAutoSizeCoulmns(true);
  // Whole-number division drops the remainder: a viewport 380 pixels wide gives 380 / 3 - 1 = 125
  // per column.
  const int width = window.Grid.viewport()->width() / 3 - 1;
  for (int column = 0; column < 3; ++column) EXPECT_EQ(window.Grid.Column(column)->Width(), width);
}

TEST(TZDBGridTest, TheFocusTextShowsBelowTheRowsOnlyWhileFocused) {
  TGridWindow window;
  window.Grid.SetFocusText("Press F2 to edit");
  // The shown window may already have the focus, so it is given up first to measure the height
  // without the text.
  window.Grid.clearFocus();
  QApplication::processEvents();
  const int height = window.Grid.viewport()->height();
  window.Grid.activateWindow();
  window.Grid.setFocus();
  QApplication::processEvents();
  if (!window.Grid.hasFocus()) GTEST_SKIP() << "the platform gives no focus";
  // The text takes its line height plus 4 pixels from the rows, so a 16 pixel font leaves the
  // viewport 20 pixels lower.
  EXPECT_EQ(window.Grid.viewport()->height(), height - window.Grid.fontMetrics().height() - 4);
  window.Grid.clearFocus();
  QApplication::processEvents();
  EXPECT_EQ(window.Grid.viewport()->height(), height);
}

TEST(TZDBGridTest, TheSortArrowSitsAtTheTitlesEndAwayFromItsCaption) {
  TGridWindow window;
  window.Grid.Column(2)->SetAlignment(taRightJustify);
  QHeaderView* titles = window.Grid.horizontalHeader();
  const int area = titles->height() - 2;
  // The drawings' triangles are filled at their centre, 5 pixels into the 11.
  const auto arrowPixel = [&](int column, bool rightAligned) {
    window.Grid.SetSort(column, stAscendent);
    const QImage image = titles->grab().toImage();
    const int left = titles->sectionViewportPosition(column);
    // The arrow goes to the end opposite the caption: 2 pixels from the left edge under right
    // alignment, else at the right end. A title at 0, 100 wide and 22 high, has area 20 and x =
    // 79, so the pixel read is (84, 6).
    const int x = rightAligned ? left + 2 : left + titles->sectionSize(column) - 1 - area;
    return image.pixelColor(x + 5, 1 + 5);
  };
  // The arrow is black with the focus and grey without, so the test runs on platforms that give no
  // focus too.
  const QColor shade = window.Grid.hasFocus() ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80);
  EXPECT_EQ(arrowPixel(0, false), shade);
  EXPECT_EQ(arrowPixel(2, true), shade);
  window.Grid.SetSortColumn(-1);
  // Reads the same spot as for column 2 above, 2 + 5 pixels from its left edge, to show that the
  // shade came from the arrow and not from the title itself.
  EXPECT_NE(titles->grab().toImage().pixelColor(titles->sectionViewportPosition(2) + 7, 6), shade);
}

TEST(TZDBGridTest, HighlightColoursFollowTheFocusAndTheMarkedRows) {
  TGridWindow window;
  window.Grid.SetHighlightColor1(clBlue);
  window.Grid.SetHighlightColor2(clRed);
  window.Grid.SetHighlightColor3(0x0000FF00);
  TDBGridOptions options = window.Grid.Options();
  window.Grid.SetOptions(options.set(dgMultiSelect));
  // Samples 20 pixels right of the cell's centre to hit the background. A longer name or a
  // narrower column could put text there and change the colour read.
  const auto rowColour = [&](int row) {
    const QRect cell = window.Grid.visualRect(window.Grid.model()->index(row, 1));
    return window.Grid.viewport()->grab().toImage().pixelColor(cell.center() + QPoint(20, 0));
  };
  window.Grid.activateWindow();
  window.Grid.setFocus();
  QApplication::processEvents();
  if (!window.Grid.hasFocus()) GTEST_SKIP() << "the platform gives no focus";
  // Space marks row 0 and Down moves on, so one row is marked without being current and the next
  // is current without being marked.
  QTest::keyClick(&window.Grid, Qt::Key_Space);
  QTest::keyClick(&window.Grid, Qt::Key_Down);
  EXPECT_EQ(rowColour(1), QColor(0, 0, 255));  // the current row
  EXPECT_EQ(rowColour(0), QColor(0, 255, 0));  // a marked row
  EXPECT_EQ(rowColour(2), window.Grid.palette().color(QPalette::Base));
  // Without the focus the current row and the marked row share the second colour.
  window.Grid.clearFocus();
  EXPECT_EQ(rowColour(1), QColor(255, 0, 0));
  EXPECT_EQ(rowColour(0), QColor(255, 0, 0));
}

TEST(TZDBGridTest, ADragStartsBeyondTheThresholdAndADoubleClickIsReported) {
  TGridWindow window;
  int drags = 0;
  int doubleClicks = 0;
  window.Grid.OnStartDrag = [&](QObject*) { ++drags; };
  window.Grid.OnDblClick = [&](QObject*) { ++doubleClicks; };
  window.Grid.SetDragMode(dmAutomatic);
  QWidget* rows = window.Grid.viewport();
  const QPoint start(60, 20);
  const int threshold = QApplication::startDragDistance();
  QTest::mousePress(rows, Qt::LeftButton, {}, start);
  // A move of exactly the threshold must not start a drag; one pixel more must, and just once.
  QTest::mouseMove(rows, start + QPoint(threshold, 0));
  EXPECT_EQ(drags, 0);
  QTest::mouseMove(rows, start + QPoint(threshold + 1, 0));
  EXPECT_EQ(drags, 1);
  // Ends the press, so that the double click below starts with no button held.
  QTest::mouseRelease(rows, Qt::LeftButton, {}, start + QPoint(threshold + 1, 0));
  QTest::mouseDClick(rows, Qt::LeftButton, {}, start);
  EXPECT_EQ(doubleClicks, 1);
}

TEST(TZDBGridTest, TheLibrarysDataSourceIsListedWhileItLives) {
  InitializeDb();
  // Declared outside the block so that it outlives the source that points to it.
  TTable table(1);
  {
    TZDataSource source(&table);
    EXPECT_EQ(DataSources()->Items(), std::vector<QObject*>{&source});
  }
  EXPECT_TRUE(DataSources()->Items().empty());
}

TEST(TZDBGridTest, TheSortArrowsAreSmallDrawings) {
  for (const TSortType type : {stAscendent, stDescendent})
    for (const bool focused : {true, false})
      EXPECT_EQ(SortArrowBitmap(type, focused).size(), QSize(11, 11));
  FinalizeDBGrids();
}

TEST(TZDBGridTest, AssignCopiesTheLanguageLinkAndTheSortPermission) {
  TZDBGrid grid;
  TZColumn* from = grid.AddColumn("Name");
  from->SetCanSort(false);
  from->SetTitleCaption("Customer");
  from->SetWidth(120);
  from->Language()->SetLanguageID(12);
  // Starts on another field, so finding "Name" below proves that the field was copied along with
  // the link, the permission, the width and the caption.
  TZColumn* to = grid.AddColumn("ID");
  to->Assign(*from);
  EXPECT_FALSE(to->CanSort());
  EXPECT_EQ(to->Language()->LanguageID(), 12);
  EXPECT_EQ(to->FieldName(), "Name");
  EXPECT_EQ(to->Width(), 120);
  EXPECT_EQ(to->TitleCaption(), "Customer");
}

}  // namespace
}  // namespace zemlo
