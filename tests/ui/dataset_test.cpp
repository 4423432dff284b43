/*
 * Drives the data-set layer through an in-memory table and checks both the records and what the
 * layer tells its listeners. A test makes a table, puts a data source over it and, where it needs
 * a view, hangs a link on the source; moves, edits and closes on the table then reach the link as
 * notifications, which it writes down as strings in order. Tests clear that list after setting up,
 * so that only the steps under check are compared. Other tests use no link and look at the table's
 * events, post errors, field conversions and field lookups.
 */
#include "ui/base/dataset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/uZMemDataSet.h"

namespace zemlo {
namespace {

using testing::ElementsAre;

// The memory table is the data set these tests drive: the layer has no store of its own.
class Numbers : public TZMemTable {
 public:
  // The field is defined before Open and the records are 1 to `count` in order. First() makes a
  // test start on N = 1 wherever the appends left the cursor.
  explicit Numbers(int count) {
    FieldDefs().Add("N", ftInteger);
    Open();
    for (int n = 1; n <= count; ++n) AppendRecord({std::int64_t{n}});
    First();
  }
  int N() { return FieldByName("N")->AsInteger(); }
};

// A grid's view: records the rows it would show on every notification.
class WindowLink : public TDataLink {
 public:
  std::vector<std::string> Events;

  // Moves the link's active record over its rows in turn, so that the field reads that row's
  // value, and puts it back at the end: looking at the window must not change what the next check
  // sees.
  std::vector<int> Rows() {
    std::vector<int> rows;
    const int active = ActiveRecord();
    for (int row = 0; row < RecordCount(); ++row) {
      SetActiveRecord(row);
      rows.push_back(DataSet()->FieldByName("N")->AsInteger());
    }
    SetActiveRecord(active);
    return rows;
  }

 protected:
  void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    Events.push_back("scrolled " + std::to_string(distance));
  }
  void EditingChanged() override { Events.push_back(Editing() ? "editing" : "browsing"); }
};

TEST(DataSet, ADataLinkFollowsTheCursorThroughItsWindow) {
  Numbers numbers(6);
  TDataSource source(&numbers);
  WindowLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(3);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(numbers.BufferCount(), 3);
  EXPECT_THAT(link.Rows(), ElementsAre(1, 2, 3));
  EXPECT_EQ(link.ActiveRecord(), 0);

  link.Events.clear();
  numbers.MoveBy(2);
  EXPECT_EQ(link.ActiveRecord(), 2);
  // The window held 1, 2, 3 with record 3 active at row 2, so MoveBy(2) scrolled it by 0. Record 4
  // lies outside it: the window slides by 1 to 2, 3, 4 and the active row stays 2.
  numbers.Next();
  EXPECT_EQ(numbers.N(), 4);
  EXPECT_THAT(link.Rows(), ElementsAre(2, 3, 4));
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_THAT(link.Events, ElementsAre("scrolled 0", "scrolled 1"));

  numbers.Last();
  EXPECT_THAT(link.Rows(), ElementsAre(4, 5, 6));
  EXPECT_EQ(link.ActiveRecord(), 2);
  // Five back from record 6 lands on record 1, yet Bof is still false: it becomes true when a move
  // tries to go past the first record. That second move covers no records and returns 0.
  EXPECT_EQ(numbers.MoveBy(-5), -5);
  EXPECT_FALSE(numbers.Bof());
  EXPECT_EQ(numbers.MoveBy(-1), 0);
  EXPECT_TRUE(numbers.Bof());
  EXPECT_EQ(numbers.N(), 1);
  EXPECT_THAT(link.Rows(), ElementsAre(1, 2, 3));
}

TEST(DataSet, DisabledControlsHearOneChangeWhenEnabledAgain) {
  Numbers numbers(5);
  TDataSource source(&numbers);
  int dataChanges = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
  WindowLink link;
  link.SetDataSource(&source);
  link.Events.clear();

  numbers.DisableControls();
  EXPECT_TRUE(numbers.ControlsDisabled());
  numbers.Next();
  numbers.Edit();
  numbers.FieldByName("N")->SetAsInteger(20);
  numbers.Post();
  numbers.Last();
  EXPECT_TRUE(link.Events.empty());
  EXPECT_EQ(dataChanges, 0);
  // The move, the edit, the post and the jump to the last record are not replayed one by one; the
  // link and the source each hear of a single change.
  numbers.EnableControls();
  EXPECT_THAT(link.Events, ElementsAre("changed"));
  EXPECT_EQ(dataChanges, 1);
  EXPECT_EQ(numbers.N(), 5);
}

TEST(DataSet, StatesReachTheSourceAndItsLinks) {
  Numbers numbers(2);
  TDataSource source(&numbers);
  std::vector<TDataSetState> states;
  source.OnStateChange = [&](TDataSource& changed) { states.push_back(changed.State()); };
  WindowLink link;
  link.SetDataSource(&source);
  link.Events.clear();

  // Editing through the link puts the table itself in dsEdit. The link hears "editing" for dsEdit
  // and dsInsert alike, while closing reaches it as "inactive".
  EXPECT_TRUE(link.Edit());
  numbers.Cancel();
  numbers.Append();
  numbers.Post();
  numbers.Close();
  EXPECT_THAT(states, ElementsAre(dsEdit, dsBrowse, dsInsert, dsBrowse, dsInactive));
  EXPECT_THAT(link.Events, ElementsAre("editing", "browsing", "changed", "editing", "changed",
                                       "browsing", "changed", "inactive"));
}

TEST(DataSet, OpenAndCloseEventsComeInOrder) {
  TZMemTable table;
  table.FieldDefs().Add("N", ftInteger);
  std::vector<std::string> events;
  const auto record = [&](const char* name) {
    // The name is captured by value, since the parameter is gone when the handler runs; the list
    // is captured by reference and outlives the table's use of it.
    return [&events, name](TDataSet&) { events.push_back(name); };
  };
  table.BeforeOpen = record("BeforeOpen");
  table.AfterOpen = record("AfterOpen");
  table.BeforeInsert = record("BeforeInsert");
  table.OnNewRecord = record("OnNewRecord");
  table.AfterInsert = record("AfterInsert");
  table.BeforePost = record("BeforePost");
  table.AfterPost = record("AfterPost");
  table.BeforeClose = record("BeforeClose");
  table.AfterClose = record("AfterClose");
  table.Open();
  table.Append();
  table.Post();
  table.Close();
  EXPECT_THAT(events,
              ElementsAre("BeforeOpen", "AfterOpen", "BeforeInsert", "OnNewRecord", "AfterInsert",
                          "BeforePost", "AfterPost", "BeforeClose", "AfterClose"));
}

// A store whose posts fail with a data-set error until told otherwise.
class FailingPosts : public Numbers {
 public:
  FailingPosts() : Numbers(1) {}
  int Failures = 0;

 protected:
  void InternalPost() override {
    // A refused post uses up one failure, so with Failures at 1 a retry reaches the real post.
    if (Failures > 0) {
      --Failures;
      DatabaseError("store refused");
    }
    Numbers::InternalPost();
  }
};

TEST(DataSet, PostErrorEventsFailAbortOrRetry) {
  struct ActionCase {
    TDataAction Action;
    std::string Error;
    TDataSetState StateAfter;
  };
  const ActionCase cases[] = {
      {daFail, "store refused", dsEdit},
      {daAbort, "Operation aborted", dsEdit},
      {daRetry, "(none)", dsBrowse},
  };
  for (const ActionCase& test : cases) {
    SCOPED_TRACE(test.Action);
    FailingPosts table;
    table.Failures = 1;
    int calls = 0;
    table.OnPostError = [&](const EDatabaseError& error, TDataSet&, TDataAction& action) {
      EXPECT_EQ(error.Message(), "store refused");
      ++calls;
      // The handler's answer decides how Post goes on: daFail lets the store's error out, daAbort
      // replaces it with the abort message, and daRetry posts again, which succeeds without a
      // second call.
      action = test.Action;
    };
    table.Edit();
    table.FieldByName("N")->SetAsInteger(7);
    std::string error = "(none)";
    try {
      table.Post();
    } catch (const Exception& raised) {
      error = raised.Message();
    }
    EXPECT_EQ(error, test.Error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(table.State(), test.StateAfter);
    // The edited value is there in all three cases; a failed or aborted post keeps the edit open
    // with its 7.
    EXPECT_EQ(table.N(), 7);
  }
}

TEST(DataSet, FieldsConvertBetweenTypesAndRefuseBadText) {
  TZMemTable table;
  table.FieldDefs().Add("S", ftString, 10);
  table.FieldDefs().Add("I", ftSmallint);
  table.FieldDefs().Add("B", ftBoolean);
  table.FieldDefs().Add("F", ftCurrency);
  table.FieldDefs().Add("D", ftDateTime);
  table.Open();
  table.Append();
  // The field was defined as "S": names are matched without regard to case.
  TField* text = table.FieldByName("s");
  TField* small = table.FieldByName("I");
  text->SetAsInteger(42);
  small->SetAsString(" -12 ");
  table.FieldByName("B")->SetAsString("true");
  table.FieldByName("F")->SetAsVariant(std::string("2.5"));
  // Day 0 is 1899-12-30, so 1.5 is noon of the day after.
  table.FieldByName("D")->SetAsDateTime(1.5);
  EXPECT_EQ(text->AsInteger(), 42);
  EXPECT_EQ(small->AsString(), "-12");
  EXPECT_EQ(table.FieldByName("B")->AsVariant(), TFieldValue(true));
  EXPECT_DOUBLE_EQ(table.FieldByName("F")->AsCurrency(), 2.5);
  EXPECT_EQ(table.FieldByName("D")->AsString(), "1899-12-31 12:00:00");
  EXPECT_THROW(small->SetAsString("twelve"), EConvertError);
  // 40000 is a proper number but above a smallint's 32767, hence a data-set error and not a
  // conversion error.
  EXPECT_THROW(small->SetAsInteger(40000), EDatabaseError);
  text->SetAsString("abc");
  EXPECT_THROW(text->AsFloat(), EConvertError);
  EXPECT_EQ(table.FieldByName("F")->DataSize(), 8);
  EXPECT_EQ(text->DataSize(), 11);
  EXPECT_EQ(FieldTypeName(ftBlob), "Blob");
}

TEST(DataSet, FieldListsResolveNamesAndRefuseUnknownOnes) {
  Numbers numbers(1);
  // Names are split at the semicolon, trimmed and matched in any case, and a repeated field is
  // returned twice.
  EXPECT_THAT(numbers.GetFieldList(" n ;N"),
              ElementsAre(numbers.FieldByName("N"), numbers.FieldByName("N")));
  EXPECT_TRUE(numbers.GetFieldList("").empty());
  EXPECT_EQ(numbers.FindField("M"), nullptr);
  // One unknown name refuses the whole list, where FindField just returns null.
  EXPECT_THROW(numbers.GetFieldList("N;M"), EDatabaseError);
}

}  // namespace
}  // namespace zemlo
