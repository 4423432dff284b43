/*
 * Runs the library's start-up and shut-down inside a test process. Constructing a TZUIRuntime must
 * set up the application object, class registrations, cursors and format settings, and leaving its
 * scope must take the application objects away again. Both tests hold the runtime as a scoped
 * local, so the checks that need it stand before its closing brace.
 */
#include "ui/uZRuntime.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/sysutils.h"
#include "ui/HtmlHelpAPI.h"
#include "ui/base/controls.h"
#include "ui/uZDb.h"
#include "ui/uZForms.h"
#include "ui/uZGlobalData.h"
#include "ui/uZVclUtils.h"

namespace zemlo {
namespace {

TEST(TZUIRuntimeTest, StartUpLeavesTheLibraryReadyAndShutDownTakesItBack) {
  // This value is set before start-up so that the test can tell a format reread from the locale
  // from one merely carried over.
  platform::SetShortDateFormat("d/M/yy");
  {
    const TZUIRuntime runtime;
    // Copied here because ReloadFormatSettings below overwrites the process's settings.
    const std::string widened = platform::FormatSettings().ShortDateFormat;
    ASSERT_NE(TApplication::Instance(), nullptr);
    EXPECT_TRUE(FindClass("TZTabSheet"));
    EXPECT_TRUE(FindClass("TZMenuItem"));
    EXPECT_FALSE(HtmlHelpBound());
    EXPECT_EQ(HtmlHelp(nullptr, "help.chm", HH_DISPLAY_TOPIC, 0), 0);
    EXPECT_FALSE(Screen().Cursors(crFormCreate).IsNull());
    // The library's copy holds the locale's short date, read again at start-up; the process's
    // own is that format widened.
    platform::ReloadFormatSettings();
    const std::string system = platform::FormatSettings().ShortDateFormat;
    EXPECT_EQ(LibraryFormatSettings().ShortDateFormat, system);
    EXPECT_EQ(widened, NormalizeShortDateFormat(system));
    ASSERT_NE(DataSources(), nullptr);
    EXPECT_TRUE(DataSources()->Items().empty());
    EXPECT_NE(ApplicationEvents(), nullptr);
    EXPECT_NE(AppHook(), nullptr);
    EXPECT_TRUE(Application().OnIdle);
  }
  EXPECT_EQ(TApplication::Instance(), nullptr);
  EXPECT_EQ(ApplicationEvents(), nullptr);
  EXPECT_EQ(AppHook(), nullptr);
  EXPECT_FALSE(HtmlHelpUsed());
}

// The launcher's messages, where a display is present, appear in the library's dialog.
TEST(TZUIRuntimeTest, AMessageIsShownInTheLibraryDialogUntilOK) {
  const TZUIRuntime runtime;
  std::string shownText, shownTitle;
  // Queued before the dialog opens, because ShowLibraryMessage does not return until the dialog is
  // closed. The zero timer fires from the dialog's own event loop and presses OK there.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    shownTitle = dialog->windowTitle().toStdString();
    if (auto* label = dialog->findChild<QLabel*>("Message"))
      shownText = label->text().toStdString();
    auto* ok = dialog->findChild<QPushButton*>("OK");
    ASSERT_NE(ok, nullptr);
    ok->click();
  });
  ShowLibraryMessage("Zemlo System File not found", "zlauncher");
  EXPECT_EQ(shownText, "Zemlo System File not found");
  EXPECT_EQ(shownTitle, "zlauncher");
}

}  // namespace
}  // namespace zemlo
