/*
 * Wraps each entry of DesignerControls() in a TZDesignerWidget parented to the plugin, keeping
 * their order.
 */
#include "ui/designer/uZDesignerPlugin.h"

#include "ui/designer/uZDesignerControls.h"

namespace zemlo {

TZDesignerPlugin::TZDesignerPlugin(QObject* parent) : QObject(parent) {
  for (const TZDesignerControl& control : DesignerControls())
    FWidgets.append(new TZDesignerWidget(control, this));
}

}  // namespace zemlo
