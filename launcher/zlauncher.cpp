// The program zlauncher: the foundation's start-up, the launcher, the foundation's shutdown.
// It ends with exit code 0 whatever happened; a failure has been shown to the user.
#include "foundation/advlogger.h"
#include "launcher/zlrcore.h"
#include "platform/process.h"
#include "platform/sysutils.h"

int main(int argc, char** argv) {
  // A full disk or a closed standard error must end in the launcher's message, not a signal.
  zemlo::platform::IgnoreWriteFailureSignals();
  zemlo::platform::SetProcessArguments(argc, argv);
  const zemlo::TFoundationRuntime runtime;
  zemlo::RunLauncher();
  return 0;
}
