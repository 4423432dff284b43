/*
 * Points Qt at the built plugin and a throwaway home, then loads the plugin once and finds its
 * widget interfaces by class name.
 */
#include "designer_plugin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <cstdlib>

namespace zemlo::designer_test {

void PrepareDesignerEnvironment() {
  // Static, so the folder stays until the program exits and is deleted then.
  static QTemporaryDir home;
  setenv("QT_PLUGIN_PATH", ZEMLO_DESIGNER_PLUGIN_PATH, /*overwrite=*/1);
  setenv("HOME", home.path().toLocal8Bit().constData(), /*overwrite=*/1);
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), /*overwrite=*/1);
}

QDesignerCustomWidgetCollectionInterface* LoadedPlugin() {
  // Later calls reuse this loader; its path is fixed by the first call.
  static QPluginLoader loader(
      QDir(ZEMLO_DESIGNER_PLUGIN_PATH)
          .filePath(QStringLiteral("designer/" ZEMLO_DESIGNER_PLUGIN_FILE)));
  QObject* instance = loader.instance();
  EXPECT_TRUE(instance) << loader.errorString().toStdString();
  // A null instance passes through the cast as null, so callers must check.
  return qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance);
}

QDesignerCustomWidgetInterface* OfferedControl(const char* className) {
  QDesignerCustomWidgetCollectionInterface* plugin = LoadedPlugin();
  if (!plugin) return nullptr;
  for (QDesignerCustomWidgetInterface* widget : plugin->customWidgets())
    if (widget->name() == QLatin1String(className)) return widget;
  return nullptr;
}

}  // namespace zemlo::designer_test
