// The program zlauncher: the foundation's start-up, the UI library's start-up, the launcher,
// and both shut-downs in reverse. It ends with exit code 0 whatever happened; a failure has been
// shown to the user. Only a UI library that fails to start ends it before the launcher runs,
// with exit code 1.
#include "foundation/advlogger.h"
#include "launcher/zlrcore.h"
#include "platform/dialogs.h"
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
  std::optional<zemlo::TZUILibrary> uiLibrary;
  try {
    uiLibrary.emplace();
  } catch (const zemlo::Exception& error) {
    zemlo::platform::ShowMessage(error.Message());
    return 1;
  }
#endif
  zemlo::RunLauncher();
  return 0;
}
