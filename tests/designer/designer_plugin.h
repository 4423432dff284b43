// The built plugin, loaded once per test program through Qt's plugin loader; Designer's own
// plugin manager, loading the same file, gets the same instance.
#pragma once

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

namespace zemlo::designer_test {

// Null, with a test failure, when the plugin does not load.
QDesignerCustomWidgetCollectionInterface* LoadedPlugin();
// The plugin's interface for the class, or null.
QDesignerCustomWidgetInterface* OfferedControl(const char* className);

}  // namespace zemlo::designer_test
