// The library's common controls: the tab sheet with a translated caption.
#pragma once

#include <QWidget>

namespace zemlo {

class TZCtrlCaption;

// A page of a page control whose caption comes through its language link.
class TZTabSheet : public QWidget {
  Q_OBJECT
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
 public:
  explicit TZTabSheet(QWidget* parent = nullptr);

  TZCtrlCaption* Language() const noexcept { return FLanguage; }

 private:
  TZCtrlCaption* FLanguage;
};

// Start-up: makes TZTabSheet known to the class registry, so form descriptions can name it.
void InitializeComCtrls();

}  // namespace zemlo
