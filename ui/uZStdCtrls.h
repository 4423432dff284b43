// The library's standard controls: the edit, combo box and list box with required-field
// colouring, soft disabling, extended enabling and Enter as a move to the next field; the
// label with its language link, its focus control and its web link; the panel and the group
// box, which hand soft disabling and extended enabling to their controls.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <string>

#include "ui/ZRequiredField.h"
#include "ui/base/application.h"
#include "ui/uZForms.h"
#include "ui/uZFronts.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

class TZCtrlCaption;
class TZCtrlStrings;

// CharCase2: the case an edit turns its text into as it changes.
inline constexpr int ccNormal = 0;
inline constexpr int ccUpperCase = 1;
inline constexpr int ccLowerCase = 2;

// Enter as a move to the next field, for the controls that offer it, and the form's say in it.
class TZExtendedKeys {
 public:
  bool ExtendedKeys() const noexcept { return FExtendedKeys; }
  // A control's own choice ends following its form.
  void SetExtendedKeys(bool extendedKeys);
  bool ParentExtKeys() const noexcept { return FParentExtKeys; }
  // On takes the form's ExtendedKeys; it stays off outside a library form.
  void SetParentExtKeys(const QWidget* control, bool parentExtKeys);
  // A new control starts with ParentExtKeys on, also outside a library form, where the writer
  // would leave it off; inside one it takes the form's ExtendedKeys.
  void FollowFormFromStart(const QWidget* control);
  // Enter with ExtendedKeys on: the focus moves to the next control in tab order and the key
  // goes no further.
  bool MovedOnEnter(QWidget* control, const QKeyEvent* key) const;

 private:
  bool FExtendedKeys = false;
  bool FParentExtKeys = false;
};

class TZEdit : public QLineEdit,
               public TZTopicFront,
               public TZRequiredFront<TZEdit>,
               public TZHighliteFront<TZEdit> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZForms.h")
  Q_PROPERTY(int CharCase2 READ CharCase2 WRITE SetCharCase2)
  Q_PROPERTY(bool ExtendedKeys READ ExtendedKeys WRITE SetExtendedKeys)
  Q_PROPERTY(bool ParentExtKeys READ ParentExtKeys WRITE SetParentExtKeys)
  Q_PROPERTY(zemlo::TZHighlite* Highlite READ Highlite)
  Q_PROPERTY(bool HighliteEnabled READ HighliteEnabled WRITE SetHighliteEnabled)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool ExtEnabled READ ExtEnabled WRITE SetExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(zemlo::TZEditRequiredField* Required READ Required)
  Q_PROPERTY(zemlo::TColor Color READ Color WRITE SetColor DESIGNABLE false)
  Q_PROPERTY(bool IsRequired READ IsRequired WRITE SetIsRequired)
  Q_PROPERTY(bool IsRecommended READ IsRecommended WRITE SetIsRecommended)
  Q_PROPERTY(QColor EmptyColor READ EmptyColorFront WRITE SetEmptyColorFront)
  Q_PROPERTY(QColor RecommendedColor READ RecommendedColorFront WRITE SetRecommendedColorFront)
  Q_PROPERTY(QColor NonEmptyColor READ NonEmptyColorFront WRITE SetNonEmptyColorFront)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZEdit(QWidget* parent = nullptr);

  int CharCase2() const noexcept { return FCharCase2; }
  void SetCharCase2(int charCase);
  bool ExtendedKeys() const noexcept { return FKeys.ExtendedKeys(); }
  void SetExtendedKeys(bool extendedKeys) { FKeys.SetExtendedKeys(extendedKeys); }
  bool ParentExtKeys() const noexcept { return FKeys.ParentExtKeys(); }
  void SetParentExtKeys(bool parentExtKeys) { FKeys.SetParentExtKeys(this, parentExtKeys); }
  TZHighlite* Highlite() const noexcept { return FHighlite; }
  TZEditRequiredField* Required() const noexcept { return FRequired; }
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor color);

  // The control's enabled state. With ExtEnabled on the edit's window stays enabled: a
  // disabled edit is read-only and shows the button face instead.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool enabled);
  bool ExtEnabled() const noexcept { return FExtEnabled; }
  void SetExtEnabled(bool extEnabled);
  // Soft-disabled: read-only, no tab stop, the button face's colour.
  bool SoftDisabled() const noexcept { return FSoftDisabled; }
  void SetSoftDisabled(bool softDisabled);

 protected:
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void TextChanged();
  void ApplyReadOnly();
  void ShowEnabledState();

  int FCharCase2 = ccNormal;
  TZExtendedKeys FKeys;
  TZHighlite* FHighlite;
  TZEditRequiredField* FRequired = nullptr;
  TColor FColor = clWindow;
  bool FEnabled = true;
  bool FExtEnabled = false;
  bool FSoftDisabled = false;
  bool FSoftDisabledAutoControl = true;
  bool FInChange = false;
  bool FUseFormTopic = false;
};

class TZComboBox : public QComboBox,
                   public TZTopicFront,
                   public TZRequiredFront<TZComboBox>,
                   public TZHighliteFront<TZComboBox> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZForms.h")
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
  Q_PROPERTY(bool ExtendedKeys READ ExtendedKeys WRITE SetExtendedKeys)
  Q_PROPERTY(bool ParentExtKeys READ ParentExtKeys WRITE SetParentExtKeys)
  Q_PROPERTY(zemlo::TZHighlite* Highlite READ Highlite)
  Q_PROPERTY(bool HighliteEnabled READ HighliteEnabled WRITE SetHighliteEnabled)
  Q_PROPERTY(bool ExtEnabled MEMBER FExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(zemlo::TZComboBoxRequiredField* Required READ Required)
  Q_PROPERTY(zemlo::TColor Color READ Color WRITE SetColor DESIGNABLE false)
  Q_PROPERTY(bool IsRequired READ IsRequired WRITE SetIsRequired)
  Q_PROPERTY(bool IsRecommended READ IsRecommended WRITE SetIsRecommended)
  Q_PROPERTY(QColor EmptyColor READ EmptyColorFront WRITE SetEmptyColorFront)
  Q_PROPERTY(QColor RecommendedColor READ RecommendedColorFront WRITE SetRecommendedColorFront)
  Q_PROPERTY(QColor NonEmptyColor READ NonEmptyColorFront WRITE SetNonEmptyColorFront)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZComboBox(QWidget* parent = nullptr);

  // Read-only: the list neither opens nor changes its choice by key or wheel.
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool readOnly);
  bool ExtendedKeys() const noexcept { return FKeys.ExtendedKeys(); }
  void SetExtendedKeys(bool extendedKeys) { FKeys.SetExtendedKeys(extendedKeys); }
  bool ParentExtKeys() const noexcept { return FKeys.ParentExtKeys(); }
  void SetParentExtKeys(bool parentExtKeys) { FKeys.SetParentExtKeys(this, parentExtKeys); }
  TZHighlite* Highlite() const noexcept { return FHighlite; }
  TZComboBoxRequiredField* Required() const noexcept { return FRequired; }
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor color);
  bool SoftDisabled() const noexcept { return FSoftDisabled; }
  void SetSoftDisabled(bool softDisabled);
  void showPopup() override;

 protected:
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool FReadOnly = false;
  TZExtendedKeys FKeys;
  TZHighlite* FHighlite;
  TZComboBoxRequiredField* FRequired = nullptr;
  TColor FColor = clWindow;
  bool FExtEnabled = false;
  bool FSoftDisabled = false;
  bool FSoftDisabledAutoControl = true;
  bool FUseFormTopic = false;
};

class TZListBox : public QListWidget,
                  public TZTopicFront,
                  public TZRequiredFront<TZListBox>,
                  public TZHighliteFront<TZListBox>,
                  public TZStringsFront<TZListBox> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZForms.h")
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
  Q_PROPERTY(zemlo::TZCtrlStrings* Language READ Language)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QStringList DefaultItems READ DefaultItems WRITE SetDefaultItems)
  Q_PROPERTY(bool ExtendedKeys READ ExtendedKeys WRITE SetExtendedKeys)
  Q_PROPERTY(bool ParentExtKeys READ ParentExtKeys WRITE SetParentExtKeys)
  Q_PROPERTY(zemlo::TZHighlite* Highlite READ Highlite)
  Q_PROPERTY(bool HighliteEnabled READ HighliteEnabled WRITE SetHighliteEnabled)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(zemlo::TZListBoxRequiredField* Required READ Required)
  Q_PROPERTY(zemlo::TColor Color READ Color WRITE SetColor DESIGNABLE false)
  Q_PROPERTY(bool IsRequired READ IsRequired WRITE SetIsRequired)
  Q_PROPERTY(bool IsRecommended READ IsRecommended WRITE SetIsRecommended)
  Q_PROPERTY(QColor EmptyColor READ EmptyColorFront WRITE SetEmptyColorFront)
  Q_PROPERTY(QColor RecommendedColor READ RecommendedColorFront WRITE SetRecommendedColorFront)
  Q_PROPERTY(QColor NonEmptyColor READ NonEmptyColorFront WRITE SetNonEmptyColorFront)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZListBox(QWidget* parent = nullptr);

  // Read-only: the selection does not change by mouse or key.
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool readOnly) noexcept { FReadOnly = readOnly; }
  TZCtrlStrings* Language() const noexcept { return FLanguage; }
  bool ExtendedKeys() const noexcept { return FKeys.ExtendedKeys(); }
  void SetExtendedKeys(bool extendedKeys) { FKeys.SetExtendedKeys(extendedKeys); }
  bool ParentExtKeys() const noexcept { return FKeys.ParentExtKeys(); }
  void SetParentExtKeys(bool parentExtKeys) { FKeys.SetParentExtKeys(this, parentExtKeys); }
  TZHighlite* Highlite() const noexcept { return FHighlite; }
  TZListBoxRequiredField* Required() const noexcept { return FRequired; }
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor color);
  bool SoftDisabled() const noexcept { return FSoftDisabled; }
  void SetSoftDisabled(bool softDisabled);

 protected:
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  bool FReadOnly = false;
  TZCtrlStrings* FLanguage;
  TZExtendedKeys FKeys;
  TZHighlite* FHighlite;
  TZListBoxRequiredField* FRequired = nullptr;
  TColor FColor = clWindow;
  bool FSoftDisabled = false;
  bool FSoftDisabledAutoControl = true;
  bool FUseFormTopic = false;
};

// A label: its caption through its language link, a focus control that its accelerator and a
// click lead to (and whose highlight it is), and optionally a web link opened by a click.
class TZLabel : public QLabel,
                public TZTopicFront,
                public TZPrefixColorFront,
                public TZCaptionFront<TZLabel> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(QString text READ text WRITE SetText)
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QString DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(QWidget* FocusControl READ FocusControl WRITE SetFocusControl)
  Q_PROPERTY(bool UseLink READ UseLink WRITE SetUseLink)
  Q_PROPERTY(QFont LinkFont READ LinkFont WRITE SetLinkFont)
  Q_PROPERTY(QString Link READ LinkText WRITE SetLinkText)
  Q_PROPERTY(bool ExtEnabled MEMBER FExtEnabled)
  Q_PROPERTY(QColor PrefixColor READ PrefixColorFront WRITE SetPrefixColorFront)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZLabel(QWidget* parent = nullptr);
  TZLabel(const QString& text, QWidget* parent);

  // The caption writer: the language link hears of a changed text.
  void SetText(const QString& text);
  TZCtrlCaption* Language() const noexcept { return FLanguage; }
  QWidget* FocusControl() const noexcept { return FFocusControl; }
  void SetFocusControl(QWidget* control);
  bool UseLink() const noexcept { return FUseLink; }
  void SetUseLink(bool useLink);
  // The font and its colour the label shows while the mouse is over a link.
  const QFont& LinkFont() const noexcept { return FLinkFont; }
  void SetLinkFont(const QFont& font) { FLinkFont = font; }
  const std::string& Link() const noexcept { return FLink; }
  void SetLink(std::string link) { FLink = std::move(link); }
  QString LinkText() const { return QString::fromStdString(FLink); }
  void SetLinkText(const QString& link) { FLink = link.toStdString(); }
  // The address a click opens: Link, with "http:\\" in front unless it carries a scheme.
  std::string LinkTarget() const;

  TNotifyEvent OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Construct();
  void SwapLinkFont();

  TZCtrlCaption* FLanguage;
  QPointer<QWidget> FFocusControl;
  bool FUseLink = false;
  bool FShowingLinkFont = false;
  QFont FLinkFont;
  QColor FLinkColor;
  std::string FLink;
  bool FExtEnabled = false;
  bool FUseFormTopic = false;
};

// True while the Alt key is down, when accelerators are shown.
bool AcceleratorsShown() noexcept;

// A panel: a frame with a centred caption that hands soft disabling and extended enabling to
// its controls.
class TZPanel : public QFrame, public TZTopicFront, public TZCaptionFront<TZPanel> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(QString text READ Text WRITE SetText)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool ExtEnabled READ ExtEnabled WRITE SetExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QString DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZPanel(QWidget* parent = nullptr);

  const QString& Text() const noexcept { return FText; }
  void SetText(const QString& text);
  TZCtrlCaption* Language() const noexcept { return FLanguage; }
  bool Enabled() const noexcept { return FEnabling.Enabled(); }
  void SetEnabled(bool enabled) { FEnabling.SetEnabled(enabled); }
  bool ExtEnabled() const noexcept { return FEnabling.ExtEnabled(); }
  void SetExtEnabled(bool extEnabled) { FEnabling.SetExtEnabled(extEnabled); }
  bool SoftDisabled() const noexcept { return FEnabling.SoftDisabled(); }
  void SetSoftDisabled(bool softDisabled) { FEnabling.SetSoftDisabled(softDisabled); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FText;
  TZCtrlCaption* FLanguage;
  TZContainerEnabling FEnabling{this};
  bool FSoftDisabledAutoControl = true;
  bool FUseFormTopic = false;
};

// A group box that hands soft disabling and extended enabling to its controls.
class TZGroupBox : public QGroupBox,
                   public TZTopicFront,
                   public TZPrefixColorFront,
                   public TZCaptionFront<TZGroupBox> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(QString title READ title WRITE SetTitle)
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QString DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool ExtEnabled READ ExtEnabled WRITE SetExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(QColor PrefixColor READ PrefixColorFront WRITE SetPrefixColorFront)
  Q_PROPERTY(QFont HighliteFont READ HighliteFont WRITE SetHighliteFont)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZGroupBox(QWidget* parent = nullptr);

  void SetTitle(const QString& title);
  TZCtrlCaption* Language() const noexcept { return FLanguage; }
  bool Enabled() const noexcept { return FEnabling.Enabled(); }
  void SetEnabled(bool enabled) { FEnabling.SetEnabled(enabled); }
  bool ExtEnabled() const noexcept { return FEnabling.ExtEnabled(); }
  void SetExtEnabled(bool extEnabled) { FEnabling.SetExtEnabled(extEnabled); }
  bool SoftDisabled() const noexcept { return FEnabling.SoftDisabled(); }
  void SetSoftDisabled(bool softDisabled) { FEnabling.SetSoftDisabled(softDisabled); }
  const QFont& HighliteFont() const noexcept { return FHighliteFont; }
  void SetHighliteFont(const QFont& font) { FHighliteFont = font; }

 private:
  TZCtrlCaption* FLanguage;
  TZContainerEnabling FEnabling{this};
  bool FSoftDisabledAutoControl = true;
  QFont FHighliteFont;
  bool FUseFormTopic = false;
};

}  // namespace zemlo
