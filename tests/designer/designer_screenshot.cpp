// A picture of Designer's form editor (its own components, in this process) on a real X display
// (Xvfb): the widget box's Zemlo group, a form of the library's controls, and the property
// editor on the form's required edit. Checked where it must be right, then written as
// designer.png into the folder given as the first argument.
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerObjectInspectorInterface>
#include <QtDesigner/QDesignerPropertyEditorInterface>
#include <QtDesigner/QDesignerWidgetBoxInterface>
#include <cstdio>
#include <string>

#include "designer_editor.h"
#include "designer_plugin.h"

namespace zemlo {
namespace {

using designer_test::FormEditor;
using designer_test::OpenForm;
using designer_test::Settle;

int Failed = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) ++Failed;
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
}

QDockWidget* Dock(QMainWindow& window, QWidget* content, const char* title,
                  Qt::DockWidgetArea area) {
  auto* dock = new QDockWidget(QString::fromLatin1(title), &window);
  dock->setWidget(content);
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  window.addDockWidget(area, dock);
  return dock;
}

// Shows only the Zemlo group open, as a user looking for the library's controls has it, and
// returns how many controls the group offers.
int OpenZemloGroupOnly(QDesignerWidgetBoxInterface* widgetBox) {
  if (auto* tree = widgetBox->findChild<QTreeWidget*>()) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* group = tree->topLevelItem(i);
      group->setExpanded(group->text(0) == QLatin1String("Zemlo"));
    }
  }
  const int zemlo = widgetBox->findOrInsertCategory(QStringLiteral("Zemlo"));
  return widgetBox->category(zemlo).widgetCount();
}

// Leaves open the property groups of QObject (the name) and of the control's own class, where
// the library's properties are.
void OpenOwnPropertiesOnly(QDesignerPropertyEditorInterface* editor, const QWidget* control) {
  auto* tree = editor->findChild<QTreeView*>();
  if (!tree) return;
  const QString own = QString::fromLatin1(control->metaObject()->className());
  for (int row = 0; row < tree->model()->rowCount(); ++row) {
    const QModelIndex group = tree->model()->index(row, 0);
    const QString name = group.data().toString();
    tree->setExpanded(group, name == own || name == QLatin1String("QObject"));
  }
}

void DesignerPicture(const QDir& folder, const QString& formFile) {
  QDesignerFormEditorInterface* core = FormEditor();
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Qt Designer"));
  QDesignerWidgetBoxInterface* widgetBox = QDesignerComponents::createWidgetBox(core, &window);
  core->setWidgetBox(widgetBox);
  QDesignerObjectInspectorInterface* inspector =
      QDesignerComponents::createObjectInspector(core, &window);
  core->setObjectInspector(inspector);
  Dock(window, widgetBox, "Widget Box", Qt::LeftDockWidgetArea);
  Dock(window, inspector, "Object Inspector", Qt::RightDockWidgetArea);
  Dock(window, core->propertyEditor(), "Property Editor", Qt::RightDockWidgetArea);
  Check(OpenZemloGroupOnly(widgetBox) == 12, "the widget box has the Zemlo group's controls");

  QFile file(formFile);
  Check(file.open(QIODevice::ReadOnly), "the form's file opens");
  const auto form = OpenForm(QString::fromUtf8(file.readAll()));
  form->setParent(&window);
  window.setCentralWidget(form.get());
  form->editWidgets();
  QWidget* edit = form->mainContainer()->findChild<QWidget*>("e_10_Ezer_Forintot_Fizetek_1");
  Check(edit, "the form has its first edit");
  form->clearSelection(false);
  form->selectWidget(edit, true);
  inspector->setFormWindow(form.get());
  core->propertyEditor()->setObject(edit);
  OpenOwnPropertiesOnly(core->propertyEditor(), edit);

  window.resize(1280, 860);
  window.move(0, 0);
  window.show();
  Check(QTest::qWaitForWindowExposed(&window), "the window is shown");
  Settle();
  QTest::qWait(200);
  const QImage picture =
      QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(window.frameGeometry());
  Check(picture.pixel(5, 5) != picture.pixel(640, 430), "the window is drawn");
  Check(picture.save(folder.filePath(QStringLiteral("designer.png"))), "designer.png written");
  form->setParent(nullptr);
}

}  // namespace
}  // namespace zemlo

int main(int argc, char** argv) {
  zemlo::designer_test::PrepareDesignerEnvironment();
  QApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: designer_screenshot FOLDER FORM.ui\n");
    return 2;
  }
  zemlo::DesignerPicture(QDir(QString::fromLocal8Bit(argv[1])), QString::fromLocal8Bit(argv[2]));
  return zemlo::Failed == 0 ? 0 : 1;
}
