// The library's controls as Qt Designer sees them: one custom widget interface per control,
// made from a table of the controls, with the icon, tool tip and starting properties a control
// dropped on a form gets.
#pragma once

#include <QObject>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <span>

namespace zemlo {

// One control in Designer's widget box.
struct TZDesignerControl {
  const char* ClassName;    // the class's full name, as its meta-object and a .ui file give it
  const char* IncludeFile;  // the header uic includes for it
  const char* Extends;      // the Qt class it derives from, for uic and loaders without the plugin
  const char* Icon;         // the icon's file in the plugin's resources
  const char* ToolTip;
  bool Container;
  const char* Properties;  // the domXml's properties and pages, inside the <widget> element
  QWidget* (*Create)(QWidget* parent);
};

// The library's controls in the order the widget box shows them.
std::span<const TZDesignerControl> DesignerControls() noexcept;
// The control of that class, or null for a class the plugin does not offer.
const TZDesignerControl* FindDesignerControl(const QString& className) noexcept;

// The name Designer proposes for a control: its class name without the namespace and the "T",
// then 1 ("ZEdit1"), as the library's default-name rule expects of a form designer.
QString DesignerProposedName(const TZDesignerControl& control);

class TZDesignerWidget : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_INTERFACES(QDesignerCustomWidgetInterface)
 public:
  TZDesignerWidget(const TZDesignerControl& control, QObject* parent);

  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override;
  QWidget* createWidget(QWidget* parent) override;
  bool isInitialized() const override { return FInitialized; }
  // The first control initialised in a form editor sets up the plugin's hooks there.
  void initialize(QDesignerFormEditorInterface* core) override;
  QString domXml() const override;

 private:
  const TZDesignerControl& FControl;
  bool FInitialized = false;
};

}  // namespace zemlo
