// Files of a service that no one else may change: the folders it keeps its logs and data in, and
// private copies of the packages it is asked to install.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packagesignature.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

// A private folder or copy could not be made; the message says why.
class EPrivateFileError : public Exception {
  ZEMLO_CLASS(EPrivateFileError, Exception)
 public:
  using Exception::Exception;
};

// A package is not taken in: the message is the reason, in the words of TPackageSignature's
// reasons ("not a regular file", "network path", ...).
class EPackageRefused : public Exception {
  ZEMLO_CLASS(EPackageRefused, Exception)
 public:
  using Exception::Exception;
};

// Whether the process runs as the system's own account: root on POSIX, LocalSystem on Windows.
bool IsSystemAccount();

// The logs folder the system gives a system service, with a trailing delimiter; empty where the
// service keeps its logs under its temporary folder as any program does.
// - POSIX: the first folder of systemd's LOGS_DIRECTORY; else, for root, "/var/log/<vendor>/".
// - Windows, for LocalSystem: "<temp>\logs\" under the private temporary folder that
//   GetTempPath2W gives SYSTEM; where the system lacks that function (the shared
//   C:\Windows\Temp would be the answer), "<ProgramData>\<Vendor>\<Service>\logs\".
std::string SystemServiceLogsDir(std::string_view vendor, std::string_view service);

// The folder of a service's own data (package copies, what it installed), with a trailing
// delimiter.
// - POSIX: the first folder of systemd's STATE_DIRECTORY; else, for root,
//   "/var/lib/<vendor>/<service>/"; else "<temporary folder><vendor>-<service>-<user id>/".
// - Windows: "<ProgramData>\<Vendor>\<Service>\"; raises EPrivateFileError when the system
//   names no ProgramData folder.
std::string ServiceStateDir(std::string_view vendor, std::string_view service);

struct TPrivateFolder {
  // The folder to use, with a trailing delimiter.
  std::string Path;
  // Why the folder asked for is not used; empty when it is.
  std::string Refusal;
};

// Gives a folder that only this process's account can change. A missing `folder` is created
// (with its parents), itself with owner-only rights: 0700 on POSIX; on Windows a protected DACL
// for SYSTEM, Administrators and the owner. An existing one is used when it is a folder, not a
// link (POSIX: opened without following one), owned by this account (Windows: or by SYSTEM or
// Administrators) and writable by no one else. Otherwise it is left alone and a fresh private
// folder "<freshPrefix>-XXXXXX" made in the system's temporary folder is answered, with the
// reason. Raises EPrivateFileError when `folder` cannot be created, or no fresh one made.
TPrivateFolder MakePrivateFolder(const std::string& folder, std::string_view freshPrefix);

// A settings file that only administrators may change is missing or cannot be trusted.
class EAdministratorFileError : public EPrivateFileError {
  ZEMLO_CLASS(EAdministratorFileError, EPrivateFileError)
 public:
  EAdministratorFileError(std::string message, bool missing)
      : EPrivateFileError(std::move(message)), FMissing(missing) {}
  // The file does not exist, which is not a fault of the file.
  bool Missing() const noexcept { return FMissing; }

 private:
  bool FMissing;
};

// Reads a settings file that only administrators can change, whole: a regular file, not a link,
// owned by root or by this process's user, in a folder owned likewise, neither writable by
// group or others, and at most `maxSize` bytes. Windows checks the file's owner and DACL (no one
// but SYSTEM, Administrators, TrustedInstaller and this account may change it), not its folder's:
// the file is read through the handle checked, which denies writing and deleting meanwhile. Raises
// EAdministratorFileError naming the file and the fault.
std::string ReadAdministratorFile(const std::string& path, std::size_t maxSize);

// The trust policy of the machine.
// - POSIX: the settings file `policyFile` (ReadAdministratorFile, at most MaxPolicySize bytes,
//   read by ParseTrustPolicy); the CA file it names must pass the same check.
// - Windows: the machine policy key HKLM\SOFTWARE\Policies\Zemlo\Updater, which only
//   administrators (and Group Policy) can write: REG_MULTI_SZ values TrustedPublishers and
//   RemovableProducts; `policyFile` is not used. Signer chains must reach the machine's roots.
// No policy at all (no file, no key) gives an empty one, under which nothing is trusted. Raises
// EPolicyError when a policy exists but is refused, naming why.
TTrustPolicy LoadTrustPolicy(const std::string& policyFile);

// A copy of a package that its caller can no longer change: the source is read through one
// handle opened for shared reading into a new file of a private folder, which stays open
// without write or delete sharing until the copy is destroyed (on Windows through a handle that
// only reads, since the installer opens a package sharing reading only); then it is removed,
// whatever happened meanwhile. Check its signature and read it through this object, and hand its
// Path() to the installer.
class TPackageCopy {
 public:
  // Windows Installer's own limit on a package.
  static constexpr std::uint64_t MaxPackageSize = std::uint64_t{2} << 30;

  // Raises EPackageRefused for a source that is not taken: "network path" (a UNC path or a
  // remote drive), "not a regular file" (a folder, FIFO, device ...), "package too large",
  // "cannot read the package: <OS text>"; EPrivateFileError when the copy cannot be written.
  // A FIFO never blocks the call.
  TPackageCopy(const std::string& source, const std::string& privateFolder);
  ~TPackageCopy();
  TPackageCopy(const TPackageCopy&) = delete;
  TPackageCopy& operator=(const TPackageCopy&) = delete;

  const std::string& Path() const noexcept;
  std::uint64_t Size() const noexcept;

  // The copy's Authenticode signature against `trust`: on POSIX CheckPackageSignature; on
  // Windows WinVerifyTrust on the held handle, the signer chain's own status and the signer's
  // SHA-256 thumbprint. Never raises.
  TPackageSignature CheckSignature(const TPackageTrust& trust) const noexcept;

  // The package's ProductCode property, as written in it. Raises EPackageRefused ("no product
  // code") when the package has none or cannot be read as a database.
  std::string ProductCode() const;
  // The first column of each row a query of the package's database gives, as text; none when
  // the package cannot be read as a database or lacks the table.
  std::vector<std::string> ColumnValues(const std::string& query) const;

  // The copy stays on disk when this object is destroyed (the handle is still closed then): an
  // installer that was handed it may read it after this process has ended. Whoever follows the
  // installer removes it.
  void Keep() noexcept;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace zemlo::platform
