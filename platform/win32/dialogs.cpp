// Win32 message boxes: MessageBoxW on a visible window station, WriteFile to the standard error
// handle otherwise.
#include "platform/dialogs.h"

#include <windows.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/win32/text.h"

namespace zemlo::platform {

namespace {

void WriteWhole(HANDLE handle, const std::string& line) noexcept {
  DWORD written = 0;
  WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// A pipe nobody reads blocks its writer, and Windows has no poll for room in a pipe: the write
// goes to a thread of its own, which the caller leaves behind once the wait has run out. Files
// and consoles always take text at once.
void WriteWithin(HANDLE handle, std::string line) {
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  std::thread([handle, line = std::move(line), written] {
    WriteWhole(handle, line);
    written->set_value();
  }).detach();
  done.wait_for(StdErrReportTimeout);
}

}  // namespace

// One write, so reports from several threads never interleave within a line.
void ReportToStdErr(std::string_view text) noexcept {
  try {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    // A service, or a program started without standard handles, has none.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    std::string line;
    line.reserve(text.size() + StdErrLineBreak.size());
    line.append(text).append(StdErrLineBreak);
    if (GetFileType(handle) == FILE_TYPE_PIPE) {
      WriteWithin(handle, std::move(line));
    } else {
      WriteWhole(handle, line);
    }
  } catch (...) {
    // Out of memory or threads: there is nowhere left to report to.
  }
}

// An interactive process runs on a visible window station; a service's has no display.
bool HasDisplay() {
  USEROBJECTFLAGS flags{};
  const HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool ShowSystemMessageBox(std::string_view text, std::string_view caption) {
  const std::wstring wideText = win32::Widen(text);
  const std::wstring wideCaption = win32::Widen(caption);
  // Without a reachable desktop (wine without a display) the box fails at once.
  return MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(),
                     MB_OK | MB_ICONINFORMATION | MB_TASKMODAL) == IDOK;
}

}  // namespace zemlo::platform
