// POSIX message boxes: none of the system's own; the display is what DISPLAY or
// WAYLAND_DISPLAY name, and standard error is polled for room before a report is written.
#include "platform/dialogs.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sysutils.h"

namespace zemlo::platform {

namespace {

bool IsSetAndNotEmpty(const char* name) {
  const std::optional<std::string> value = GetEnv(name);
  return value && !value->empty();
}

// True when standard error can take text within the timeout. A pipe or terminal nobody drains
// stays full; a regular file is always ready.
bool StdErrAcceptsWithin(std::chrono::milliseconds timeout) {
  pollfd stderrPoll{STDERR_FILENO, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&stderrPoll, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (stderrPoll.revents & POLLOUT) != 0;
}

}  // namespace

// One write, so reports from several threads never interleave within a line.
void ReportToStdErr(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(text.size() + StdErrLineBreak.size());
    line.append(text).append(StdErrLineBreak);
    if (!StdErrAcceptsWithin(StdErrReportTimeout)) return;
    while (write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
  } catch (...) {
    // Out of memory for the copy: there is nowhere left to report to.
  }
}

bool HasDisplay() { return IsSetAndNotEmpty("DISPLAY") || IsSetAndNotEmpty("WAYLAND_DISPLAY"); }

bool ShowSystemMessageBox(std::string_view, std::string_view) { return false; }

}  // namespace zemlo::platform
