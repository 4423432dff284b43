#include "ui/uZButtons.h"

#include "ui/uZLanguageSource.h"

namespace zemlo {

TZButton::TZButton(QWidget* parent) : QPushButton(parent) { Construct(); }

TZButton::TZButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  Construct();
}

void TZButton::Construct() { FLanguage = new TZCtrlCaption(this, text().toStdString()); }

void TZButton::SetText(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  FLanguage->ControlTextChanged(text.toStdString());
}

void TZButton::SetCorelLike(bool corelLike) {
  FCorelLike = corelLike;
  ShowFace(underMouse());
}

void TZButton::SetColor(TColor color) {
  FColor = color;
  FParentColor = false;
  ShowFace(underMouse());
}

void TZButton::SetParentColor(bool parentColor) {
  FParentColor = parentColor;
  ShowFace(underMouse());
}

// A Corel-like button lies flat in its colour and rises in its highlight colour under the
// mouse; a plain one keeps the style's face unless given a colour.
void TZButton::ShowFace(bool hot) {
  setFlat(FCorelLike && !hot);
  const bool colored = (FCorelLike && hot) || !FParentColor;
  if (!colored) {
    setPalette(QPalette());
    setAutoFillBackground(false);
    return;
  }
  SetControlColor(this, FCorelLike && hot ? FHighliteColor : FColor);
}

void TZButton::enterEvent(QEnterEvent* event) {
  if (FCorelLike) ShowFace(true);
  if (OnMouseEnter) OnMouseEnter(this);
  QPushButton::enterEvent(event);
}

void TZButton::leaveEvent(QEvent* event) {
  if (FCorelLike) ShowFace(false);
  if (OnMouseLeave) OnMouseLeave(this);
  QPushButton::leaveEvent(event);
}

void TZButton::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  if (OnEnter) OnEnter(this);
}

void TZButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  if (OnExit) OnExit(this);
}

}  // namespace zemlo
