#include "updater/svcserver.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/advutils.h"
#include "foundation/urformat.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/privatefiles.h"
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

std::string StartTimeText() { return platform::FormatDateTime("yyyymmdd-hhmmss", platform::Now()); }

// The display name of the service this module runs in, or the tester's name without one.
std::string ServiceDescription() {
  return ZUpdaterSvc != nullptr ? ZUpdaterSvc->DisplayName() : TesterName;
}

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
}

void TZUpdaterServer::StopServer() {
  Logger->Info(this, "Server is stopping...");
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
    result["result"] = (this->*job)(jobId, params);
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
