// The updater service module and the program around it: creating the module creates the
// updater server module; starting the service starts the RPC server, a stop request stops it.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "platform/services.h"

namespace zemlo {

class TZUpdaterServer;

class TZUpdaterSvc : public platform::TService {
  ZEMLO_CLASS(TZUpdaterSvc, platform::TService)
 public:
  // How often the running service looks for stop and shutdown requests.
  static constexpr std::chrono::milliseconds RequestPollInterval{100};

  // ServiceCreate: records the start-up, becomes ZUpdaterSvc and creates the server module
  // (whose errors pass through).
  explicit TZUpdaterSvc(TComponent* owner = nullptr);
  ~TZUpdaterSvc() override;

  void ServiceCreate();
  void ServiceStart(bool& started);
  void ServiceExecute();
  void ServiceStop(bool& stopped);
  void ServiceShutdown();

 protected:
  bool DoStart() override;
  void DoExecute() override;
  bool DoStop() override;
  void DoShutdown() override;
};

// The service module and the server module of the process, set once by ServiceCreate.
extern TZUpdaterSvc* ZUpdaterSvc;
extern TZUpdaterServer* ZUpdaterServer;

// The program: creates the service module, then serves, installs or uninstalls it as the
// arguments (the program's, without its name) say; returns the exit code. "-POLICY=<file>"
// names the trust policy's settings file on POSIX instead of /etc/zemlo/updater.ini. An error that
// keeps the service from being created or started goes to standard error and the log, and gives a
// non-zero exit code. On POSIX "-INSTALL" is refused (exit code 1) where the product's package
// has installed its own unit, zupdatersvc.service, in the system's unit folder. `application`
// has been initialised.
int RunUpdaterService(platform::TServiceApplication& application,
                      std::span<const std::string> arguments);

}  // namespace zemlo
