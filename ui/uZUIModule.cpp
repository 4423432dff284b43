// The entries of the UI library's module: start-up and shut-down for a program that loads the
// library only where windows can be shown.
#include <cstring>
#include <exception>
#include <type_traits>

#include "ui/uZRuntime.h"
#include "ui/uZUILoader.h"

extern "C" {

__attribute__((visibility("default"))) void* ZemloUIStart(char* error,
                                                          unsigned long errorSize) noexcept {
  try {
    return new zemlo::TZUIRuntime();
  } catch (const std::exception& failure) {
    if (errorSize > 0) {
      std::strncpy(error, failure.what(), errorSize - 1);
      error[errorSize - 1] = '\0';
    }
  } catch (...) {
    if (errorSize > 0) std::strncpy(error, "Unknown error", errorSize - 1);
  }
  return nullptr;
}

__attribute__((visibility("default"))) void ZemloUIStop(void* runtime) noexcept {
  delete static_cast<zemlo::TZUIRuntime*>(runtime);
}
}

// The loader and the module agree on the entries' types.
static_assert(std::is_convertible_v<decltype(&ZemloUIStart), zemlo::TZUIStartEntry>);
static_assert(std::is_convertible_v<decltype(&ZemloUIStop), zemlo::TZUIStopEntry>);
