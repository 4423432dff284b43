#include "ui/uZUILoader.h"

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo {

std::string UILibraryModuleName() { return ZEMLO_UI_MODULE_NAME; }

TZUILibrary::TZUILibrary() {
  if (!platform::HasDisplay()) return;
  const std::string path = platform::IncludeTrailingPathDelimiter(
                               platform::ExtractFilePath(platform::GetExecutablePath())) +
                           UILibraryModuleName();
  platform::TModuleHandle module = 0;
  try {
    module = platform::LoadModule(path);
  } catch (const Exception& error) {
    platform::ReportToStdErr("The UI library is not available: " + error.Message());
    return;
  }
  const auto start =
      reinterpret_cast<TZUIStartEntry>(platform::GetModuleEntry(module, UIStartEntryName));
  const auto stop =
      reinterpret_cast<TZUIStopEntry>(platform::GetModuleEntry(module, UIStopEntryName));
  if (!start || !stop) {
    platform::ReportToStdErr("The UI library is not available: " + path + " lacks its entries");
    return;
  }
  char error[1024] = {};
  FRuntime = start(error, sizeof error);
  if (!FRuntime) throw Exception(error);
  FStop = stop;
}

TZUILibrary::~TZUILibrary() {
  if (FRuntime) FStop(FRuntime);
}

}  // namespace zemlo
