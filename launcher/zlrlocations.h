// Where the launcher finds its client repository and keeps the user's data: the repository is
// the launcher's own folder, the data folder lies under the user's home (USERPROFILE; on POSIX
// HOME where USERPROFILE is not set).
#pragma once

#include <string>

#include "foundation/advlocations.h"

namespace zemlo {

// Every answer is computed anew on each call, so a changed environment is seen at once.
// Answers built on the data folder raise ELoggedError (sender "AdvUtils") when the home folder
// is unknown (GetHomeDir); the folders' existence is never checked.
class TZLauncherLocationProvider : public TZSimpleLocationProvider {
  ZEMLO_CLASS(TZLauncherLocationProvider, TZSimpleLocationProvider)
 public:
  TZLauncherLocationProvider() = default;

  // The application folder.
  std::string GetRootDir() const override;
  // The root folder: the clients are installed beside the launcher.
  std::string GetRepositoryDir() const override;
  // "global.ini" in the root folder.
  std::string GetGlobalIniFile() const override;
  // The folder of the running executable.
  std::string GetAppDir() const override;
  // <home>\Application Data\Zemlo\.
  std::string GetDataDir() const override;
  // <data folder>zlauncher\user.ini.
  std::string GetUserIniFile() const override;
  // <data folder>servers.ini.
  std::string GetServersIniFile() const override;
  // <data folder>\logs\: the data folder's delimiter and one more, which the file system
  // reads as one.
  std::string GetLogDir() const override;
};

}  // namespace zemlo
