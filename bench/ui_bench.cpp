// What the UI library costs zlauncher, as two pairs of whole launcher runs. In each pair the
// two contenders run in turn, so a busy moment of the machine lands on both.
//
// - A run that ends in the launcher's message (no user profile) without a display, with the
//   UI library's start-up and shut-down, against the same launcher built without the library.
// - A launch that starts its client, on a desktop (the X display this runs on, as xvfb-run
//   gives it) against the same launch without a display: a copy of the launcher beside the UI
//   module in a repository with one client version, and a home without a servers file, so the
//   newest "tulo" starts. Both watch the started client for its first 500 ms.
//
//   xvfb-run -a ui_bench [runs of each message run [launches of each]]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sysutils.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

double RunOnceMs(const std::string& program) {
  const TClock::time_point start = TClock::now();
  zemlo::platform::TProcess process = zemlo::platform::TProcess::Start('"' + program + '"');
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

struct TContender {
  const char* Name;
  std::function<double()> RunOnce;
  std::vector<double> Times;
};

// Runs the two in turn `runs` times each and prints their medians, 90th percentiles and what
// the first adds to the second.
void Compare(const char* title, int runs, TContender ours, TContender reference, double goal) {
  for (int run = 0; run < runs; ++run) {
    ours.Times.push_back(ours.RunOnce());
    reference.Times.push_back(reference.RunOnce());
  }
  std::printf("%s, %d runs each\n", title, runs);
  for (const TContender* contender : {&ours, &reference}) {
    std::printf("  %-34s median %7.2f ms   p90 %7.2f ms\n", contender->Name,
                Percentile(contender->Times, 0.5), Percentile(contender->Times, 0.9));
  }
  std::printf("  that adds %.2f ms (goal: at most %.0f ms)\n\n",
              Percentile(ours.Times, 0.5) - Percentile(reference.Times, 0.5), goal);
}

// A repository holding a copy of the launcher, the UI module beside it and one long-lived
// client version, and a home folder, in a fresh temporary folder removed with the object.
class TLaunchFolder {
 public:
  TLaunchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zemlo-ui-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    fs::create_directories(FRoot / "repository" / "tulo-1.0");
    fs::create_directories(FRoot / "home");
    fs::copy_file(ZLAUNCHER_PATH, Program());
    fs::copy_file(ZEMLO_UI_MODULE_PATH,
                  FRoot / "repository" / fs::path(ZEMLO_UI_MODULE_PATH).filename());
    std::ofstream(FRoot / "repository" / "tulo-1.0" / "package.properties")
        << "name=tulo\nversion=1.0\ndescription=Zemlo desktop client\ncode=zemlo-tulo\n";
    const fs::path client = FRoot / "repository" / "tulo-1.0" / "tulo.exe";
    std::ofstream(client) << "#!/bin/sh\nexec sleep 1\n";
    fs::permissions(client, fs::perms::owner_all);
  }
  ~TLaunchFolder() {
    std::error_code ignored;
    fs::remove_all(FRoot, ignored);
  }
  TLaunchFolder(const TLaunchFolder&) = delete;
  TLaunchFolder& operator=(const TLaunchFolder&) = delete;

  std::string Program() const { return (FRoot / "repository" / "zlauncher").string(); }
  std::string Home() const { return (FRoot / "home").string(); }

 private:
  fs::path FRoot;
};

void WithoutDisplay() {
  zemlo::platform::UnsetEnv("DISPLAY");
  zemlo::platform::UnsetEnv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  const int messageRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 201;
  const int launches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;
  const std::optional<std::string> display = zemlo::platform::GetEnv("DISPLAY");
  if (!display) {
    std::fprintf(stderr, "ui_bench needs an X display for its desktop launches: xvfb-run -a\n");
    return 2;
  }
  WithoutDisplay();

  // The run that ends in a message: no user profile to keep the servers file in.
  zemlo::platform::UnsetEnv("USERPROFILE");
  Compare("zlauncher run ending in a message, no display", messageRuns,
          {"with the UI library (ours)", [] { return RunOnceMs(ZLAUNCHER_PATH); }, {}},
          {"without it (reference)", [] { return RunOnceMs(ZLAUNCHER_NOUI_PATH); }, {}}, 10);

  const TLaunchFolder folder;
  zemlo::platform::SetEnv("USERPROFILE", folder.Home());
  const std::string program = folder.Program();
  Compare("zlauncher launch that starts its client", launches,
          {"on a desktop (ours)",
           [&] {
             zemlo::platform::SetEnv("DISPLAY", *display);
             const double ms = RunOnceMs(program);
             WithoutDisplay();
             return ms;
           },
           {}},
          {"without a display (reference)", [&] { return RunOnceMs(program); }, {}}, 2);
  return 0;
}
