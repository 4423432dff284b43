// Where the updater service keeps its files: the folders of an installed service, beside its
// program, in the user's application data and under the system's temporary folder.
#pragma once

#include <string>
#include <utility>

#include "foundation/advlocations.h"

namespace zemlo {

// The updater's providers: every folder of a location provider, and the one for job files.
class TZUpdaterLocationProvider : public TZSimpleLocationProvider {
  ZEMLO_CLASS(TZUpdaterLocationProvider, TZSimpleLocationProvider)
 public:
  TZUpdaterLocationProvider() = default;

  // The folder for the updater's job files. Raises EAbstractError until a descendant answers.
  virtual std::string GetUpdaterJobsDir() const;
};

// The folders of an installed service. Every answer is computed anew on each call. Answers built
// on the data folder raise ELoggedError (sender "AdvUtils") when APPDATA is missing or empty;
// the others do not depend on it. The folders' existence is never checked.
class TZProductionLocationProvider : public TZUpdaterLocationProvider {
  ZEMLO_CLASS(TZProductionLocationProvider, TZUpdaterLocationProvider)
 public:
  TZProductionLocationProvider() = default;

  // The parent of the program's folder.
  std::string GetRootDir() const override;
  // The root folder.
  std::string GetRepositoryDir() const override;
  // "global.ini" in the root folder.
  std::string GetGlobalIniFile() const override;
  // The folder of the running executable.
  std::string GetAppDir() const override;
  // <application data>\Zemlo\.
  std::string GetDataDir() const override;
  // The logs folder the system gives the service where it gives one (platform::
  // SystemServiceLogsDir: /var/log/zemlo/ for root, systemd's LOGS_DIRECTORY, the private
  // temporary folder of LocalSystem), else <temporary folder>\logs\: the temporary folder's
  // delimiter and one more, which the file system reads as one. Once SetLogDir has named the
  // folder the service settled on, that one.
  std::string GetLogDir() const override;
  void SetLogDir(std::string folder) { FLogDir = std::move(folder); }
  // <data folder>downloads\.
  std::string GetDownloadDir() const override;
  // <data folder>updater_jobs\.
  std::string GetUpdaterJobsDir() const override;
  // The service's own data, which no one else may change: the copies of the packages it checks
  // and installs, and the record of the products it installed (platform::ServiceStateDir).
  std::string GetServiceDataDir() const;

 private:
  std::string FLogDir;
};

}  // namespace zemlo
