// The library's common controls: the page control and its pages, with translated captions and
// soft disabling handed down, and the tree view.
#pragma once

#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <string>

#include "ui/base/controls.h"
#include "ui/uZForms.h"
#include "ui/uZFronts.h"
#include "ui/uZVclUtils.h"

namespace zemlo {

class TZCtrlCaption;

// A page of a page control whose caption comes through its language link.
class TZTabSheet : public QWidget, public TZTopicFront, public TZCaptionFront<TZTabSheet> {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(QString text READ Text WRITE SetText)
  Q_PROPERTY(zemlo::TZCtrlCaption* Language READ Language)
  Q_PROPERTY(int LanguageID READ LanguageID WRITE SetLanguageID)
  Q_PROPERTY(QString DefCaption READ DefCaption WRITE SetDefCaption)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool ExtEnabled READ ExtEnabled WRITE SetExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZTabSheet(QWidget* parent = nullptr);

  // The caption its page control shows on the page's tab.
  const QString& Text() const noexcept { return FText; }
  void SetText(const QString& text);
  TZCtrlCaption* Language() const noexcept { return FLanguage; }
  bool Enabled() const noexcept { return FEnabling.Enabled(); }
  void SetEnabled(bool enabled) { FEnabling.SetEnabled(enabled); }
  bool ExtEnabled() const noexcept { return FEnabling.ExtEnabled(); }
  void SetExtEnabled(bool extEnabled) { FEnabling.SetExtEnabled(extEnabled); }
  bool SoftDisabled() const noexcept { return FEnabling.SoftDisabled(); }
  void SetSoftDisabled(bool softDisabled) { FEnabling.SetSoftDisabled(softDisabled); }

 private:
  QString FText;
  TZCtrlCaption* FLanguage;
  TZContainerEnabling FEnabling{this};
  bool FSoftDisabledAutoControl = true;
  bool FUseFormTopic = false;
};

// A page control whose pages are TZTabSheets (or any widget). With ROwnerDraw the active
// page's tab is captioned in ActiveColor and the others in InactiveColor.
class TZPageControl : public QTabWidget, public TZTopicFront, public TZPrefixColorFront {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(bool FreeResources MEMBER FFreeResources)
  Q_PROPERTY(bool ROwnerDraw READ ROwnerDraw WRITE SetROwnerDraw)
  Q_PROPERTY(QColor ActiveColor READ ActiveColorFront WRITE SetActiveColorFront)
  Q_PROPERTY(QColor InactiveColor READ InactiveColorFront WRITE SetInactiveColorFront)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool ExtEnabled READ ExtEnabled WRITE SetExtEnabled)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
  Q_PROPERTY(QColor PrefixColor READ PrefixColorFront WRITE SetPrefixColorFront)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZPageControl(QWidget* parent = nullptr);

  // Adds a page captioned with its Text, which follows the page's later captions.
  int AddPage(TZTabSheet* page);
  bool ROwnerDraw() const noexcept { return FROwnerDraw; }
  void SetROwnerDraw(bool ownerDraw);
  TColor ActiveColor() const noexcept { return FActiveColor; }
  void SetActiveColor(TColor color);
  TColor InactiveColor() const noexcept { return FInactiveColor; }
  void SetInactiveColor(TColor color);
  QColor ActiveColorFront() const { return ColorToQColor(FActiveColor, this); }
  void SetActiveColorFront(const QColor& color) { SetActiveColor(QColorToColor(color)); }
  QColor InactiveColorFront() const { return ColorToQColor(FInactiveColor, this); }
  void SetInactiveColorFront(const QColor& color) { SetInactiveColor(QColorToColor(color)); }
  bool Enabled() const noexcept { return FEnabling.Enabled(); }
  void SetEnabled(bool enabled) { FEnabling.SetEnabled(enabled); }
  bool ExtEnabled() const noexcept { return FEnabling.ExtEnabled(); }
  void SetExtEnabled(bool extEnabled) { FEnabling.SetExtEnabled(extEnabled); }
  bool SoftDisabled() const noexcept { return FEnabling.SoftDisabled(); }
  void SetSoftDisabled(bool softDisabled) { FEnabling.SetSoftDisabled(softDisabled); }

 protected:
  void tabInserted(int index) override;

 private:
  void ColorTabs();

  bool FUseFormTopic = false;
  bool FFreeResources = true;
  bool FROwnerDraw = false;
  TColor FActiveColor = clBlue;
  TColor FInactiveColor = 0x00000000;
  TZContainerEnabling FEnabling;
  bool FSoftDisabledAutoControl = true;
};

// A tree view; soft-disabled it keeps showing its items and takes no editing.
class TZTreeView : public QTreeWidget, public TZTopicFront {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_PROPERTY(QString Topic READ TopicText WRITE SetTopicText)
  Q_PROPERTY(bool UseFormTopic MEMBER FUseFormTopic)
  Q_PROPERTY(bool SoftDisabled READ SoftDisabled WRITE SetSoftDisabled)
  Q_PROPERTY(bool SoftDisabledAutoControl MEMBER FSoftDisabledAutoControl)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZTreeView(QWidget* parent = nullptr);

  bool SoftDisabled() const noexcept { return FSoftDisabled; }
  void SetSoftDisabled(bool softDisabled);

 private:
  bool FUseFormTopic = false;
  bool FSoftDisabled = false;
  bool FSoftDisabledAutoControl = true;
  QAbstractItemView::EditTriggers FEditTriggers;
};

// Start-up: makes TZTabSheet known to the class registry, so form descriptions can name it.
void InitializeComCtrls();

}  // namespace zemlo
