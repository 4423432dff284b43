// A sandbox for running the built zlauncher for real: a temporary repository folder holding
// client versions (and, from the first run on, a copy of the program), a temporary home folder,
// and the program run as a child process with its standard output and error captured.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace zemlo::e2e {

namespace fs = std::filesystem;

using test_support::ReadFile;

// Text files the launcher writes end their lines with CR LF on Windows; comparing them with LF
// alone keeps one expectation for every system.
inline std::string TextWithLf(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

// A UTF-8 name as a path, also where the file system's narrow text is the ANSI code page.
inline fs::path Utf8(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

// A path as UTF-8 text.
inline std::string Utf8Text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// What a test client does (tests/launcher/client): a long-lived one records the name of its
// version folder and its arguments, one per line, in a file named by the run that started it
// (whole or not at all), then stays alive well past the launcher's 500 ms check and ends by
// itself; the launcher hands its environment on, so the sandbox tells the client where to record
// through two variables. A short-lived one records nothing and ends at once with exit code 3.
enum class TClientKind { LongLived, ShortLived };
inline constexpr TClientKind LongLivedClient = TClientKind::LongLived;
inline constexpr TClientKind ShortLivedClient = TClientKind::ShortLived;

struct TLaunchResult {
  int ExitCode = -1;
  bool TimedOut = false;
  std::string StdErr;
  std::string StdOut;
};

// A client version that started: its folder name and its arguments.
struct TStartedClient {
  std::string Folder;
  std::vector<std::string> Arguments;

  bool operator==(const TStartedClient&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TStartedClient& client) {
  out << client.Folder << " [";
  for (const std::string& argument : client.Arguments) out << " <" << argument << ">";
  return out << " ]";
}

class TLauncherSandbox {
 public:
  // `repositoryName` names the folder that holds the program and the clients, and
  // `homeName` the user's home folder, both inside a fresh temporary folder.
  explicit TLauncherSandbox(const std::string& repositoryName = "repository",
                            const std::string& homeName = "home") {
    FRepository = FRoot / Utf8(repositoryName);
    FHome = FRoot / Utf8(homeName);
    fs::create_directories(FRepository);
    fs::create_directories(FHome);
    fs::create_directories(Records());
  }
  TLauncherSandbox(const TLauncherSandbox&) = delete;
  TLauncherSandbox& operator=(const TLauncherSandbox&) = delete;

  const fs::path& Root() const { return FRoot; }
  const fs::path& Repository() const { return FRepository; }
  const fs::path& Home() const { return FHome; }
  fs::path Program() const { return FRepository / fs::path(ZLAUNCHER_PATH).filename(); }
  fs::path ServersFile() const { return FHome / "Application Data" / "Zemlo" / "servers.ini"; }

  // A version folder with its package.properties and the executable "<name>.exe".
  void AddClient(const std::string& folder, const std::string& name, const std::string& version,
                 TClientKind kind = LongLivedClient) {
    AddPackage(folder, PackageProperties(name, version));
    AddExecutable(folder, name, kind);
  }
#ifndef _WIN32
  // A client whose executable is a shell script with `body`.
  void AddScriptClient(const std::string& folder, const std::string& name,
                       const std::string& version, const std::string& body) {
    AddPackage(folder, PackageProperties(name, version));
    const fs::path path = FRepository / Utf8(folder) / Utf8(name + ".exe");
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
#endif
  void AddPackage(const std::string& folder, const std::string& properties) {
    WriteFile(FRepository / Utf8(folder) / "package.properties", properties);
  }
  void AddExecutable(const std::string& folder, const std::string& name,
                     TClientKind kind = LongLivedClient) {
    const fs::path path = FRepository / Utf8(folder) / Utf8(name + ".exe");
    fs::create_directories(path.parent_path());
    fs::copy_file(TEST_CLIENT_PATH, path);
    fs::path behaviour = path;
    behaviour += ".behaviour";
    WriteFile(behaviour, kind == LongLivedClient ? "run stay" : "nothing 3");
  }
  void WriteServers(const std::string& content) { WriteFile(ServersFile(), content); }

  // A run in the environment of NextRunVariables. A run without a message has started a client,
  // so the run waits for the client's record too.
  TLaunchResult Run(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& extra = {}) {
    return Launch(Program(), arguments, NextRunVariables(extra));
  }
#ifndef _WIN32
  // A run as Run makes it, under the limits a shell's `ulimit <limits>` sets (as "-f 2048").
  TLaunchResult RunUnderLimits(const std::string& limits,
                               const std::vector<std::string>& arguments) {
    std::vector<std::string> shellArguments{"-c", "ulimit " + limits + " && exec \"$0\" \"$@\"",
                                            Program().string()};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    return Launch("/bin/sh", shellArguments, NextRunVariables({}));
  }

  // Runs the program as `zlauncher ... | cat` does, standard output and error into one pipe,
  // and tells whether that pipe closed (every writer gone) within `limit`. The launcher is
  // waited for and collected; the clients it started are not.
  bool RunIntoPipeThatCloses(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit) {
    if (!fs::exists(Program())) fs::copy_file(ZLAUNCHER_PATH, Program());
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argvText{Program().string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : NextRunVariables({})) envText.push_back(name + "=" + value);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argvText[0].c_str(), &actions, nullptr,
                                  Pointers(argvText).data(), Pointers(envText).data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    const bool closed = error == 0 && ReadsToEnd(ends[0], limit);
    close(ends[0]);
    if (error == 0) waitpid(pid, nullptr, 0);
    return closed;
  }

#endif

  // The clients that started, in the order of the runs that started them.
  std::vector<TStartedClient> StartedClients() const {
    std::vector<TStartedClient> started;
    for (int run = 1; run <= FRuns; ++run) {
      const fs::path record = Records() / std::to_string(run);
      if (!fs::exists(record)) continue;
      std::istringstream lines(ReadFile(record));
      TStartedClient client;
      std::getline(lines, client.Folder);
      for (std::string line; std::getline(lines, line);) client.Arguments.push_back(line);
      started.push_back(client);
    }
    return started;
  }

 private:
  static constexpr std::chrono::seconds RunTimeout{120};
  // How long a started client may take to write its record on a busy machine.
  static constexpr std::chrono::seconds RecordTimeout{30};

  fs::path Records() const { return FRoot / "records"; }

  // The environment of the next run: the test's own, without a display (so messages go to
  // standard error), with the home folder as USERPROFILE; `extra` adds or replaces variables,
  // and an empty value removes one.
  std::map<std::string, std::string> NextRunVariables(
      const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> variables = test_support::ProcessEnvironment();
    variables.erase("DISPLAY");
    variables.erase("WAYLAND_DISPLAY");
    variables["USERPROFILE"] = Utf8Text(FHome);
    variables["APPDATA"] = Utf8Text(FHome / "Application Data");
    variables["ZEMLO_TEST_RECORDS"] = Utf8Text(Records());
    variables["ZEMLO_TEST_RUN"] = std::to_string(++FRuns);
    for (const auto& [name, value] : extra) {
      if (value.empty()) {
        variables.erase(name);
      } else {
        variables[name] = value;
      }
    }
    return variables;
  }

  static std::string PackageProperties(const std::string& name, const std::string& version) {
    return "name=" + name + "\nversion=" + version + "\ndescription=" + name +
           " client\ncode=" + name + "-product\n";
  }

#ifndef _WIN32
  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // Reads and drops what arrives until the end of the pipe; false when `limit` passes first.
  static bool ReadsToEnd(int pipeEnd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd item{pipeEnd, POLLIN, 0};
      if (poll(&item, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      if (read(pipeEnd, buffer, sizeof buffer) == 0) return true;
    }
  }

#endif

  static void AwaitRecord(const fs::path& record) {
    const auto deadline = std::chrono::steady_clock::now() + RecordTimeout;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TLaunchResult Launch(const fs::path& program, const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& variables) const {
    TLaunchResult result = Spawn(program, arguments, variables);
    if (!result.TimedOut && result.StdErr.empty()) AwaitRecord(Records() / std::to_string(FRuns));
    return result;
  }

  TLaunchResult Spawn(const fs::path& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& variables) const {
    if (!fs::exists(Program())) fs::copy_file(ZLAUNCHER_PATH, Program());
    test_support::TChildProcess launcher(program, arguments, variables, FRoot);
    TLaunchResult result;
    if (const std::optional<int> exitCode = launcher.Wait(RunTimeout)) {
      result.ExitCode = *exitCode;
    } else {
      result.TimedOut = true;
    }
    result.StdOut = launcher.StdOut();
    result.StdErr = launcher.StdErr();
    return result;
  }

  test_support::TTempFolder FTemp{"zemlo-zlauncher"};
  fs::path FRoot = FTemp.Path();
  fs::path FRepository, FHome;
  int FRuns = 0;
};

}  // namespace zemlo::e2e
