#include "launcher/zlrlocations.h"

#include "foundation/advutils.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo {

namespace {

using platform::PathDelim;

// A folder name followed by the delimiter.
std::string Folder(const std::string& name) { return name + PathDelim; }

}  // namespace

std::string TZLauncherLocationProvider::GetRootDir() const { return GetAppDir(); }

std::string TZLauncherLocationProvider::GetRepositoryDir() const { return GetRootDir(); }

std::string TZLauncherLocationProvider::GetGlobalIniFile() const {
  return GetRootDir() + "global.ini";
}

std::string TZLauncherLocationProvider::GetAppDir() const {
  return platform::ExtractFilePath(platform::GetExecutablePath());
}

// The home folder is taken as the environment gives it: a trailing delimiter there doubles
// the one added here, which the file system reads as one.
std::string TZLauncherLocationProvider::GetDataDir() const {
  return GetHomeDir() + PathDelim + Folder("Application Data") + Folder("Zemlo");
}

std::string TZLauncherLocationProvider::GetUserIniFile() const {
  return GetDataDir() + Folder("zlauncher") + "user.ini";
}

std::string TZLauncherLocationProvider::GetServersIniFile() const {
  return GetDataDir() + "servers.ini";
}

std::string TZLauncherLocationProvider::GetLogDir() const {
  return GetDataDir() + PathDelim + Folder("logs");
}

}  // namespace zemlo
