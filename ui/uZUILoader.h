// Starts the UI library in a program that must not pay for Qt where no window can be shown.
// Loading Qt's libraries alone takes longer than a whole launcher run, so the library is a
// module of its own ("libzemlo_ui.so", on Windows "libzemlo_ui.dll", beside the executable), loaded
// only when a display is present. Without a display no window, message loop or hook of the library
// can ever run, and the program goes on exactly as it does without the library. No Qt here.
#pragma once

#include <string>

namespace zemlo {

// The module's file name, beside the executable.
std::string UILibraryModuleName();

class TZUILibrary {
 public:
  // With a display: loads the module and runs the UI library's start-up (its message dialog
  // then shows the program's messages). A start-up step that fails raises Exception with its
  // message. A module that cannot be loaded is reported on standard error and the program goes
  // on without the library, as without a display.
  TZUILibrary();
  // Runs the UI library's shut-down. The module stays loaded until the process ends, since Qt
  // leaves exit handlers inside it.
  ~TZUILibrary();
  TZUILibrary(const TZUILibrary&) = delete;
  TZUILibrary& operator=(const TZUILibrary&) = delete;

  bool Started() const noexcept { return FRuntime != nullptr; }

 private:
  using TStopEntry = void (*)(void* runtime);
  void* FRuntime = nullptr;
  TStopEntry FStop = nullptr;
};

// The module's entries, with C names so the loader finds them.
extern "C" {
// Runs the start-up; null with the failure's text in `error` (terminated, cut to `errorSize`).
using TZUIStartEntry = void* (*)(char* error, unsigned long errorSize);
using TZUIStopEntry = void (*)(void* runtime);
}
inline constexpr const char* UIStartEntryName = "ZemloUIStart";
inline constexpr const char* UIStopEntryName = "ZemloUIStop";

}  // namespace zemlo
