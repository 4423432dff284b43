#include "updater/svclocations.h"

#include "foundation/advutils.h"
#include "platform/files.h"
#include "platform/privatefiles.h"
#include "platform/sysutils.h"

namespace zemlo {

namespace {

using platform::PathDelim;

constexpr const char* VendorName = "Zemlo";
constexpr const char* ServiceName = "Updater";

// A folder name followed by the delimiter.
std::string Folder(const std::string& name) { return name + PathDelim; }

}  // namespace

std::string TZUpdaterLocationProvider::GetUpdaterJobsDir() const { throw EAbstractError(); }

std::string TZProductionLocationProvider::GetRootDir() const {
  return platform::ExpandFileName(GetAppDir() + Folder(".."));
}

std::string TZProductionLocationProvider::GetRepositoryDir() const { return GetRootDir(); }

std::string TZProductionLocationProvider::GetGlobalIniFile() const {
  return GetRootDir() + "global.ini";
}

std::string TZProductionLocationProvider::GetAppDir() const {
  return platform::ExtractFilePath(platform::GetExecutablePath());
}

// The application data folder is taken as the environment gives it: a trailing delimiter there
// doubles the one added here, which the file system reads as one.
std::string TZProductionLocationProvider::GetDataDir() const {
  return GetAppDataDir() + PathDelim + Folder("Zemlo");
}

std::string TZProductionLocationProvider::GetLogDir() const {
  if (!FLogDir.empty()) return FLogDir;
  const std::string system = platform::SystemServiceLogsDir(VendorName, ServiceName);
  return !system.empty() ? system : GetTempDir() + PathDelim + Folder("logs");
}

std::string TZProductionLocationProvider::GetDownloadDir() const {
  return GetDataDir() + Folder("downloads");
}

std::string TZProductionLocationProvider::GetUpdaterJobsDir() const {
  return GetDataDir() + Folder("updater_jobs");
}

std::string TZProductionLocationProvider::GetServiceDataDir() const {
  return platform::ServiceStateDir(VendorName, ServiceName);
}

}  // namespace zemlo
