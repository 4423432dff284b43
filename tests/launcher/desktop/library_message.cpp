// Shows a text in the UI library's message dialog the way the library shows any program's
// message, for the desktop test to hold the launcher's dialogs against, and ends when OK is
// pressed.
//
//   library_message TEXT CAPTION
#include "foundation/advlogger.h"
#include "ui/uZRuntime.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const zemlo::TFoundationRuntime foundation;
  const zemlo::TZUIRuntime library;
  zemlo::ShowLibraryMessage(argv[1], argv[2]);
  return 0;
}
