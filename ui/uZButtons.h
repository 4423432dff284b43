// The library's button: a translated caption, and the flat "Corel-like" look that rises in
// its highlight colour while the mouse is over it.
#pragma once

#include <QPushButton>
#include <string>

#include "ui/base/application.h"
#include "ui/base/controls.h"
#include "ui/uZFronts.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

class TZCtrlCaption;

class TZButton : public QPushButton,
                 public TZTopicFront,
                 public TZPrefixColorFront,
                 public TZCaptionFront<TZButton> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(QString text READ text WRITE SetText)
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QString DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(bool CorelLike READ CorelLike WRITE SetCorelLike)
  Q_PROPERTY(QColor HighliteColor READ HighliteColorFront WRITE SetHighliteColorFront)
  Q_PROPERTY(zemlo::TColor Color READ Color WRITE SetColor DESIGNABLE false)
  Q_PROPERTY(QColor FaceColor READ FaceColor WRITE SetFaceColor)
  Q_PROPERTY(bool ParentColor READ ParentColor WRITE SetParentColor)
  Q_PROPERTY(QColor PrefixColor READ PrefixColorFront WRITE SetPrefixColorFront)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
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
  TColor HighliteColor() const noexcept { return FHighliteColor; }
  QColor HighliteColorFront() const { return ColorToQColor(FHighliteColor, this); }
  void SetHighliteColorFront(const QColor& color) { FHighliteColor = QColorToColor(color); }
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor color);
  // Color as a form designer edits it.
  QColor FaceColor() const { return ColorToQColor(FColor, this); }
  void SetFaceColor(const QColor& color) { SetColor(QColorToColor(color)); }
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
  bool FUseFormTopic = false;
  bool FSoftDisabledAutoControl = true;
  bool FExtEnabled = false;
};

}  // namespace zemlo
