// The library's menu item: a translated caption and a help topic.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <string>

#include "ui/uZVclUtils.h"

namespace zemlo {

class TZLangMenu;

class TZMenuItem : public QAction {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
  Q_MOC_INCLUDE("ui/uZLanguageSource.h")
  Q_PROPERTY(zemlo::TZLangMenu* Language READ Language)
  Q_PROPERTY(std::string Topic READ Topic WRITE SetTopic)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  explicit TZMenuItem(QObject* parent = nullptr);

  TZLangMenu* Language() const noexcept { return FLanguage; }
  // The help topic F1 shows while the item is selected.
  const std::string& Topic() const noexcept { return FTopic; }
  void SetTopic(std::string topic) { FTopic = std::move(topic); }

 private:
  TZLangMenu* FLanguage;
  std::string FTopic;
};

// A form's menu bar and a context menu of the library; F1 on one of their items shows the
// item's topic.
class TZMainMenu : public QMenuBar {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  using QMenuBar::QMenuBar;
};

class TZPopupMenu : public QMenu {
  Q_OBJECT
  Q_PROPERTY(QString Name READ objectName WRITE SetName DESIGNABLE false)
 public:
  // The name writer, through the library's default-name rule.
  void SetName(const QString& name) { SetComponentName(this, name); }
  using QMenu::QMenu;
};

// Start-up: makes TZMenuItem known to the class registry.
void InitializeMenus();

}  // namespace zemlo
