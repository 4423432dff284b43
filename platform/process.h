// Processes started from one command line, split by the Windows command-line rules.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::platform {

// Splits a command line into arguments by the rules of the Microsoft C runtime:
// blanks and tabs separate, double quotes group, 2n backslashes before a quote give n
// backslashes and a quote toggles, 2n+1 give n backslashes and a literal quote, "" inside
// quotes gives one quote; the program name (first argument) ends at the first blank outside
// quotes and takes backslashes literally.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Joins arguments into one command line that SplitCommandLine splits back into them.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Looks a program up as CreateProcess would: a name with a delimiter is taken as it is,
// otherwise the executable's folder, the current folder and then each folder on PATH are
// tried. Empty when no executable file is found.
std::string FindProgram(const std::string& program);

// A started process. Destroying (or Detach-ing) the object never kills or waits for the
// process; on POSIX a process left running is reaped in the background, so no zombie stays.
class TProcess {
 public:
  // Starts the command line with the caller's environment and current folder and no
  // inherited handles besides standard input, output and error. Raises EOSError with the
  // OS error number when it cannot be started (2 when the program is not found or the
  // command line is empty).
  static TProcess Start(std::string_view commandLine);

  TProcess(TProcess&& other) noexcept;
  TProcess& operator=(TProcess&& other) noexcept;
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;
  ~TProcess();

  int Id() const noexcept { return FPid; }

  // Waits at most `timeout` for the process to end; its exit code when it ended,
  // nothing when it is still running.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Ends the process at once (SIGKILL / TerminateProcess) and collects it.
  void Kill();
  // Gives up the handle; the process runs on by itself.
  void Detach() noexcept;

 private:
  explicit TProcess(int pid) : FPid(pid) {}

  int FPid = -1;
  std::optional<int> FExitCode;
};

}  // namespace zemlo::platform
