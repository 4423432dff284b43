#include "platform/dialogs.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

namespace {

std::mutex HandlerLock;
// Shared so a box being shown keeps its handler alive while another thread replaces it.
std::shared_ptr<const TMessageBoxHandler> InstalledHandler;

std::shared_ptr<const TMessageBoxHandler> CurrentHandler() {
  std::lock_guard guard(HandlerLock);
  return InstalledHandler;
}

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
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    if (!StdErrAcceptsWithin(StdErrReportTimeout)) return;
    while (write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
  } catch (...) {
    // Out of memory for the copy: there is nowhere left to report to.
  }
}

void SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::shared_ptr<const TMessageBoxHandler> installed;
  if (handler) installed = std::make_shared<const TMessageBoxHandler>(std::move(handler));
  std::lock_guard guard(HandlerLock);
  InstalledHandler.swap(installed);
}

std::string ApplicationTitle() {
  const std::string name = ExtractFileName(GetExecutablePath());
  const std::string extension = ExtractFileExt(name);
  return name.substr(0, name.size() - extension.size());
}

bool HasDisplay() { return IsSetAndNotEmpty("DISPLAY") || IsSetAndNotEmpty("WAYLAND_DISPLAY"); }

void ShowMessage(std::string_view text, std::string_view caption) {
  try {
    if (HasDisplay()) {
      if (const std::shared_ptr<const TMessageBoxHandler> handler = CurrentHandler()) {
        (*handler)(text, caption);
        return;
      }
    }
  } catch (...) {
    // A box that cannot be shown still leaves its text on standard error.
  }
  ReportToStdErr(text);
}

void ShowMessage(std::string_view text) {
  std::string caption;
  try {
    caption = ApplicationTitle();
  } catch (...) {
    // Without the executable's name the box goes untitled.
  }
  ShowMessage(text, caption);
}

}  // namespace zemlo::platform
