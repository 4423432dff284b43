/*
 * Checks which folders the updater's location providers answer for the program, the logs, the
 * service's data and the user's data. Most tests query one production provider held by the fixture
 * and steer it through environment variables, which TScopedEnv objects set for the length of a
 * scope. The expected paths are built with P or taken from the running executable, so they fit the
 * platform's delimiter. The last test separates what the base provider leaves open from what the
 * production one still refuses.
 */
#include "updater/svclocations.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/advlogger.h"
#include "platform/files.h"
#include "platform/privatefiles.h"
#include "platform/sysutils.h"
#include "tests/updater/updater_test_support.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using platform::PathDelim;
using updater_test::TScopedEnv;
using updater_test::TTempFolder;

using TUpdaterQuery = std::string (TZUpdaterLocationProvider::*)() const;

// Joins path parts with the platform delimiter: P("a", "b", "") is "a/b/" on POSIX.
template <class... Parts>
std::string P(const std::string& first, const Parts&... rest) {
  // The comma fold appends from left to right, a delimiter before each part, so an empty part
  // still adds one: P("", "tmp", "", "logs", "") gives "/tmp//logs/".
  std::string path = first;
  ((path += PathDelim, path += rest), ...);
  return path;
}

// The answers built on the application data folder.
const TUpdaterQuery DataQueries[] = {&TZUpdaterLocationProvider::GetDataDir,
                                     &TZUpdaterLocationProvider::GetDownloadDir,
                                     &TZUpdaterLocationProvider::GetUpdaterJobsDir};

class UpdaterLocationsTest : public ::testing::Test {
 protected:
  // Declared before the provider, so it is built first and destroyed last.
  TFoundationRuntime FRuntime;
  const TZProductionLocationProvider FProvider{};
};

TEST_F(UpdaterLocationsTest, ProgramFoldersLieAroundTheExecutable) {
  // For an executable /opt/zemlo/bin/updater the application folder is /opt/zemlo/bin/ and the
  // root is /opt/zemlo/, each with its closing delimiter.
  const fs::path program = fs::path(platform::ExpandFileName(platform::GetExecutablePath()));
  const std::string appDir = program.parent_path().string() + PathDelim;
  const std::string rootDir = program.parent_path().parent_path().string() + PathDelim;

  EXPECT_EQ(FProvider.GetAppDir(), appDir);
  EXPECT_EQ(FProvider.GetRootDir(), rootDir);
  EXPECT_EQ(FProvider.GetRepositoryDir(), rootDir);
  EXPECT_EQ(FProvider.GetGlobalIniFile(), rootDir + "global.ini");
}

// A system service's logs go where no user can write: the folder systemd gives it, or the
// system's own for root (and LocalSystem); anyone else's lie under the temporary folder.
TEST_F(UpdaterLocationsTest, LogsLieInTheSystemsServiceFolderOrUnderTheTemporaryFolder) {
  const TTempFolder temp;
  const TScopedEnv tmpdir(updater_test::TempFolderVariable, temp.Path());
  // Removed first, since a LOGS_DIRECTORY inherited from the surroundings would decide the answer.
  const TScopedEnv systemd("LOGS_DIRECTORY", std::nullopt);
  const std::string system = platform::SystemServiceLogsDir("Zemlo", "Updater");
  // The empty part expects a doubled delimiter before "logs"; the comparison is by text, so it
  // matters.
  EXPECT_EQ(FProvider.GetLogDir(), !system.empty() ? system : P(temp.Path(), "", "logs", ""));
#ifndef _WIN32
  EXPECT_EQ(system, platform::IsSystemAccount() ? "/var/log/zemlo/" : "");
  if (!platform::IsSystemAccount()) {
    tmpdir.Set(std::nullopt);
    EXPECT_EQ(FProvider.GetLogDir(), P("", "tmp", "", "logs", ""));
  }
  // systemd's folders (a list; the first is the service's).
  systemd.Set("/srv/logs:/srv/more");
  EXPECT_EQ(FProvider.GetLogDir(), "/srv/logs/");
  const TScopedEnv state("STATE_DIRECTORY", "/srv/state");
  EXPECT_EQ(FProvider.GetServiceDataDir(), "/srv/state/");
  // With systemd's folder gone, the answer depends on the account: a fixed folder for the system
  // account, otherwise one under the temporary folder with the user's ID in its name, which keeps
  // users apart.
  state.Set(std::nullopt);
  tmpdir.Set(temp.Path());
  EXPECT_EQ(FProvider.GetServiceDataDir(),
            platform::IsSystemAccount()
                ? "/var/lib/zemlo/updater/"
                : P(temp.Path(), "zemlo-updater-" + std::to_string(getuid()), ""));
#endif
  // The folder the service settled on wins.
  TZProductionLocationProvider settled;
  // On POSIX LOGS_DIRECTORY is still set at this point, so the check shows that the folder set
  // here goes before the environment.
  settled.SetLogDir(P(temp.Path(), "fresh", ""));
  EXPECT_EQ(settled.GetLogDir(), P(temp.Path(), "fresh", ""));
}

TEST_F(UpdaterLocationsTest, DataFoldersLieUnderTheApplicationData) {
  // Given without a closing delimiter; the provider has to add it before "Zemlo".
  const TScopedEnv appData("APPDATA", P("", "srv", "AppData"));
  const std::string data = P("", "srv", "AppData", "Zemlo", "");

  EXPECT_EQ(FProvider.GetDataDir(), data);
  EXPECT_EQ(FProvider.GetDownloadDir(), data + "downloads" + PathDelim);
  EXPECT_EQ(FProvider.GetUpdaterJobsDir(), data + "updater_jobs" + PathDelim);
}

TEST_F(UpdaterLocationsTest, WithoutApplicationDataOnlyTheDataFoldersRaise) {
  // A missing variable and an empty one must lead to the same error.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), {""}}) {
    SCOPED_TRACE(value ? "APPDATA empty" : "APPDATA missing");
    const TScopedEnv appData("APPDATA", value);
    for (TUpdaterQuery query : DataQueries) {
      // Caught by hand because the class name and the message are checked as well as the type. The
      // name check also rejects a descendant of ELoggedError, which this catch would let in.
      try {
        (FProvider.*query)();
        ADD_FAILURE() << "no error raised";
      } catch (const ELoggedError& error) {
        EXPECT_EQ(error.ClassName(), "ELoggedError");
        EXPECT_EQ(error.Message(),
                  "Unable to get user's application data directory, no environment variable: "
                  "'APPDATA' defined.");
      }
    }
    // The log and root folders do not depend on APPDATA and must still be answered.
    EXPECT_FALSE(FProvider.GetLogDir().empty());
    EXPECT_FALSE(FProvider.GetRootDir().empty());
  }
}

TEST_F(UpdaterLocationsTest, TheBaseLeavesItsJobsFolderAndTheFoldersToDescendants) {
  const TZUpdaterLocationProvider base;
  // The base raises two kinds of error: EAbstractError for the jobs folder and ELocationError for
  // the log folder. The production provider answers both, but still raises ELocationError for the
  // user's ini file.
  EXPECT_THROW(base.GetUpdaterJobsDir(), EAbstractError);
  EXPECT_THROW(base.GetLogDir(), ELocationError);
  EXPECT_THROW(FProvider.GetUserIniFile(), ELocationError);
}

}  // namespace
}  // namespace zemlo
