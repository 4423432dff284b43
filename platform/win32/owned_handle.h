// A Win32 handle closed when its owner goes, so no early return leaks one.
#pragma once

#include <windows.h>

#include <utility>

namespace zemlo::platform::win32 {

class TOwnedHandle {
 public:
  // Takes what CreateFileW and its kin return: INVALID_HANDLE_VALUE (or null) when they failed.
  explicit TOwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : FHandle(handle) {}
  ~TOwnedHandle() { Close(); }
  TOwnedHandle(const TOwnedHandle&) = delete;
  TOwnedHandle& operator=(const TOwnedHandle&) = delete;
  TOwnedHandle(TOwnedHandle&& other) noexcept : FHandle(other.FHandle) {
    other.FHandle = INVALID_HANDLE_VALUE;
  }
  TOwnedHandle& operator=(TOwnedHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.FHandle, INVALID_HANDLE_VALUE));
    return *this;
  }

  HANDLE Get() const noexcept { return FHandle; }
  explicit operator bool() const noexcept {
    return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr;
  }
  // Closes now, so a failure to close can be seen; true when there was nothing to close.
  bool Close() noexcept {
    const bool closed = !*this || CloseHandle(FHandle) != 0;
    FHandle = INVALID_HANDLE_VALUE;
    return closed;
  }
  // Closes the handle held and takes `handle` instead.
  void Reset(HANDLE handle) noexcept {
    Close();
    FHandle = handle;
  }

 private:
  HANDLE FHandle;
};

}  // namespace zemlo::platform::win32
