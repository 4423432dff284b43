// POSIX processes: Windows command lines split by the Microsoft rules and started with
// posix_spawn.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Step of the waitpid polling used where no pidfd can be had.
constexpr milliseconds PollStep{5};

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  return IsRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> ProgramFolders() {
  std::vector<std::string> folders{ExtractFilePath(GetExecutablePath()), ExpandFileName("")};
  std::string path = GetEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find(PathListSeparator, start), path.size());
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

constexpr const char* NullDevice = "/dev/null";

// Owns the settings of one spawn: the child gets the null device as standard input, output and
// error, closes every other descriptor (whatever other threads open meanwhile), starts with no
// blocked signals and default handlers, and leads a process group of its own when asked.
class TSpawnSettings {
 public:
  explicit TSpawnSettings(TProcessGroup group) {
    posix_spawn_file_actions_init(&FActions);
    posix_spawn_file_actions_addopen(&FActions, STDIN_FILENO, NullDevice, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&FActions, STDOUT_FILENO, NullDevice, O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&FActions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&FActions, STDERR_FILENO + 1);
    posix_spawnattr_init(&FAttributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&FAttributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&FAttributes, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == TProcessGroup::Own) {
      posix_spawnattr_setpgroup(&FAttributes, 0);  // 0: the child's own id
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&FAttributes, flags);
  }
  ~TSpawnSettings() {
    posix_spawnattr_destroy(&FAttributes);
    posix_spawn_file_actions_destroy(&FActions);
  }
  TSpawnSettings(const TSpawnSettings&) = delete;
  TSpawnSettings& operator=(const TSpawnSettings&) = delete;

  const posix_spawn_file_actions_t* Actions() const { return &FActions; }
  const posix_spawnattr_t* Attributes() const { return &FAttributes; }

 private:
  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttributes;
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            TProcessGroup group) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  TSpawnSettings settings(group);
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), settings.Actions(), settings.Attributes(),
                          argv.data(), environ);
  if (error != 0) throw EOSError(error);
  return pid;
}

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the process to end and collects it; -1 when it was collected elsewhere.
int CollectExitCode(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  return result == pid ? DecodeStatus(status) : -1;
}

enum class TPollResult { Ended, TimedOut, Failed };

TPollResult PollUntil(int pidFd, steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    pollfd item{pidFd, POLLIN, 0};
    int ready = poll(&item, 1, static_cast<int>(std::max(left, milliseconds(0)).count()));
    if (ready > 0) return TPollResult::Ended;
    if (ready == 0) return TPollResult::TimedOut;
    if (errno != EINTR) return TPollResult::Failed;
  }
}

std::optional<int> WaitpidUntil(pid_t pid, steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid) return DecodeStatus(status);
    if (result < 0 && errno != EINTR) return -1;
    auto now = steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(PollStep, deadline - now));
  }
}

// A process nobody waits for any more would stay a zombie: a thread of its own collects it.
void ReapInBackground(pid_t pid) noexcept {
  try {
    std::thread([pid] { CollectExitCode(pid); }).detach();
  } catch (...) {
    // Without a thread the zombie stays until this program ends; nothing better can be done.
  }
}

}  // namespace

namespace {
// Set once by main before other threads start, read afterwards.
std::vector<std::string>& ProcessArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void SetProcessArguments(int argc, const char* const* argv) {
  if (argv == nullptr || argc < 0) argc = 0;
  ProcessArguments().assign(argv, argv + argc);
}

std::string GetProcessCommandLine() { return JoinCommandLine(ProcessArguments()); }

std::optional<std::vector<std::string>> GetProcessArguments() { return ProcessArguments(); }

namespace {

// The first file of the program folders named `program` that `fits`; empty when none does.
std::string FindInProgramFolders(const std::string& program,
                                 bool (*fits)(const std::string& path)) {
  for (const std::string& folder : ProgramFolders()) {
    std::string candidate = JoinPath(folder, program);
    if (fits(candidate)) return candidate;
  }
  return {};
}

// The file Start hands to the system. A path, or a name found only without execute permission,
// is handed over as it is, so the start fails with the system's own reason (EACCES, ENOEXEC,
// ENOTDIR ...) instead of a bare "not found".
std::string ProgramToStart(const std::string& program) {
  if (program.find(PathDelim) != std::string::npos) return program;
  std::string found = FindProgram(program);
  return found.empty() ? FindInProgramFolders(program, IsRegularFile) : found;
}

}  // namespace

std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  if (program.find(PathDelim) != std::string::npos) {
    return IsExecutableFile(program) ? program : std::string();
  }
  return FindInProgramFolders(program, IsExecutableFile);
}

TProcess TProcess::Start(std::string_view commandLine, TProcessGroup group) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty() || arguments[0].empty()) throw EOSError(ENOENT);
  std::string program = ProgramToStart(arguments[0]);
  if (program.empty()) throw EOSError(ENOENT);
  pid_t pid = Spawn(program, arguments, group);
  return TProcess(pid, OpenPidFd(pid));
}

void TProcess::Kill() {
  if (!IsRunning()) return;
  kill(FPid, SIGKILL);
  FExitCode = CollectExitCode(FPid);
}

void TProcess::Detach() noexcept {
  if (IsRunning()) ReapInBackground(FPid);
  CloseWaitHandle();
  FPid = -1;
}

std::optional<int> TProcess::AwaitExitCode(milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  if (FHandle != NoHandle) {
    switch (PollUntil(static_cast<int>(FHandle), deadline)) {
      case TPollResult::Ended:
        return CollectExitCode(FPid);
      case TPollResult::TimedOut:
        return std::nullopt;
      case TPollResult::Failed:
        break;
    }
  }
  return WaitpidUntil(FPid, deadline);
}

void TProcess::CloseWaitHandle() noexcept {
  if (FHandle != NoHandle) close(static_cast<int>(FHandle));
  FHandle = NoHandle;
}

std::optional<TWatchedProcess> TWatchedProcess::Open(int pid) {
  const int pidFd = pid > 0 ? OpenPidFd(pid) : -1;
  if (pidFd < 0) return std::nullopt;
  return TWatchedProcess(pidFd);
}

TWatchedProcess::TWatchedProcess(TWatchedProcess&& other) noexcept
    : FHandle(std::exchange(other.FHandle, NoHandle)) {}

TWatchedProcess& TWatchedProcess::operator=(TWatchedProcess&& other) noexcept {
  if (this != &other) {
    if (FHandle != NoHandle) close(static_cast<int>(FHandle));
    FHandle = std::exchange(other.FHandle, NoHandle);
  }
  return *this;
}

TWatchedProcess::~TWatchedProcess() {
  if (FHandle != NoHandle) close(static_cast<int>(FHandle));
}

std::optional<int> TWatchedProcess::WaitFor(milliseconds timeout) {
  if (FHandle == NoHandle) return -1;
  switch (PollUntil(static_cast<int>(FHandle), steady_clock::now() + timeout)) {
    case TPollResult::TimedOut:
      return std::nullopt;
    case TPollResult::Ended:
    case TPollResult::Failed:
      break;
  }
  return -1;
}

}  // namespace zemlo::platform
