// The slot of the application's exception trap: the one object that collects error reports.
// The library only asks it whether it takes reports and hands it an exception to report; an
// application that wants reports installs its own trap.
#pragma once

#include <exception>

namespace zemlo {

class TZCustomExceptionTrap {
 public:
  virtual ~TZCustomExceptionTrap() = default;
  // Sends a report of the exception (to a support address, a log, ...).
  virtual void ReportException(const std::exception& error) = 0;
  // True while the trap takes no reports, so dialogs offer no report button.
  virtual bool RefusesReports() const noexcept = 0;
};

// The current trap, or null. The slot only observes: the application owns its trap and clears
// the slot before freeing it.
TZCustomExceptionTrap* CurrentExceptionTrap() noexcept;
void SetCurrentExceptionTrap(TZCustomExceptionTrap* trap) noexcept;

// Start-up empties the slot; shut-down leaves it.
void InitializeCustomExceptionTrap() noexcept;
void FinalizeCustomExceptionTrap() noexcept;

}  // namespace zemlo
