/*
 * Answers where the product's folders and files lie through three layers of provider classes. The
 * lowest throws EAbstractError for each location except the root folder, which it takes from the
 * executable's path. The next turns the scripting runtime's paths into empty strings and looks for
 * the browser library on disk. The third keeps six settable paths as fields and raises
 * ELocationError for the folder and ini-file queries, so a program's own provider has to override
 * those it needs.
 */
#include "foundation/advlocations.h"

#include "foundation/advutils.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo {

namespace {

// "bin\cef\libcef.dll", below the source tree or the development environment.
std::string CefLibraryInFolder(const std::string& folder) {
  using platform::JoinPath;
  return JoinPath(folder, JoinPath(JoinPath("bin", "cef"), "libcef.dll"));
}

}  // namespace

// Taken from the executable's own path, so the answer does not depend on the folder the program
// was started from.
std::string TZLocationProvider::GetRootDir() const {
  return platform::ExtractFilePath(platform::GetExecutablePath());
}

// Throwing makes a missing override show at the first call, where an empty path could travel on
// unnoticed.
std::string TZLocationProvider::GetRepositoryDir() const { throw EAbstractError(); }
std::string TZLocationProvider::GetGlobalIniFile() const { throw EAbstractError(); }
std::string TZLocationProvider::GetAppDir() const { throw EAbstractError(); }
std::string TZLocationProvider::GetReservedDir() const { throw EAbstractError(); }
std::string TZLocationProvider::GetDataDir() const { throw EAbstractError(); }
std::string TZLocationProvider::GetUserIniFile() const { throw EAbstractError(); }
std::string TZLocationProvider::GetServersIniFile() const { throw EAbstractError(); }
std::string TZLocationProvider::GetLogDir() const { throw EAbstractError(); }
std::string TZLocationProvider::GetDownloadDir() const { throw EAbstractError(); }
std::string TZLocationProvider::GetInstalledPythonPath() const { throw EAbstractError(); }
std::string TZLocationProvider::GetPyDllPath() const { throw EAbstractError(); }
std::string TZLocationProvider::GetPyExtDllPath() const { throw EAbstractError(); }
std::string TZLocationProvider::GetPyAppLibPath() const { throw EAbstractError(); }
std::string TZLocationProvider::GetPyBuiltInLibPath() const { throw EAbstractError(); }
std::string TZLocationProvider::GetPySharedLibPath() const { throw EAbstractError(); }
std::string TZLocationProvider::GetCefLibraryPath() const { throw EAbstractError(); }

// An empty string here means that there is no such file. GetPyAppLibPath is not answered at this
// level, so it still throws until TZSimpleLocationProvider overrides it with a field that starts
// empty.
std::string TZBasicLocationProvider::GetInstalledPythonPath() const { return {}; }
std::string TZBasicLocationProvider::GetPyDllPath() const { return {}; }
std::string TZBasicLocationProvider::GetPyExtDllPath() const { return {}; }
std::string TZBasicLocationProvider::GetPyBuiltInLibPath() const { return {}; }
std::string TZBasicLocationProvider::GetPySharedLibPath() const { return {}; }

std::string TZBasicLocationProvider::GetCefLibraryPath() const {
  std::string candidate = CefLibraryInFolder(GetSourceTreeDir());
  // Just the first candidate is checked on disk. The fallback is returned unchecked, so a caller
  // can receive a path where no file exists.
  if (platform::FileExists(candidate)) return candidate;
  return CefLibraryInFolder(GetDevToolRootDir());
}

// The basic provider's answers seed the fields, so a change of its defaults reaches them.
TZSimpleLocationProvider::TZSimpleLocationProvider()
    : FInstalledPythonPath(TZBasicLocationProvider::GetInstalledPythonPath()),
      FPyDllPath(TZBasicLocationProvider::GetPyDllPath()),
      FPyExtDllPath(TZBasicLocationProvider::GetPyExtDllPath()),
      FPyBuiltInLibPath(TZBasicLocationProvider::GetPyBuiltInLibPath()),
      FPySharedLibPath(TZBasicLocationProvider::GetPySharedLibPath()) {}

// Declared [[noreturn]], which is why the getters below need no return statement.
void TZSimpleLocationProvider::RaiseNotAvailable() const {
  throw ELocationError(this, "Not available at design time.");
}

std::string TZSimpleLocationProvider::GetRootDir() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetRepositoryDir() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetGlobalIniFile() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetAppDir() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetReservedDir() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetDataDir() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetUserIniFile() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetServersIniFile() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetLogDir() const { RaiseNotAvailable(); }
std::string TZSimpleLocationProvider::GetDownloadDir() const { RaiseNotAvailable(); }

void TZSimpleLocationProvider::Assign(const TPersistent* source) {
  // The cast gives null for a null source as well as for a foreign type, so both raise
  // EInvalidCast before a field has been touched.
  const auto* other = dynamic_cast<const TZSimpleLocationProvider*>(source);
  if (other == nullptr) throw EInvalidCast();
  FInstalledPythonPath = other->FInstalledPythonPath;
  FPyDllPath = other->FPyDllPath;
  FPyExtDllPath = other->FPyExtDllPath;
  FPyAppLibPath = other->FPyAppLibPath;
  FPyBuiltInLibPath = other->FPyBuiltInLibPath;
  FPySharedLibPath = other->FPySharedLibPath;
}

}  // namespace zemlo
