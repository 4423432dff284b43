#include "ui/uZRuntime.h"

#include "platform/dialogs.h"
#include "ui/HtmlHelpAPI.h"
#include "ui/ZRequiredField.h"
#include "ui/uLangEditForm.h"
#include "ui/uZComCtrls.h"
#include "ui/uZCustomExceptionTrap.h"
#include "ui/uZDBGrids.h"
#include "ui/uZDb.h"
#include "ui/uZForms.h"
#include "ui/uZGlobalData.h"
#include "ui/uZHotKeys.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZMenus.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

namespace {

struct TStep {
  void (*Start)();
  void (*Stop)() noexcept;
};

void Nothing() noexcept {}

void NothingToStart() {}

// The library's modules in start-up order; shut-down runs them backwards. Required fields and
// the data grids keep state made on first use and have nothing to start.
constexpr TStep Steps[] = {
    {NothingToStart, FinalizeRequiredField},
    {InitializeComCtrls, Nothing},
    {InitializeHotKeys, FinalizeHotKeys},
    {InitializeMenus, Nothing},
    {InitializeHtmlHelpAPI, FinalizeHtmlHelpAPI},
    {InitializeForms, FinalizeForms},
    {InitializeCustomExceptionTrap, FinalizeCustomExceptionTrap},
    {NothingToStart, FinalizeDBGrids},
    {InitializeGlobalData, FinalizeGlobalData},
    {InitializeVclUtils, FinalizeVclUtils},
    {InitializeDb, Nothing},
    {InitializeLanguageSourceUnit, FinalizeLanguageSourceUnit},
    // Registered once the links' unit has started; forgotten before that unit frees the editor.
    {InitializeLangEditForm, FinalizeLangEditForm},
};

}  // namespace

TZUIRuntime::TZUIRuntime() : FApplication(std::make_unique<TApplication>()) {
  try {
    for (const TStep& step : Steps) {
      step.Start();
      FShutdownSteps.push_back(step.Stop);
    }
  } catch (...) {
    Shutdown();
    throw;
  }
  if (platform::HasDisplay()) {
    platform::SetMessageBoxHandler([](std::string_view text, std::string_view caption) {
      ShowLibraryMessage(std::string(text), std::string(caption));
    });
  }
}

TZUIRuntime::~TZUIRuntime() { Shutdown(); }

void TZUIRuntime::Shutdown() noexcept {
  platform::SetMessageBoxHandler(nullptr);
  while (!FShutdownSteps.empty()) {
    FShutdownSteps.back()();
    FShutdownSteps.pop_back();
  }
}

void ShowLibraryMessage(const std::string& text, const std::string& caption) {
  Application().Widgets();
  TMsgDlgButtons buttons;
  buttons.set(mbOK);
  const std::unique_ptr<TMessageForm> dialog(
      CreateMessageDialog(nullptr, text, mtCustom, caption, mbOK, buttons));
  dialog->ShowModal();
}

}  // namespace zemlo
