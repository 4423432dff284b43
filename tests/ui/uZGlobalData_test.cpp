/*
 * Builds message dialogs with CreateMessageDialog and checks their buttons, layout, titles, report
 * button and scan handling, then checks the format settings copy and the grid list that live
 * between InitializeGlobalData and FinalizeGlobalData. Dialogs come from Make, which owns them,
 * and are examined through child widgets found by object name or sorted by x, so those names are
 * part of what is tested. No dialog runs modally: clicks, keys and close go straight to the form
 * and the outcome is read from result(). The current trap, the measured button widths and the
 * short date format are process-wide, so the tests that depend on them reset them.
 */
#include "ui/uZGlobalData.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/test_language_source.h"
#include "ui/uZCustomExceptionTrap.h"

namespace zemlo {
namespace {

using Dialog = std::unique_ptr<TMessageForm>;

// The kinds are switched on in a set, so their order in the braces is lost and a repeated kind
// changes nothing.
TMsgDlgButtons ButtonsOf(std::initializer_list<TMsgDlgBtn> kinds) {
  TMsgDlgButtons buttons;
  for (const TMsgDlgBtn kind : kinds) buttons.set(kind);
  return buttons;
}

// The unique_ptr frees the form even when a failed ASSERT leaves the test early. The caption comes
// last here but goes before the default button in the call. The default button is mbOK even for
// sets without OK, a case that DefaultAndCancelButtons covers.
Dialog Make(const std::string& message, TMsgDlgType kind, TMsgDlgButtons buttons,
            int defaultButton = mbOK, TZGlobalData* globalData = nullptr,
            const std::string& caption = {}) {
  return Dialog(CreateMessageDialog(globalData, message, kind, caption, defaultButton, buttons));
}

// findChildren follows the object tree, not the screen, so sorting by x is what lets the tests
// treat index i as the i-th button from the left.
std::vector<QPushButton*> ButtonsLeftToRight(const TMessageForm& form) {
  std::vector<QPushButton*> buttons;
  for (QPushButton* button : form.findChildren<QPushButton*>()) buttons.push_back(button);
  std::sort(buttons.begin(), buttons.end(),
            [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  return buttons;
}

// Gives null when the form has no button of that object name, which the report test uses to see
// that the button was not offered.
QPushButton* Button(const TMessageForm& form, const char* name) {
  return form.findChild<QPushButton*>(name);
}

class TRecordingTrap : public TZCustomExceptionTrap {
 public:
  // Stores a copy of the text, because what() points into an exception that need not outlive the
  // call.
  void ReportException(const std::exception& error) override { Reports.push_back(error.what()); }
  bool RefusesReports() const noexcept override { return Refuses; }
  std::vector<std::string> Reports;
  bool Refuses = false;
};

TEST(TMessageFormTest, ButtonsCarryTheirKindsNameCaptionAndResult) {
  TApplication application;
  std::vector<int> helpContexts;
  application.OnHelp = [&](int context) {
    helpContexts.push_back(context);
    return true;
  };
  TMsgDlgButtons all;
  all.set();
  const Dialog form = Make("Everything", mtConfirmation, all);
  const std::vector<QPushButton*> buttons = ButtonsLeftToRight(*form);
  // An ASSERT, because the loop indexes buttons by kind. That indexing also checks the order: from
  // left to right the buttons must follow the values of TMsgDlgBtn.
  ASSERT_EQ(buttons.size(), 11u);
  for (int kind = 0; kind < MsgDlgButtonCount; ++kind) {
    const TMsgDlgButtonKind& expected = MsgDlgButtonKind(static_cast<TMsgDlgBtn>(kind));
    QPushButton* button = buttons[kind];
    EXPECT_EQ(button->objectName(), expected.Name);
    EXPECT_EQ(button->text(), expected.Caption);
    // With -1 set before the click, a button that leaves the result alone can be told from one
    // that sets it. Help must keep -1; the other ten must store their modal result.
    form->setResult(-1);
    button->click();
    EXPECT_EQ(form->result(), kind == mbHelp ? -1 : expected.ModalResult) << expected.Name;
  }
  // Eleven clicks give one help call, with context 0, so no button but Help reaches OnHelp.
  EXPECT_EQ(helpContexts, std::vector<int>{0});
  EXPECT_EQ(MsgDlgButtonKind(mbNoToAll).Caption, std::string("N&oToAll"));
}

// A set of buttons with the default asked for, and the object names of the buttons that should end
// up as default and as cancel button.
struct TDefaultCase {
  TMsgDlgButtons Buttons;
  int DefaultButton;
  const char* Default;  // null: none
  const char* Cancel;   // null: none
};

// The requested default need not be in the set: mbOK falls to Yes for Yes and No, and to Retry for
// Abort, Retry and Ignore, while 99 matches no kind and gives no default. The cancel button is
// Cancel if present, else No, else a lone OK; Abort, Retry and Ignore have none.
TEST(TMessageFormTest, DefaultAndCancelButtons) {
  const TDefaultCase cases[] = {
      {ButtonsOf({mbOK, mbCancel}), mbOK, "OK", "Cancel"},
      {ButtonsOf({mbYes, mbNo}), mbOK, "Yes", "No"},
      {ButtonsOf({mbYes, mbNo, mbCancel}), mbNo, "No", "Cancel"},
      {ButtonsOf({mbAbort, mbRetry, mbIgnore}), mbOK, "Retry", nullptr},
      {ButtonsOf({mbOK}), mbOK, "OK", "OK"},
      {ButtonsOf({mbOK}), 99, nullptr, "OK"},
  };
  for (const TDefaultCase& test : cases) {
    const Dialog form = Make("?", mtConfirmation, test.Buttons, test.DefaultButton);
    // Gathering the names of all default buttons makes the comparison fail on two defaults as well
    // as on a wrong one.
    std::vector<std::string> defaults;
    for (QPushButton* button : ButtonsLeftToRight(*form))
      if (button->isDefault()) defaults.push_back(button->objectName().toStdString());
    EXPECT_EQ(defaults,
              test.Default ? std::vector<std::string>{test.Default} : std::vector<std::string>{});
    EXPECT_EQ(form->CancelButton(), test.Cancel ? Button(*form, test.Cancel) : nullptr);
  }
}

// Escape goes through the cancel button, so Yes and No give mrNo. Closing the window presses
// nothing: a lone OK is the cancel button of its dialog, yet the result is mrCancel and not that
// of OK.
TEST(TMessageFormTest, EscapePressesTheCancelButtonAndClosingCancels) {
  const Dialog yesNo = Make("?", mtConfirmation, ButtonsOf({mbYes, mbNo}));
  yesNo->show();
  QTest::keyClick(yesNo.get(), Qt::Key_Escape);
  EXPECT_EQ(yesNo->result(), mrNo);

  const Dialog onlyOk = Make("!", mtInformation, ButtonsOf({mbOK}));
  onlyOk->show();
  onlyOk->close();
  EXPECT_EQ(onlyOk->result(), mrCancel);
}

// The dialog's metrics read back from its widgets: the icon sits at the margins.
TEST(TMessageFormTest, LayoutSumsAndCentring) {
  const TMsgDlgButtons sets[] = {
      ButtonsOf({mbOK}), ButtonsOf({mbOK, mbCancel}), ButtonsOf({mbYes, mbNo, mbCancel}),
      ButtonsOf({mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp})};
  for (const TMsgDlgButtons& set : sets) {
    const Dialog form = Make("A message of some length\twith a tab", mtWarning, set);
    const QWidget* image = form->findChild<QLabel*>("Image");
    const QWidget* message = form->findChild<QLabel*>("Message");
    ASSERT_TRUE(image && message);
    const int horzMargin = image->x();
    const int vertMargin = image->y();
    EXPECT_EQ(image->size(), QSize(32, 32));
    EXPECT_EQ(message->y(), vertMargin);
    const std::vector<QPushButton*> buttons = ButtonsLeftToRight(*form);
    const int count = static_cast<int>(buttons.size());
    ASSERT_EQ(count, static_cast<int>(set.count()));
    const QRect first = buttons.front()->geometry();
    // QRect::right() is x + width - 1, hence the extra 1. A first button at x 10 with width 80 has
    // right() 89, so a second at x 98 gives 98 - 89 - 1 = 8. One button alone shows no spacing,
    // and the width checks below are skipped for it.
    const int spacing = count > 1 ? buttons[1]->x() - first.right() - 1 : 0;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(buttons[i]->size(), first.size());
      EXPECT_EQ(buttons[i]->y(), first.y());
      EXPECT_EQ(buttons[i]->x(), first.x() + i * (first.width() + spacing));
    }
    if (count > 1) {
      // The group counts two gaps more than lie between the buttons: two buttons of 80 with a
      // spacing of 8 make 2 * 80 + 3 * 8 = 184. As the group starts at the first button's left
      // edge, the additional room lies to the right of the last one.
      const int groupWidth = count * first.width() + (count + 1) * spacing;
      const int iconTextWidth = message->geometry().right() + 1 - horzMargin;
      EXPECT_EQ(form->width(), std::max(iconTextWidth, groupWidth) + 2 * horzMargin);
      EXPECT_EQ(first.x(), (form->width() - groupWidth) / 2);
    }
    // A text lower than the icon does not shrink the row, since the icon's 32 pixels are the least
    // height.
    const int iconTextHeight = std::max(message->height(), 32);
    EXPECT_GT(first.y(), iconTextHeight + vertMargin);
    EXPECT_EQ(form->height(), first.bottom() + 1 + vertMargin);
    // The two halves are rounded separately, so the expression must keep this form: a screen of
    // 800 and a form of 301 give 400 - 150 = 250, while (800 - 301) / 2 would give 249.
    EXPECT_EQ(form->pos(), QPoint(TScreen::Width() / 2 - form->width() / 2,
                                  TScreen::Height() / 2 - form->height() / 2));
  }
}

TEST(TMessageFormTest, ALongMessageWrapsAtHalfTheScreen) {
  const std::string words = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "word ";
    return text;
  }();
  // The first message can break at its spaces. The second has none, so it stays within half the
  // screen only if the text is also split inside a word. More than ten line heights show that
  // wrapping took place.
  for (const std::string& message : {words, std::string(10000, 'x')}) {
    const Dialog form = Make(message, mtInformation, ButtonsOf({mbOK}));
    const QWidget* label = form->findChild<QLabel*>("Message");
    EXPECT_LE(label->width(), TScreen::Width() / 2);
    EXPECT_GT(label->height(), 10 * QFontMetrics(form->font()).height());
    EXPECT_LT(form->width(), TScreen::Width());
  }
}

TEST(TMessageFormTest, ACaptionWidthIsMeasuredOnceAndWidensAllButtons) {
  // Measured widths outlive a dialog, so those left by earlier tests have to go before a first
  // measurement can be observed.
  ForgetMeasuredButtonWidths();
  testing::TMemoryLanguageSource source(
      {{-104, "Abbrechen"}, {-105, std::string(60, 'W')}, {-102, "Gut"}});
  TZGlobalData globalData;
  globalData.SetLanguageSource(&source);

  // Built without global data, so Abort is measured with its built-in caption. The temporary
  // dialog lives until the end of the statement, long enough for width() to be read from its
  // button.
  const int defaultWidth = Button(*Make("?", mtWarning, ButtonsOf({mbAbort})), "Abort")->width();
  EXPECT_GT(MeasuredButtonWidth(mbAbort), 0);

  source.SetLanguageIndex(1);
  const Dialog translated =
      Make("?", mtWarning, ButtonsOf({mbOK, mbAbort, mbRetry}), mbOK, &globalData);
  EXPECT_EQ(Button(*translated, "Abort")->text(), "Abbrechen");
  EXPECT_EQ(Button(*translated, "OK")->text(), "Gut");
  // The long Retry caption, measured now, widens every button.
  const int wide = Button(*translated, "Retry")->width();
  EXPECT_GT(wide, defaultWidth);
  EXPECT_EQ(Button(*translated, "OK")->width(), wide);

  // Abort keeps the width of its first caption: a dialog of Abort alone is as narrow as before.
  EXPECT_EQ(
      Button(*Make("?", mtWarning, ButtonsOf({mbAbort}), mbOK, &globalData), "Abort")->width(),
      defaultWidth);
}

// A caption passed in wins, mtCustom takes the application's title and has no icon, and other
// kinds use a title of their own, translated when the source has a text for it. The error dialog
// is built before a language is selected and has no entry in the source, so it shows the built-in
// "Error".
TEST(TMessageFormTest, TitleRules) {
  TApplication application;
  application.SetTitle("The program");
  testing::TMemoryLanguageSource source({{-111, "Warnung"}});
  TZGlobalData globalData;
  globalData.SetLanguageSource(&source);
  const Dialog given = Make("m", mtWarning, ButtonsOf({mbOK}), mbOK, nullptr, "Given");
  const Dialog custom = Make("m", mtCustom, ButtonsOf({mbOK}));
  const Dialog fallback = Make("m", mtError, ButtonsOf({mbOK}), mbOK, &globalData);
  source.SetLanguageIndex(0);
  const Dialog translated = Make("m", mtWarning, ButtonsOf({mbOK}), mbOK, &globalData);
  EXPECT_EQ(given->windowTitle(), "Given");
  EXPECT_EQ(custom->windowTitle(), "The program");
  EXPECT_EQ(custom->findChild<QLabel*>("Image"), nullptr);
  EXPECT_EQ(fallback->windowTitle(), "Error");
  EXPECT_EQ(translated->windowTitle(), "Warnung");
}

// Whether a trap is set and refuses reports, the kind of dialog, and whether the report button
// should then be there.
struct TReportCase {
  bool Trap;
  bool Refuses;
  TMsgDlgType Kind;
  bool Offered;
};

// The button needs three things at once: a current trap, one that does not refuse reports, and the
// kind mtError. Each of the last three cases takes away one of them.
TEST(TMessageFormTest, TheReportButtonHandsTheMessageToTheTrap) {
  const TReportCase cases[] = {
      {true, false, mtError, true},
      {true, true, mtError, false},
      {true, false, mtWarning, false},
      {false, false, mtError, false},
  };
  for (const TReportCase& test : cases) {
    TRecordingTrap trap;
    trap.Refuses = test.Refuses;
    SetCurrentExceptionTrap(test.Trap ? &trap : nullptr);
    const Dialog form = Make("It broke", test.Kind, ButtonsOf({mbOK}));
    QPushButton* report = Button(*form, "RiportError");
    ASSERT_EQ(report != nullptr, test.Offered);
    EXPECT_EQ(form->findChild<QFrame*>("Separator") != nullptr, test.Offered);
    if (!report) continue;
    EXPECT_EQ(report->text(), "&Riport...");
    EXPECT_EQ(report->width(), Button(*form, "OK")->width());
    report->click();
    EXPECT_EQ(trap.Reports, std::vector<std::string>{"It broke"});
    // A trap gone meanwhile is not called.
    SetCurrentExceptionTrap(nullptr);
    report->click();
    EXPECT_EQ(trap.Reports.size(), 1u);
  }
  // Covers the cases that left the loop body early with a trap still registered, so that later
  // dialogs do not meet it.
  SetCurrentExceptionTrap(nullptr);
}

TEST(TMessageFormTest, AScanPressesTheButtonWithThatScanText) {
  TZGlobalData globalData;
  globalData.SetScanPrefix("#");
  globalData.SetScanPostfix("$");
  globalData.SetScanText(mbCancel, "C4NC3L");
  globalData.SetScanText(mbNo, "C4NC3L");  // not shown: passed over
  const Dialog form = Make("?", mtConfirmation, ButtonsOf({mbOK, mbCancel}), mbOK, &globalData);
  form->show();
  QApplication::setActiveWindow(form.get());
  QWidget* focused = form->focusWidget();
  ASSERT_EQ(focused, Button(*form, "OK"));
  // The first scan, OTHER, is complete but matches no button and must leave the result at 0; the
  // second one then presses Cancel. The keys are sent as Key_unknown, so the characters can be
  // recognised by their text alone.
  for (const QChar character : QStringLiteral("#OTHER$#C4NC3L$")) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
    QApplication::sendEvent(focused, &press);
    if (form->result() != 0) break;
  }
  EXPECT_EQ(form->result(), mrCancel);
}

// A source that fails for a reason other than a missing identifier.
class TBrokenSource : public testing::TMemoryLanguageSource {
 public:
  std::string GetText(int) override { throw Exception("source broken"); }
  bool IdExists(int) override { return true; }
};

TEST(TMessageFormTest, AFailedBuildFreesTheDialog) {
  TBrokenSource source;
  source.SetLanguageIndex(0);
  TZGlobalData globalData;
  globalData.SetLanguageSource(&source);
  ForgetMeasuredButtonWidths();
  // Counts message forms among the top-level widgets by their type. The bool adds 0 or 1, and
  // other windows do not disturb the count.
  const auto dialogs = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      count += qobject_cast<TMessageForm*>(widget) != nullptr;
    return count;
  };
  const int before = dialogs();
  // The exception leaves CreateMessageDialog before Make has a pointer to own, so freeing the
  // half-built form falls to that function.
  EXPECT_THROW(Make("?", mtWarning, ButtonsOf({mbOK}), mbOK, &globalData), Exception);
  EXPECT_EQ(dialogs(), before);
}

TEST(TZGlobalDataTest, TheFormatCopyKeepsTheSystemsShortDateFormat) {
  InitializeGlobalData();
  // Taken before the change below, as a copy, so it holds the format that InitializeGlobalData
  // found.
  const std::string system = platform::FormatSettings().ShortDateFormat;
  platform::SetShortDateFormat("dd.mm.yyyy");
  EXPECT_EQ(LibraryFormatSettings().ShortDateFormat, system);
  EXPECT_EQ(LibraryFormatSettings().LongMonthNames, platform::FormatSettings().LongMonthNames);
  // Undoes the "dd.mm.yyyy" set above, which would otherwise stay in force for the tests that
  // follow.
  platform::ReloadFormatSettings();
  FinalizeGlobalData();
}

// Registration counts only between InitializeGlobalData and FinalizeGlobalData; before and after,
// it is ignored without an error.
TEST(TZGlobalDataTest, TheGridRegistryListsLiveGridsBetweenStartAndStop) {
  QWidget early;
  RegisterDataGrid(&early);  // before start-up: no registry to join
  InitializeGlobalData();
  EXPECT_TRUE(DataGrids().empty());
  auto first = std::make_unique<QWidget>();
  QWidget second;
  RegisterDataGrid(first.get());
  RegisterDataGrid(&second);
  first.reset();  // a grid that died without removing itself is not listed
  EXPECT_EQ(DataGrids(), std::vector<QWidget*>{&second});
  UnregisterDataGrid(&second);
  EXPECT_TRUE(DataGrids().empty());
  FinalizeGlobalData();
  RegisterDataGrid(&second);
  EXPECT_TRUE(DataGrids().empty());
}

}  // namespace
}  // namespace zemlo
