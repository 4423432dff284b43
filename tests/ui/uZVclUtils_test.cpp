/*
 * Checks three separate groups of helpers: the short-date normaliser, the string replacer and the
 * cursor functions. The first two are tested through tables of input and expected output and need
 * no application object. The cursor tests share a fixture that holds a TApplication, and each one
 * puts its work between InitializeVclUtils and FinalizeVclUtils.
 */
#include "ui/uZVclUtils.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/sysutils.h"

namespace zemlo {
namespace {

TEST(ShortDateFormatTest, EveryFieldWidenedOnlyWhereItIsAWholeFirstOccurrence) {
  // Two rows show the limits: "dd/MM/yy" keeps its capital MM because only the year needs
  // widening, while "d-MMM-yy" loses the month name and comes out as "dd-mm-yyyy".
  const std::pair<const char*, const char*> cases[] = {
      {"M/d/yyyy", "mm/dd/yyyy"},         {"M/d/yy", "mm/dd/yyyy"},
      {"d/M/yy", "dd/mm/yyyy"},           {"d-MMM-yy", "dd-mm-yyyy"},
      {"d. M. yyyy", "dd. mm. yyyy"},     {"dd/MM/yy", "dd/MM/yyyy"},
      {"dd.MM.yyyy", "dd.MM.yyyy"},       {"yyyy-MM-dd", "yyyy-MM-dd"},
      {"yyyy. MM. dd.", "yyyy. MM. dd."}, {"MMMM d", "mm dd"},
  };
  for (const auto& [before, after] : cases) {
    EXPECT_EQ(NormalizeShortDateFormat(before), after) << before;
  }
}

TEST(ZStringReplaceTest, WholeWordIgnoreCaseAndReplaceAll) {
  struct TCase {
    const char* Text;
    const char* Find;
    unsigned Flags;
    const char* Result;
  };
  // The two-byte accented letter stands in a literal of its own because a hex escape takes in
  // every hex digit that follows, and "a" is one. The last row fixes that an empty search text
  // changes nothing.
  const TCase cases[] = {
      // Only the first occurrence is looked at, even when a later one would fit.
      {"ab a", "a", rfWholeWord, "ab a"},
      {"ab a", "a", rfWholeWord | rfReplaceAll, "ab X"},
      {"A.a", "a", rfIgnoreCase, "X.a"},
      {"A.a", "a", 0, "A.X"},
      {"A.a", "a", rfIgnoreCase | rfReplaceAll, "X.X"},
      // Digits, "_" and accented letters are word characters; "{" and "," delimit.
      {"a1 a", "a", rfWholeWord, "a1 a"},
      {"_a", "a", rfWholeWord, "_a"},
      {"\xC3\xA9"
       "a",
       "a", rfWholeWord,
       "\xC3\xA9"
       "a"},
      {"{a,", "a", rfWholeWord, "{X,"},
      {"", "a", rfReplaceAll, ""},
      {"abc", "", rfReplaceAll, "abc"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ZStringReplace(c.Text, c.Find, "X", c.Flags), c.Result)
        << c.Text << " / " << c.Find << " / " << c.Flags;
  }
}

class VclUtilsTest : public testing::Test {
 protected:
  TApplication FApplication;
};

TEST_F(VclUtilsTest, StartUpLoadsTheCursorsAndNormalisesTheShortDate) {
  // The format has to be set before InitializeVclUtils, whose rewriting of it is checked below.
  platform::SetShortDateFormat("M/d/yy");
  InitializeVclUtils();
  for (const TCursor number :
       {crNetWait, crFormCreate, crNetWait2, crSQLGet, crSQLLoc, crSQLWait}) {
    EXPECT_FALSE(Screen().Cursors(number).IsNull()) << number;
  }
  // The counter-check to the loop: a lookup that gave a cursor for every number would pass there
  // but fail here.
  EXPECT_TRUE(Screen().Cursors(4).IsNull());
  EXPECT_EQ(platform::FormatSettings().ShortDateFormat, "mm/dd/yyyy");
  EXPECT_GE(KeyboardDelay(), 0);
  EXPECT_LE(KeyboardDelay(), 3);
  FinalizeVclUtils();
}

TEST_F(VclUtilsTest, PushAndPopCursorRestoreInOrder) {
  InitializeVclUtils();
  PushCursor(crFormCreate);
  EXPECT_EQ(Screen().Cursor(), crFormCreate);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  PushCursor(crSQLWait);
  EXPECT_EQ(Screen().Cursor(), crSQLWait);
  PopCursor();
  EXPECT_EQ(Screen().Cursor(), crFormCreate);
  PopCursor();
  EXPECT_EQ(Screen().Cursor(), crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  PopCursor();  // an empty stack leaves the cursor alone
  EXPECT_EQ(Screen().Cursor(), crDefault);
  FinalizeVclUtils();
}

TEST_F(VclUtilsTest, AScopeShowsItsCursorEvenWhenItsWorkFails) {
  InitializeVclUtils();
  EXPECT_THROW(
      {
        const TCursorScope scope(crFormCreate);
        EXPECT_EQ(Screen().Cursor(), crFormCreate);
        throw Exception("construction failed");
      },
      Exception);
  EXPECT_EQ(Screen().Cursor(), crDefault);
  FinalizeVclUtils();
}

}  // namespace
}  // namespace zemlo
