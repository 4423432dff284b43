// What the plugin adds to a Designer form editor beyond its widgets: the page control as a
// container of pages, and the library's default names for dropped controls.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <vector>

class QDesignerFormEditorInterface;
class QWidget;

namespace zemlo {

// Sets the hooks up in the form editor once; later calls for the same editor do nothing.
void InstallDesignerHooks(QDesignerFormEditorInterface* core);

// The library's default name for a control of the plugin on a form: a name Designer proposed
// ("ZEdit1", "ZEdit1_2") becomes the class's prefix, the marker and the smallest number no
// other object of the form is named with; any other name is kept.
QString DesignerDefaultName(const QWidget* control, const QWidget* form);

// Watches the form windows of one form editor.
class TZDesignerFormWatch : public QObject {
  Q_OBJECT
 public:
  explicit TZDesignerFormWatch(QDesignerFormEditorInterface* core);

 private:
  void Watch(QDesignerFormWindowInterface* form);
  void NameLater(QDesignerFormWindowInterface* form, QWidget* control);
  void NameWaiting();

  struct TWaiting {
    QPointer<QDesignerFormWindowInterface> Form;
    QPointer<QWidget> Control;
  };
  std::vector<TWaiting> FWaiting;
};

}  // namespace zemlo
