// zupdatersvc: the updater service. Without switches it serves in the foreground until SIGTERM
// or SIGINT; -INSTALL and -UNINSTALL register it with the system's service manager.
#include <string>
#include <vector>

#include "foundation/advlogger.h"
#include "platform/services.h"
#include "updater/svcmain.h"

int main(int argc, char* argv[]) {
  zemlo::platform::TServiceApplication application;
  application.Initialize();  // before any thread exists, so stop signals reach the service
  zemlo::TFoundationRuntime runtime;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return zemlo::RunUpdaterService(application, arguments);
}
