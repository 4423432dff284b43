/*
 * Creates menu items that own their caption's translation object and registers their class by
 * name.
 */
#include "ui/uZMenus.h"

#include "ui/base/controls.h"
#include "ui/uZLanguageSource.h"

namespace zemlo {

TZMenuItem::TZMenuItem(QObject* parent) : QAction(parent), FLanguage(new TZLangMenu(this)) {}

void InitializeMenus() {
  RegisterClass("TZMenuItem", [](QObject* parent) { return new TZMenuItem(parent); });
}

}  // namespace zemlo
