// Placeholder bodies; the message dialog's implementation replaces them.
#include "ui/uZGlobalData.h"

namespace zemlo {

TMessageForm* CreateMessageDialog(TZGlobalData*, const std::string&, TMsgDlgType,
                                  const std::string&, int, TMsgDlgButtons) {
  return new TMessageForm();
}

}  // namespace zemlo
