#include "updater/svcmain.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "foundation/advlogger.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "updater/svcserver.h"
#include "updater/zupdatersvc_version.h"

namespace zemlo {

TZUpdaterSvc* ZUpdaterSvc = nullptr;
TZUpdaterServer* ZUpdaterServer = nullptr;

TZUpdaterSvc::TZUpdaterSvc(TComponent* owner) : TService(owner) {
  SetName("ZUpdaterSvc");
  SetDisplayName("Zemlo Updater Service");
  SetAllowStop(true);
  ServiceCreate();
}

TZUpdaterSvc::~TZUpdaterSvc() {
  // The owned server module is freed by the component base after this; nobody may reach
  // either module through the process-wide references meanwhile.
  ZUpdaterServer = nullptr;
  ZUpdaterSvc = nullptr;
}

void TZUpdaterSvc::ServiceCreate() {
  Logger->Info(this, "%s version %s-%s is initializing...",
               {DisplayName(), Name(), ZUpdaterSvcVersion});
  ZUpdaterSvc = this;
  try {
    ZUpdaterServer = Create<TZUpdaterServer>();
  } catch (...) {
    ZUpdaterSvc = nullptr;
    throw;
  }
}

void TZUpdaterSvc::ServiceStart(bool& started) {
  Logger->Info(this, "Service is starting up...");
  ZUpdaterServer->StartServer();
  started = true;
}

void TZUpdaterSvc::ServiceExecute() {
  Logger->Info(this, "Service is running.");
  while (!Terminated()) {
    std::this_thread::sleep_for(RequestPollInterval);
    ProcessRequests(false);
  }
}

void TZUpdaterSvc::ServiceStop(bool& stopped) {
  Logger->Info(this, "Service is stopping...");
  ZUpdaterServer->StopServer();
  stopped = true;
}

void TZUpdaterSvc::ServiceShutdown() { Logger->Info(this, "Service is shutting down."); }

bool TZUpdaterSvc::DoStart() {
  bool started = false;
  ServiceStart(started);
  return started;
}

void TZUpdaterSvc::DoExecute() { ServiceExecute(); }

bool TZUpdaterSvc::DoStop() {
  bool stopped = false;
  ServiceStop(stopped);
  return stopped;
}

void TZUpdaterSvc::DoShutdown() { ServiceShutdown(); }

namespace {

// Where a service has nobody to show a box to: the log and standard error.
void ReportError(const std::exception& error) {
  const std::string text = platform::ExceptionClassName(error) + ": " + error.what();
  if (Logger != nullptr) Logger->SafeLog(LOG_ERROR, "zupdatersvc", text);
  std::cerr << text << std::endl;
}

// The value of a "-POLICY=<file>" (or "/POLICY=<file>") argument, in any letter case; the last
// one counts.
std::optional<std::string> PolicyFileArgument(std::span<const std::string> arguments) {
  constexpr std::string_view Key = "policy=";
  std::optional<std::string> file;
  for (const std::string& argument : arguments) {
    if (argument.size() <= Key.size() || (argument[0] != '-' && argument[0] != '/')) continue;
    const std::string_view key = std::string_view(argument).substr(1, Key.size());
    if (std::equal(key.begin(), key.end(), Key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      file = argument.substr(1 + Key.size());
    }
  }
  return file;
}

#ifndef _WIN32
// The unit the product's Debian package installs for the service, which the package enables,
// starts, restarts on upgrade and stops on removal. -INSTALL would add a second unit for the same
// program and port, and its -UNINSTALL would take away the enabling link of the package's; so
// it writes none where that unit is installed. A unit folder of one's own
// (ZEMLO_SYSTEMD_UNIT_DIR) is not the system's and meets no packaged unit.
std::optional<std::string> PackagedUnit() {
  const std::optional<std::string> unitFolder = platform::GetEnv(platform::ServiceUnitDirVariable);
  if (unitFolder && !unitFolder->empty()) return std::nullopt;
  for (const char* unit :
       {"/usr/lib/systemd/system/zupdatersvc.service", "/lib/systemd/system/zupdatersvc.service"}) {
    if (platform::FileExists(unit)) return unit;
  }
  return std::nullopt;
}
#endif

}  // namespace

int RunUpdaterService(platform::TServiceApplication& application,
                      std::span<const std::string> arguments) {
  application.SetErrorHandler(ReportError);
  const platform::TServiceCommand command = platform::ParseServiceCommand(arguments);
#ifndef _WIN32
  if (command.Action == platform::TServiceCommand::Install) {
    if (const std::optional<std::string> unit = PackagedUnit()) {
      ReportError(Exception("The package of zupdatersvc runs it as the systemd service " + *unit +
                            ", so -INSTALL writes no second unit; start and stop it with "
                            "systemctl (systemctl status zupdatersvc), change it with a drop-in "
                            "(systemctl edit zupdatersvc)"));
      return 1;
    }
  }
#endif
  std::unique_ptr<TZUpdaterSvc> service;
  try {
    service = std::make_unique<TZUpdaterSvc>();
    if (const std::optional<std::string> policy = PolicyFileArgument(arguments)) {
      ZUpdaterServer->SetPolicyFile(*policy);
    }
  } catch (const std::exception& error) {
    ReportError(error);
    return 1;
  }
  return application.Run(*service, command);
}

}  // namespace zemlo
