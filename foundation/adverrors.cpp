#include "foundation/adverrors.h"

#include "foundation/advlogger.h"

namespace zemlo {

ELoggedException::ELoggedException(TLoggedAs as, TLogSender sender, std::string message,
                                   std::string details)
    : Exception(std::move(message)) {
  std::string logged = std::string(as.Class->Name) + ": " + Message();
  // Before the logging family starts and after it stops there is nowhere to log to.
  if (Logger != nullptr) {
    if (sender.IsName()) {
      Logger->SafeLog(as.Level, sender.Name(), logged);
    } else {
      Logger->SafeLog(as.Level, sender.Object(), logged);
    }
  }
  FLogText = details.empty() ? std::move(logged) : std::move(details);
}

}  // namespace zemlo
