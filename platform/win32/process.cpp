// Win32 processes: CreateProcessW with the command line as given, standard handles on the null
// device and nothing else inherited.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sysutils.h"
#include "platform/win32/text.h"

namespace zemlo::platform {

namespace {

using std::chrono::milliseconds;
using win32::Narrow;
using win32::Widen;

struct THandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using TOwnedHandle = std::unique_ptr<void, THandleCloser>;

// The null device, opened inheritable: a handle can become a child's standard handle only by
// inheritance.
TOwnedHandle OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw EOSError(static_cast<int>(GetLastError()));
  return TOwnedHandle(handle);
}

// The attribute list that limits inheritance to the given handles: the only way to hand a child
// its standard handles without also handing it every other inheritable handle of this process
// (those another thread opens meanwhile included).
class TInheritOnly {
 public:
  explicit TInheritOnly(std::vector<HANDLE> handles) : FHandles(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    FStorage.resize(size);
    FList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(FStorage.data());
    if (!InitializeProcThreadAttributeList(FList, 1, 0, &size)) {
      throw EOSError(static_cast<int>(GetLastError()));
    }
    if (!UpdateProcThreadAttribute(FList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, FHandles.data(),
                                   FHandles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error = GetLastError();
      DeleteProcThreadAttributeList(FList);
      throw EOSError(static_cast<int>(error));
    }
  }
  ~TInheritOnly() { DeleteProcThreadAttributeList(FList); }
  TInheritOnly(const TInheritOnly&) = delete;
  TInheritOnly& operator=(const TInheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return FList; }

 private:
  std::vector<HANDLE> FHandles;  // must outlive the list, which points into it
  std::vector<unsigned char> FStorage;
  LPPROC_THREAD_ATTRIBUTE_LIST FList = nullptr;
};

bool HasPathDelimiter(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

bool IsRegularFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

namespace {
// Whether `argv` holds main's own arguments (the C runtime hands main a copy of __argv).
bool IsMainsOwn(int argc, const char* const* argv) {
  if (argv == nullptr || __argv == nullptr || argc != __argc) return false;
  return std::equal(argv, argv + argc, __argv,
                    [](const char* a, const char* b) { return std::strcmp(a, b) == 0; });
}

// Set by main or a test before other threads start, read afterwards.
std::optional<std::string>& GivenCommandLine() {
  static std::optional<std::string> commandLine;
  return commandLine;
}
}  // namespace

void SetProcessArguments(int argc, const char* const* argv) {
  // main's own arguments are the system's command line split by the C runtime, in the ANSI
  // code page: the command line itself says more, so it is kept.
  if (IsMainsOwn(argc, argv)) {
    GivenCommandLine().reset();
    return;
  }
  if (argv == nullptr) argc = 0;
  GivenCommandLine() = JoinCommandLine({argv, argv + std::max(argc, 0)});
}

std::string GetProcessCommandLine() {
  return GivenCommandLine().value_or(Narrow(GetCommandLineW()));
}

std::optional<std::vector<std::string>> GetProcessArguments() { return std::nullopt; }

std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  if (HasPathDelimiter(program)) return IsRegularFile(Widen(program)) ? program : std::string();
  // SearchPathW without a path searches as CreateProcess does: the executable's folder, the
  // current folder, the system folders, then PATH.
  const std::wstring name = Widen(program);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = SearchPathW(nullptr, name.c_str(), L".exe",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    if (length < found.size()) {
      found.resize(length);
      break;
    }
    found.resize(length);
  }
  return IsRegularFile(found) ? Narrow(found) : std::string();
}

TProcess TProcess::Start(std::string_view commandLine, TProcessGroup group) {
  const std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty() || arguments[0].empty()) throw EOSError(ERROR_FILE_NOT_FOUND);
  const TOwnedHandle input = OpenNullDevice(GENERIC_READ);
  const TOwnedHandle output = OpenNullDevice(GENERIC_WRITE);
  TInheritOnly inheritOnly({input.get(), output.get()});

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = output.get();
  startup.lpAttributeList = inheritOnly.List();
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  if (group == TProcessGroup::Own) flags |= CREATE_NEW_PROCESS_GROUP;

  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring line = Widen(commandLine);
  PROCESS_INFORMATION started{};
  // Inheritance must be on for the standard handles; the list above limits it to them.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    throw EOSError(static_cast<int>(GetLastError()));
  }
  ::CloseHandle(started.hThread);
  return TProcess(static_cast<int>(started.dwProcessId),
                  reinterpret_cast<std::intptr_t>(started.hProcess));
}

void TProcess::Kill() {
  if (!IsRunning()) return;
  const HANDLE process = reinterpret_cast<HANDLE>(FHandle);
  TerminateProcess(process, KilledExitCode);
  // TerminateProcess only starts the end; the exit code is there once the handle is signalled.
  WaitForSingleObject(process, INFINITE);
  FExitCode = AwaitExitCode(milliseconds(0));
}

void TProcess::Detach() noexcept {
  CloseWaitHandle();
  FPid = -1;
}

namespace {

// The exit code of the process once it has ended within `timeout`; -1 when it cannot be had.
std::optional<int> AwaitProcessHandle(HANDLE process, milliseconds timeout) {
  // INFINITE itself would never time out; a longer wait is cut just below it.
  const auto limit = std::min<long long>(timeout.count(), INFINITE - 1);
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit));
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  DWORD exitCode = 0;
  if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &exitCode)) return -1;
  return static_cast<int>(exitCode);
}

}  // namespace

std::optional<int> TProcess::AwaitExitCode(milliseconds timeout) {
  return AwaitProcessHandle(reinterpret_cast<HANDLE>(FHandle), timeout);
}

void TProcess::CloseWaitHandle() noexcept {
  if (FHandle != NoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
  FHandle = NoHandle;
}

std::optional<TWatchedProcess> TWatchedProcess::Open(int pid) {
  if (pid <= 0) return std::nullopt;
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  return TWatchedProcess(reinterpret_cast<std::intptr_t>(process));
}

TWatchedProcess::TWatchedProcess(TWatchedProcess&& other) noexcept
    : FHandle(std::exchange(other.FHandle, NoHandle)) {}

TWatchedProcess& TWatchedProcess::operator=(TWatchedProcess&& other) noexcept {
  if (this != &other) {
    if (FHandle != NoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
    FHandle = std::exchange(other.FHandle, NoHandle);
  }
  return *this;
}

TWatchedProcess::~TWatchedProcess() {
  if (FHandle != NoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

std::optional<int> TWatchedProcess::WaitFor(milliseconds timeout) {
  if (FHandle == NoHandle) return -1;
  return AwaitProcessHandle(reinterpret_cast<HANDLE>(FHandle), timeout);
}

}  // namespace zemlo::platform
