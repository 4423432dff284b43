/*
 * Binds the HTML Help entry point at run time instead of linking to it. Calls go through the bound
 * pointer and leave a mark that help was used. Shut-down reads that mark to decide whether there
 * are help windows to close.
 */
#include "ui/HtmlHelpAPI.h"

#include "platform/sysutils.h"

namespace zemlo {

namespace {

using THtmlHelpEntry = std::intptr_t (*)(void* caller, const char* file, unsigned command,
                                         std::uintptr_t data);

platform::TModuleHandle HelpModule = 0;
THtmlHelpEntry HelpEntry = nullptr;
bool HelpUsed = false;

// Windows hands out module handles below 32 only as error codes.
constexpr platform::TModuleHandle FirstValidModuleHandle = 32;

}  // namespace

std::intptr_t HtmlHelp(QWidget* caller, const std::string& file, unsigned command,
                       std::uintptr_t data) {
  if (!HelpEntry) return 0;
  HelpUsed = true;
  return HelpEntry(caller, file.empty() ? nullptr : file.c_str(), command, data);
}

bool HtmlHelpBound() noexcept { return HelpEntry != nullptr; }

bool HtmlHelpUsed() noexcept { return HelpUsed; }

void InitializeHtmlHelpAPI() {
  HelpModule = platform::LoadSystemModule("hhctrl.ocx");
  // A result below 32, such as 2, is replaced by 0 so that shut-down does not try to free it.
  if (HelpModule < FirstValidModuleHandle) {
    HelpModule = 0;
    return;
  }
  HelpEntry = reinterpret_cast<THtmlHelpEntry>(platform::GetModuleEntry(HelpModule, "HtmlHelpA"));
}

void FinalizeHtmlHelpAPI() noexcept {
  // This must precede freeing the module, because the entry point lies inside it.
  if (HelpUsed && HelpEntry) HelpEntry(nullptr, nullptr, HH_CLOSE_ALL, 0);
  if (HelpModule) platform::FreeSystemModule(HelpModule);
  HelpModule = 0;
  HelpEntry = nullptr;
  HelpUsed = false;
}

}  // namespace zemlo
