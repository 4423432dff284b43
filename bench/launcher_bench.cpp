// The launcher's own work, without the client's 500 ms survival check: parse the command line,
// read the servers file, scan a repository of version folders, pick the newest version and
// build the client's arguments (TZLRCore::PrepareLaunch, as Run does it before the start).
// Next to it, measured in the same run over the same folders, the floor: a bare loop that lists
// the repository with opendir/readdir and opens and reads every package.properties with
// open/read/close.
//
// Both run with a warm page cache, as a launcher started a second time finds it. Rounds run
// the contenders in turn and the best round of each counts, so a busy moment of the machine
// does not land on one contender only. The logger keeps its in-memory default output at level
// DEBUG, as in the program, so the scan's log records are part of the work.
//
//   launcher_bench [rounds [calls per round]]
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/advlogger.h"
#include "launcher/zlrcore.h"
#include "launcher/zlrlocations.h"
#include "platform/process.h"
#include "platform/sysutils.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

struct TSettings {
  int Rounds = 11;
  int CallsPerRound = 3;
};

// A repository of `folders` version folders of "tulo" and a home with a servers file, in a
// fresh temporary folder removed with the object.
class TBenchRepository {
 public:
  explicit TBenchRepository(int folders) : FFolders(folders) {
    std::string pattern = (fs::temp_directory_path() / "zemlo-launcher-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    for (int i = 0; i < folders; ++i) {
      const fs::path folder = Repository() / ("tulo-" + Version(i));
      fs::create_directories(folder);
      std::ofstream(folder / "package.properties")
          << "name=tulo\nversion=" << Version(i)
          << "\ndescription=Zemlo desktop client\ncode=zemlo-tulo\n";
    }
    const fs::path servers = Home() / "Application Data" / "Zemlo" / "servers.ini";
    fs::create_directories(servers.parent_path());
    std::ofstream out(servers);
    out << "[general]\ndefault=http://zemlo.example/main/\n";
    for (int i = 0; i < 20; ++i) {
      out << "[http://zemlo" << i << ".example/]\nmeta_name=tulo\ninstance_url=http://zemlo" << i
          << ".example/\n";
    }
    out << "[http://bench.example/zemlo/]\nmeta_name=tulo\nmode=review\n";
  }
  ~TBenchRepository() {
    std::error_code ignored;
    fs::remove_all(FRoot, ignored);
  }
  TBenchRepository(const TBenchRepository&) = delete;
  TBenchRepository& operator=(const TBenchRepository&) = delete;

  int Folders() const { return FFolders; }
  fs::path Repository() const { return FRoot / "repository"; }
  fs::path Home() const { return FRoot / "home"; }
  std::string NewestVersion() const { return Version(FFolders - 1); }

 private:
  // Three-part versions, so 10,000 folders never repeat one.
  static std::string Version(int i) {
    return std::to_string(i / 10000 + 1) + "." + std::to_string(i / 100 % 100) + "." +
           std::to_string(i % 100);
  }

  fs::path FRoot;
  int FFolders;
};

// The launcher with the benchmark's repository as its own folder.
class TBenchLocations : public zemlo::TZLauncherLocationProvider {
  ZEMLO_CLASS(TBenchLocations, zemlo::TZLauncherLocationProvider)
 public:
  explicit TBenchLocations(std::string folder) : FFolder(std::move(folder)) {}
  std::string GetAppDir() const override { return FFolder; }

 private:
  std::string FFolder;
};

// One launcher decision, from a fresh core (and fresh logging globals, as in a new process).
std::string LauncherWork(const TBenchRepository& repository) {
  const zemlo::TFoundationRuntime runtime;
  zemlo::TZLRCore core(std::make_unique<TBenchLocations>(repository.Repository().string() + "/"));
  const zemlo::TClientLaunch launch = core.PrepareLaunch();
  return launch.Info.Version + launch.Arguments;
}

// The floor: list the folder, open and read each version folder's package.properties. With
// `statEachEntry`, also the status call per entry that a general directory listing makes for
// the attributes, sizes and times it reports, to show what that call costs.
std::size_t BareLoop(const TBenchRepository& repository, bool statEachEntry) {
  const std::string folder = repository.Repository().string() + "/";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) throw std::runtime_error("opendir failed");
  std::size_t bytes = 0;
  char buffer[4096];
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat status;
    if (statEachEntry && stat((folder + entry->d_name).c_str(), &status) != 0) continue;
    const std::string path = folder + entry->d_name + "/package.properties";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // A short read is the end of these small files, so each takes one read.
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) == static_cast<ssize_t>(sizeof buffer)) {
      bytes += sizeof buffer;
    }
    if (n > 0) bytes += static_cast<std::size_t>(n);
    close(fd);
  }
  closedir(dir);
  return bytes;
}

// The best of `rounds` rounds, each the mean of `calls` calls, in milliseconds per call.
struct TResult {
  double Ours = 1e300;
  double Bare = 1e300;
  double BareWithStat = 1e300;
};

TResult Measure(const TBenchRepository& repository, const TSettings& settings) {
  TResult result;
  std::string decision;
  std::size_t bytes = 0;
  auto millisecondsPerCall = [&](const std::function<void()>& call) {
    const TClock::time_point start = TClock::now();
    for (int i = 0; i < settings.CallsPerRound; ++i) call();
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count() /
           settings.CallsPerRound;
  };
  LauncherWork(repository);  // warms the page cache for both
  for (int round = 0; round < settings.Rounds; ++round) {
    result.Ours =
        std::min(result.Ours, millisecondsPerCall([&] { decision = LauncherWork(repository); }));
    result.Bare =
        std::min(result.Bare, millisecondsPerCall([&] { bytes += BareLoop(repository, false); }));
    result.BareWithStat = std::min(
        result.BareWithStat, millisecondsPerCall([&] { bytes += BareLoop(repository, true); }));
  }
  if (decision.rfind(repository.NewestVersion() + " ", 0) != 0 || bytes == 0) {
    throw std::runtime_error("the contenders did not do their work: " + decision);
  }
  return result;
}

TSettings ReadSettings(int argc, char** argv) {
  TSettings settings;
  if (argc > 1) settings.Rounds = std::max(1, std::atoi(argv[1]));
  if (argc > 2) settings.CallsPerRound = std::max(1, std::atoi(argv[2]));
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const TSettings settings = ReadSettings(argc, argv);
  const char* launcherArguments[] = {"zlauncher", "--server", "http://bench.example/zemlo",
                                     "--authtoken", "bench token"};
  zemlo::platform::SetProcessArguments(5, launcherArguments);

  std::printf("launcher_bench: best of %d rounds of %d calls each, milliseconds per call\n\n",
              settings.Rounds, settings.CallsPerRound);
  std::printf("%8s %10s %10s %12s %16s %16s\n", "folders", "launcher", "bare loop", "bare+stat",
              "launcher/bare", "bare+stat/bare");
  std::vector<TResult> results;
  for (const int folders : {1000, 10000}) {
    const TBenchRepository repository(folders);
    zemlo::platform::SetEnv("USERPROFILE", repository.Home().string());
    const TResult result = Measure(repository, settings);
    results.push_back(result);
    std::printf("%8d %10.2f %10.2f %12.2f %16.2f %16.2f\n", folders, result.Ours, result.Bare,
                result.BareWithStat, result.Ours / result.Bare, result.BareWithStat / result.Bare);
  }
  std::printf("\ngoal: launcher/bare <= 1.50 at 1,000 folders\n");
  std::printf(
      "growth from 1,000 to 10,000 folders: launcher x%.1f, bare loop x%.1f (linear: x10)\n",
      results[1].Ours / results[0].Ours, results[1].Bare / results[0].Bare);
  return 0;
}
