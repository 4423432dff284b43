// Holds the threads that pass it until the test opens it, so a test can have calls that run for
// as long as it likes and know how many are under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zemlo::test_support {

class TTestGate {
 public:
  // Returns once the gate is open.
  void Pass() {
    std::unique_lock lock(FMutex);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
  }

  // True once `count` threads have come to the gate (false after `limit`).
  bool WaitUntilReached(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, limit, [&] { return FWaiting >= count; });
  }
  // The threads that have come to the gate, passed or not.
  int Reached() {
    std::lock_guard lock(FMutex);
    return FWaiting;
  }
  void Open() {
    std::lock_guard lock(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
};

}  // namespace zemlo::test_support
