#include "ui/uZCustomExceptionTrap.h"

namespace zemlo {

namespace {
TZCustomExceptionTrap* CurrentTrap = nullptr;
}

TZCustomExceptionTrap* CurrentExceptionTrap() noexcept { return CurrentTrap; }

void SetCurrentExceptionTrap(TZCustomExceptionTrap* trap) noexcept { CurrentTrap = trap; }

void InitializeCustomExceptionTrap() noexcept { CurrentTrap = nullptr; }

void FinalizeCustomExceptionTrap() noexcept {}

}  // namespace zemlo
