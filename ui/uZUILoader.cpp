#include "ui/uZUILoader.h"

#include <mutex>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace zemlo {

struct TZUILibrary::TState {
  std::mutex Lock;
  // The first message has come: the library started, or the program goes on without it.
  bool Tried = false;
  // Shut down: a message that comes later goes on as without the library.
  bool Closed = false;
  bool StartFailed = false;
  void* Runtime = nullptr;
  TZUIStopEntry Stop = nullptr;
};

namespace {

// Loads the module beside the executable and runs the library's start-up, which installs the
// library's message dialog. A module that cannot be loaded is reported and left alone; a
// start-up step that fails raises Exception with its message.
void LoadAndStart(void*& runtime, TZUIStopEntry& stopEntry) {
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
  runtime = start(error, sizeof error);
  if (!runtime) throw Exception(error);
  stopEntry = stop;
}

}  // namespace

std::string UILibraryModuleName() { return ZEMLO_UI_MODULE_NAME; }

TZUILibrary::TZUILibrary() {
  if (!platform::HasDisplay()) return;
  FState = std::make_shared<TState>();
  platform::SetMessageBoxHandler([state = FState](std::string_view text, std::string_view caption) {
    StartOnce(*state);
    // Now in the library's dialog when it started, else as without it.
    platform::ShowMessage(text, caption);
  });
}

void TZUILibrary::StartOnce(TState& state) {
  const std::lock_guard guard(state.Lock);
  if (state.Tried || state.Closed) return;
  state.Tried = true;
  // Whatever comes of the start, this handler has done its work: a message shown while the
  // library starts, or after it failed to, goes on without it.
  platform::SetMessageBoxHandler(nullptr);
  try {
    LoadAndStart(state.Runtime, state.Stop);
  } catch (const Exception& error) {
    state.StartFailed = true;
    platform::ShowMessage(error.Message());
  }
}

TZUILibrary::~TZUILibrary() {
  if (!FState) return;
  const std::lock_guard guard(FState->Lock);
  FState->Closed = true;
  if (!FState->Tried) platform::SetMessageBoxHandler(nullptr);
  if (FState->Runtime) FState->Stop(FState->Runtime);
}

bool TZUILibrary::StartFailed() const {
  if (!FState) return false;
  const std::lock_guard guard(FState->Lock);
  return FState->StartFailed;
}

}  // namespace zemlo
