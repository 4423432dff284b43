#include "platform/threads.h"

#include <windows.h>

#include "platform/sysutils.h"

namespace zemlo::platform {

// Fiber-local storage: unlike thread-local storage, its slots take a callback, which Windows
// calls with the slot's value when a thread ends.
TThreadSlot::TThreadSlot(TCleanup cleanup) {
  const DWORD key = FlsAlloc(cleanup);
  if (key == FLS_OUT_OF_INDEXES) throw EOSError(static_cast<int>(GetLastError()));
  FKey = key;
}

void* TThreadSlot::Get() const noexcept { return FlsGetValue(static_cast<DWORD>(FKey)); }

void TThreadSlot::Set(void* value) noexcept { FlsSetValue(static_cast<DWORD>(FKey), value); }

}  // namespace zemlo::platform
