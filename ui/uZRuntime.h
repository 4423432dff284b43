// The UI library's start-up and shut-down: a program makes one TZUIRuntime after the
// foundation's runtime and before its own entry runs, and frees it after the entry returns.
#pragma once

#include <memory>
#include <vector>

#include "ui/base/application.h"

namespace zemlo {

class TZUIRuntime {
 public:
  // Makes the application object, then runs the library's start-up steps in their order.
  // When a step raises, the steps already done are shut down again and the exception
  // propagates: the program must not run on a half-started library.
  TZUIRuntime();
  // Runs the shut-down steps in the reverse order, then frees the application object.
  ~TZUIRuntime();
  TZUIRuntime(const TZUIRuntime&) = delete;
  TZUIRuntime& operator=(const TZUIRuntime&) = delete;

 private:
  using TShutdownStep = void (*)() noexcept;
  void Shutdown() noexcept;

  std::unique_ptr<TApplication> FApplication;
  std::vector<TShutdownStep> FShutdownSteps;
};

// Shows a message in the library's message dialog, captioned `caption`, and waits for OK.
// Makes the Qt application when none exists yet; needs a display.
void ShowLibraryMessage(const std::string& text, const std::string& caption);

}  // namespace zemlo
