/*
 * Exercises an in-memory data set, its sort indexes and the block-structured order behind them,
 * through GoogleTest cases. A helper table with three fixed fields opens itself on construction,
 * appends rows and reads them back by walking the cursor, so a test states its expectations as
 * plain lists of IDs or names. Random-change tests keep one index current through edits, inserts
 * and deletes and compare it with a fresh sort, or compare the block order with a plain array. A
 * small window class attaches a data link to the table, because the link shares the cursor and can
 * disturb it. The rest covers Locate, filters, bookmarks, record layout and the exact error texts.
 */
#include "ui/uZMemDataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zemlo {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::UnorderedElementsAre;

// A table of (ID integer, Name string 16, Amount float), open.
class Table : public TZMemTable {
 public:
  // The definitions must exist before Open. The callback runs after the three base fields are
  // defined, so whatever it adds comes behind them: the first added field is Fields()[3].
  explicit Table(std::function<void(Table&)> beforeOpen = {}) {
    FieldDefs().Add("ID", ftInteger);
    FieldDefs().Add("Name", ftString, 16);
    FieldDefs().Add("Amount", ftFloat);
    if (beforeOpen) beforeOpen(*this);
    Open();
  }

  // Leaves the new record current, which callers use to take its bookmark straight afterwards.
  // Omitted arguments still write an empty text and 0, so no field is left untouched.
  void Add(int id, std::string_view name = {}, double amount = 0) {
    Append();
    FieldByName("ID")->SetAsInteger(id);
    FieldByName("Name")->SetAsString(name);
    FieldByName("Amount")->SetAsFloat(amount);
    Post();
  }

  // Walks the table's own cursor, so it shows the records as the current index and filter present
  // them and leaves the table at Eof. A test that needs a position must set it after this call.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (First(); !Eof(); Next()) ids.push_back(FieldByName("ID")->AsInteger());
    return ids;
  }

  // Moves the cursor to the end just as Ids() does.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (First(); !Eof(); Next()) names.push_back(FieldByName("Name")->AsString());
    return names;
  }

  int Id() { return FieldByName("ID")->AsInteger(); }

  // Texts of the exceptions the table passed to its handler instead of letting them reach the
  // caller, in the order they came.
  std::vector<std::string> HandledErrors;

 protected:
  // Returns normally instead of rethrowing, so the operation that reported the error can carry on
  // and the test can inspect the text later.
  void InternalHandleException(const std::exception& error) override {
    HandledErrors.push_back(error.what());
  }
};

// Turns an exception into a value that can be compared. An action that throws nothing gives "(no
// error)", so a test expecting a message fails with a readable difference. Exceptions not derived
// from std::exception pass through.
template <typename Action>
std::string ErrorOf(Action action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Labels a key in a trace message. The quotes set the text 'true' apart from the boolean true; a
// value of another alternative, such as a double, gives "?".
std::string ValueText(const TFieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return "'" + *text + "'";
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
  return "?";
}

// UseIndex false still defines the index but does not select it.
struct OrderCase {
  const char* Title;
  bool UseIndex;
  TZIndexOptions Options;
  std::vector<int> Expected;
};

// The rows are stored as 3, 1, 2, so the case without an index expects exactly that order:
// defining an index alone must not change what is presented.
TEST(MemTable, PresentsRecordsInTheCurrentIndexOrder) {
  const OrderCase cases[] = {
      {"ascending", true, {}, {1, 2, 3}},
      {"descending", true, IndexOptions({ixDescending}), {3, 2, 1}},
      {"no index", false, {}, {3, 1, 2}},
  };
  for (const OrderCase& test : cases) {
    SCOPED_TRACE(test.Title);
    Table table;
    for (int id : {3, 1, 2}) table.Add(id);
    table.IndexDefs().Add("ById", "ID", test.Options);
    if (test.UseIndex) table.SetIndexName("ById");
    EXPECT_EQ(table.Ids(), test.Expected);
  }
}

// The values sit at the edges where a wrong reading of the bytes would show. A Word of 65535 taken
// as signed would sort before 0, and -1 taken as unsigned would sort after 32767.
TEST(MemTable, SortsEveryNumberTypeBySignAndSize) {
  struct TypeCase {
    TFieldType Type;
    std::vector<double> Values;
  };
  const TypeCase cases[] = {
      {ftSmallint, {3, -32768, 32767, -1, 0}},
      {ftWord, {65535, 0, 256, 1}},
      {ftBoolean, {1, 0}},
      {ftInteger, {-2147483648.0, 5, -5, 2147483647.0}},
      {ftLargeint, {1e15, -1e15, 0, -1}},
      {ftFloat, {-0.5, 1e300, -1e300, 0.25, 0}},
      {ftCurrency, {12.5, -3.25, 0}},
      {ftDateTime, {45000.75, 45000.25, -1.5}},
  };
  for (const TypeCase& test : cases) {
    SCOPED_TRACE(FieldTypeName(test.Type));
    TZMemTable table;
    table.FieldDefs().Add("V", test.Type);
    table.Open();
    // Every value goes in as a double and the field converts it to its own type. The listed values
    // survive that exactly; 1e15, for instance, is below 2^53.
    for (const double value : test.Values) table.AppendRecord({value});
    table.IndexDefs().Add("ByV", "V");
    table.SetIndexName("ByV");
    std::vector<double> seen;
    for (table.First(); !table.Eof(); table.Next()) seen.push_back(table.Fields()[0]->AsFloat());
    // The expected order comes from sorting the same doubles, so the cases need no hand-sorted
    // lists.
    std::vector<double> expected = test.Values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
  }
}

// Covers what an append does to two built indexes: the one that is not current becomes inactive,
// while the current one is active and in order when the records are read.
TEST(MemTable, AppendingResetsEveryIndexAndTheNextAccessSortsAgain) {
  Table table;
  for (int id : {3, 1, 2}) table.Add(id);
  TZIndexDef& byId = table.IndexDefs().Add("ById", "ID");
  TZIndexDef& byName = table.IndexDefs().Add("ByName", "Name");
  // Selecting an index builds it, and selecting another does not discard it. Both are therefore
  // built before the append, which the assertion confirms for ByName.
  table.SetIndexName("ByName");
  table.SetIndexName("ById");
  ASSERT_TRUE(byName.Active());

  table.Add(0);

  // Checked before Ids() reads the table, so it shows the effect of the append itself.
  EXPECT_FALSE(byName.Active());
  EXPECT_EQ(table.Ids(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(byId.Active());
  EXPECT_EQ(table.RecordCount(), 4);
}

// Guards against a sort that loses or repeats records with equal keys: ID 2 occurs three times and
// each of its names must come back once.
TEST(MemTable, EqualKeysKeepEveryRecordInKeyOrder) {
  Table table;
  const std::pair<int, const char*> rows[] = {{2, "b1"}, {1, "a"}, {2, "b2"}, {3, "c"}, {2, "b3"}};
  for (const auto& [id, name] : rows) table.Add(id, name);
  table.IndexDefs().Add("ById", "ID");
  table.SetIndexName("ById");

  EXPECT_EQ(table.Ids(), (std::vector<int>{1, 2, 2, 2, 3}));
  const std::vector<std::string> names = table.Names();
  EXPECT_EQ(names.front(), "a");
  EXPECT_EQ(names.back(), "c");
  // Drops the first and last names, leaving the three records with ID 2. They are compared in any
  // order, so this test does not fix how ties are arranged.
  EXPECT_THAT(std::vector<std::string>(names.begin() + 1, names.end() - 1),
              UnorderedElementsAre("b1", "b2", "b3"));
}

TEST(MemTable, SortsOnSeveralFieldsAndLargeTablesLikeAFullComparison) {
  Table table;
  // The multipliers scatter the rows: i = 1 gives ID 19 and "Name44". Since 50 and 997 share no
  // factor, an ID and name pair could repeat only after 49850 rows, so 3000 rows hold no complete
  // ties, while each ID has 60 names for the second field to order.
  for (int i = 0; i < 3000; ++i)
    table.Add((i * 7919) % 50, "Name" + std::to_string((i * 104729) % 997), i % 13);
  table.IndexDefs().Add("ByIdName", "ID;Name", IndexOptions({ixInCaseSensitive}));
  table.SetIndexName("ByIdName");

  std::vector<std::pair<int, std::string>> seen;
  for (table.First(); !table.Eof(); table.Next())
    seen.emplace_back(table.Id(), table.FieldByName("Name")->AsString());
  // The count comes first, because a shortened walk could still be sorted.
  ASSERT_EQ(seen.size(), 3000u);
  // Recomputes the order independently: ID decides, and the names count only for equal IDs.
  // AnsiCompareText ignores case, to match the index option ixInCaseSensitive.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return platform::AnsiCompareText(a.second, b.second) < 0;
  }));
}

// "b" must come last in both modes, so that check needs no knowledge of the locale. Only the order
// of "a" and "A" differs between the modes.
TEST(MemTable, StringIndexFollowsTheLocaleAndIgnoresCaseOnlyWhenAsked) {
  for (const bool ignoreCase : {false, true}) {
    SCOPED_TRACE(ignoreCase ? "ixInCaseSensitive" : "case observed");
    Table table;
    for (const char* name : {"b", "A", "a"}) table.Add(0, name);
    table.IndexDefs().Add("ByName", "Name",
                          ignoreCase ? IndexOptions({ixInCaseSensitive}) : TZIndexOptions());
    table.SetIndexName("ByName");
    const std::vector<std::string> names = table.Names();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2], "b");
    if (ignoreCase) {
      // Ignoring case makes "a" and "A" equal keys, so either may come first.
      EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 2),
                  UnorderedElementsAre("a", "A"));
    } else {
      // Which case sorts first depends on the platform's locale, so the test asks the same
      // comparison function instead of fixing an answer.
      const bool lowerFirst = platform::AnsiCompareStr("a", "A") < 0;
      EXPECT_EQ(names[0], lowerFirst ? "a" : "A");
    }
  }
}

// Runs each search without and then with an index on Name, since both ways must give the same
// answers. "ab" matches "abc" only with loPartialKey.
TEST(MemTable, LocatesPartialKeysOnlyWhenAsked) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "binary search" : "scan");
    Table table;
    table.Add(1, "xyz");
    table.Add(2, "abc");
    // The index is defined but not selected; the stored order stays the current one.
    if (indexed) table.IndexDefs().Add("ByName", "Name");
    EXPECT_FALSE(table.Locate("Name", std::string("ab"), {}));
    EXPECT_TRUE(table.Locate("Name", std::string("ab"), LocateOptions({loPartialKey})));
    EXPECT_EQ(table.Id(), 2);
    // Shows two tolerances at once: the field name is found in another case, and the blanks around
    // the key do not prevent the match with "abc".
    EXPECT_TRUE(table.Locate("name", std::string(" ABC "), LocateOptions({loCaseInsensitive})));
    EXPECT_EQ(table.Id(), 2);
  }
}

// Through the index the IDs read 2, 2, 2, 5, 7, 9, so a search for 2 must land on record number 1
// and not on whichever equal entry a binary search touches first.
TEST(MemTable, LocateThroughAnIndexFindsTheFirstOfEqualRecordsAndTheScansRecord) {
  Table table;
  const int ids[] = {5, 2, 9, 2, 7, 2};
  for (int i = 0; i < 6; ++i) table.Add(ids[i], "n" + std::to_string(i));
  table.IndexDefs().Add("ById", "ID");
  table.SetIndexName("ById");

  ASSERT_TRUE(table.Locate("ID", std::int64_t{2}, {}));
  EXPECT_EQ(table.RecNo(), 1);
  EXPECT_EQ(table.Id(), 2);

  // These IDs occur once each, so with or without a current index the same record must be found.
  // The names tell them apart: 5 is "n0", 9 is "n2" and 7 is "n4".
  for (const int id : {5, 9, 7}) {
    ASSERT_TRUE(table.Locate("ID", std::int64_t{id}, {}));
    const std::string throughIndex = table.FieldByName("Name")->AsString();
    // An empty name returns the table to its stored order. ById is selected again at the end of
    // the loop body, so each round starts through the index.
    table.SetIndexName("");
    ASSERT_TRUE(table.Locate("ID", std::int64_t{id}, {}));
    EXPECT_EQ(table.FieldByName("Name")->AsString(), throughIndex);
    table.SetIndexName("ById");
  }
  EXPECT_FALSE(table.Locate("ID", std::int64_t{4}, {}));
  // A text key is converted to a number for an integer field.
  EXPECT_TRUE(table.Locate("ID", std::string("7"), {}));
  EXPECT_EQ(table.Id(), 7);
}

// A rank found in one index has to be turned into a place in the order being presented. The record
// with ID 3 is third in ById, second in ByIdDown, first in ByName and third as stored; the name
// proves the cursor is on the right one.
TEST(MemTable, LocateThroughAnIndexLandsOnTheRecordInAnyCurrentOrder) {
  for (const char* current : {"", "ById", "ByIdDown", "ByName"}) {
    SCOPED_TRACE(current);
    Table table;
    const std::pair<int, const char*> rows[] = {{4, "d"}, {1, "c"}, {3, "a"}, {2, "b"}};
    for (const auto& [id, name] : rows) table.Add(id, name);
    table.IndexDefs().Add("ById", "ID");
    table.IndexDefs().Add("ByIdDown", "ID", IndexOptions({ixDescending}));
    table.IndexDefs().Add("ByName", "Name");
    table.SetIndexName(current);
    for (const auto& [id, name] : rows) {
      ASSERT_TRUE(table.Locate("ID", std::int64_t{id}, {}));
      EXPECT_EQ(table.FieldByName("Name")->AsString(), name);
    }
  }
}

// Descending order presents 5, 2, 2, 2, 1, so a search for 2 gives record number 2, the first of
// the group as seen by the user and not its other end.
TEST(MemTable, LocateThroughACurrentDescendingIndexFindsTheFirstOfEqualRecordsAsPresented) {
  Table table;
  const std::pair<int, const char*> rows[] = {{2, "b1"}, {5, "e"}, {2, "b2"}, {1, "a"}, {2, "b3"}};
  for (const auto& [id, name] : rows) table.Add(id, name);
  table.IndexDefs().Add("ByIdDown", "ID", IndexOptions({ixDescending}));
  table.SetIndexName("ByIdDown");
  // Taken before Locate because Names() moves the cursor. Comparing with presented[1] avoids
  // assuming which of the three equal records comes first.
  const std::vector<std::string> presented = table.Names();

  ASSERT_TRUE(table.Locate("ID", std::int64_t{2}, {}));
  EXPECT_EQ(table.RecNo(), 2);
  EXPECT_EQ(table.FieldByName("Name")->AsString(), presented[1]);
  for (const int id : {5, 1}) {
    ASSERT_TRUE(table.Locate("ID", std::int64_t{id}, {}));
    EXPECT_EQ(table.RecNo(), id == 5 ? 1 : 5);
  }
}

// A control's window of several records over the table, as a grid keeps one.
class Window {
 public:
  // The link reaches the table through FSource. The table must outlive the window, since both
  // members work on the data set given here.
  Window(TDataSet& dataSet, int buffers) : FSource(&dataSet) {
    FLink.SetDataSource(&FSource);
    FLink.SetBufferCount(buffers);
  }
  // Row of the active record in the window, counted from 0.
  int Row() const { return FLink.ActiveRecord(); }
  // Paints every row as a grid does, moving the table's cursor over the window.
  void Paint() {
    // Remembered and restored after the loop; otherwise painting would leave the last row active
    // and change the very position the tests check.
    const int active = FLink.ActiveRecord();
    for (int row = 0; row < FLink.RecordCount(); ++row) {
      FLink.SetActiveRecord(row);
      // The result is not needed. Reading the number makes the table work on the row just
      // activated, as drawing a cell would.
      FLink.DataSet()->RecNo();
    }
    FLink.SetActiveRecord(active);
  }

 private:
  TDataSource FSource;
  TDataLink FLink;
};

// A switch keeps the number and not the record. From record 20 of 50, descending order shows ID 51
// - 20 = 31 at number 20, and switching back shows ID 20 again.
TEST(MemTable, SwitchingTheIndexKeepsTheRecordNumberWhateverTheWindow) {
  struct SwitchCase {
    int Buffers;
    int RecNo;
    bool Paint;
  };
  // Covers a window of a single record, small and large windows, and positions at both ends and in
  // the middle, because the window's rows must be refilled differently in each.
  const SwitchCase cases[] = {{1, 1, false}, {2, 1, false},  {8, 1, false},  {10, 1, false},
                              {10, 1, true}, {10, 20, true}, {10, 50, true}, {3, 48, false}};
  for (const SwitchCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.Buffers) + " buffers, RecNo " + std::to_string(test.RecNo) +
                 (test.Paint ? ", painted" : ""));
    Table table;
    for (int id = 1; id <= 50; ++id) table.Add(id);
    table.IndexDefs().Add("ByIdDown", "ID", IndexOptions({ixDescending}));
    // Declared after the table and so destroyed before it, while the data set its link refers to
    // still exists.
    Window window(table, test.Buffers);
    table.First();
    if (test.RecNo > 1) table.SetRecNo(test.RecNo);
    // Read before painting, so the later comparison would also catch a row that Paint failed to
    // restore.
    const int row = window.Row();
    if (test.Paint) window.Paint();

    table.SetIndexName("ByIdDown");
    EXPECT_EQ(table.RecNo(), test.RecNo);
    EXPECT_EQ(table.Id(), 51 - test.RecNo);
    EXPECT_EQ(window.Row(), row);
    table.SetIndexName("");
    EXPECT_EQ(table.RecNo(), test.RecNo);
    EXPECT_EQ(table.Id(), test.RecNo);
  }
}

// Unlike an index switch, filtering again follows the record: ID 20 is still accepted and stays
// current, while ID 21 is odd, drops out and leaves the cursor on ID 2.
TEST(MemTable, RefilteringStaysOnTheCurrentRecordWhenItRemainsWhateverTheWindow) {
  struct FilterCase {
    int Buffers;
    int Id;
    int IdAfter;
  };
  // The filter first keeps the IDs up to 40, then the even ones of them: an odd current record
  // leaves, and the first record follows.
  const FilterCase cases[] = {{1, 20, 20}, {4, 20, 20},  {8, 2, 2},   {8, 21, 2},
                              {5, 39, 2},  {10, 40, 40}, {3, 38, 38}, {10, 1, 2}};
  for (const FilterCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.Buffers) + " buffers, ID " + std::to_string(test.Id));
    Table table;
    for (int id = 1; id <= 50; ++id) table.Add(id);
    // Captured by reference, so the test can change the filter's verdict without replacing the
    // event. At 1 it lets every ID up to 40 pass.
    int divisor = 1;
    table.OnFilterRecord = [&divisor](TDataSet& dataSet, bool& accept) {
      const int id = dataSet.FieldByName("ID")->AsInteger();
      accept = id <= 40 && id % divisor == 0;
    };
    Window window(table, test.Buffers);
    table.SetFiltered(true);
    EXPECT_EQ(table.Id(), 1);
    ASSERT_TRUE(table.Locate("ID", std::int64_t{test.Id}, {}));
    window.Paint();
    divisor = 2;
    // The table cannot notice that divisor changed. Setting Filtered again, although it is already
    // true, makes it ask the event anew.
    table.SetFiltered(true);
    EXPECT_EQ(table.Id(), test.IdAfter);
    // Switching the filter off goes to the first record, whichever one was current.
    table.SetFiltered(false);
    EXPECT_EQ(table.Id(), 1);
  }
}

// Every change with an index current leaves that index built and in the order a full sort
// gives, equal keys in the records' order; bookmarks keep finding their records.
TEST(MemTable, TheCurrentIndexStaysInOrderThroughEveryChange) {
  struct IndexCase {
    const char* Fields;
    TZIndexOptions Options;
  };
  // Together these cover one numeric key in both directions, text without regard to case, and a
  // key of two fields.
  const IndexCase indexes[] = {{"ID", {}},
                               {"ID", IndexOptions({ixDescending})},
                               {"Name", IndexOptions({ixInCaseSensitive})},
                               {"Amount;Name", {}}};
  for (const IndexCase& index : indexes) {
    SCOPED_TRACE(std::string(index.Fields) + (index.Options.any() ? " (options)" : ""));
    Table table;
    // Few distinct values over 40 rows give many equal keys: row 5 gets ID 85 % 11 = 8, name "B2"
    // and amount 0. Ties are where an index kept up entry by entry could drift from a full sort.
    for (int i = 0; i < 40; ++i)
      table.Add((i * 17) % 11, std::string(1, "aBbA"[i % 4]) + std::to_string(i % 3), i % 5);
    // This reference is used after 61 more calls of Add, so the collection has to keep its
    // definitions at fixed addresses.
    TZIndexDef& kept = table.IndexDefs().Add("Kept", index.Fields, index.Options);
    table.IndexDefs().Add("Other", "Name");
    // Selected once so that it is built. The steps below can then show that a built index which is
    // not current becomes inactive on a change.
    table.SetIndexName("Other");
    table.SetIndexName("Kept");
    std::vector<TBookmark> marks;
    for (table.First(); !table.Eof(); table.Next()) marks.push_back(table.GetBookmark());
    // A fixed seed gives the engine the same number sequence in each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    const auto pick = [&](int count) {
      return std::uniform_int_distribution(0, count - 1)(random);
    };
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      // Record numbers start at 1. The table cannot run empty here, which pick() relies on: five
      // steps add two records and delete one, taking the count from 40 to 52.
      table.SetRecNo(1 + pick(table.RecordCount()));
      // Every change moves entries within the order the index has, not sorting anew.
      const int builds = kept.BuildCount();
      switch (step % 5) {
        case 0:
        case 1:
          table.Edit();
          // The number is given as text because either an integer or a string field may be chosen.
          // When the chosen field is not part of the index, the order must come out unchanged.
          table.FieldByName(pick(2) ? "ID" : "Name")->SetAsString(std::to_string(pick(12)));
          table.Post();
          break;
        case 2:
          table.Add(pick(12), std::to_string(pick(5)), pick(5));
          marks.push_back(table.GetBookmark());
          break;
        case 3:
          // Stored before the current record in the record list: every later record moves.
          table.Insert();
          table.FieldByName("ID")->SetAsInteger(pick(12));
          table.Post();
          marks.push_back(table.GetBookmark());
          break;
        default: {
          const TBookmark deleted = table.GetBookmark();
          // Dropped from the list before the deletion, since every mark left in it must stay valid
          // to the end of the test.
          std::erase(marks, deleted);
          table.Delete();
          EXPECT_FALSE(table.BookmarkValid(deleted));
          // The stale bookmark must fail and not land on the record that moved into the deleted
          // one's place.
          EXPECT_EQ(ErrorOf([&] { table.GotoBookmark(deleted); }), "Record not found");
        }
      }
      ASSERT_TRUE(kept.Active());
      // An equal count proves the step adjusted the order without a full build, which the correct
      // order alone would not show.
      EXPECT_EQ(kept.BuildCount(), builds);
      EXPECT_FALSE(table.IndexDefs()[1].Active());
      // Sorted beside the kept index, which stays current through every step.
      TZIndexDef& fresh =
          table.IndexDefs().Add("Fresh" + std::to_string(step), index.Fields, index.Options);
      table.Records().BuildIndex(fresh);
      // Compares record positions and not keys, so the arrangement of equal keys must agree as
      // well.
      EXPECT_EQ(kept.Order().ToVector(), fresh.Order().ToVector());
      // Going to each mark and reading it back shows that a bookmark follows its record even after
      // inserts and deletes have shifted the positions.
      for (const TBookmark& mark : marks) {
        ASSERT_TRUE(table.BookmarkValid(mark));
        table.GotoBookmark(mark);
        EXPECT_EQ(table.GetBookmark(), mark);
      }
    }
  }
}

// Through growth to many blocks of positions and back to one, the current index is never
// sorted again and holds the order a fresh sort of the same records gives.
TEST(MemTable, TheCurrentIndexKeptThroughGrowthAndShrinkingEqualsAFreshBuild) {
  struct IndexCase {
    const char* Fields;
    TZIndexOptions Options;
  };
  const IndexCase indexes[] = {{"ID", {}},
                               {"Name", IndexOptions({ixDescending, ixInCaseSensitive})}};
  // The table starts with exactly one block's fill, as the assertion after SetIndexName confirms,
  // so the growth that follows starts from a single block.
  constexpr int kFill = static_cast<int>(TZIndexOrder::kBlockFill);
  for (const IndexCase& index : indexes) {
    SCOPED_TRACE(index.Fields);
    std::mt19937 random(11);
    const auto pick = [&](int count) {
      return std::uniform_int_distribution(0, count - 1)(random);
    };
    const auto name = [&] { return std::string(1, "aBbA"[pick(4)]) + std::to_string(pick(300)); };
    Table table;
    for (int i = 0; i < kFill; ++i) table.Add(pick(1000), name(), i);
    TZIndexDef& kept = table.IndexDefs().Add("Kept", index.Fields, index.Options);
    TZIndexDef& fresh = table.IndexDefs().Add("Fresh", index.Fields, index.Options);
    table.SetIndexName("Kept");
    ASSERT_EQ(kept.Order().BlockCount(), 1u);
    // Rebuilds only the second index. The kept one must still count the single build from
    // SetIndexName, so its order can have come only from step-by-step changes.
    const auto expectFreshOrder = [&] {
      table.Records().BuildIndex(fresh);
      EXPECT_EQ(kept.Order().ToVector(), fresh.Order().ToVector());
      EXPECT_EQ(kept.BuildCount(), 1);
    };
    // Completes an Edit, Insert or Append started by the caller. It sets both ID and Name, so the
    // key is rewritten whichever field the index uses.
    const auto write = [&] {
      table.FieldByName("ID")->SetAsInteger(pick(1000));
      table.FieldByName("Name")->SetAsString(name());
      table.Post();
    };
    std::size_t mostBlocks = 0;
    // Half of the steps append and a quarter edit; the remaining quarter appends at first and
    // inserts once step passes 2 * kFill. Three steps in four add a record, so the table ends near
    // 4.75 times kFill.
    for (int step = 0; step < 5 * kFill; ++step) {
      table.SetRecNo(1 + pick(table.RecordCount()));
      if (step % 4 == 3) {
        table.Edit();
      } else if (step % 4 == 2 && step > 2 * kFill) {
        // Stored before the current record: the records behind it leave their slots' order.
        table.Insert();
      } else {
        table.Append();
      }
      write();
      mostBlocks = std::max(mostBlocks, kept.Order().BlockCount());
      // The comparison sorts the whole table, so it runs at steps 0, 500, 1000 and so on, and once
      // more after the loop.
      if (step % 500 == 0) expectFreshOrder();
    }
    expectFreshOrder();
    EXPECT_GE(mostBlocks, 3u);
    // Four steps in five delete and one edits, so the count falls steadily to 50 while keys still
    // move within blocks that are emptying.
    for (int step = 0; table.RecordCount() > 50; ++step) {
      table.SetRecNo(1 + pick(table.RecordCount()));
      if (step % 5 == 4) {
        table.Edit();
        write();
      } else {
        table.Delete();
      }
      if (step % 500 == 0) expectFreshOrder();
    }
    expectFreshOrder();
    EXPECT_EQ(kept.Order().BlockCount(), 1u);
  }
}

// The block order against a plain array under the store's own changes: positions inserted at
// a list position (the others behind it move up), erased (those behind move down) and moved,
// through growth to many blocks and shrinking back to none.
TEST(MemTable, TheIndexOrderReadsAndSearchesAsAPlainArrayThroughSplitsAndMerges) {
  // The block order under test and its model: plain[rank] holds the record position at that rank.
  // Every operation is applied to both.
  TZIndexOrder order;
  std::vector<std::uint32_t> plain;
  std::mt19937 random(5);
  // Needs a count of at least 1. Callers therefore pass size() + 1 or first check that the array
  // is not empty.
  const auto pick = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  // Renumbers positions without changing ranks, as happens when a record is stored or removed in
  // front of others. With from 1 and delta 1, {0, 1} becomes {0, 2}.
  const auto shift = [&](std::uint32_t from, int delta) {
    order.Shift(from, delta);
    for (std::uint32_t& position : plain)
      if (position >= from)
        position = static_cast<std::uint32_t>(static_cast<int>(position) + delta);
  };
  const auto expectSame = [&] {
    // A fatal assertion leaves only this lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_EQ(order.Count(), plain.size());
    EXPECT_EQ(order.ToVector(), plain);
    // With no entries there is no rank to read, and pick(0) would have no valid range.
    if (plain.empty()) return;
    // Every rank below `rank` is "below": the search's answer is that rank.
    std::vector<std::size_t> rankOf(plain.size());
    // Inverts the array: {2, 0, 1} gives rankOf {1, 2, 0}. This works because the positions are
    // exactly 0 to size - 1, which the shifts around each insert and erase preserve.
    for (std::size_t i = 0; i < plain.size(); ++i) rankOf[plain[i]] = i;
    for (int probe = 0; probe < 20; ++probe) {
      // May equal the size, in which case all entries are below and the search must answer one
      // past the last rank.
      const std::size_t rank = pick(plain.size() + 1);
      EXPECT_EQ(order.PartitionPoint([&](std::uint32_t p) { return rankOf[p] < rank; },
                                     [](std::uint32_t) {}),
                rank);
      const std::size_t at = pick(plain.size());
      EXPECT_EQ(order.At(at), plain[at]);
    }
  };
  const std::size_t most = 4 * TZIndexOrder::kBlockMax;
  std::size_t mostBlocks = 0;
  for (const bool growing : {true, false}) {
    SCOPED_TRACE(growing ? "growing" : "shrinking");
    // The limit depends on the phase: growing ends at four times kBlockMax entries, shrinking when
    // none are left.
    for (int step = 0; growing ? plain.size() < most : !plain.empty(); ++step) {
      const std::size_t kind = pick(10);
      // Out of ten draws, growing inserts on six, erases on two and moves on two; shrinking
      // inserts on two and erases on six. Both phases thus mix all operations but drift in one
      // direction.
      if (kind < (growing ? 6u : 2u)) {
        const auto position = static_cast<std::uint32_t>(pick(plain.size() + 1));
        // Makes room for the number before it is used, or two entries would hold the same
        // position. Inserting position 1 at rank 0 of {0, 1} goes through {0, 2} to {1, 0, 2}.
        shift(position, 1);
        const std::size_t rank = pick(plain.size() + 1);
        order.Insert(rank, position);
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(rank), position);
      } else if (kind < 8 && !plain.empty()) {
        const std::size_t rank = pick(plain.size());
        const std::uint32_t position = plain[rank];
        // Erased before the shift, which also touches entries equal to position. Taking position 1
        // out of {1, 0, 2} leaves {0, 2}, and closing the gap gives {0, 1}.
        order.Erase(rank);
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(rank));
        shift(position, -1);
      } else if (!plain.empty()) {
        const std::size_t from = pick(plain.size()), to = pick(plain.size());
        // The target is a rank counted after the entry has been taken out, as the erase and insert
        // below spell out: moving from 0 to 2 turns {0, 1, 2} into {1, 2, 0}.
        order.Move(from, to);
        const std::uint32_t position = plain[from];
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(from));
        plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(to), position);
      }
      mostBlocks = std::max(mostBlocks, order.BlockCount());
      if (step % 1000 == 0) {
        ASSERT_NO_FATAL_FAILURE(expectSame());
      }
      // Just under half of kBlockMax the remaining entries must have been gathered in one block,
      // so thinly filled blocks do not linger.
      if (!growing && plain.size() == TZIndexOrder::kBlockMax / 2 - 1) {
        EXPECT_EQ(order.BlockCount(), 1u);
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectSame());
  }
  EXPECT_GE(mostBlocks, 4u);
  EXPECT_EQ(order.BlockCount(), 0u);
}

// No Cancel is called: switching to read-only must itself end the edit, return to dsBrowse and
// restore ID 1.
TEST(MemTable, TurningReadOnlyOnCancelsThePendingChange) {
  Table table;
  table.Add(1);
  table.Edit();
  table.FieldByName("ID")->SetAsInteger(2);
  table.SetReadOnly(true);
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(table.Id(), 1);
  EXPECT_FALSE(table.CanModify());
}

TEST(MemTable, LocateUsesOnlyAnIndexThatStartsWithTheKeyFields) {
  // The field AB is there as a trap: its name begins with "A" and reads like A and B joined, yet
  // an index on it serves neither key.
  Table table([](Table& t) {
    t.FieldDefs().Add("X", ftInteger);
    t.FieldDefs().Add("A", ftInteger);
    t.FieldDefs().Add("B", ftInteger);
    t.FieldDefs().Add("AB", ftInteger);
  });
  // Sorted by X, the A;B values are out of order: a binary search over it would miss.
  const int rows[][4] = {{1, 9, 9, 0}, {2, 1, 1, 5}, {3, 5, 5, 1}, {4, 2, 2, 7}, {5, 7, 7, 3}};
  for (const auto& row : rows) {
    table.Append();
    // X, A, B and AB are fields 3 to 6, behind the three base fields. ID repeats X and identifies
    // the row afterwards.
    for (int i = 0; i < 4; ++i) table.Fields()[3 + i]->SetAsInteger(row[i]);
    table.FieldByName("ID")->SetAsInteger(row[0]);
    table.Post();
  }
  table.IndexDefs().Add("ByXAB", "X;A;B");
  table.IndexDefs().Add("ByAB", "AB");

  for (const auto& row : rows) {
    // Several key fields take an array with one value per field, in the order of the names.
    ASSERT_TRUE(table.Locate("A;B", TFieldValues{std::int64_t{row[1]}, std::int64_t{row[2]}}, {}));
    EXPECT_EQ(table.Id(), row[0]);
    ASSERT_TRUE(table.Locate("A", std::int64_t{row[1]}, {}));
    EXPECT_EQ(table.Id(), row[0]);
  }
  // Neither index was built, so the searches did not go through them. X;A;B contains the key
  // fields but does not start with them.
  EXPECT_FALSE(table.IndexDefs()[0].Active());
  EXPECT_FALSE(table.IndexDefs()[1].Active());
}

// Numeric order matters to the binary search: compared as text, "10.5" would come before "9.5".
TEST(MemTable, LocateComparesRealNumbersNumericallyAtFifteenDigits) {
  Table table;
  for (const double amount : {9.5, 10.5, 0.3, 100.0, -2.25}) table.Add(0, "", amount);
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "binary search" : "scan");
    // Added for the second round only, so the first round over the same records has no index to
    // use.
    if (indexed) table.IndexDefs().Add("ByAmount", "Amount");
    // 0.1 + 0.2 is 0.30000000000000004 as a double, which equals the stored 0.3 at fifteen digits.
    // The key 0.3000001 below differs at the seventh digit and must not match.
    for (const double amount : {9.5, 10.5, 100.0, -2.25, 0.1 + 0.2}) {
      ASSERT_TRUE(table.Locate("Amount", amount, {})) << amount;
      EXPECT_NEAR(table.FieldByName("Amount")->AsFloat(), amount, 1e-12);
    }
    EXPECT_FALSE(table.Locate("Amount", 10.0, {}));
    EXPECT_FALSE(table.Locate("Amount", 0.3000001, {}));
  }
}

// Numbers run from 1, and -1 stands for no record, both in an empty table and in a closed one.
// Setting a number out of range goes to the nearest end: 0 to the first record, 99 to the third.
TEST(MemTable, RecordNumbers) {
  Table table;
  EXPECT_EQ(table.RecNo(), -1);
  for (int id : {10, 20, 30}) table.Add(id);
  table.First();
  EXPECT_EQ(table.RecNo(), 1);
  table.SetRecNo(3);
  EXPECT_EQ(table.Id(), 30);
  table.SetRecNo(0);
  EXPECT_EQ(table.Id(), 10);
  table.SetRecNo(99);
  EXPECT_EQ(table.RecNo(), 3);
  table.Close();
  EXPECT_EQ(table.RecNo(), -1);
}

// Without an event to accept them, all records are hidden but not removed; switching the filter
// off brings back the three.
TEST(MemTable, FilteredWithoutAFilterEventPresentsNoRecords) {
  Table table;
  for (int id : {1, 2, 3}) table.Add(id);
  table.SetFiltered(true);
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_TRUE(table.IsEmpty());
  table.SetFiltered(false);
  EXPECT_EQ(table.Ids(), (std::vector<int>{1, 2, 3}));
}

TEST(MemTable, FilterEventErrorsGoToTheExceptionHandlingAndTheLoopGoesOn) {
  Table table;
  for (int id = 1; id <= 6; ++id) table.Add(id);
  table.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
    EXPECT_EQ(dataSet.State(), dsFilter);
    const int id = dataSet.FieldByName("ID")->AsInteger();
    // Thrown before accept is assigned, so the record keeps the verdict preset by the table. The
    // expected list contains 3, which means it counts as accepted.
    if (id == 3) throw Exception("bad record");
    accept = id % 2 == 1;
  };
  table.SetFiltered(true);
  EXPECT_EQ(table.Ids(), (std::vector<int>{1, 3, 5}));
  // One entry, although the table was filtered and then walked: the event ran once for record 3
  // and was not asked again while reading.
  EXPECT_THAT(table.HandledErrors, ElementsAre("bad record"));
  EXPECT_EQ(table.State(), dsBrowse);
}

// First the key change moves a record: ID 1 becomes 5 and goes from number 1 to number 4 in the
// index. Then edits push records out of the filter one at a time.
TEST(MemTable, PostingAnEditMovesTheRecordToItsPlaceAndOutOfTheFilter) {
  Table table;
  for (int id : {1, 2, 3, 4}) table.Add(id);
  table.IndexDefs().Add("ById", "ID");
  table.SetIndexName("ById");

  table.Locate("ID", std::int64_t{1}, {});
  table.Edit();
  table.FieldByName("ID")->SetAsInteger(5);
  table.Post();
  EXPECT_EQ(table.Id(), 5);
  EXPECT_EQ(table.RecNo(), 4);
  EXPECT_EQ(table.Ids(), (std::vector<int>{2, 3, 4, 5}));

  table.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
    accept = dataSet.FieldByName("ID")->AsInteger() < 10;
  };
  table.SetFiltered(true);
  // Record 2 (ID 3) leaves: the cursor stays at number 2, now ID 4; then the last record
  // leaves and the cursor stays on the last one.
  const std::pair<int, int> leaves[] = {{2, 4}, {3, 4}};
  for (const auto& [recNo, idAfter] : leaves) {
    SCOPED_TRACE(recNo);
    table.SetRecNo(recNo);
    table.Edit();
    table.FieldByName("ID")->SetAsInteger(50 + recNo);
    table.Post();
    // After the second edit only two records remain, so number 3 falls back to min(3, 2) = 2,
    // which is ID 4.
    EXPECT_EQ(table.RecNo(), std::min(recNo, table.RecordCount()));
    EXPECT_EQ(table.Id(), idAfter);
  }
  EXPECT_EQ(table.Ids(), (std::vector<int>{2, 4}));
}

// The position before Insert decides both outcomes: Cancel returns to ID 2, and Post puts the new
// record in front of it, giving 1, 9, 2, 3.
TEST(MemTable, InsertStoresBeforeTheCurrentRecordAndCancelReturnsToIt) {
  Table table;
  for (int id : {1, 2, 3}) table.Add(id);
  table.SetRecNo(2);
  table.Insert();
  table.FieldByName("ID")->SetAsInteger(9);
  table.Cancel();
  EXPECT_EQ(table.Id(), 2);
  EXPECT_EQ(table.RecordCount(), 3);

  table.Insert();
  table.FieldByName("ID")->SetAsInteger(9);
  table.Post();
  EXPECT_EQ(table.Id(), 9);
  EXPECT_EQ(table.Ids(), (std::vector<int>{1, 9, 2, 3}));
}

// An error from BeforePost must not lose the user's input. The state stays dsEdit with the new
// value in place, so Post succeeds once the handler is removed.
TEST(MemTable, AFailedPostKeepsTheEditState) {
  Table table;
  table.Add(1);
  table.BeforePost = [](TDataSet&) { throw EDatabaseError("refused"); };
  table.Edit();
  table.FieldByName("ID")->SetAsInteger(2);
  EXPECT_EQ(ErrorOf([&] { table.Post(); }), "refused");
  EXPECT_EQ(table.State(), dsEdit);
  EXPECT_EQ(table.Id(), 2);
  table.BeforePost = nullptr;
  table.Post();
  EXPECT_EQ(table.Ids(), (std::vector<int>{2}));
}

// ID 99 is stored last but filtered out. After ID 3 goes, the cursor must step back to ID 1 and
// not forward onto the hidden record, and the table counts as empty once ID 1 is gone too.
TEST(MemTable, DeleteMovesToTheNextRecordOrBack) {
  Table table;
  for (int id : {1, 2, 3, 99}) table.Add(id);
  table.OnFilterRecord = [](TDataSet& dataSet, bool& accept) {
    accept = dataSet.FieldByName("ID")->AsInteger() != 99;
  };
  table.SetFiltered(true);
  table.SetRecNo(2);
  table.Delete();
  EXPECT_EQ(table.Id(), 3);
  table.Delete();
  EXPECT_EQ(table.Id(), 1);
  table.Delete();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(ErrorOf([&] { table.Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST(MemTable, LookupReadsTheFoundRecordAndStaysOnTheCurrentOne) {
  Table table;
  for (int id : {1, 2, 3}) table.Add(id, "n" + std::to_string(id), id * 1.5);
  table.SetRecNo(2);
  // The shape of the result follows the field list: two names give an array of values, one name a
  // single value. std::get throws if the shape is not the expected one.
  const TKeyValues found = table.Lookup("ID", std::int64_t{3}, "Name;Amount");
  EXPECT_EQ(std::get<TFieldValues>(found), (TFieldValues{std::string("n3"), 4.5}));
  EXPECT_EQ(table.Id(), 2);
  EXPECT_EQ(std::get<TFieldValue>(table.Lookup("ID", std::int64_t{1}, "Name")),
            TFieldValue(std::string("n1")));
  // A key that is not found gives an empty value and raises no error.
  EXPECT_EQ(std::get<TFieldValue>(table.Lookup("ID", std::int64_t{7}, "Name")), TFieldValue());
  EXPECT_EQ(table.Id(), 2);
}

TEST(MemTable, BookmarksFindTheirRecordsInAnyOrder) {
  Table table;
  for (int id : {3, 1, 2}) table.Add(id);
  table.SetRecNo(1);
  const TBookmark first = table.GetBookmark();
  table.SetRecNo(3);
  const TBookmark last = table.GetBookmark();
  EXPECT_EQ(table.CompareBookmarks(first, last), -1);
  EXPECT_EQ(table.CompareBookmarks(last, first), 1);
  // A bookmark compares as less than an empty one, and two empty ones are equal.
  EXPECT_EQ(table.CompareBookmarks(first, {}), -1);
  EXPECT_EQ(table.CompareBookmarks({}, {}), 0);
  // Bookmarks of a length GetBookmark does not produce are refused, both in comparing and in going
  // to them.
  EXPECT_THROW(table.CompareBookmarks(first, {1}), EDatabaseError);
  EXPECT_THROW(table.GotoBookmark({1, 2}), EDatabaseError);
  table.IndexDefs().Add("ById", "ID");
  table.SetIndexName("ById");
  // Taken in stored order as record 1, the bookmark still leads to ID 3 once the index has moved
  // that record to the end.
  table.GotoBookmark(first);
  EXPECT_EQ(table.Id(), 3);
  EXPECT_TRUE(table.BookmarkValid(first));
  table.Delete();
  EXPECT_FALSE(table.BookmarkValid(first));
}

TEST(MemTable, UniqueIdentifiersRunOut) {
  Table table;
  // Starting at -2 leaves a single identifier to hand out: the first Add succeeds and the second
  // is refused.
  table.Records().SetNextUniqueId(-2);
  table.Add(1);
  EXPECT_EQ(ErrorOf([&] { table.Add(2); }), "No more unique bookmark can be created");
  // The refused Add has left its insert pending, so the error may come from either of these calls.
  // Cancel is then needed to drop the pending record.
  EXPECT_THROW(
      {
        table.Append();
        table.Post();
      },
      EMemTableError);
  EXPECT_EQ(table.State(), dsInsert);
  table.Cancel();
  EXPECT_EQ(table.RecordCount(), 1);
}

// Each field takes one byte more than its data, and a string of 16 takes 17. ID starts at 0, Name
// at 5, Amount at 5 + 18 = 23, Flag at 23 + 9 = 32 and Total at 35, for 44 bytes in all.
TEST(MemTable, RecordLayoutFollowsTheFieldDefinitionsThenTheCalculatedFields) {
  Table table([](Table& t) {
    // Added before Flag is defined, yet expected behind it: calculated fields follow all the
    // stored ones.
    t.AddField("Total", ftFloat, 0, fkCalculated);
    t.FieldDefs().Add("Flag", ftBoolean);
  });
  EXPECT_EQ(table.Records().DataSize(), (1 + 4) + (1 + 17) + (1 + 8) + (1 + 2) + (1 + 8));
  EXPECT_EQ(table.Records().RecordSize(), table.Records().DataSize() + 24);
  std::vector<std::pair<std::string, int>> layout;
  for (const TZFieldSlot& slot : table.Records().Layout())
    layout.emplace_back(slot.Name, slot.Offset);
  // Layout() lists the slots by name, so the offsets here do not rise from one entry to the next.
  EXPECT_THAT(layout, ElementsAre(std::pair<std::string, int>("Amount", 23),
                                  std::pair<std::string, int>("Flag", 32),
                                  std::pair<std::string, int>("ID", 0),
                                  std::pair<std::string, int>("Name", 5),
                                  std::pair<std::string, int>("Total", 35)));
}

TEST(MemTable, CalculatedFieldsAreFilledForEveryFetchedRecord) {
  Table table([](Table& t) { t.AddField("Double", ftInteger, 0, fkCalculated); });
  // In the state dsCalcFields the handler may write the calculated field without a call of Edit.
  table.OnCalcFields = [](TDataSet& dataSet) {
    EXPECT_EQ(dataSet.State(), dsCalcFields);
    dataSet.FieldByName("Double")->SetAsInteger(dataSet.FieldByName("ID")->AsInteger() * 2);
  };
  for (int id : {4, 5}) table.Add(id);
  std::vector<int> doubled;
  for (table.First(); !table.Eof(); table.Next())
    doubled.push_back(table.FieldByName("Double")->AsInteger());
  EXPECT_EQ(doubled, (std::vector<int>{8, 10}));
}

// The field exists only while the table is open: with the option set, opening provides it and
// Close removes both the field and its definition, so they cannot pile up when the table is opened
// again.
TEST(MemTable, LineNumberFieldReadsTheRecordNumber) {
  TZMemTable table;
  table.SetLineNumberField(true);
  table.FieldDefs().Add("Name", ftString, 8);
  table.Open();
  for (const char* name : {"x", "y"}) table.AppendRecord({std::string(name)});
  table.Last();
  EXPECT_EQ(table.FieldByName("LINENUMBER")->AsInteger(), 2);
  table.Close();
  EXPECT_EQ(table.FieldDefs().Find("LINENUMBER"), nullptr);
  EXPECT_EQ(table.FindField("LINENUMBER"), nullptr);
}

// A field that was not written reads as 0 and is not null; null comes from Clear. Text beyond the
// defined size is cut, here to its first 16 characters.
TEST(MemTable, NewRecordsHoldZerosAndClearedFieldsAreNull) {
  Table table;
  table.Append();
  table.Post();
  EXPECT_FALSE(table.FieldByName("ID")->IsNull());
  EXPECT_EQ(table.Id(), 0);
  table.Edit();
  table.FieldByName("Name")->Clear();
  table.Post();
  EXPECT_TRUE(table.FieldByName("Name")->IsNull());
  table.Edit();
  table.FieldByName("Name")->SetAsString("a text longer than sixteen");
  table.Post();
  EXPECT_EQ(table.FieldByName("Name")->AsString(), "a text longer th");
}

TEST(MemTable, RefusesBadInputWithClearErrors) {
  struct ErrorCase {
    const char* Title;
    std::function<void(Table&)> Action;
    std::string Message;
  };
  const std::string longText(20000, 'x');
  // A key on one field must be a plain value, since even an array of one element is refused; a key
  // on several fields needs an array of matching length. The messages are compared in full, so
  // changing a wording means changing it here too.
  const ErrorCase cases[] = {
      {"no key fields", [](Table& t) { t.Locate("", std::int64_t{1}, {}); },
       "Key field count and value count does not match"},
      {"one field, an array", [](Table& t) { t.Locate("ID", TFieldValues{std::int64_t{1}}, {}); },
       "Key field count and value count does not match"},
      {"two fields, one value", [](Table& t) { t.Locate("ID;Name", std::int64_t{1}, {}); },
       "Key field count and value count does not match"},
      {"two fields, too few values",
       [](Table& t) { t.Locate("ID;Name", TFieldValues{std::int64_t{1}}, {}); },
       "Key field count and value count does not match"},
      {"unknown key field", [](Table& t) { t.Locate("Nope", std::int64_t{1}, {}); },
       "Field 'Nope' not found"},
      {"bad key value", [](Table& t) { t.Locate("ID", std::string("x1"), {}); },
       "'x1' is not a valid floating point value"},
      {"index without fields",
       [](Table& t) {
         t.IndexDefs().Add("Empty", " ");
         t.SetIndexName("Empty");
       },
       "Field name missing"},
      {"filter text", [](Table& t) { t.SetFilter("ID > 1"); }, "not supported"},
      {"filter options",
       [](Table& t) { t.SetFilterOptions(TFilterOptions().set(foCaseInsensitive)); },
       "not supported"},
      {"read-only",
       [](Table& t) {
         t.SetReadOnly(true);
         t.Append();
       },
       "Cannot modify a read-only dataset"},
      {"closed",
       [](Table& t) {
         t.Close();
         t.Edit();
       },
       "Cannot perform this operation on a closed dataset"},
      {"closed post",
       [](Table& t) {
         t.Close();
         t.Post();
       },
       "Cannot perform this operation on a closed dataset"},
      {"closed locate",
       [](Table& t) {
         t.Close();
         t.Locate("ID", std::int64_t{1}, {});
       },
       "Cannot perform this operation on a closed dataset"},
      {"not editing", [](Table& t) { t.FieldByName("ID")->SetAsInteger(1); },
       "Dataset not in edit or insert mode"},
      {"field size", [](Table& t) { t.FieldDefs().Add("Huge", ftString, 1 << 30); },
       "Invalid field size 1073741824"},
      {"out of range",
       [](Table& t) {
         // Without an insert under way, the assignment would fail for the state and not for the
         // range.
         t.Append();
         // 2^40 is 1099511627776, which does not fit a 32-bit integer. The message must show the
         // full number and not a truncated one.
         t.FieldByName("ID")->SetAsLargeInt(1ll << 40);
       },
       "1099511627776 is not a valid value for field 'ID'. The allowed range is -2147483648 to "
       "2147483647"},
  };
  for (const ErrorCase& test : cases) {
    SCOPED_TRACE(test.Title);
    // A new table for each case, because the actions leave theirs closed, read-only or with a
    // change pending.
    Table table;
    table.Add(1, "a");
    EXPECT_EQ(ErrorOf([&] { test.Action(table); }), test.Message);
  }
}

// An AutoInc field can be stored but not searched. Boolean keys are accepted as a boolean, a
// number or text, where case and surrounding blanks do not matter.
TEST(MemTable, LocateRefusesAnAutoIncrementKeyAndReadsBooleanKeysGivenAsText) {
  TZMemTable table;
  table.FieldDefs().Add("Serial", ftAutoInc);
  table.FieldDefs().Add("Done", ftBoolean);
  table.Open();
  for (const bool done : {false, true, false}) table.AppendRecord({std::int64_t{1}, done});
  EXPECT_EQ(ErrorOf([&] { table.Locate("Serial", std::int64_t{1}, {}); }),
            "Field type AutoInc not supported");

  struct BooleanCase {
    TFieldValue Key;
    int RecNo;
  };
  const BooleanCase cases[] = {{std::string("True"), 2},
                               {std::string("False"), 1},
                               {std::string(" true "), 2},
                               {std::string("FALSE"), 1},
                               {true, 2},
                               {std::int64_t{0}, 1}};
  for (const bool indexed : {false, true}) {
    if (indexed) table.IndexDefs().Add("ByDone", "Done");
    for (const BooleanCase& test : cases) {
      SCOPED_TRACE(ValueText(test.Key) + (indexed ? ", binary search" : ", scan"));
      // Starts each search from the last record, which holds false. Finding number 1 for a false
      // key shows that the search starts from the beginning and does not settle for the current
      // record.
      table.Last();
      ASSERT_TRUE(table.Locate("Done", test.Key, {}));
      EXPECT_EQ(table.FieldByName("Done")->AsBoolean(), test.RecNo == 2);
      // Records 1 and 3 both hold false, so with the index only the value found is checked, not
      // which of the two it was.
      if (!indexed) {
        EXPECT_EQ(table.RecNo(), test.RecNo);
      }
    }
  }
  EXPECT_EQ(ErrorOf([&] { table.Locate("Done", std::string("maybe"), {}); }),
            "'maybe' is not a valid boolean value");
}

// The key is a single character, so the error concerns the stored text. Such a record can be
// appended; the limit shows only when Locate has to compare it.
TEST(MemTable, LocateRefusesARecordTextBeyondItsWorkingBuffer) {
  TZMemTable table;
  table.FieldDefs().Add("Text", ftString, 20000);
  table.Open();
  table.AppendRecord({std::string(20000, 'x')});
  EXPECT_EQ(ErrorOf([&] { table.Locate("Text", std::string("x"), {}); }),
            "String buffer size too small");
}

TEST(MemTable, RefusesFieldTypesItCannotStore) {
  TZMemTable table;
  table.FieldDefs().Add("Notes", ftMemo);
  // The type is refused on opening, and the table must stay inactive so that its definitions can
  // be replaced and opened again.
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), "Field type Memo not supported");
  EXPECT_FALSE(table.Active());
  table.FieldDefs().Clear();
  table.FieldDefs().Add("ID", ftLargeint);
  table.Open();
  table.AppendRecord({std::int64_t{1}});
  // Largeint can be stored, and sorted by an index, but Locate does not take it as a key.
  EXPECT_EQ(ErrorOf([&] { table.Locate("ID", std::int64_t{1}, {}); }),
            "Field type Largeint not supported");
}

TEST(MemTable, AnIndexOverATypeItCannotCompareIsRefusedWhenBuilt) {
  struct TypeCase {
    TFieldType Type;
    int Size;
    const char* Error;
  };
  // Every type a record can hold; only bytes, of any size, have no order.
  std::vector<TypeCase> cases;
  // Relies on the order of the enumeration: string types up to ftFixedChar come first and need a
  // size, the others up to ftBytes take 0.
  for (int type = ftString; type < ftBytes; ++type)
    cases.push_back({static_cast<TFieldType>(type), type <= ftFixedChar ? 8 : 0, nullptr});
  for (const int size : {0, 1, 16})
    cases.push_back({ftBytes, size, "Field type Bytes not supported"});
  for (const TypeCase& test : cases) {
    // Puts the tested field alone, first and second in the key, since the refusal must not depend
    // on its place.
    for (const char* fields : {"V", "V;K", "K;V"}) {
      SCOPED_TRACE(FieldTypeName(test.Type) + " " + std::to_string(test.Size) + ", " + fields);
      TZMemTable table;
      table.FieldDefs().Add("K", ftInteger);
      table.FieldDefs().Add("V", test.Type, test.Size);
      table.Open();
      // Equal K values, so that an index on K;V compares V.
      for (int i = 0; i < 3; ++i) table.AppendRecord({std::int64_t{7}});
      table.IndexDefs().Add("ByV", fields);
      // Selecting the index builds it, so an unsupported type is reported here.
      const std::string error = ErrorOf([&] { table.SetIndexName("ByV"); });
      EXPECT_EQ(error, test.Error ? test.Error : "(no error)");
      // A refused index must leave the table usable with its records intact.
      EXPECT_EQ(table.RecordCount(), 3);
    }
  }
}

}  // namespace
}  // namespace zemlo
