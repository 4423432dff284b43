// The updater server module: the JSON-RPC server on 127.0.0.1:17001 with the updater's four
// remote methods, the service's own log file as the logger's output, and the install and
// uninstall jobs, which run msiexec one at a time and return the job's log with every answer.
//
// Threads: the module is created, started, stopped and destroyed on the service's threads; the
// remote methods run as the RPC server's hooks, several at once. serverinfo.get and
// debug.echo share nothing; the jobs take a lock that is only ever tried, so a second job is
// turned away at once instead of waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "foundation/adverrors.h"
#include "foundation/advlogger.h"
#include "platform/object.h"
#include "platform/packagesignature.h"
#include "platform/privatefiles.h"
#include "platform/process.h"
#include "rpc/asvcdispatcher.h"
#include "rpc/asvcrpcsvr.h"
#include "updater/svclocations.h"

namespace zemlo {

// A file of the updater cannot be opened or created.
class EUpdaterError : public ELoggedError {
  ZEMLO_LOGGED_ERROR(EUpdaterError, ELoggedError)
};

// A job was requested while another one runs.
class EUpdaterLocked : public EUpdaterError {
  ZEMLO_LOGGED_ERROR(EUpdaterLocked, EUpdaterError)
};

// A job failed: msiexec ended with a non-zero exit code, or anything else went wrong inside the
// job. Carries the job log in Logs.
class EInstallationFailed : public EAdvDispatcherErrorWithLogs {
  ZEMLO_LOGGED_ERROR(EInstallationFailed, EAdvDispatcherErrorWithLogs)
};

// A package is not installed: it cannot be taken in, is not signed by a publisher the trust
// policy trusts, or was changed after signing. The message names the reason. Raised before the
// installer starts; carries the job log.
class EPackageNotTrusted : public EInstallationFailed {
  ZEMLO_LOGGED_ERROR(EPackageNotTrusted, EInstallationFailed)
};

// A product is not removed: the service did not install it, and the trust policy does not list
// it. Raised before the installer starts; carries the job log.
class EProductNotRemovable : public EInstallationFailed {
  ZEMLO_LOGGED_ERROR(EProductNotRemovable, EInstallationFailed)
};

class TZUpdaterServer : public TComponent {
  ZEMLO_CLASS(TZUpdaterServer, TComponent)
 public:
  // The address the service answers on; nothing but local programs can reach it.
  static constexpr const char* DefaultIP = "127.0.0.1";
  static constexpr std::uint16_t DefaultPort = 17001;
  // How long one msiexec run may take before its job fails (msiexec itself runs on).
  static constexpr std::chrono::milliseconds MsiexecTimeLimit{60000};
  // The most of a job log that a reply carries; a longer one is returned as its start and its
  // end, and stays whole in its file.
  static constexpr std::int64_t MaxReturnedLogSize = std::int64_t{2} << 20;
  // The most a job's reply can take: each byte of the returned log written as at most six (a
  // "\u" escape), and the rest of the reply. Reserved before a job starts, so a job that ran is
  // never answered "busy"; it stays below the RPC server's reply cap.
  static constexpr std::size_t MaxJobReplySize = 6 * MaxReturnedLogSize + (64 << 10);
  static_assert(MaxJobReplySize < TZAdvRPCServer::MaxReplySize);
  // The trust policy's settings file on POSIX (Windows reads the machine policy key instead).
  static constexpr const char* DefaultPolicyFile = "/etc/zemlo/updater.ini";
  // The UpgradeCode of the product's own package (packaging/windows/zemlo.wxs): a package
  // whose Upgrade table names it removes the installed product, and this service with it.
  static constexpr const char* ProductUpgradeCode = "{8C2F6A14-3B7D-4E95-A0C1-5D9E7F2B4A68}";
  // How long after a hand-over its installer is followed at the most.
  static constexpr std::chrono::minutes HandOverFollowLimit{30};

  // Runs a command line with a time limit and returns its exit code; RunProcess by default.
  using TProcessRunner =
      std::function<std::uint32_t(const std::string& commandLine, std::chrono::milliseconds)>;
  // A job procedure: the job identifier and the job parameter object give the job's value.
  using TJobProcedure = nlohmann::json (TZUpdaterServer::*)(const std::string& jobId,
                                                            const nlohmann::json& params);

  // Sets the logger's channel, opens a new service log file in the logs folder and makes it
  // the logger's output (it begins with everything logged since the process started), and
  // prepares the RPC server without listening. Raises EUpdaterError, without a record of its
  // own, when the logs folder cannot be created or the log file cannot be opened; nothing is
  // left half made.
  explicit TZUpdaterServer(TComponent* owner = nullptr);
  // Stops the RPC server and closes the service log.
  ~TZUpdaterServer() override;

  TZAdvRPCServer* RpcServer() const noexcept { return FRpcServer; }
  const TZProductionLocationProvider& LocationProvider() const noexcept { return *FLocations; }
  // The service log file's full path.
  const std::string& LogFileName() const noexcept { return FLogFileName; }

  // Listens on the bindings; raises the RPC server's error when that fails. Then follows the
  // installation that an earlier run of the service handed over, when there is one.
  void StartServer();
  // Stops following a handed-over installation (the next start takes it up again), stops
  // listening and waits for the running calls; harmless when already stopped.
  void StopServer();

  // For tests that must not wait for the real time limit; set before the server starts.
  void SetProcessRunner(TProcessRunner runner) { FProcessRunner = std::move(runner); }
  // Checks a package's private copy against the trust policy's trust;
  // platform::TPackageCopy::CheckSignature unless a test of the jobs' other steps sets one (a
  // Windows test run has no CA of its own in the machine's root store).
  using TPackageChecker = std::function<platform::TPackageSignature(
      const platform::TPackageCopy& copy, const platform::TPackageTrust& trust)>;
  void SetPackageChecker(TPackageChecker checker) { FPackageChecker = std::move(checker); }
  // The folder of the service's own data (package copies, the installed products' record):
  // the location provider's GetServiceDataDir unless set, for a test's own folder.
  void SetServiceDataDir(std::string folder) { FServiceDataDir = std::move(folder); }
  // The record of the products the service installed, in its private data folder (created
  // private when missing).
  std::string InstalledProductsFile();
  // The trust policy's settings file; read anew by each job, so a changed policy holds at once.
  const std::string& PolicyFile() const noexcept { return FPolicyFile; }
  void SetPolicyFile(std::string fileName) { FPolicyFile = std::move(fileName); }

  // The remote methods.
  nlohmann::json RpcServerDebugEchoExecute(const TAdvDispatcher* ADispatcher,
                                           const TAdvDispatchedMethod* AMethod,
                                           const nlohmann::json& AParams);
  nlohmann::json RpcServerServerinfoGet(const TAdvDispatcher* ADispatcher,
                                        const TAdvDispatchedMethod* AMethod,
                                        const nlohmann::json& AParams);
  nlohmann::json RpcServerUpdaterInstall(const TAdvDispatcher* ADispatcher,
                                         const TAdvDispatchedMethod* AMethod,
                                         const nlohmann::json& AParams);
  nlohmann::json RpcServerUpdaterRemove(const TAdvDispatcher* ADispatcher,
                                        const TAdvDispatchedMethod* AMethod,
                                        const nlohmann::json& AParams);

  // Runs one job under the job lock with its own job log and returns {"result", "logs"}: the
  // job's value is "result", except that a job whose value is an object gives the reply's
  // members itself (a hand-over's "result" and "handedover"). Raises EUpdaterLocked when
  // another job runs or a handed-over installation is being followed, EUpdaterError when the
  // job log cannot be opened, and EInstallationFailed (with the job log) when the job fails.
  nlohmann::json RunJob(const std::string& jobName, const nlohmann::json& params,
                        TJobProcedure job);
  // Installs a package only from a private copy whose signature the trust policy trusts, and
  // records its product as one the service may remove. Raises EPackageNotTrusted before the
  // installer starts when the package is not taken in or not trusted. A trusted package that
  // replaces this service is handed over instead (HandOverInstall).
  nlohmann::json InstallJob(const std::string& jobId, const nlohmann::json& params);
  // Removes a product the service installed, or one the trust policy lists as removable. Raises
  // EProductNotRemovable before the installer starts for any other.
  nlohmann::json UninstallJob(const std::string& jobId, const nlohmann::json& params);
  // Runs msiexec, copies its log into the log as "MSI Log" records and raises
  // EInstallationFailed when its exit code is not 0.
  void RunMsiexec(const std::string& commandLine, const std::string& installerLogPath);
  // Writes the installer's log into the log as "MSI Log" records, line by line in bounded
  // memory whatever its size; a log that cannot be read gives a WARNING record instead.
  void CopyInstallerLog(const std::string& installerLogPath);
  // Why installing the package stops this service: its ServiceControl table names the service,
  // or its Upgrade table the product's UpgradeCode; empty when it does not.
  std::string WhyPackageReplacesService(const platform::TPackageCopy& copy) const;
  // The installer would stop this service in the middle of a job that waits for it, and the
  // caller would lose the connection without an answer. So msiexec is started on its own, its
  // log in the logs folder under the job's name as for every job, the package copy kept for it,
  // and a note in the data folder tells the next run of the service (the new one) to follow it
  // to its end; the job ends at once with {"result": true, "handedover": true}. This service
  // follows the installer too, until it stops: an installer that ends without stopping it (a
  // refused downgrade) is reported here, and jobs run again.
  nlohmann::json HandOverInstall(const std::string& jobId,
                                 std::unique_ptr<platform::TPackageCopy> copy,
                                 const std::string& productCode, const std::string& why);
  // The hand-over note: where a run of the service that handed an installation over leaves it
  // for the next run.
  std::string HandOverNoteFile();

 private:
  void ServerCreate();
  void ServerDestroy() noexcept;
  void AddMethod(const char* name, TAdvDispatchedMethodExecuteEvent handler,
                 std::size_t maxReplySize = 0);
  nlohmann::json RunMethodJob(const std::string& jobName, const char* parameterKey,
                              const nlohmann::json& params, TJobProcedure job);
  // The job's msiexec run: `format` with the target and the installer log path.
  void RunMsiexecJob(const std::string& jobId, const std::string& target, const char* format);
  // The trust policy as it stands; a refused one is logged, and trusts nothing.
  platform::TTrustPolicy LoadPolicy();
  // Follows a handed-over installation under the job lock until its installer ends (or the
  // service stops, or HandOverFollowLimit passes): copies the installer's log into the service
  // log, where the logs page shows it, with the exit code; records the product when it
  // succeeded; removes the package copy and the note; lets jobs run again. The installer is
  // `installer`, or the process the note names. Never raises: a failure is logged, and the
  // note removed.
  void FollowHandedOverInstall(const nlohmann::json& note, const std::string& noteFile,
                               std::optional<platform::TWatchedProcess> installer) noexcept;
  void FollowHandedOverSteps(const nlohmann::json& note, const std::string& noteFile,
                             std::optional<platform::TWatchedProcess> installer);
  // Follows on a thread of its own; an earlier follower (which has ended) is joined first.
  void StartFollower(nlohmann::json note, std::string noteFile,
                     std::optional<platform::TWatchedProcess> installer);
  // Starts following the installation the note of an earlier run names, when there is one.
  void StartFollowingHandOver();
  // A subfolder of the service's private data (created private when missing).
  std::string PrivateDataFolder(const std::string& name);

  TZAdvRPCServer* FRpcServer;  // owned as a component
  std::unique_ptr<TZProductionLocationProvider> FLocations;
  std::unique_ptr<TAdvLoggerStreamBackend> FServerLogBackend;
  std::string FLogFileName;
  std::mutex FJobLock;
  TProcessRunner FProcessRunner;
  std::string FPolicyFile = DefaultPolicyFile;
  TPackageChecker FPackageChecker;
  std::string FServiceDataDir;
  // Set while an installation handed over by this run is followed: no job runs meanwhile.
  std::atomic<bool> FHandedOver = false;
  // The copy the handed-over installer reads: held for reading until the module is destroyed,
  // then left on disk for the follower to remove.
  std::unique_ptr<platform::TPackageCopy> FHandedOverCopy;
  std::thread FFollower;
  std::atomic<bool> FStopFollowing = false;
};

}  // namespace zemlo
