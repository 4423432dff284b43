// A program run as a child process by end-to-end tests: its own environment, standard output
// and error captured in files, and signals, waits and kills with limits, so a faulty program
// fails a test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zemlo::test_support {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// The test's own environment variables.
inline std::map<std::string, std::string> ProcessEnvironment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return variables;
}

class TChildProcess {
 public:
  // Starts `program` with `arguments` and exactly `variables` as its environment, in
  // `folder`, with standard input empty and standard output and error going to
  // "<folder>/stdout.txt" and "<folder>/stderr.txt".
  TChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& variables, const fs::path& folder)
      : FFolder(folder) {
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, StdOutPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, StdErrPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int error = posix_spawn(&FPid, argvText.front().c_str(), &actions, nullptr,
                                  Pointers(argvText).data(), Pointers(envText).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program.string());
  }
  // A child still running is killed.
  ~TChildProcess() {
    if (!FExitCode) {
      kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  void Signal(int signal) const { kill(FPid, signal); }

  // The exit code (128 + the signal for a child ended by one), or nothing while it still runs
  // after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!FExitCode) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return FExitCode;
  }

  std::string StdOut() const { return ReadFile(StdOutPath()); }
  std::string StdErr() const { return ReadFile(StdErrPath()); }

 private:
  fs::path StdOutPath() const { return FFolder / "stdout.txt"; }
  fs::path StdErrPath() const { return FFolder / "stderr.txt"; }

  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  fs::path FFolder;
  pid_t FPid = -1;
  std::optional<int> FExitCode;
};

}  // namespace zemlo::test_support
