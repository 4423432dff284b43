// Making a form of 1,000 library controls: 250 rows of a linked label, a required edit whose
// highlight the label is, a combo box and a button with a linked caption, in a library form
// with a language source. The reference in the same run is the same form of plain Qt widgets
// (labels with buddies, line edits, combo boxes, push buttons in a QDialog). Forms are made
// and freed in turn, so a busy moment of the machine lands on both.
//
//   ui_controls_bench [forms of each]
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_language_source.h"
#include "ui/uZButtons.h"
#include "ui/uZForms.h"
#include "ui/uZLanguageSource.h"
#include "ui/uZStdCtrls.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int Rows = 250;

std::unique_ptr<QWidget> LibraryForm() {
  auto form = std::make_unique<zemlo::TZForm>(nullptr, zemlo::TZForm::TCreateNew());
  for (int row = 0; row < Rows; ++row) {
    auto* label = new zemlo::TZLabel(QStringLiteral("&Label"), form.get());
    label->Language()->SetLanguageID(2 * row + 1);
    auto* edit = new zemlo::TZEdit(form.get());
    edit->Required()->SetRequired(true);
    edit->Highlite()->SetEnabled(true);
    label->SetFocusControl(edit);
    new zemlo::TZComboBox(form.get());
    auto* button = new zemlo::TZButton(QStringLiteral("Button"), form.get());
    button->Language()->SetLanguageID(2 * row + 2);
  }
  return form;
}

std::unique_ptr<QWidget> PlainForm() {
  auto form = std::make_unique<QDialog>();
  for (int row = 0; row < Rows; ++row) {
    auto* label = new QLabel(QStringLiteral("Text %1").arg(2 * row + 1), form.get());
    auto* edit = new QLineEdit(form.get());
    label->setBuddy(edit);
    new QComboBox(form.get());
    new QPushButton(QStringLiteral("Text %1").arg(2 * row + 2), form.get());
  }
  return form;
}

struct TTimes {
  std::vector<double> Make;
  std::vector<double> Free;
};

void MakeAndFree(const std::function<std::unique_ptr<QWidget>()>& make, TTimes& times) {
  const TClock::time_point start = TClock::now();
  std::unique_ptr<QWidget> form = make();
  const TClock::time_point made = TClock::now();
  form.reset();
  const TClock::time_point freed = TClock::now();
  times.Make.push_back(std::chrono::duration<double, std::milli>(made - start).count());
  times.Free.push_back(std::chrono::duration<double, std::milli>(freed - made).count());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication application(argc, argv);
  const int forms = argc > 1 ? std::atoi(argv[1]) : 41;
  zemlo::TApplication library;
  zemlo::bench::TBenchLanguageSource source(2 * Rows);
  source.SetLanguageIndex(0);
  TTimes ours, plain;
  for (int round = 0; round < forms; ++round) {
    MakeAndFree(LibraryForm, ours);
    MakeAndFree(PlainForm, plain);
  }
  const double ratio = Median(ours.Make) / Median(plain.Make);
  std::printf("a form of %d controls, %d forms each, medians\n", 4 * Rows, forms);
  std::printf("  %-38s make %7.2f ms   free %7.2f ms\n", "library controls (ours)",
              Median(ours.Make), Median(ours.Free));
  std::printf("  %-38s make %7.2f ms   free %7.2f ms\n", "plain Qt widgets (reference)",
              Median(plain.Make), Median(plain.Free));
  std::printf("  making ours takes %.2f x the reference (goal: at most 1.5)\n", ratio);
  return 0;
}
