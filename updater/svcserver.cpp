#include "updater/svcserver.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/advutils.h"
#include "foundation/urformat.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/inifiles.h"
#include "platform/privatefiles.h"
#include "platform/process.h"
#include "platform/sysutils.h"
#include "updater/svcmain.h"
#include "updater/svcutils.h"
#include "updater/zupdatersvc_version.h"

namespace zemlo {

namespace {

using TJSON = nlohmann::json;

constexpr const char* TesterName = "Updater Service Tester";
constexpr const char* InstallFormat = "msiexec.exe /i \"%s\" /passive /log \"%s\"";
constexpr const char* UninstallFormat = "msiexec.exe /uninstall \"%s\" /qn /passive /log \"%s\"";
// Nobody waits for a handed-over installer, and nobody can answer a box it shows in the
// service's session: wine's msiexec with /passive waits there for ever with the message of a
// refused downgrade. So it shows nothing at all.
constexpr const char* HandOverFormat = "msiexec.exe /i \"%s\" /qn /log \"%s\"";

std::string StartTimeText() { return platform::FormatDateTime("yyyymmdd-hhmmss", platform::Now()); }

// The display name of the service this module runs in, or the tester's name without one.
std::string ServiceDescription() {
  return ZUpdaterSvc != nullptr ? ZUpdaterSvc->DisplayName() : TesterName;
}

// The name of the service this module runs in; the service's own name for the tester too, so
// that a package that would stop the service is handled alike.
std::string ServiceName() { return ZUpdaterSvc != nullptr ? ZUpdaterSvc->Name() : "ZUpdaterSvc"; }

constexpr const char* HandOverNoteName = "handed-over-install.json";
// A hand-over note is a few hundred bytes.
constexpr std::size_t MaxHandOverNoteSize = 64 << 10;

// The job parameter of a request: the text of the params array's first element.
std::string FirstParamText(const std::string& jobName, const char* parameterKey,
                           const TJSON& params) {
  if (!params.is_array() || params.empty()) {
    throw EUpdaterError::CreateFmt(jobName, "Invalid params: expected an array holding the %s.",
                                   {parameterKey});
  }
  const TJSON& first = params.front();
  return first.is_string() ? first.get<std::string>() : first.dump();
}

// The parameter goes between double quotes of a Windows command line: a double quote would
// end the quoting and a trailing backslash would escape the closing quote, either of which
// lets the text add arguments of its own. A control character (a NUL above all, which ends the
// text the installer receives) would make the command that runs differ from the one logged.
void CheckQuotable(const char* parameterKey, const std::string& value) {
  if (platform::HasControlCharacter(value) || value.find('"') != std::string::npos ||
      (!value.empty() && value.back() == '\\')) {
    throw Exception(
        Format("The %s must not contain a double quote or a control character, or end with a "
               "backslash: %s",
               {parameterKey, EscapeControlCharacters(value)}));
  }
}

// Up to `count` bytes of the job log from `offset`.
std::string ReadJobLogPart(TFileStream& stream, std::int64_t offset, std::size_t count) {
  std::string part(count, '\0');
  stream.Seek(offset, TSeekOrigin::soBeginning);
  part.resize(stream.Read(part.data(), part.size()));
  return part;
}

// The job log as the caller receives it: whole when it is small enough, otherwise its start
// (the job's command line) and its end (the installer's outcome), cut at line ends, around a
// line that says how much is left out and where the whole log is. The logging lock keeps other
// threads' records out while the stream is moved around.
std::string ReturnedJobLog(TFileStream& stream) {
  TLoggingLock lock;
  try {
    const std::int64_t size = stream.Size();
    std::string text;
    if (size <= TZUpdaterServer::MaxReturnedLogSize) {
      text = ReadJobLogPart(stream, 0, static_cast<std::size_t>(size));
    } else {
      constexpr std::size_t headSize = TZUpdaterServer::MaxReturnedLogSize / 4;
      constexpr std::size_t tailSize = TZUpdaterServer::MaxReturnedLogSize - headSize;
      std::string head = ReadJobLogPart(stream, 0, headSize);
      // Cut at line ends where there are any; a record longer than a part is cut inside.
      const std::size_t headEnd = head.rfind("\r\n");
      if (headEnd != std::string::npos) head.resize(headEnd + 2);
      std::string tail = ReadJobLogPart(stream, size - std::int64_t{tailSize}, tailSize);
      const std::size_t tailStart = tail.find("\r\n");
      if (tailStart != std::string::npos) tail.erase(0, tailStart + 2);
      const std::int64_t leftOut =
          size - static_cast<std::int64_t>(head.size()) - static_cast<std::int64_t>(tail.size());
      text = head +
             Format("[... %d bytes of the job log left out here; the whole log is %s ...]%b",
                    {leftOut, stream.FileName()}) +
             tail;
    }
    stream.Seek(0, TSeekOrigin::soEnd);
    return text;
  } catch (const EOSError&) {
    return {};
  }
}

// The logs folder the service writes into, made private; one that someone else owns or can
// write is left alone for a fresh private folder, and standard error says why (the log file
// does not exist yet).
platform::TPrivateFolder SettleLogDir(TZProductionLocationProvider& locations) {
  const std::string wanted = locations.GetLogDir();
  platform::TPrivateFolder folder;
  try {
    folder = platform::MakePrivateFolder(wanted, "zupdatersvc-logs");
  } catch (const platform::EPrivateFileError& error) {
    // The log is what failed, so the error is reported by whoever catches it, not logged.
    throw EUpdaterError(
        NoLogRecord, Format("Failed to create logs directory: %s (%s)", {wanted, error.Message()}));
  }
  if (!folder.Refusal.empty()) {
    std::cerr << "Logs folder not used: " << folder.Refusal << "; logging to " << folder.Path
              << std::endl;
  }
  locations.SetLogDir(folder.Path);
  return folder;
}

}  // namespace

TZUpdaterServer::TZUpdaterServer(TComponent* owner)
    : TComponent(owner), FRpcServer(Create<TZAdvRPCServer>()), FProcessRunner(RunProcess) {
  SetName("ZUpdaterServer");
  FRpcServer->SetName("RpcServer");
  FRpcServer->Bindings().push_back({DefaultIP, DefaultPort});
  AddMethod(
      "debug.echo",
      TAdvDispatchedMethodExecuteEvent::Bind<&TZUpdaterServer::RpcServerDebugEchoExecute>(this));
  AddMethod("serverinfo.get",
            TAdvDispatchedMethodExecuteEvent::Bind<&TZUpdaterServer::RpcServerServerinfoGet>(this));
  AddMethod("updater.install",
            TAdvDispatchedMethodExecuteEvent::Bind<&TZUpdaterServer::RpcServerUpdaterInstall>(this),
            MaxJobReplySize);
  AddMethod("updater.uninstall",
            TAdvDispatchedMethodExecuteEvent::Bind<&TZUpdaterServer::RpcServerUpdaterRemove>(this),
            MaxJobReplySize);
  FRpcServer->SetVerboseLogging(false);
  ServerCreate();
}

TZUpdaterServer::~TZUpdaterServer() { ServerDestroy(); }

void TZUpdaterServer::AddMethod(const char* name, TAdvDispatchedMethodExecuteEvent handler,
                                std::size_t maxReplySize) {
  TAdvDispatchedMethod* method = FRpcServer->Methods()->Add();
  method->SetName(name);
  method->SetOnExecute(handler);
  method->SetMaxReplySize(maxReplySize);
}

void TZUpdaterServer::ServerCreate() {
  Logger->SetChannel("zupdatersvc");
  Logger->Info(this, "Server is initializing...");
  FRpcServer->SetServerSoftware(std::string("zupatersvc-") + ZUpdaterSvcVersion);
  FRpcServer->SetServerName(ZUpdaterSvc != nullptr
                                ? ZUpdaterSvc->DisplayName() + " " + ZUpdaterSvcVersion
                                : std::string(TesterName));
  FLocations = std::make_unique<TZProductionLocationProvider>();

  const platform::TPrivateFolder logDir = SettleLogDir(*FLocations);
  FLogFileName = logDir.Path + "zupdatersvc-" + StartTimeText() + ".log";
  std::unique_ptr<TFileStream> stream = OpenLogStream(FLogFileName);
  if (!stream) {
    throw EUpdaterError(NoLogRecord, Format("Failed to open log file: %s", {FLogFileName}));
  }
  FServerLogBackend = std::make_unique<TAdvLoggerStreamBackend>(std::move(stream));
  Logger->SetOutput(FServerLogBackend->Channel().GetHandler());
  if (!logDir.Refusal.empty())
    Logger->Log(LOG_WARNING, this, "Logs folder not used: " + logDir.Refusal);
  // A service logs every request for months: with its folder known, housekeeping prunes the
  // oldest logs and keeps the folder's size bounded.
  TLoggingLock lock;
  LoggerManager->LogLocations = FLocations.get();
}

void TZUpdaterServer::ServerDestroy() noexcept {
  if (!FServerLogBackend) return;  // creation failed: nothing was started
  try {
    Logger->Info(this, "Server is shutting down...");
    StopServer();
    Logger->Info(this, "Server has been shut down.");
  } catch (const std::exception& error) {
    HandleLoggingError(error);
  }
  // The logger must not keep writing to the file once it is closed, nor housekeeping ask a
  // freed provider for the folder.
  {
    TLoggingLock lock;
    if (LoggerManager->LogLocations == FLocations.get()) LoggerManager->LogLocations = nullptr;
  }
  Logger->SetOutput({});
  FServerLogBackend.reset();
}

void TZUpdaterServer::StartServer() {
  Logger->Info(this, "Server is starting up...");
  FRpcServer->SetActive(true);
  Logger->Info(this, "Server is running.");
  StartFollowingHandOver();
}

void TZUpdaterServer::StartFollowingHandOver() {
  if (FFollower.joinable()) return;
  TJSON note;
  std::string noteFile;
  try {
    // Looked for without creating the data folder, which a start alone must not make.
    noteFile = platform::JoinPath(
        platform::JoinPath(
            !FServiceDataDir.empty() ? FServiceDataDir : FLocations->GetServiceDataDir(),
            "products"),
        HandOverNoteName);
    if (!platform::FileExists(noteFile)) return;
    std::string text;
    if (platform::ReadWholeFile(noteFile, MaxHandOverNoteSize, text).Ok()) {
      note = TJSON::parse(text, nullptr, false);
    }
  } catch (const std::exception& error) {
    Logger->Log(LOG_WARNING, this, Format("Cannot look for a hand-over note: %s", {error.what()}));
    return;
  }
  if (!note.is_object()) {
    Logger->Log(LOG_WARNING, this, "Hand-over note not readable, removed: " + noteFile);
    platform::RemoveFile(noteFile);
    return;
  }
  StartFollower(std::move(note), std::move(noteFile), std::nullopt);
}

void TZUpdaterServer::StartFollower(TJSON note, std::string noteFile,
                                    std::optional<platform::TWatchedProcess> installer) {
  if (FFollower.joinable()) FFollower.join();
  FStopFollowing = false;
  FFollower = std::thread([this, note = std::move(note), noteFile = std::move(noteFile),
                           installer = std::move(installer)]() mutable {
    FollowHandedOverInstall(note, noteFile, std::move(installer));
  });
}

void TZUpdaterServer::StopServer() {
  Logger->Info(this, "Server is stopping...");
  if (FFollower.joinable()) {
    FStopFollowing = true;
    FFollower.join();
  }
  FRpcServer->SetActive(false);
  Logger->Info(this, "Server has been stopped.");
}

TJSON TZUpdaterServer::RpcServerDebugEchoExecute(const TAdvDispatcher*, const TAdvDispatchedMethod*,
                                                 const TJSON& AParams) {
  return AParams;
}

TJSON TZUpdaterServer::RpcServerServerinfoGet(const TAdvDispatcher*, const TAdvDispatchedMethod*,
                                              const TJSON&) {
  return {
      {"meta",
       {{"name", "zupdatersvc"},
        {"version", ZUpdaterSvcVersion},
        {"description", ServiceDescription()}}},
      {"instance", {{"kind", "service"}, {"name", nullptr}, {"url", nullptr}}},
      {"host", {{"name", nullptr}, {"os", nullptr}}},
  };
}

TJSON TZUpdaterServer::RpcServerUpdaterInstall(const TAdvDispatcher*, const TAdvDispatchedMethod*,
                                               const TJSON& AParams) {
  return RunMethodJob("install", "packagepath", AParams, &TZUpdaterServer::InstallJob);
}

TJSON TZUpdaterServer::RpcServerUpdaterRemove(const TAdvDispatcher*, const TAdvDispatchedMethod*,
                                              const TJSON& AParams) {
  return RunMethodJob("uninstall", "productid", AParams, &TZUpdaterServer::UninstallJob);
}

TJSON TZUpdaterServer::RunMethodJob(const std::string& jobName, const char* parameterKey,
                                    const TJSON& params, TJobProcedure job) {
  TJSON jobParams = TJSON::object();
  jobParams[parameterKey] = FirstParamText(jobName, parameterKey, params);
  return RunJob(jobName, jobParams, job);
}

TJSON TZUpdaterServer::RunJob(const std::string& jobName, const TJSON& params, TJobProcedure job) {
  std::unique_lock jobLock(FJobLock, std::try_to_lock);
  if (!jobLock.owns_lock()) throw EUpdaterLocked(jobName, "Updater Service is currently busy.");
  if (FHandedOver) {
    throw EUpdaterLocked(jobName,
                         "Updater Service is being replaced by an update it handed to the "
                         "installer.");
  }

  const std::string jobId = Format("zupdatersvc-job-%s-%s", {StartTimeText(), jobName});
  const std::string jobLogPath = FLocations->GetLogDir() + jobId + ".log";
  std::unique_ptr<TFileStream> stream = OpenLogStream(jobLogPath);
  if (!stream)
    throw EUpdaterError::CreateFmt(jobName, "Failed to open job logfile: %s", {jobLogPath});

  // Declared after the job lock, so the job log is detached (under the logging lock, as the
  // backend's destructor takes it) before the lock is left. The job keeps the stream and the
  // backend only borrows it, so housekeeping never rotates the job log away from under the job:
  // the text returned to the caller must start with the job's own first record.
  const auto jobBackend = std::make_unique<TAdvLoggerStreamBackend>(stream.get());
  {
    TLoggingLock lock;
    Logger->Receiver().ConnectTo(jobBackend->Channel());
  }

  Logger->Info(jobName, "Starting up...");
  TJSON result = {{"result", nullptr}, {"logs", nullptr}};
  std::exception_ptr failure;
  try {
    TJSON value = (this->*job)(jobId, params);
    if (value.is_object()) {
      result.update(value);
    } else {
      result["result"] = std::move(value);
    }
    Logger->Info(jobName, "Finished.");
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  Logger->Info(jobName, "Cleaning up");
  std::string logs = ReturnedJobLog(*stream);
  if (!failure) {
    result["logs"] = std::move(logs);
    return result;
  }
  try {
    std::rethrow_exception(failure);
  } catch (EAdvDispatcherErrorWithLogs& error) {
    error.SetLogs(std::move(logs));
    throw;
  } catch (const std::exception& error) {
    const std::string className = platform::ExceptionClassName(error);
    Logger->Error(jobName, "Failed: %s: %s", {className, std::string_view(error.what())});
    EInstallationFailed failed = EInstallationFailed::CreateFmt(
        jobName, "Failed: %s: %s", {className, std::string_view(error.what())});
    failed.SetLogs(std::move(logs));
    throw failed;
  }
}

TJSON TZUpdaterServer::InstallJob(const std::string& jobId, const TJSON& params) {
  const std::string package = params.value("packagepath", std::string());
  CheckQuotable("packagepath", package);
  Logger->Info(this, "Installing package %s", {package});
  const platform::TTrustPolicy policy = LoadPolicy();
  std::unique_ptr<platform::TPackageCopy> copy;
  try {
    copy = std::make_unique<platform::TPackageCopy>(package, PrivateDataFolder("packages"));
  } catch (const platform::EPackageRefused& refusal) {
    throw EPackageNotTrusted::CreateFmt(this, "Package not trusted: %s", {refusal.Message()});
  }
  Logger->Info(this, "Checking the package (%d bytes) through its private copy %s",
               {static_cast<std::int64_t>(copy->Size()), copy->Path()});
  const platform::TPackageSignature signature =
      FPackageChecker ? FPackageChecker(*copy, policy.Trust) : copy->CheckSignature(policy.Trust);
  if (!signature.SignerThumbprint.empty()) {
    Logger->Info(this, "Package signer: %s, SHA-256 thumbprint %s",
                 {signature.SignerSubject, signature.SignerThumbprint});
  }
  if (!signature.IsTrusted()) {
    if (!signature.Detail.empty()) Logger->Info(this, "Why: %s", {signature.Detail});
    throw EPackageNotTrusted::CreateFmt(this, "Package not trusted: %s", {signature.Reason});
  }
  Logger->Info(this, "Package trusted: signed by a trusted publisher, %s digest %s unchanged",
               {signature.DigestAlgorithm, signature.Digest});
  std::string productCode;
  try {
    productCode = copy->ProductCode();
  } catch (const platform::EPackageRefused& error) {
    Logger->Log(LOG_WARNING, this, "The package's product cannot be recorded: " + error.Message());
  }
  if (const std::string why = WhyPackageReplacesService(*copy); !why.empty()) {
    return HandOverInstall(jobId, std::move(copy), productCode, why);
  }
  RunMsiexecJob(jobId, copy->Path(), InstallFormat);
  if (!productCode.empty()) {
    try {
      TZInstalledProducts(InstalledProductsFile()).Add(productCode);
      Logger->Info(this, "Recorded product %s as installed by this service", {productCode});
    } catch (const Exception& error) {
      Logger->Log(LOG_WARNING, this, error.Message());
    }
  }
  return true;
}

TJSON TZUpdaterServer::UninstallJob(const std::string& jobId, const TJSON& params) {
  const std::string product = params.value("productid", std::string());
  CheckQuotable("productid", product);
  const platform::TTrustPolicy policy = LoadPolicy();
  TZInstalledProducts installed(InstalledProductsFile());
  const bool listed =
      std::any_of(policy.RemovableProducts.begin(), policy.RemovableProducts.end(),
                  [&](const std::string& code) { return SameProductCode(code, product); });
  if (!listed && !installed.Contains(product)) {
    throw EProductNotRemovable::CreateFmt(
        this,
        "Product %s was not installed by this service, and the trust policy does not list it "
        "as removable.",
        {EscapeControlCharacters(product)});
  }
  RunMsiexecJob(jobId, product, UninstallFormat);
  try {
    installed.Remove(product);
  } catch (const Exception& error) {
    Logger->Log(LOG_WARNING, this, error.Message());
  }
  return true;
}

void TZUpdaterServer::RunMsiexecJob(const std::string& jobId, const std::string& target,
                                    const char* format) {
  const std::string installerLogPath = FLocations->GetLogDir() + jobId + "-wininstaller.log";
  RunMsiexec(Format(format, {target, installerLogPath}), installerLogPath);
}

std::string TZUpdaterServer::WhyPackageReplacesService(const platform::TPackageCopy& copy) const {
  const std::string service = ServiceName();
  for (const std::string& name : copy.ColumnValues("SELECT `Name` FROM `ServiceControl`")) {
    if (SameIgnoringCase(name, service)) return "its ServiceControl table controls " + service;
  }
  for (const std::string& code : copy.ColumnValues("SELECT `UpgradeCode` FROM `Upgrade`")) {
    if (SameProductCode(code, ProductUpgradeCode)) {
      return Format("its Upgrade table names the product's UpgradeCode %s", {ProductUpgradeCode});
    }
  }
  return {};
}

TJSON TZUpdaterServer::HandOverInstall(const std::string& jobId,
                                       std::unique_ptr<platform::TPackageCopy> copy,
                                       const std::string& productCode, const std::string& why) {
  const std::string installerLogPath = FLocations->GetLogDir() + jobId + "-wininstaller.log";
  const std::string commandLine = Format(HandOverFormat, {copy->Path(), installerLogPath});
  Logger->Info(this,
               "The package replaces this service (%s): the installer stops this service, so "
               "the installation is handed over to it and not waited for",
               {why});
  // Before the installer starts: a note that cannot be placed fails the job with nothing done.
  const std::string noteFile = HandOverNoteFile();
  Logger->Info(this, "Executing process: %s", {commandLine});
  TDetachedProcess installer = StartDetachedProcess(commandLine);
  copy->Keep();
  FHandedOverCopy = std::move(copy);
  FHandedOver = true;
  // The new service looks for the note when the installer starts it, which is after this
  // service has stopped; and this service stops only once the running calls, this one among
  // them, have ended.
  TJSON note = {{"job", jobId},
                {"pid", installer.Id},
                {"package", FHandedOverCopy->Path()},
                {"product", productCode},
                {"installerlog", installerLogPath},
                {"time", std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()}};
  if (const int error = platform::ReplaceWholeFile(noteFile, note.dump()); error != 0) {
    Logger->Log(LOG_WARNING, this,
                Format("Cannot write the hand-over note %s: %s; the new service will not report "
                       "the installation's outcome",
                       {noteFile, platform::SysErrorMessage(error)}));
  }
  Logger->Info(this,
               "Handed over to the installer (process %d); its log will be %s, and the new "
               "service's log (the logs page) will show its outcome",
               {installer.Id, installerLogPath});
  // It waits for the job lock, which this job holds until it has answered.
  StartFollower(std::move(note), noteFile, std::move(installer.Watch));
  return {{"result", true}, {"handedover", true}};
}

std::string TZUpdaterServer::HandOverNoteFile() {
  return PrivateDataFolder("products") + HandOverNoteName;
}

void TZUpdaterServer::FollowHandedOverInstall(
    const TJSON& note, const std::string& noteFile,
    std::optional<platform::TWatchedProcess> installer) noexcept {
  std::lock_guard jobLock(FJobLock);
  try {
    FollowHandedOverSteps(note, noteFile, std::move(installer));
  } catch (const std::exception& error) {
    Logger->SafeLog(LOG_ERROR, this,
                    "Following the handed-over installation failed: " +
                        platform::ExceptionClassName(error) + ": " + error.what());
    platform::RemoveFile(noteFile);
  }
  FHandedOver = false;
}

void TZUpdaterServer::FollowHandedOverSteps(const TJSON& note, const std::string& noteFile,
                                            std::optional<platform::TWatchedProcess> installer) {
  const std::string jobId = note.value("job", std::string());
  const std::string package = note.value("package", std::string());
  const std::string product = note.value("product", std::string());
  const std::string installerLogPath = note.value("installerlog", std::string());
  const int pid = note.value("pid", 0);
  const auto deadline =
      std::chrono::system_clock::time_point(std::chrono::seconds(note.value("time", 0LL))) +
      HandOverFollowLimit;
  Logger->Info(this,
               "Following the installation that job %s handed over to the installer "
               "(process %d, product %s)",
               {jobId, pid, product});
  std::optional<int> exitCode;
  if (!installer) installer = platform::TWatchedProcess::Open(pid);
  if (installer) {
    while (!(exitCode = installer->WaitFor(TZUpdaterSvc::RequestPollInterval))) {
      if (FStopFollowing) {
        Logger->Info(this, "Stopped following the installation; the next start follows it on");
        return;
      }
      if (std::chrono::system_clock::now() > deadline) {
        Logger->Log(LOG_WARNING, this,
                    Format("The installer still runs %d minutes after the hand-over: not "
                           "followed any further",
                           {static_cast<std::int64_t>(HandOverFollowLimit.count())}));
        break;
      }
    }
  }
  if (!installerLogPath.empty() && platform::FileExists(installerLogPath)) {
    CopyInstallerLog(installerLogPath);
  }
  if (exitCode && *exitCode >= 0) {
    Logger->Info(this, "The installation handed over by job %s finished with exit code: %d",
                 {jobId, *exitCode});
    if (*exitCode == 0 && !product.empty()) {
      try {
        TZInstalledProducts(InstalledProductsFile()).Add(product);
        Logger->Info(this, "Recorded product %s as installed by this service", {product});
      } catch (const Exception& error) {
        Logger->Log(LOG_WARNING, this, error.Message());
      }
    }
  } else {
    Logger->Log(LOG_WARNING, this,
                Format("The installation handed over by job %s: its exit code is not known "
                       "here, and product %s is not recorded; the installer's log is %s",
                       {jobId, product, installerLogPath}));
  }
  // This run's own hold on the copy goes first (it handed the copy over itself). The run that
  // handed it over holds it until it ends, which under wine can be seconds after the new
  // service has started: the copy is removed once nobody holds it.
  FHandedOverCopy.reset();
  while (!package.empty() && platform::FileExists(package) && !platform::RemoveFile(package)) {
    if (FStopFollowing || std::chrono::system_clock::now() > deadline) {
      Logger->Log(LOG_WARNING, this, "Cannot remove the handed-over package copy " + package);
      break;
    }
    std::this_thread::sleep_for(TZUpdaterSvc::RequestPollInterval);
  }
  platform::RemoveFile(noteFile);
}

platform::TTrustPolicy TZUpdaterServer::LoadPolicy() {
  try {
    platform::TTrustPolicy policy = platform::LoadTrustPolicy(FPolicyFile);
    Logger->Info(this, "Trust policy %s: %d trusted publishers, %d removable products",
                 {policy.Source, static_cast<int>(policy.Trust.TrustedSigners.size()),
                  static_cast<int>(policy.RemovableProducts.size())});
    return policy;
  } catch (const platform::EPolicyError& error) {
    Logger->Error(this, "Trust policy refused: %s", {error.Message()});
    return {};
  }
}

std::string TZUpdaterServer::PrivateDataFolder(const std::string& name) {
  const platform::TPrivateFolder data = platform::MakePrivateFolder(
      !FServiceDataDir.empty() ? FServiceDataDir : FLocations->GetServiceDataDir(),
      "zupdatersvc-data");
  if (!data.Refusal.empty())
    Logger->Log(LOG_WARNING, this, "Data folder not used: " + data.Refusal);
  const platform::TPrivateFolder folder =
      platform::MakePrivateFolder(data.Path + name, "zupdatersvc-" + name);
  if (!folder.Refusal.empty()) {
    Logger->Log(LOG_WARNING, this, "Folder not used: " + folder.Refusal);
  }
  return folder.Path;
}

std::string TZUpdaterServer::InstalledProductsFile() {
  return PrivateDataFolder("products") + "installed-products";
}

void TZUpdaterServer::RunMsiexec(const std::string& commandLine,
                                 const std::string& installerLogPath) {
  Logger->Info(this, "Executing process: %s", {commandLine});
  const std::uint32_t exitCode = FProcessRunner(commandLine, MsiexecTimeLimit);
  Logger->Info(this, "Execution of msiexec finished with exit code: %d", {exitCode});
  if (platform::FileExists(installerLogPath)) CopyInstallerLog(installerLogPath);
  // Checked whether or not the installer wrote a log: a failed run is never a success.
  if (exitCode != 0) {
    throw EInstallationFailed::CreateFmt(
        this, "Installation failed, msiexec returned exit code: %d", {exitCode});
  }
}

// The installer's lines are its own text: taken literally as an argument (a "%b" in them stays
// as it is) and with their control characters made visible, so none can pose as a record of
// ours. The job's outcome is the installer's exit code alone: a log that cannot be read is
// reported, and the job goes on.
void TZUpdaterServer::CopyInstallerLog(const std::string& installerLogPath) {
  try {
    LoadUnicodeTextFile(installerLogPath, [](std::string_view line) {
      Logger->Debug("MSI Log", "%s", {EscapeControlCharacters(line)});
    });
  } catch (const EFOpenError& error) {
    Logger->Log(LOG_WARNING, this, "Cannot copy the installer log: " + error.Message());
  }
}

}  // namespace zemlo
