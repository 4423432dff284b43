// The platform message box: a modal box with one OK button where a display is present, and
// the text on standard error where there is none (a service, a terminal session, a test run).
// On Windows the system's own box serves when no handler is installed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zemlo::platform {

// Shows a message box on the display. The UI library installs one; it is called on the
// thread that reports, which may be a logging thread, so it must not wait for ever there.
using TMessageBoxHandler = std::function<void(std::string_view text, std::string_view caption)>;

// Installs the display's message box; an empty handler removes it. Safe from any thread.
void SetMessageBoxHandler(TMessageBoxHandler handler);

// The application's title, the default caption: the executable's file name without its
// extension.
std::string ApplicationTitle();

// True when a graphical display is reachable: DISPLAY or WAYLAND_DISPLAY set on POSIX; on
// Windows a process whose window station is visible (every interactive one, never a service).
bool HasDisplay();

// Shows `text` in the system's own modal box with one OK button and returns once it is
// pressed; false, at once, where the system has none (POSIX) or cannot show it (Windows
// without a reachable desktop, as wine without a display).
bool ShowSystemMessageBox(std::string_view text, std::string_view caption);

// What ends a line a report writes: the system's line break.
#ifdef _WIN32
inline constexpr std::string_view StdErrLineBreak = "\r\n";
#else
inline constexpr std::string_view StdErrLineBreak = "\n";
#endif

// How long a report waits for standard error to accept its text before giving it up, so a
// standard error nobody reads cannot hold the reporting thread.
inline constexpr std::chrono::milliseconds StdErrReportTimeout{1000};

// Writes `text` and StdErrLineBreak to standard error in one write, giving up after
// StdErrReportTimeout when nobody takes it. Never raises.
void ReportToStdErr(std::string_view text) noexcept;

// Shows `text` and returns when the user has pressed OK. With a display the installed handler
// shows it, or without one the system's own box; otherwise the text and a line break go to
// standard error in one write, and the call returns as if OK had been pressed. Never raises.
void ShowMessage(std::string_view text, std::string_view caption);
// The same, captioned with the application's title.
void ShowMessage(std::string_view text);

}  // namespace zemlo::platform
