#include "ui/uZComCtrls.h"

#include "ui/base/controls.h"
#include "ui/uZLanguageSource.h"

namespace zemlo {

TZTabSheet::TZTabSheet(QWidget* parent)
    : QWidget(parent), FLanguage(new TZCtrlCaption(this, ControlText(this))) {}

void InitializeComCtrls() {
  RegisterClass("TZTabSheet",
                [](QObject* parent) { return new TZTabSheet(qobject_cast<QWidget*>(parent)); });
}

}  // namespace zemlo
