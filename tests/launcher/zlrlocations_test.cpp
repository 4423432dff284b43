/*
 * Checks the paths that TZLauncherLocationProvider answers with. One group follows the folder of
 * the running executable, the other the user's home, which the tests set through scoped
 * environment variables. The provider object stays the same while the home changes, so the tests
 * also show that the data paths are worked out anew on each query. Queries that cannot be answered
 * raise errors, of one kind for a missing home and another for folders the launcher does not have.
 */
#include "launcher/zlrlocations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/advlogger.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "tests/support/scoped_env.h"

namespace zemlo {
namespace {

using platform::PathDelim;
using test_support::TScopedEnv;

// Joins path parts with the platform delimiter: P("a", "b", "") is "a/b/" on POSIX.
template <class... Parts>
std::string P(const std::string& first, const Parts&... rest) {
  // The delimiter goes in front of each later part, so an empty first part gives a leading
  // delimiter and an empty last part a trailing one.
  std::string path = first;
  ((path += PathDelim, path += rest), ...);
  return path;
}

class LauncherLocationsTest : public ::testing::Test {
 protected:
  TFoundationRuntime FRuntime;
  const TZLauncherLocationProvider FProvider{};
};

TEST_F(LauncherLocationsTest, AnswersForTheProgramFolderAndTheUsersHome) {
  const TScopedEnv home("USERPROFILE", P("", "home", "ann"));
  // Worked out at run time, because the test program can be built into any folder. It keeps its
  // trailing delimiter, so file names are simply appended.
  const std::string program =
      platform::ExtractFilePath(platform::ExpandFileName(platform::GetExecutablePath()));
  const std::string data = P("", "home", "ann", "Application Data", "Zemlo", "");

  EXPECT_EQ(FProvider.GetAppDir(), program);
  EXPECT_EQ(FProvider.GetRootDir(), program);
  EXPECT_EQ(FProvider.GetRepositoryDir(), program);
  EXPECT_EQ(FProvider.GetGlobalIniFile(), program + "global.ini");
  EXPECT_EQ(FProvider.GetDataDir(), data);
  EXPECT_EQ(FProvider.GetUserIniFile(), P(data + "zlauncher", "user.ini"));
  EXPECT_EQ(FProvider.GetServersIniFile(), data + "servers.ini");
  // P adds a delimiter although data already ends with one, so the expected path has two in a row:
  // "Zemlo//logs/" on POSIX.
  EXPECT_EQ(FProvider.GetLogDir(), P(data, "logs", ""));
  EXPECT_TRUE(
      platform::FileExists(program + platform::ExtractFileName(platform::GetExecutablePath())));
}

TEST_F(LauncherLocationsTest, DataAnswersFollowEveryChangeOfTheHome) {
  const TScopedEnv home("USERPROFILE", P("", "first"));
  const std::string first = FProvider.GetDataDir();
  home.Set(P("", "second"));
  const std::string second = FProvider.GetDataDir();

  EXPECT_EQ(first, P("", "first", "Application Data", "Zemlo", ""));
  EXPECT_EQ(second, P("", "second", "Application Data", "Zemlo", ""));
  EXPECT_EQ(FProvider.GetServersIniFile(), second + "servers.ini");
}

TEST_F(LauncherLocationsTest, WithoutAHomeOnlyTheDataAnswersRaise) {
  // An unset variable and an empty one must both count as no home.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), {""}}) {
    SCOPED_TRACE(value ? "USERPROFILE empty" : "USERPROFILE missing");
    const TScopedEnv home("USERPROFILE", value);
    // HOME is changed as well, so that it cannot stand in for USERPROFILE.
    const TScopedEnv posixHome("HOME", value);
    for (auto query : {&TZLocationProvider::GetDataDir, &TZLocationProvider::GetUserIniFile,
                       &TZLocationProvider::GetServersIniFile, &TZLocationProvider::GetLogDir}) {
      try {
        (FProvider.*query)();
        ADD_FAILURE() << "no error raised";
      } catch (const ELoggedError& error) {
        // The handler would also catch a derived class, so the exact class is checked by name.
        EXPECT_EQ(error.ClassName(), "ELoggedError");
        EXPECT_EQ(error.Message(),
                  "Unable to get user's home directory, no environment variable: "
                  "'USERPROFILE' defined.");
      }
    }
    // The program folder does not depend on the home, so these still answer.
    EXPECT_FALSE(FProvider.GetRepositoryDir().empty());
    EXPECT_FALSE(FProvider.GetGlobalIniFile().empty());
  }
}

TEST_F(LauncherLocationsTest, FoldersItDoesNotKnowRaiseTheLocationError) {
  for (auto query : {&TZLocationProvider::GetDownloadDir, &TZLocationProvider::GetReservedDir}) {
    try {
      (FProvider.*query)();
      ADD_FAILURE() << "no error raised";
    } catch (const ELocationError& error) {
      EXPECT_EQ(error.Message(), "Not available at design time.");
    }
  }
  // The Python paths are answered with an empty string instead of an error.
  EXPECT_EQ(FProvider.GetPyDllPath(), "");
  EXPECT_EQ(FProvider.PyAppLibPath(), "");
}

}  // namespace
}  // namespace zemlo
