// Location providers: where the product's folders and files lie. Components ask the provider
// they were given and never build such paths themselves. Folders end with a path delimiter.
#pragma once

#include <string>

#include "foundation/adverrors.h"
#include "platform/object.h"

namespace zemlo {

class ELocationError : public ELoggedError {
  ZEMLO_LOGGED_ERROR(ELocationError, ELoggedError)
};

// The interface, in a fixed order that derived providers override. Every operation not
// implemented by a class raises EAbstractError.
class TZLocationProvider : public TPersistent {
  ZEMLO_CLASS(TZLocationProvider, TPersistent)
 public:
  TZLocationProvider() = default;

  // The folder of the running executable.
  virtual std::string GetRootDir() const;
  // Where the client programs are installed.
  virtual std::string GetRepositoryDir() const;
  virtual std::string GetGlobalIniFile() const;
  // The folder of the running executable.
  virtual std::string GetAppDir() const;
  // A further folder that no provider of this system implements.
  virtual std::string GetReservedDir() const;
  virtual std::string GetDataDir() const;
  virtual std::string GetUserIniFile() const;
  virtual std::string GetServersIniFile() const;
  virtual std::string GetLogDir() const;
  virtual std::string GetDownloadDir() const;
  // The embedded scripting runtime's installation and files.
  virtual std::string GetInstalledPythonPath() const;
  virtual std::string GetPyDllPath() const;
  virtual std::string GetPyExtDllPath() const;
  virtual std::string GetPyAppLibPath() const;
  virtual std::string GetPyBuiltInLibPath() const;
  virtual std::string GetPySharedLibPath() const;
  // The embedded web-browser library file.
  virtual std::string GetCefLibraryPath() const;
};

// Defaults: no scripting runtime files, and the browser library of the developer's source
// tree when it is there, else that of the development environment.
class TZBasicLocationProvider : public TZLocationProvider {
  ZEMLO_CLASS(TZBasicLocationProvider, TZLocationProvider)
 public:
  TZBasicLocationProvider() = default;

  std::string GetInstalledPythonPath() const override;
  std::string GetPyDllPath() const override;
  std::string GetPyExtDllPath() const override;
  std::string GetPyBuiltInLibPath() const override;
  std::string GetPySharedLibPath() const override;
  // The source tree's "bin\cef\libcef.dll" when that file exists (relative to the current
  // folder when there is no source tree), else the development environment's.
  std::string GetCefLibraryPath() const override;

  std::string PythonZipName = "python27.zip";
};

// The base of the programs' providers: the scripting runtime's paths are settable, and every
// folder raises ELocationError until a derived provider answers it.
class TZSimpleLocationProvider : public TZBasicLocationProvider {
  ZEMLO_CLASS(TZSimpleLocationProvider, TZBasicLocationProvider)
 public:
  TZSimpleLocationProvider();

  // Each raises ELocationError "Not available at design time." with this provider as sender.
  std::string GetRootDir() const override;
  std::string GetRepositoryDir() const override;
  std::string GetGlobalIniFile() const override;
  std::string GetAppDir() const override;
  std::string GetReservedDir() const override;
  std::string GetDataDir() const override;
  std::string GetUserIniFile() const override;
  std::string GetServersIniFile() const override;
  std::string GetLogDir() const override;
  std::string GetDownloadDir() const override;

  // The settable paths.
  std::string GetInstalledPythonPath() const override { return FInstalledPythonPath; }
  std::string GetPyDllPath() const override { return FPyDllPath; }
  std::string GetPyExtDllPath() const override { return FPyExtDllPath; }
  std::string GetPyAppLibPath() const override { return FPyAppLibPath; }
  std::string GetPyBuiltInLibPath() const override { return FPyBuiltInLibPath; }
  std::string GetPySharedLibPath() const override { return FPySharedLibPath; }

  std::string InstalledPythonPath() const { return GetInstalledPythonPath(); }
  const std::string& PyDllPath() const noexcept { return FPyDllPath; }
  void SetPyDllPath(std::string path) { FPyDllPath = std::move(path); }
  const std::string& PyExtDllPath() const noexcept { return FPyExtDllPath; }
  void SetPyExtDllPath(std::string path) { FPyExtDllPath = std::move(path); }
  const std::string& PyAppLibPath() const noexcept { return FPyAppLibPath; }
  void SetPyAppLibPath(std::string path) { FPyAppLibPath = std::move(path); }
  const std::string& PyBuiltInLibPath() const noexcept { return FPyBuiltInLibPath; }
  void SetPyBuiltInLibPath(std::string path) { FPyBuiltInLibPath = std::move(path); }
  const std::string& PySharedLibPath() const noexcept { return FPySharedLibPath; }
  void SetPySharedLibPath(std::string path) { FPySharedLibPath = std::move(path); }

  // Copies the six paths from another simple provider (or one derived from it). Raises
  // EInvalidCast, changing nothing, for any other source.
  void Assign(const TPersistent* source) override;

 private:
  [[noreturn]] void RaiseNotAvailable() const;

  std::string FInstalledPythonPath;
  std::string FPyDllPath;
  std::string FPyExtDllPath;
  std::string FPyAppLibPath;
  std::string FPyBuiltInLibPath;
  std::string FPySharedLibPath;
};

}  // namespace zemlo
