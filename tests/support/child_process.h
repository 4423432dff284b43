// A program run as a child process by end-to-end tests: its own environment, standard output
// and error captured in files, and signals, waits and kills with limits, so a faulty program
// fails a test instead of hanging it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/process.h"
#include "platform/win32/text.h"
#else
// POSIX has programs declare this variable themselves; ProcessEnvironment() walks the
// null-terminated array it points to.
extern char** environ;
#endif

namespace zemlo::test_support {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs as they were written. A file that cannot be opened gives an empty
// string, not an error.
inline std::string ReadFile(const fs::path& path) {
  std::ostringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// The test's own environment variables (without the hidden "=C:" entries of Windows).
inline std::map<std::string, std::string> ProcessEnvironment() {
  std::map<std::string, std::string> variables;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  // Each entry ends in a NUL and an empty entry ends the block, hence the step of the entry's
  // length plus one.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::string text = platform::win32::Narrow(entry);
    // The search starts at 1 so that the leading "=" of a hidden entry is not taken for the
    // separator; the check of text[0] then drops that entry.
    const std::size_t equals = text.find('=', 1);
    if (equals != std::string::npos && text[0] != '=') {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Only the first "=" separates, so "A=b=c" gives the name "A" and the value "b=c".
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
#endif
  return variables;
}

// Owns one child from the constructor to the destructor. Wait() is what notices the end and stores
// it in FExitCode, which the destructor consults to decide whether to kill. Output goes through
// files in the folder, not pipes, so a child that writes a lot never blocks on an unread pipe; the
// folder must exist before the start.
class TChildProcess {
 public:
  // Starts `program` with `arguments` and exactly `variables` as its environment, in
  // `folder`, with standard input empty and standard output and error going to
  // "<folder>/stdout.txt" and "<folder>/stderr.txt".
#ifdef _WIN32
  TChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& variables, const fs::path& folder)
      : FFolder(folder) {
    using platform::win32::Widen;
    // CreateProcessW gets no application name below, so it takes the program from the first item
    // of this command line.
    std::vector<std::string> line{platform::win32::Narrow(program.wstring())};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::wstring commandLine = Widen(platform::JoinCommandLine(line));
    // The block is a run of NUL-terminated entries closed by one more NUL: A=1 and B=2 become
    // "A=1\0B=2\0\0".
    std::wstring environment;
    for (const auto& [name, value] : variables) {
      environment += Widen(name + "=" + value);
      environment += L'\0';
    }
    environment += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = OpenInheritable(L"NUL", OPEN_EXISTING);
    startup.hStdOutput = OpenInheritable(StdOutPath().wstring(), CREATE_ALWAYS);
    startup.hStdError = OpenInheritable(StdErrPath().wstring(), CREATE_ALWAYS);
    PROCESS_INFORMATION started{};
    const BOOL ok =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                       folder.wstring().c_str(), &startup, &started);
    // The child has inherited its own copies, so the parent's are closed whether or not the start
    // succeeded.
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      CloseHandle(handle);
    }
    if (!ok) throw std::runtime_error("cannot start " + line.front());
    CloseHandle(started.hThread);
    FProcess = started.hProcess;
  }
  // A child still running is killed.
  ~TChildProcess() {
    // An empty FExitCode means only that no Wait() has seen the end. TerminateProcess returns
    // before the process is gone, so the wait lets it finish before the handle is closed.
    if (!FExitCode) {
      TerminateProcess(FProcess, 1);
      Wait(std::chrono::seconds(10));
    }
    CloseHandle(FProcess);
  }
  // A copy would close the same handle a second time.
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The exit code, or nothing while it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    DWORD exitCode = 0;
    // Once stored, the code is returned without waiting again. The cast turns codes above
    // 0x7FFFFFFF negative.
    if (!FExitCode &&
        WaitForSingleObject(FProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(FProcess, &exitCode)) {
      FExitCode = static_cast<int>(exitCode);
    }
    return FExitCode;
  }

#else
  TChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& variables, const fs::path& folder)
      : FFolder(folder) {
    // These vectors must stay alive and unchanged until posix_spawn returns, because Pointers()
    // hands out addresses inside their strings.
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) envText.push_back(name + "=" + value);

    // The child carries out these actions in the order they are added, before the program is
    // loaded.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, StdOutPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, StdErrPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Changing folder comes after the opens, so a relative `folder` of "out" opens
    // "out/stdout.txt" from the parent's folder, not "out/out/stdout.txt".
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // No PATH search happens here, and a relative program path is resolved from `folder`, the
    // child's current folder by then. Failure comes back as the return value, not in errno.
    const int error = posix_spawn(&FPid, argvText.front().c_str(), &actions, nullptr,
                                  Pointers(argvText).data(), Pointers(envText).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program.string());
  }
  // A child still running is killed.
  ~TChildProcess() {
    // A child that ended without a Wait() is still a zombie holding its pid, so the kill cannot
    // hit another process and the wait then reaps it.
    if (!FExitCode) {
      kill(FPid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Meant for a child whose exit Wait() has not collected yet; after that the system may give the
  // pid to another process.
  void Signal(int signal) const { kill(FPid, signal); }

  // The exit code (128 + the signal for a child ended by one), or nothing while it still runs
  // after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    // waitpid has no time limit of its own, so the child is polled every 10 ms. The poll comes
    // before the deadline check, so a limit of zero still notices a child that has already ended.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!FExitCode) {
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        // An exit with 3 gives 3, while SIGKILL, signal 9, gives 137. This waitpid call also
        // releases the pid, so the stored code keeps the loop from asking for it again.
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return FExitCode;
  }

#endif
  // May be called while the child runs; it then returns what has reached the file so far.
  std::string StdOut() const { return ReadFile(StdOutPath()); }
  std::string StdErr() const { return ReadFile(StdErrPath()); }

 private:
  fs::path StdOutPath() const { return FFolder / "stdout.txt"; }
  fs::path StdErrPath() const { return FFolder / "stderr.txt"; }

#ifdef _WIN32
  // Only handles marked inheritable reach the child. The sharing flags let the test read the
  // output files while the child still has them open.
  static HANDLE OpenInheritable(const std::wstring& path, DWORD disposition) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                       disposition, 0, nullptr);
  }

  HANDLE FProcess = nullptr;
#else
  // Takes the strings by non-const reference because posix_spawn wants char* items. The closing
  // null marks the end, so two strings give three pointers.
  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  pid_t FPid = -1;
#endif
  fs::path FFolder;
  // Empty until Wait() sees the child end, then never changed.
  std::optional<int> FExitCode;
};

}  // namespace zemlo::test_support
