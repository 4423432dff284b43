// The program zlauncher: the foundation's start-up, the launcher, and the foundation's
// shut-down. Where a display is present the UI library starts with the first message the
// launcher shows, and shuts down before the foundation does. It ends with exit code 0 whatever
// happened; a failure has been shown to the user. Only a UI library that fails to start ends
// it with exit code 1, once its failure and the launcher's message have been shown.
#include "foundation/advlogger.h"
#include "launcher/zlrcore.h"
#include "platform/process.h"
#include "platform/sysutils.h"
#ifdef ZEMLO_WITH_UI
#include "ui/uZUILoader.h"
#endif

int main(int argc, char** argv) {
  // A full disk or a closed standard error must end in the launcher's message, not a signal.
  zemlo::platform::IgnoreWriteFailureSignals();
  zemlo::platform::SetProcessArguments(argc, argv);
  const zemlo::TFoundationRuntime runtime;
#ifdef ZEMLO_WITH_UI
  const zemlo::TZUILibrary uiLibrary;
  zemlo::RunLauncher();
  return uiLibrary.StartFailed() ? 1 : 0;
#else
  zemlo::RunLauncher();
  return 0;
#endif
}
