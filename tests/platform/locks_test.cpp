#include "platform/locks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace zemlo::platform {
namespace {

// Threads that take the lock twice over (as a nested logging call does) never meet inside it.
TEST(SpinningRecursiveMutexTest, ReentersOnItsThreadAndExcludesOthers) {
  TSpinningRecursiveMutex mutex;
  int inside = 0;
  int overlaps = 0;
  long total = 0;
  const auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard outer(mutex);
      overlaps += ++inside != 1;
      {
        std::lock_guard inner(mutex);
        ++total;
      }
      --inside;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, 3 * 20000);
}

}  // namespace
}  // namespace zemlo::platform
