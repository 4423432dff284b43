// The binding to HTML Help. Windows keeps it in "hhctrl.ocx"; where the system has no HTML Help
// (POSIX) the binding stays unbound and every call returns 0.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace zemlo {

inline constexpr unsigned HH_DISPLAY_TOPIC = 0x0000;
inline constexpr unsigned HH_CLOSE_ALL = 0x0012;

// Forwards the call to HTML Help when bound and marks help as used; returns 0 when unbound.
std::intptr_t HtmlHelp(QWidget* caller, const std::string& file, unsigned command,
                       std::uintptr_t data);
bool HtmlHelpBound() noexcept;
bool HtmlHelpUsed() noexcept;

// Start-up: binds "hhctrl.ocx" when the system has it. Shut-down: closes every help window
// when help was used, then unbinds.
void InitializeHtmlHelpAPI();
void FinalizeHtmlHelpAPI() noexcept;

}  // namespace zemlo
