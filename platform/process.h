// Processes started from one command line, split by the Windows command-line rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::platform {

// Splits a command line into arguments by the rules of the Microsoft C runtime, so a command
// line means the same on every platform:
// - The program name (first argument) runs up to the first blank or tab outside double
//   quotes; each quote toggles quoting and is dropped, backslashes are taken literally. It is
//   empty when the line starts with a blank.
// - After it, blanks and tabs outside quotes separate arguments, and runs of them are skipped.
// - 2n backslashes followed by a quote give n backslashes, and the quote toggles quoting;
//   2n+1 backslashes followed by a quote give n backslashes and a literal quote; backslashes
//   not followed by a quote are literal.
// - Inside quotes, "" gives one literal quote and quoting goes on.
// - A quoted empty string ("") is an empty argument.
// An empty command line gives no arguments at all.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Joins arguments into one command line that SplitCommandLine splits back into them: an
// argument is quoted when it is empty or holds a blank, tab or quote, and backslashes are
// doubled where they precede a quote or the closing quote. The program name cannot hold a
// quote (no file name can); the quotes it has are left out.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Hands the program's arguments to the platform layer; main calls it before anything asks for
// the command line. Windows keeps the command line itself, so there main's own arguments change
// nothing; other arguments (joined by JoinCommandLine, none for a null `argv`) stand in for the
// system's command line.
void SetProcessArguments(int argc, const char* const* argv);
// The process's own command line as one text, program name first, as Windows hands it over:
// on POSIX the arguments given to SetProcessArguments joined by JoinCommandLine; empty before.
std::string GetProcessCommandLine();
// The process's arguments, program name first, where the system hands them over already split
// (POSIX: those given to SetProcessArguments; none before). Nothing where the command line is
// one text (Windows): a program then reads GetProcessCommandLine, since splitting it again by
// other rules than the program's own could change what the user wrote.
std::optional<std::vector<std::string>> GetProcessArguments();

// Looks a program up as CreateProcess would: a name with a delimiter is taken as it is,
// otherwise the executable's folder, the current folder and then each folder on PATH are
// tried (Windows also tries its system folders before PATH, and ".exe" after a name without an
// extension). The result must be an executable regular file; empty when none is found.
std::string FindProgram(const std::string& program);

// The process group a started process joins.
enum class TProcessGroup : unsigned char {
  Caller,  // the caller's: a Ctrl+C at the caller's terminal ends it too
  Own,     // one of its own (Windows: CREATE_NEW_PROCESS_GROUP), out of reach of that Ctrl+C
};

// A started process. Destroying (or Detach-ing) the object never kills or waits for the
// process; on POSIX a process left running is reaped in the background, so no zombie stays,
// and on Windows its handle is closed.
class TProcess {
 public:
  // Starts the command line in `group` with the caller's environment and current folder and
  // no inherited handles: standard input, output and error are the null device, so the process
  // never holds the caller's pipes or terminal open, nor writes into them. On Windows the
  // command line goes to the program as it is (the program splits it itself), without a
  // console window. Raises EOSError with the OS error number when it cannot be started: the
  // system's own reason (POSIX: 13 for a file without execute permission, also one found by a
  // name without a folder; Windows: 5, 193 ...), 2 when the program is not found at all or the
  // command line is empty.
  static TProcess Start(std::string_view commandLine, TProcessGroup group = TProcessGroup::Caller);

  TProcess(TProcess&& other) noexcept;
  TProcess& operator=(TProcess&& other) noexcept;
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;
  ~TProcess();

  int Id() const noexcept { return FPid; }

  // Waits at most `timeout` for the process to end; its exit code when it ended (on POSIX
  // 128 + the signal number when a signal ended it, -1 when its status was taken by someone
  // else; on Windows the full 32-bit code, so 1603 stays 1603), nothing when it is still
  // running.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Ends the process at once and collects it: SIGKILL on POSIX (exit code 128 + 9),
  // TerminateProcess on Windows (exit code KilledExitCode).
  void Kill();
  // Gives up the handle; the process runs on by itself.
  void Detach() noexcept;

  // The exit code Kill gives a Windows process, the one Task Manager gives too.
  static constexpr int KilledExitCode = 1;

 private:
  static constexpr std::intptr_t NoHandle = -1;

  TProcess(int pid, std::intptr_t handle) : FPid(pid), FHandle(handle) {}

  bool IsRunning() const noexcept { return FPid > 0 && !FExitCode; }
  std::optional<int> AwaitExitCode(std::chrono::milliseconds timeout);
  void CloseWaitHandle() noexcept;

  int FPid = -1;
  // What the end is awaited on: the Linux pidfd (NoHandle where there is none) or the Windows
  // process HANDLE.
  std::intptr_t FHandle = NoHandle;
  std::optional<int> FExitCode;
};

// A process that this one did not start (an installer that an earlier run of the updater
// service handed its work to), watched until it ends through a handle of its own: a later
// process that gets the same number is never taken for it.
class TWatchedProcess {
 public:
  // Nothing when no process `pid` runs, or it cannot be watched (POSIX without pidfds).
  static std::optional<TWatchedProcess> Open(int pid);

  TWatchedProcess(TWatchedProcess&& other) noexcept;
  TWatchedProcess& operator=(TWatchedProcess&& other) noexcept;
  TWatchedProcess(const TWatchedProcess&) = delete;
  TWatchedProcess& operator=(const TWatchedProcess&) = delete;
  ~TWatchedProcess();

  // Waits at most `timeout`; once the process has ended, its exit code (Windows: the full
  // 32-bit code; POSIX: -1, since only a parent learns it), nothing while it still runs.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);

 private:
  static constexpr std::intptr_t NoHandle = -1;

  explicit TWatchedProcess(std::intptr_t handle) : FHandle(handle) {}

  // The Linux pidfd or the Windows process HANDLE.
  std::intptr_t FHandle = NoHandle;
};

}  // namespace zemlo::platform
