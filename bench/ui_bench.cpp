// What the UI library costs zlauncher: whole runs of the launcher that end in its message
// (no display, so the message goes to standard error), with the UI library's start-up and
// shut-down and, as the reference in the same run, of the same launcher built without the
// library. The two run in turn so a busy moment of the machine lands on both.
//
//   ui_bench [runs of each]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sysutils.h"

namespace {

using TClock = std::chrono::steady_clock;

double RunOnceMs(const std::string& program) {
  const TClock::time_point start = TClock::now();
  zemlo::platform::TProcess process = zemlo::platform::TProcess::Start(program);
  const std::optional<int> exitCode = process.WaitFor(std::chrono::seconds(30));
  const double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
  if (exitCode != 0) {
    std::fprintf(stderr, "%s did not end with exit code 0\n", program.c_str());
    std::exit(1);
  }
  return ms;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 201;
  // The run that ends in a message: no user profile to keep the servers file in.
  zemlo::platform::UnsetEnv("USERPROFILE");
  zemlo::platform::UnsetEnv("DISPLAY");
  zemlo::platform::UnsetEnv("WAYLAND_DISPLAY");
  const std::string withUI = ZLAUNCHER_PATH;
  const std::string withoutUI = ZLAUNCHER_NOUI_PATH;
  std::vector<double> withTimes, withoutTimes;
  for (int run = 0; run < runs; ++run) {
    withTimes.push_back(RunOnceMs(withUI));
    withoutTimes.push_back(RunOnceMs(withoutUI));
  }
  const double withMedian = Percentile(withTimes, 0.5);
  const double withoutMedian = Percentile(withoutTimes, 0.5);
  std::printf("zlauncher run ending in a message, no display, %d runs each\n", runs);
  std::printf("  %-34s median %7.2f ms   p90 %7.2f ms\n", "with the UI library (ours)", withMedian,
              Percentile(withTimes, 0.9));
  std::printf("  %-34s median %7.2f ms   p90 %7.2f ms\n", "without it (reference)", withoutMedian,
              Percentile(withoutTimes, 0.9));
  std::printf("  the UI library adds %.2f ms (goal: at most 10 ms)\n", withMedian - withoutMedian);
  return 0;
}
