// The library form: the base of every form of the library, and the application hooks the
// library installs at start-up (the idle hint update and the main-window hook).
#pragma once

#include <QDialog>
#include <string>

#include "ui/base/application.h"

namespace zemlo {

class TZFormCaption;

// The text every library form appends to its caption (after its own caption prefix).
const std::string& LibraryCaptionText() noexcept;
void SetLibraryCaptionText(std::string text);

class TZForm : public QDialog {
  Q_OBJECT
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(zemlo::TZFormCaption* Language READ Language)
 public:
  explicit TZForm(QWidget* owner = nullptr);
  ~TZForm() override;

  TZFormCaption* Language() const noexcept { return FLanguage; }
  const std::string& CaptionPrefix() const noexcept { return FCaptionPrefix; }
  void SetCaptionPrefix(std::string prefix);
  bool UseCaptionPrefix() const noexcept { return FUseCaptionPrefix; }
  void SetUseCaptionPrefix(bool use);

 private:
  TZFormCaption* FLanguage = nullptr;
  std::string FCaptionPrefix;
  bool FUseCaptionPrefix = true;
};

}  // namespace zemlo
