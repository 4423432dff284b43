// Makes a library form in code and loads one from a .ui file, and says what it found:
//
//   uipackage_app FORM.ui
//
// Exits 0 when both forms are what they should be.
#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <exception>

#include "ui/uZFormLoader.h"
#include "ui/uZForms.h"
#include "ui/uZRuntime.h"
#include "ui/uZStdCtrls.h"

namespace {

bool Check(bool condition, const char* what) {
  std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
  return condition;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: uipackage_app FORM.ui\n");
    return 2;
  }
  try {
    const zemlo::TZUIRuntime runtime;
    zemlo::TZForm form;
    auto* edit = new zemlo::TZEdit(&form);
    edit->SetName(QStringLiteral("ZEdit1"));
    edit->SetIsRequired(true);
    bool good = Check(edit->objectName() == QStringLiteral("e_10_Ezer_Forintot_Fizetek_1"),
                      "a new edit gets the library's default name");
    good &= Check(edit->palette().color(QPalette::Base) == QColor(255, 176, 176),
                  "an empty required edit shows the required colour");

    const std::unique_ptr<QWidget> loaded = zemlo::LoadForm(QString::fromLocal8Bit(argv[1]));
    auto* name = loaded->findChild<zemlo::TZEdit*>(QStringLiteral("NameEdit"));
    good &= Check(name != nullptr, "the loaded form has its TZEdit NameEdit");
    good &= Check(name && name->IsRequired(), "the loaded edit is required");
    return good ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "uipackage_app: %s\n", error.what());
    return 1;
  }
}
