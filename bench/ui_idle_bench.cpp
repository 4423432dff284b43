// The idle hint update, which runs on every idle moment of the event loop: a form of 500
// controls (labels and edits in 50 panels of 10) with the mouse over one of them. Next to it,
// in the same run, the floor: Qt's own lookup of the widget under the mouse, which the update
// has to make anyway.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ui/base/application.h"
#include "ui/uZForms.h"

namespace {

constexpr int Panels = 50;
constexpr int ControlsPerPanel = 10;

// A shown form of Panels × ControlsPerPanel controls, with the mouse over the last edit.
class TBusyForm {
 public:
  TBusyForm() {
    auto* layout = new QGridLayout(&FForm);
    for (int p = 0; p < Panels; ++p) {
      auto* panel = new QWidget(&FForm);
      panel->setToolTip(QStringLiteral("panel|Panel %1").arg(p));
      auto* row = new QHBoxLayout(panel);
      for (int c = 0; c < ControlsPerPanel; ++c) {
        QWidget* control = c % 2 ? static_cast<QWidget*>(new QLineEdit(panel))
                                 : static_cast<QWidget*>(new QLabel(QStringLiteral("L"), panel));
        row->addWidget(control);
        if (p == Panels / 2 && c == 1) FTarget = control;
      }
      layout->addWidget(panel, p / 5, p % 5);
    }
    FForm.move(0, 0);
    FForm.resize(760, 560);
    FForm.show();
    QApplication::processEvents();
    FMouse = FTarget->mapToGlobal(FTarget->rect().center());
    QCursor::setPos(FMouse);
    if (QApplication::widgetAt(FMouse) != FTarget) {
      std::fprintf(stderr, "the mouse is not over the measured control\n");
      std::exit(1);
    }
  }
  const QPoint& Mouse() const noexcept { return FMouse; }

 private:
  zemlo::TZForm FForm;
  QWidget* FTarget = nullptr;
  QPoint FMouse;
};

struct TLibrary {
  TLibrary() { zemlo::InitializeForms(); }
  ~TLibrary() { zemlo::FinalizeForms(); }
  zemlo::TApplication Application;
};

void BM_IdleHintUpdate_Ours(benchmark::State& state) {
  TLibrary library;
  TBusyForm form;
  for (auto _ : state) zemlo::Application().Idle();
  if (zemlo::Application().Hint() != "Panel 25") state.SkipWithError("the hint was not found");
}

void BM_WidgetUnderTheMouse_QtFloor(benchmark::State& state) {
  TBusyForm form;
  for (auto _ : state) benchmark::DoNotOptimize(QApplication::widgetAt(QCursor::pos()));
}

}  // namespace

BENCHMARK(BM_IdleHintUpdate_Ours);
BENCHMARK(BM_WidgetUnderTheMouse_QtFloor);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
