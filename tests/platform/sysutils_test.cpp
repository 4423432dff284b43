/*
 * Checks the system helpers: error texts, exception names, environment variables, the program's
 * path, text comparison, date formats, system modules and large memory blocks. The tests are
 * independent of one another, but some touch state of the whole process, namely an environment
 * variable and the format settings, and put it back before they end. Where a result depends on the
 * system or its language, the expected value is asked from the system or only its sign is checked.
 */
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"

namespace zemlo::platform {
namespace {

TEST(SysUtilsTest, OSErrorCarriesCodeAndTheOSText) {
  const EOSError error(5);
  EXPECT_EQ(error.ErrorCode(), 5);
  // The system's own sentence is fetched and not spelled out, so the check holds in any display
  // language.
  EXPECT_EQ(error.Message(), "System Error.  Code: 5.\r\n" + SysErrorMessage(5));
  EXPECT_FALSE(SysErrorMessage(5).empty());

  // Code 0 means there is no system error to describe, so the message is a fixed sentence without
  // a code.
  const EOSError unknown(0);
  EXPECT_EQ(unknown.ErrorCode(), 0);
  EXPECT_EQ(unknown.Message(), "A call to an OS function failed");
}

TEST(SysUtilsTest, ExceptionClassNameNamesOwnAndForeignExceptions) {
  EXPECT_EQ(ExceptionClassName(EConvertError("x")), "EConvertError");
  EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "std::runtime_error");
}

TEST(SysUtilsTest, EnvironmentDistinguishesMissingFromEmpty) {
  const std::string name = "ZEMLO_SYSUTILS_TEST_VARIABLE";
  // The process may have inherited the variable, so it is removed before the missing case is
  // checked.
  UnsetEnv(name);
  EXPECT_FALSE(GetEnv(name).has_value());
  SetEnv(name, "");
  // An optional without a value is unequal to "", so this passes only if the variable exists and
  // is empty.
  EXPECT_EQ(GetEnv(name), "");
  SetEnv(name, "value with blanks");
  EXPECT_EQ(GetEnv(name), "value with blanks");
  UnsetEnv(name);
}

TEST(SysUtilsTest, ExecutablePathNamesThisTestProgram) {
  const std::string path = GetExecutablePath();
  EXPECT_TRUE(FileExists(path)) << path;
  // The stem leaves out an extension such as ".exe", so one name fits each platform.
  EXPECT_EQ(std::filesystem::path(path).stem(), "platform_tests");
}

TEST(SysUtilsTest, LocaleComparisonOrdersAndIsCaseSensitive) {
  EXPECT_LT(AnsiCompareStr("apple", "banana"), 0);
  EXPECT_GT(AnsiCompareStr("banana", "apple"), 0);
  EXPECT_EQ(AnsiCompareStr("same", "same"), 0);
  // Which of the two comes first is up to the locale, so only inequality is required.
  EXPECT_NE(AnsiCompareStr("Case", "case"), 0);
}

TEST(SysUtilsTest, StrftimePatternsBecomeFormatDateTimePatterns) {
  const std::pair<const char*, const char*> cases[] = {
      {"%m/%d/%y", "MM/dd/yy"},
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%e %B %Y", "d MMMM yyyy"},
      {"%a %b %e", "ddd MMM d"},
      {"%H:%M:%S", "hh:nn:ss"},
      {"%I:%M:%S %p", "hh:nn:ss AMPM"},
      {"%D", "MM/dd/yy"},
      {"%Ey %Od", "yy dd"},
      {"100%%", "100%"},
      {"%", "%"},
      {"%Q", ""},
  };
  for (const auto& [strftime, pattern] : cases) {
    EXPECT_EQ(DateTimePatternFromStrftime(strftime), pattern) << strftime;
  }
}

TEST(SysUtilsTest, ShortDateFormatCanBeReplacedAndReadAgain) {
  // Kept so that the reload can be checked without knowing the system's format.
  const std::string system = FormatSettings().ShortDateFormat;
  SetShortDateFormat("dd/mm/yyyy");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd/mm/yyyy");
  ReloadFormatSettings();
  EXPECT_EQ(FormatSettings().ShortDateFormat, system);
  EXPECT_FALSE(FormatSettings().LongMonthNames[0].empty());
}

#ifdef _WIN32
TEST(SysUtilsTest, SystemModulesLoadByNameAndGiveTheirEntries) {
  const TModuleHandle kernel = LoadSystemModule("kernel32.dll");
  ASSERT_NE(kernel, 0u);
  EXPECT_NE(GetModuleEntry(kernel, "GetTickCount"), nullptr);
  EXPECT_EQ(GetModuleEntry(kernel, "NoSuchEntry"), nullptr);
  FreeSystemModule(kernel);
  // A module that cannot be loaded gives handle 0 and no exception.
  EXPECT_EQ(LoadSystemModule("zemlo-no-such-module.dll"), 0u);
}
#else
TEST(SysUtilsTest, NoWindowsSystemModuleLoadsHere) {
  EXPECT_EQ(LoadSystemModule("hhctrl.ocx"), 0u);
  EXPECT_EQ(GetModuleEntry(0, "HtmlHelpA"), nullptr);
}
#endif

TEST(SysUtilsTest, CaseInsensitiveComparisonAndSortKeysAgree) {
  EXPECT_EQ(AnsiCompareText("Case", "cASE"), 0);
  // By plain bytes "B" (66) sorts before "a" (97); a negative result shows that case is ignored.
  EXPECT_LT(AnsiCompareText("apple", "Banana"), 0);
  std::string upper, lower, banana;
  // The keys are made to be compared as plain strings, and must give the order AnsiCompareText
  // gives.
  AnsiSortKey("APPLE", true, upper);
  AnsiSortKey("apple", true, lower);
  AnsiSortKey("banana", true, banana);
  EXPECT_EQ(upper, lower);
  EXPECT_LT(lower, banana);
}

TEST(SysUtilsTest, LargeBlocksAreZeroedAndWritable) {
  const std::size_t size = 4 << 20;
  auto* block = static_cast<unsigned char*>(AllocateLargeBlock(size));
  // The OR is 0 only if both the first and the last byte of the 4,194,304 are 0.
  EXPECT_EQ(block[0] | block[size - 1], 0);
  block[size - 1] = 1;
  FreeLargeBlock(block, size);
}

}  // namespace
}  // namespace zemlo::platform
