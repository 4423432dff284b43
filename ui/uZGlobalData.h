// The library's message dialog, its copy of the system's format settings and the registry of
// live data grids.
#pragma once

#include <bitset>
#include <string>

#include "ui/uZForms.h"

namespace zemlo {

class TZGlobalData;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp
};
using TMsgDlgButtons = std::bitset<11>;

// The library's message dialog, built in code.
class TMessageForm : public TZForm {
  Q_OBJECT
 public:
  using TZForm::TZForm;
};

// Builds a message dialog (not shown); the caller shows it modally or not. `defaultButton`
// mbOK..: that kind; 2 (mbOK) picks OK, else Yes, else Retry among the shown buttons.
TMessageForm* CreateMessageDialog(TZGlobalData* globalData, const std::string& message,
                                  TMsgDlgType kind, const std::string& caption, int defaultButton,
                                  TMsgDlgButtons buttons);

}  // namespace zemlo
