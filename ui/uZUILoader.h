// Starts the UI library in a program that must not pay for Qt where no window is shown.
// Loading Qt's libraries alone takes longer than a whole launcher run, so the library is a
// module of its own ("libzemlo_ui.so", on Windows "libzemlo_ui.dll", beside the executable),
// loaded and started only when the program first shows a message on a display: before that no
// window of the library exists, and its hooks only ever do work inside a message loop, which
// only a shown message runs. A launch that shows nothing never loads it. No Qt here.
#pragma once

#include <memory>
#include <string>

namespace zemlo {

// The module's file name, beside the executable.
std::string UILibraryModuleName();

class TZUILibrary {
 public:
  // With a display: the first message the program shows (platform::ShowMessage) loads the
  // module and runs the UI library's start-up, and is then shown in the library's message
  // dialog like every later one. A module that cannot be loaded is reported on standard error
  // at that moment, and the program goes on as without a display. A start-up step that fails
  // is shown as a message of its own, and the messages go on as without the library.
  // Without a display: nothing.
  TZUILibrary();
  // Runs the UI library's shut-down when it started. The module stays loaded until the process
  // ends, since Qt leaves exit handlers inside it. Later messages go on as without the library.
  ~TZUILibrary();
  TZUILibrary(const TZUILibrary&) = delete;
  TZUILibrary& operator=(const TZUILibrary&) = delete;

  // True when the library's start-up failed; the program ends with exit code 1 then, as it
  // does when its own start-up fails.
  bool StartFailed() const;

 private:
  struct TState;
  // Loads and starts the library for the first message; later calls do nothing.
  static void StartOnce(TState& state);

  // Shared with the message box handler, which may still run on another thread.
  std::shared_ptr<TState> FState;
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
