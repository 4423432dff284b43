// The message box: the installed handler, the system's own box or standard error.
#include "platform/dialogs.h"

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

}  // namespace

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

void ShowMessage(std::string_view text, std::string_view caption) {
  try {
    if (HasDisplay()) {
      if (const std::shared_ptr<const TMessageBoxHandler> handler = CurrentHandler()) {
        (*handler)(text, caption);
        return;
      }
      if (ShowSystemMessageBox(text, caption)) return;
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
