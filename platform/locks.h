// Locks beyond the standard library's.
#pragma once

#include <atomic>
#include <mutex>

namespace zemlo::platform {

// A re-entrant lock whose waiter spins for a while before it sleeps, for locks held about as
// long as one system call: a waiter then usually takes the lock over without sleeping, whereas
// a sleeping waiter costs its holder a wake-up system call at every release (and a virtual
// machine an idle processor to wake), which made two threads half as fast as one.
// An uncontended lock or unlock costs no system call.
class TSpinningRecursiveMutex {
 public:
  void lock() noexcept;
  void unlock() noexcept;

 private:
  void LockContended() noexcept;

  std::mutex FMutex;
  std::atomic<const void*> FOwner{nullptr};  // the holding thread's tag
  int FDepth = 0;                            // used by the holder only
};

}  // namespace zemlo::platform
