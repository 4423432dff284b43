/*
 * Tests the application object and its hints, loading cursors by name, and setting a control's
 * text. Tests that need a TApplication create it as a local, so it is gone before the next one is
 * made.
 */
#include "ui/base/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "platform/sysutils.h"
#include "ui/base/controls.h"

namespace zemlo {
namespace {

TEST(TApplicationTest, OneApplicationObjectAtATime) {
  TApplication application;
  EXPECT_EQ(TApplication::Instance(), &application);
  // The first object is still alive here, so a second must be refused.
  EXPECT_THROW(TApplication(), Exception);
}

TEST(TApplicationTest, HintChangeFiresOnlyOnChange) {
  TApplication application;
  int fired = 0;
  application.OnHint = [&](QObject*) { ++fired; };
  application.SetHint("a");
  application.SetHint("a");
  application.SetHint("b");
  // The repeated "a" does not count, so three calls fire twice.
  EXPECT_EQ(fired, 2);
}

TEST(TApplicationTest, LongAndShortHint) {
  // Only the first bar splits; text without a bar serves whole as the long hint.
  EXPECT_EQ(GetLongHint("short|long|more"), "long|more");
  EXPECT_EQ(GetShortHint("short|long"), "short");
  EXPECT_EQ(GetLongHint("only"), "only");
}

TEST(TScreenTest, DrawnCursorsLoadAndMissingOnesAreNull) {
  for (const char* name : {"NETWAIT", "FORMCREATE", "NETWAIT2", "SQLGET", "SQLLOC", "SQLWAIT_ZEMLO",
                           "SQLGET2", "SQLLOC2", "SQLWAIT2_ZEMLO"}) {
    EXPECT_FALSE(LoadCursorResource(name).IsNull()) << name;
  }
  EXPECT_TRUE(LoadCursorResource("NOSUCHCURSOR").IsNull());
}

TEST(ControlsTest, TextGoesToTheCaptionPropertyOfEachKind) {
  QWidget window;
  auto* label = new QLabel(&window);
  SetControlText(label, "Name:");
  EXPECT_EQ(label->text(), "Name:");
  EXPECT_EQ(ControlText(label), "Name:");
  SetControlText(&window, "Title");
  EXPECT_EQ(window.windowTitle(), "Title");
}

}  // namespace
}  // namespace zemlo
