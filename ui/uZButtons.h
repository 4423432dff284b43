// The library's button: a translated caption, and the flat "Corel-like" look that rises in
// its highlight colour while the mouse is over it.
#pragma once

#include <QPushButton>
#include <string>

#include "ui/base/application.h"
#include "ui/base/controls.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

class TZCtrlCaption;

class TZButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(QString text READ text WRITE SetText)
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
  Q_PROPERTY(bool CorelLike READ CorelLike WRITE SetCorelLike)
  Q_PROPERTY(zemlo::TColor HighliteColor MEMBER FHighliteColor)
  Q_PROPERTY(zemlo::TColor Color READ Color WRITE SetColor)
  Q_PROPERTY(bool ParentColor READ ParentColor WRITE SetParentColor)
  Q_PROPERTY(zemlo::TColor PrefixColor MEMBER FPrefixColor)
  Q_PROPERTY(std::string Topic MEMBER FTopic)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool ExtEnabled MEMBER FExtEnabled)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZButton(QWidget* parent = nullptr);
  TZButton(const QString& text, QWidget* parent);

  // The caption writer: the language link hears of a changed text.
  void SetText(const QString& text);
  TZCtrlCaption* Language() const noexcept { return FLanguage; }
  // Flat until the mouse is over it, then raised in HighliteColor.
  bool CorelLike() const noexcept { return FCorelLike; }
  void SetCorelLike(bool corelLike);
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor color);
  // On: the button shows its parent's colour, and writing Color turns it off.
  bool ParentColor() const noexcept { return FParentColor; }
  void SetParentColor(bool parentColor);
  // A soft-disabled button is disabled; the button has no read-only state to keep.
  bool SoftDisabled() const noexcept { return !isEnabled(); }
  void SetSoftDisabled(bool softDisabled) { setEnabled(!softDisabled); }

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Construct();
  void ShowFace(bool hot);

  TZCtrlCaption* FLanguage = nullptr;
  bool FCorelLike = false;
  TColor FHighliteColor = clBtnFace;
  TColor FColor = clBtnFace;
  bool FParentColor = true;
  TColor FPrefixColor = clRed;
  std::string FTopic;
  bool FUseFormTopic = false;
  bool FSoftDisabledAutoControl = true;
  bool FExtEnabled = false;
};

}  // namespace zemlo
