// The built plugin, loaded once per test program through Qt's plugin loader; Designer's own
// plugin manager, loading the same file, gets the same instance.
#pragma once

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

namespace zemlo::designer_test {

// Before the application is made: Qt's plugins come also from the build's plugin folder, and
// Designer keeps its settings in a temporary home of the program's own.
void PrepareDesignerEnvironment();

// Null, with a test failure, when the plugin does not load.
QDesignerCustomWidgetCollectionInterface* LoadedPlugin();
// The plugin's interface for the class, or null.
QDesignerCustomWidgetInterface* OfferedControl(const char* className);

}  // namespace zemlo::designer_test
