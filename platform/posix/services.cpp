// The POSIX service host: SIGTERM and SIGINT are stop requests, and registering writes and
// enables a systemd unit.
#include "platform/services.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/inifiles.h"
#include "platform/sysutils.h"

namespace zemlo::platform {
namespace {

// A signal cannot wake a condition variable, so a waiting service looks for stop signals
// this often.
constexpr std::chrono::milliseconds kStopSignalPollInterval{50};

constexpr std::string_view kDefaultUnitDir = "/etc/systemd/system";
constexpr std::string_view kWantedBy = "multi-user.target";

sigset_t StopSignals() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// Takes one pending SIGTERM or SIGINT without waiting; false when none is pending.
bool TakePendingStopSignal() noexcept {
  const sigset_t signals = StopSignals();
  const timespec noWait{0, 0};
  for (;;) {
    if (sigtimedwait(&signals, nullptr, &noWait) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// The characters systemd accepts in a unit name.
bool IsUnitNameCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(":-_.@").find(c) != std::string_view::npos;
}

void CheckKeyName(std::string_view keyName) {
  bool valid = !keyName.empty();
  for (const char c : keyName) valid = valid && IsUnitNameCharacter(c);
  if (!valid) {
    throw Exception("The service name \"" + std::string(keyName) +
                    "\" cannot name a systemd unit: it must be letters, digits and \":-_.@\"");
  }
}

// The program as one ExecStart word: quoted, with the escapes, specifiers ('%') and variable
// references ('$') systemd would otherwise interpret written literally.
std::string QuoteExecutable(std::string_view executable) {
  if (HasControlCharacter(executable)) {
    throw Exception("Cannot install a service whose program path holds a control character");
  }
  std::string quoted = "\"";
  for (const char c : executable) {
    switch (c) {
      case '\\':
      case '"':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + '"';
}

// The Description value. A line break would add lines to the unit and a final backslash would
// join the next line to it, so both are refused; '%' is a specifier there.
std::string UnitDescription(const TService& service) {
  const std::string& name = service.DisplayName().empty() ? service.Name() : service.DisplayName();
  if (HasControlCharacter(name) || name.ends_with('\\')) {
    throw Exception(
        "Cannot install a service whose display name holds a control character or "
        "ends with a backslash");
  }
  std::string description;
  for (const char c : name) description += c == '%' ? std::string("%%") : std::string(1, c);
  return description;
}

// Whole seconds, rounded up, at least one: systemd's smallest useful stop timeout.
long long TimeoutSeconds(std::chrono::milliseconds hint) noexcept {
  const long long seconds = (hint.count() + 999) / 1000;
  return seconds < 1 ? 1 : seconds;
}

std::string UnitDir() {
  const std::optional<std::string> folder = GetEnv(ServiceUnitDirVariable);
  return folder && !folder->empty() ? *folder : std::string(kDefaultUnitDir);
}

std::string UnitFileName(std::string_view keyName) { return std::string(keyName) + ".service"; }

std::string WantsFolder() { return JoinPath(UnitDir(), std::string(kWantedBy) + ".wants"); }

[[noreturn]] void RaiseFileError(int errorCode, std::string_view action, const std::string& path) {
  EOSError error(errorCode);
  error.SetMessage(std::string(action) + " " + path + ": " + error.Message());
  throw error;
}

// Removes a file or link; one that is already gone is fine when `mustExist` is false.
void RemoveEntry(const std::string& path, bool mustExist) {
  if (::unlink(path.c_str()) != 0 && (mustExist || errno != ENOENT)) {
    RaiseFileError(errno, "Cannot remove", path);
  }
}

// Enables the unit as `systemctl enable` does: a link in the wants folder of its target.
void EnableUnit(std::string_view keyName) {
  const std::string folder = WantsFolder();
  if (!ForceDirectories(folder)) RaiseFileError(GetLastOSError(), "Cannot create", folder);
  const std::string link = JoinPath(folder, UnitFileName(keyName));
  RemoveEntry(link, false);
  const std::string target = JoinPath("..", UnitFileName(keyName));
  if (::symlink(target.c_str(), link.c_str()) != 0) RaiseFileError(errno, "Cannot create", link);
}

}  // namespace

// --- stop signals ---

void TService::QueueStopSignals() {
  while (TakePendingStopSignal()) {
    std::lock_guard lock(FMutex);
    FRequests.push_back(TServiceControl::Stop);
  }
}

void TService::WaitForRequest() {
  std::unique_lock lock(FMutex);
  while (FRequests.empty()) {
    if (FArrived.wait_for(lock, kStopSignalPollInterval, [this] { return !FRequests.empty(); })) {
      return;
    }
    lock.unlock();
    QueueStopSignals();
    lock.lock();
  }
}

// --- units ---

std::string ServiceUnitPath(std::string_view keyName) {
  CheckKeyName(keyName);
  return JoinPath(UnitDir(), UnitFileName(keyName));
}

std::string ServiceUnitText(const TService& service, std::string_view executable) {
  return "[Unit]\nDescription=" + UnitDescription(service) +
         "\nAfter=network.target\n\n"
         "[Service]\nType=simple\nExecStart=" +
         QuoteExecutable(executable) + "\nKillSignal=SIGTERM\nTimeoutStopSec=" +
         std::to_string(TimeoutSeconds(service.WaitHint())) +
         "\n\n"
         "[Install]\nWantedBy=" +
         std::string(kWantedBy) + "\n";
}

// --- application ---

void TServiceApplication::Initialize() {
  const sigset_t signals = StopSignals();
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    throw EOSError(error);
  }
  // A service outlives its terminal and meets full disks: a write to a standard error nobody
  // reads any more, or past a file size limit, must fail as a write, not end the service.
  IgnoreWriteFailureSignals();
  ReturnLargeBlocksToTheSystem();
}

void TServiceApplication::ReturnLargeBlocksToTheSystem() {
  // glibc raises its mmap threshold to the size of every large block freed, after which such
  // blocks come from the heaps of the threads' arenas and stay there once freed. A service
  // that now and then builds a reply of megabytes (a job's log) on one of many threads would
  // so keep the largest of them in every arena for good. A fixed threshold keeps large blocks
  // mapped on their own and returns them when freed.
  mallopt(M_MMAP_THRESHOLD, LargeBlockSize);
}

int TServiceApplication::Serve(TService& service) {
  // Stop signals stay blocked in the service thread (it inherits the mask), so one that arrives
  // before the service processes requests stays pending until it does.
  return ServeInForeground(service);
}

void TServiceApplication::Register(const TService& service) {
  const std::string unit = ServiceUnitPath(service.Name());
  // A user's unit folder may not exist yet; the system's always does.
  if (!ForceDirectories(UnitDir())) RaiseFileError(GetLastOSError(), "Cannot create", UnitDir());
  // One rename, so the service manager never reads half a unit; the temporary file is
  // hidden and has no ".service" suffix, so it is never taken for a unit.
  const std::string text = ServiceUnitText(service, GetExecutablePath());
  if (const int error = ReplaceWholeFile(unit, text); error != 0) {
    RaiseFileError(error, "Cannot write", unit);
  }
  EnableUnit(service.Name());
}

void TServiceApplication::Unregister(const TService& service) {
  const std::string unit = ServiceUnitPath(service.Name());
  if (!FileExists(unit)) {
    throw Exception("Service " + service.Name() + " is not installed: " + unit + " does not exist");
  }
  // The link first: a failure then leaves an installed unit, never a dangling link.
  RemoveEntry(JoinPath(WantsFolder(), UnitFileName(service.Name())), false);
  RemoveEntry(unit, true);
}

}  // namespace zemlo::platform
