#include "platform/locks.h"

#include "platform/cpu.h"

namespace zemlo::platform {

namespace {

// How often a waiter looks for the release before it sleeps: about 50 us at the 50 ns of a
// pause measured on x86-64, the time of some twenty log records.
constexpr int kLockSpins = 1000;

// An address that identifies the calling thread.
const void* ThreadTag() noexcept {
  thread_local const char tag = 0;
  return &tag;
}

}  // namespace

void TSpinningRecursiveMutex::lock() noexcept {
  const void* self = ThreadTag();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FDepth;
    return;
  }
  if (!FMutex.try_lock()) LockContended();
  FOwner.store(self, std::memory_order_relaxed);
  FDepth = 1;
}

// Looks for the release without writing to the lock, so the holder is not slowed down.
void TSpinningRecursiveMutex::LockContended() noexcept {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    CpuRelax();
    if (FOwner.load(std::memory_order_relaxed) == nullptr && FMutex.try_lock()) return;
  }
  FMutex.lock();
}

void TSpinningRecursiveMutex::unlock() noexcept {
  if (--FDepth > 0) return;
  FOwner.store(nullptr, std::memory_order_relaxed);
  FMutex.unlock();
}

}  // namespace zemlo::platform
